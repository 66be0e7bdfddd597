// `tavik info`: a listing of each format made from the bundled sample (and
// of a fax page from a BMP drawn here), checked as text against the golden
// listings in golden/; the figures against peers that read the files on
// their own (sox's levels, libtiff's directories); the one-line form of -s;
// the exit statuses; and inputs read through a pipe.
//
// After a deliberate change of a listing, TAVIK_UPDATE_GOLDEN=1 rewrites the
// golden files (check the difference before committing it).
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "info_fixtures.h"

namespace tavik::tool {
namespace {

class InfoTool : public InfoFixture {
protected:
    // The sample in every speech format, and a fax page in fax blocks (both
    // layouts) and TIFF.
    void MakeFiles() {
        fs::copy_file(sample_, At("speech.iff"));
        for (const auto& args : std::vector<std::vector<std::string>>{
                 {"speech.iff", "speech.g721"},
                 {"speech.iff", "speech.vox"},
                 {"speech.iff", "speech.sbc"},
                 {"speech.iff", "speech.vbk"},
                 {"-P", "speech.iff", "padded.vbk"},
                 {"speech.iff", "speech.wav"},
                 {"speech.iff", "speech.gsm"},
                 {"speech.iff", "-t", "msgsm", "msgsm.wav"},
                 {"page.bmp", "page.fax"},
                 {"-P", "page.bmp", "padded.fax"},
                 {"page.fax", "page.tif"},
             }) {
            if (args.front() == "page.bmp" && !fs::exists(At("page.bmp"))) WriteBytes(At("page.bmp"), MakeBmp({}));
            std::vector<std::string> in;
            for (const std::string& a : args) in.push_back(a.find('.') != std::string::npos ? At(a) : a);
            ASSERT_NO_FATAL_FAILURE(Ok(in));
        }
    }

    void ExpectGolden(const std::string& name, const std::string& text) const {
        const fs::path golden = fs::path(TAVIK_GOLDEN_DIR) / name;
        if (std::getenv("TAVIK_UPDATE_GOLDEN")) std::ofstream(golden, std::ios::binary) << text;
        EXPECT_EQ(text, ReadText(golden)) << "golden " << golden;
    }
};

struct Golden {
    const char* golden;
    const char* file;
};

TEST_F(InfoTool, EveryFormatMatchesItsGolden) {
    ASSERT_NO_FATAL_FAILURE(MakeFiles());
    const Golden cases[] = {
        {"iff.txt", "speech.iff"}, {"g721.txt", "speech.g721"}, {"oki.txt", "speech.vox"},
        {"sbc.txt", "speech.sbc"}, {"vbk.txt", "speech.vbk"},   {"vbk_padded.txt", "padded.vbk"},
        {"wav.txt", "speech.wav"}, {"gsm.txt", "speech.gsm"},   {"msgsm.txt", "msgsm.wav"},
        {"bmp.txt", "page.bmp"},   {"fax.txt", "page.fax"},     {"fax_padded.txt", "padded.fax"},
        {"tiff.txt", "page.tif"},
    };
    std::vector<std::string> all = {"-s"};
    for (const Golden& c : cases) {
        SCOPED_TRACE(c.file);
        ExpectGolden(c.golden, Info({At(c.file)}));
        all.push_back(At(c.file));
    }
    // -s: one line per file, in the order given.
    ExpectGolden("short.txt", Info(all));
}

// Peak and RMS level as sox's stats effect measures them (dB re full scale,
// -32768 being -1), and the clipped samples counted by hand.
TEST_F(InfoTool, IffLevelsAgreeWithSoxStats) {
    if (!OnPath("sox")) GTEST_SKIP() << "sox is not on PATH";
    // A sine of amplitude 40000 clipped to 16 bits: its tops are at full scale.
    std::vector<std::int16_t> clipped(8000);
    std::size_t atFull = 0;
    for (std::size_t i = 0; i < clipped.size(); ++i) {
        const long v = std::clamp(std::lround(40000 * std::sin(0.05 * double(i))), -32768L, 32767L);
        clipped[i] = static_cast<std::int16_t>(v);
        atFull += v == 32767 || v == -32768;
    }
    WriteBytes(At("clipped.iff"), ToBytes(clipped));
    fs::copy_file(sample_, At("speech.iff"));
    for (const char* name : {"speech.iff", "clipped.iff"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(Shell(std::string("sox -t raw -r 8000 -e signed -b 16 -c 1 ") + name + " -n stats 2> stats.txt"));
        const std::string stats = ReadText(At("stats.txt"));
        const std::string listing = Info({"-s", At(name)});
        auto number = [](const std::string& text, const std::string& key) {
            const std::size_t at = text.find(key);
            return at == std::string::npos ? NAN : std::atof(text.c_str() + at + key.size());
        };
        EXPECT_NEAR(number(listing, " peak="), number(stats, "Pk lev dB"), 0.01) << listing << stats;
        EXPECT_NEAR(number(listing, " rms="), number(stats, "RMS lev dB"), 0.01) << listing << stats;
    }
    EXPECT_GT(atFull, 1000u);
    EXPECT_NE(Info({At("clipped.iff")}).find("clipped  " + std::to_string(atFull) + " samples"), std::string::npos);
    // Half of full scale, worked out by hand: 20 log10(0.5) = -6.02 dB for both.
    WriteBytes(At("half.iff"), ToBytes(std::vector<std::int16_t>(100, 16384)));
    const std::string half = Info({"-s", At("half.iff")});
    EXPECT_NE(half.find("peak=-6.02 rms=-6.02 clipped=0"), std::string::npos) << half;
}

// The entries of each page of a listing: tag, and the value as listed.
std::vector<std::map<int, std::string>> ListedEntries(const std::string& listing) {
    std::vector<std::map<int, std::string>> pages;
    std::istringstream in(listing);
    const std::regex page(R"(^page \d+ +directory at )");
    const std::regex entry(R"(^  ([ \d]{5}) .{26} (.*?)( \*)?$)");
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_search(line, page)) pages.emplace_back();
        if (std::regex_match(line, m, entry) && !pages.empty()) pages.back()[std::stoi(m[1])] = m[2];
    }
    return pages;
}

// Every directory entry that libtiff's tiffdump finds is listed with its
// tag and (for single SHORT and LONG values) the same value, page by page,
// and no other.
TEST_F(InfoTool, TiffDirectoriesAgreeWithTiffdump) {
    if (!OnPath("tiffdump") || !OnPath("fax2tiff") || !OnPath("pbmtog3") || !OnPath("pamtotiff"))
        GTEST_SKIP() << "libtiff-tools or netpbm is not on PATH";
    ASSERT_NO_FATAL_FAILURE(MakeFiles());
    WriteBytes(At("page.pbm"), MakePbm(1728, 50));
    ASSERT_TRUE(Shell("pbmtog3 page.pbm > page.g3 && fax2tiff -M -o fax2tiff.tif page.g3"));
    ASSERT_TRUE(Shell("pamtotiff -g3 -fill page.pbm > pamtotiff.tif"));
    ASSERT_TRUE(Shell("cat page.fax page.fax > two.fax"));
    ASSERT_NO_FATAL_FAILURE(Ok({At("two.fax"), At("two.tif")}));
    for (const char* name : {"page.tif", "two.tif", "fax2tiff.tif", "pamtotiff.tif"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(Shell(std::string("tiffdump ") + name + " > dump.txt"));
        const auto listed = ListedEntries(Info({At(name)}));
        std::vector<std::map<int, std::string>> dumped;
        std::istringstream dump(ReadText(At("dump.txt")));
        const std::regex directory(R"(^Directory \d+: )");
        const std::regex entry(R"(^\S+ \((\d+)\) (\w+) \(\d+\) (\d+)<([^>]*)>)");
        for (std::string line; std::getline(dump, line);) {
            std::smatch m;
            if (std::regex_search(line, directory)) dumped.emplace_back();
            if (std::regex_search(line, m, entry) && !dumped.empty()) {
                const bool single = m[3] == "1" && (m[2] == "SHORT" || m[2] == "LONG");
                dumped.back()[std::stoi(m[1])] = single ? m[4].str() : "";
            }
        }
        ASSERT_EQ(listed.size(), dumped.size());
        for (std::size_t p = 0; p < dumped.size(); ++p) {
            ASSERT_EQ(listed[p].size(), dumped[p].size()) << "page " << p + 1;
            for (const auto& [tag, value] : dumped[p]) {
                ASSERT_EQ(listed[p].count(tag), 1u) << "tag " << tag;
                const std::string& ours = listed[p].at(tag);
                if (!value.empty()) {
                    EXPECT_EQ(ours.substr(0, ours.find(' ')), value) << "tag " << tag;
                }
            }
        }
    }
}

// Exit statuses: 0 for files listed (converted or not), 2 for one that
// cannot be read at all (after the files before it), 1 for a format unknown.
TEST_F(InfoTool, ExitStatusSaysWhetherEveryFileWasListed) {
    WriteBytes(At("ok.sbc"), Bytes(72, 0));
    WriteBytes(At("odd.iff"), Bytes(3, 0));
    WriteBytes(At("junk.tif"), Bytes(16, 'x'));
    Exit r = Tavik({"info", "-s", At("ok.sbc"), At("odd.iff")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Local(r.out),
              "ok.sbc: sbc frames=2 pairs=1 whole=yes duration=0.032 converts=yes\n"
              "odd.iff: iff samples=1 duration=0.000 peak=-inf rms=-inf clipped=0 converts=no: an odd number of "
              "bytes (3): IFF samples are 2 bytes each\n");
    r = Tavik({"info", "-s", At("ok.sbc"), At("missing.sbc"), At("odd.iff")});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(Local(r.out), "ok.sbc: sbc frames=2 pairs=1 whole=yes duration=0.032 converts=yes\n");
    EXPECT_EQ(Local(r.err), "tavik: missing.sbc: No such file or directory\n");
    r = Tavik({"info", "-t", "tiff", At("junk.tif")});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("junk.tif: is not a TIFF file"), std::string::npos) << r.err;
    WriteBytes(At("ok.unknown"), Bytes(72, 0));
    r = Tavik({"info", At("ok.unknown")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("unknown file format; name it with -t"), std::string::npos) << r.err;
}

// A pipe is read once into a scratch file: the listing is that of the file,
// found by its header where it has one.
TEST_F(InfoTool, PipesAreListedAsTheirBytes) {
    ASSERT_NO_FATAL_FAILURE(MakeFiles());
    const std::string tavik = TAVIK_CLI;
    for (const auto& [file, type] : {std::pair{"speech.sbc", "-t sbc "}, std::pair{"speech.wav", ""},
                                     std::pair{"page.tif", ""}, std::pair{"padded.vbk", "-t vbk "}}) {
        SCOPED_TRACE(file);
        ASSERT_TRUE(Shell("cat " + std::string(file) + " | " + tavik + " info -s " + type + "- > piped.txt"));
        const std::string listed = Info({"-s", At(file)});
        const std::string piped = ReadText(At("piped.txt"));
        EXPECT_EQ(piped.substr(0, 2), "-:");  // named as given
        EXPECT_EQ(piped.substr(1), listed.substr(std::string(file).size()));
    }
}

}  // namespace
}  // namespace tavik::tool
