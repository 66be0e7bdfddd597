// Every kind of output the tool can be given (a new name, an existing
// file, a read-only one, a directory, /dev/null, a FIFO, a character
// device, standard output) against every outcome of a conversion (success,
// a failure before anything is written, a failure after part of the output
// was written), through the tool's own pump and through a library call
// that writes a file by name: a failure exits with 2 and leaves what was
// there as it was, no partial file and no temporary one, no node removed.
// Also the direct fax paths' own outputs: a BMP's TIFF of exactly its
// bytes, and no TIFF (or fax blocks) made of a file of no page.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "pipe_harness.h"
#include "tavik.h"
#include "tool_harness.h"

namespace tavik::tool {
namespace {

// One page of one all-white line, 86 bytes of fax blocks (packed layout);
// `type` is the block type word, which must be 0x00F0.
Bytes WhitePage(std::uint8_t type = 0xF0) {
    const std::uint8_t head[] = {0x56, 0,    0,    0,    0,    0,    type, 0,    0,    0,
                                 0x02, 0xE0, 0x00, 0x28, 0x9B, 0x15, 0xBE, 0xBA, 0xCE, 0xFA};
    Bytes b(86, 0);
    std::copy(std::begin(head), std::end(head), b.begin());
    return b;
}

Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

enum class Kind { kNew, kExisting, kReadOnly, kDirectory, kDevNull, kFifo, kDevice, kStdout };
enum class Outcome {
    kSuccess,
    kNoInput,      // the input cannot be opened
    kFailsAtOnce,  // the input is refused before any output is written
    kFailsMidway,  // the input is refused after part of the output was written
};
enum class Path {
    kPumped,   // through the tool's reader and writer (G.721 out)
    kDirect,   // a library export that writes the output by name (TIFF out)
    kPicture,  // the tool's own writer of a file made whole in memory (PDF out)
};

struct KindCase {
    Kind kind;
    Outcome outcome;
    Path path;
};

std::string NameOf(const KindCase& c) {
    static const char* const kinds[] = {"New",     "Existing", "ReadOnly", "Directory",
                                        "DevNull", "Fifo",     "Device",   "Stdout"};
    static const char* const outcomes[] = {"Success", "NoInput", "FailsAtOnce", "FailsMidway"};
    static const char* const paths[] = {"Pumped", "Direct", "Picture"};
    return std::string(kinds[static_cast<int>(c.kind)]) + outcomes[static_cast<int>(c.outcome)] +
           paths[static_cast<int>(c.path)];
}

void PrintTo(const KindCase& c, std::ostream* os) { *os << NameOf(c); }

// The tests run in a private folder from mkdtemp, with TMPDIR pointing at a
// folder of its own inside, so that every file the tool leaves is seen.
class OutputTable : public ToolTest, public ::testing::WithParamInterface<KindCase> {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        fs::remove_all(dir_);
        std::string t = (fs::path(::testing::TempDir()) / "tavik_kinds_XXXXXX").string();
        ASSERT_NE(mkdtemp(t.data()), nullptr);
        dir_ = t;
        fs::create_directory(At("tmp"));
        if (const char* old = std::getenv("TMPDIR")) oldTmp_ = old;
        setenv("TMPDIR", At("tmp").c_str(), 1);
    }
    void TearDown() override {
        if (oldTmp_) {
            setenv("TMPDIR", oldTmp_->c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
        ToolTest::TearDown();
    }

    std::set<std::string> Names(const std::string& dir) const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) {
            const std::string name = e.path().filename().string();
            if (!name.starts_with(".std")) names.insert(name);  // the harnesses' captures
        }
        return names;
    }

    std::optional<std::string> oldTmp_;
};

TEST_P(OutputTable, FailureLeavesWhatWasThere) {
    const KindCase& c = GetParam();
    if (c.kind == Kind::kDevice && geteuid() != 0) GTEST_SKIP() << "mknod needs root";
    const bool pumped = c.path == Path::kPumped;
    const bool success = c.outcome == Outcome::kSuccess;

    // The inputs. Pumped: the sample; none; a WAV that is refused at its
    // header (after the output was opened); an IFF whose odd last byte is
    // found after two chunks were written. Direct and picture: two pages;
    // none; a bad first block; a good page, then a bad block.
    std::vector<std::string> in;
    if (pumped) {
        WriteBytes(At("bad.wav"), Bytes(100, 'x'));
        Bytes odd(sampleBytes_.begin(), sampleBytes_.begin() + 140000);
        odd.push_back(1);
        WriteBytes(At("odd.iff"), odd);
        in = c.outcome == Outcome::kSuccess       ? std::vector<std::string>{sample_}
             : c.outcome == Outcome::kNoInput     ? std::vector<std::string>{At("missing.iff")}
             : c.outcome == Outcome::kFailsAtOnce ? std::vector<std::string>{"-t", "wav", At("bad.wav")}
                                                  : std::vector<std::string>{At("odd.iff")};
    } else {
        WriteBytes(At("good.fax"), Concat(WhitePage(), WhitePage()));
        WriteBytes(At("bad.fax"), WhitePage(0xF1));
        WriteBytes(At("half.fax"), Concat(WhitePage(), WhitePage(0xF1)));
        in = {At(c.outcome == Outcome::kSuccess       ? "good.fax"
                 : c.outcome == Outcome::kNoInput     ? "missing.fax"
                 : c.outcome == Outcome::kFailsAtOnce ? "bad.fax"
                                                      : "half.fax")};
    }
    const std::string type = pumped ? "g721" : c.path == Path::kDirect ? "tiff" : "pdf";
    auto command = [&](const std::string& out) {
        std::vector<std::string> args = in;
        args.insert(args.end(), {"-t", type, out});
        return args;
    };
    Bytes expected;
    if (success) {
        Ok(command(At("reference")));
        expected = ReadBytes(At("reference"));
        fs::remove(At("reference"));
        ASSERT_LT(expected.size(), 65536u) << "the FIFO's reader takes it all at the end";
    }

    const Bytes old = {'o', 'l', 'd', '\n'};
    std::string out = At("out");
    switch (c.kind) {
        case Kind::kNew:
            break;
        case Kind::kExisting:
            WriteBytes(out, old);
            break;
        case Kind::kReadOnly:
            WriteBytes(out, old);
            fs::permissions(out, fs::perms(0444));
            break;
        case Kind::kDirectory:
            fs::create_directory(out);
            WriteBytes(At("out/inside"), old);
            break;
        case Kind::kDevNull:
            out = "/dev/null";
            break;
        case Kind::kFifo:
            ASSERT_EQ(mkfifo(out.c_str(), 0600), 0);
            break;
        case Kind::kDevice:  // /dev/null's numbers, so that writing succeeds
            ASSERT_EQ(mknod(out.c_str(), S_IFCHR | 0600, makedev(1, 3)), 0) << std::strerror(errno);
            break;
        case Kind::kStdout:
            out = "-";
            break;
    }
    int fifo = -1;
    if (c.kind == Kind::kFifo) {
        fifo = open(out.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fifo, 0);
    }
    const std::set<std::string> before = Names(dir_.string());

    // Root may write any file, so a read-only one is given to the user
    // nobody (whom the folder lets create a temporary file and rename it).
    PipeSetup setup;
    if (c.kind == Kind::kReadOnly && geteuid() == 0) {
        setup.user = 65534;
        fs::permissions(dir_, fs::perms::all);
        fs::permissions(At("tmp"), fs::perms::all);
    }
    const Piped r = RunPiped(command(out), setup, At(".stderr"));
    const bool refused = c.kind == Kind::kDirectory || c.kind == Kind::kReadOnly;
    const bool fails = !success || refused;
    EXPECT_EQ(r.status, fails ? 2 : 0) << r.err;
    if (fails) {
        EXPECT_TRUE(r.err.starts_with("tavik: ")) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    } else {
        EXPECT_EQ(r.err, "");
    }
    if (c.outcome == Outcome::kNoInput) {
        EXPECT_NE(r.err.find(pumped ? "missing.iff: No such file" : "missing.fax: No such file"), std::string::npos)
            << r.err;
    } else if (refused && c.outcome == Outcome::kSuccess) {
        // (A bad input is refused first: its data is checked before any
        // output is made.)
        EXPECT_NE(r.err.find(c.kind == Kind::kDirectory ? "Is a directory" : "Permission denied"), std::string::npos)
            << r.err;
    }

    // No temporary file beside the output or in TMPDIR, no partial output,
    // no node removed.
    std::set<std::string> after = before;
    if (c.kind == Kind::kNew && !fails) after.insert("out");
    EXPECT_EQ(Names(dir_.string()), after);
    EXPECT_TRUE(fs::is_empty(At("tmp")));

    struct stat st {};
    switch (c.kind) {
        case Kind::kNew:
            if (!fails) {
                EXPECT_EQ(ReadBytes(out), expected);
            }
            break;
        case Kind::kExisting:
        case Kind::kReadOnly:
            EXPECT_EQ(ReadBytes(out), fails ? old : expected);
            ASSERT_EQ(lstat(out.c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            if (c.kind == Kind::kReadOnly) {
                EXPECT_EQ(st.st_mode & 0777, 0444u);
            }
            break;
        case Kind::kDirectory:
            EXPECT_TRUE(fs::is_directory(out));
            EXPECT_EQ(Names(out), std::set<std::string>{"inside"});
            EXPECT_EQ(ReadBytes(At("out/inside")), old);
            break;
        case Kind::kDevNull:
            ASSERT_EQ(lstat("/dev/null", &st), 0);
            EXPECT_TRUE(S_ISCHR(st.st_mode));
            break;
        case Kind::kFifo:
        case Kind::kDevice:
        case Kind::kStdout: {
            if (c.kind != Kind::kStdout) {
                ASSERT_EQ(lstat(out.c_str(), &st), 0) << "the node is gone";
                EXPECT_TRUE(c.kind == Kind::kFifo ? S_ISFIFO(st.st_mode) : S_ISCHR(st.st_mode));
            }
            if (c.kind == Kind::kDevice) break;
            Bytes got = r.out;
            if (c.kind == Kind::kFifo) {
                got.resize(65536);
                const ssize_t n = read(fifo, got.data(), got.size());
                close(fifo);
                got.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
            }
            if (success) {
                EXPECT_EQ(got, expected);
            } else if (!pumped || c.outcome != Outcome::kFailsMidway) {
                // A library call's output is made whole in a scratch file
                // before it is copied; a failure copies nothing.
                EXPECT_TRUE(got.empty()) << got.size();
            } else {
                // What the pump wrote before the failure has gone on its way.
                EXPECT_EQ(got.size(), 2u * 16384) << "two chunks of 32768 samples, two a byte";
            }
            break;
        }
    }
}

std::vector<KindCase> AllKindCases() {
    std::vector<KindCase> cases;
    for (Kind k : {Kind::kNew, Kind::kExisting, Kind::kReadOnly, Kind::kDirectory, Kind::kDevNull, Kind::kFifo,
                   Kind::kDevice, Kind::kStdout}) {
        for (Outcome o : {Outcome::kSuccess, Outcome::kNoInput, Outcome::kFailsAtOnce, Outcome::kFailsMidway}) {
            for (Path p : {Path::kPumped, Path::kDirect, Path::kPicture}) cases.push_back({k, o, p});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Kinds, OutputTable, ::testing::ValuesIn(AllKindCases()),
                         [](const auto& test) { return NameOf(test.param); });

// ----- The fax paths' outputs ------------------------------------------------

class FaxOutputs : public ToolTest {};

// A 1-bit BMP of 1728 pixels and `rows` rows, bottom-up, whose rows hold
// black runs of lengths that vary from row to row.
Bytes Bmp(std::uint32_t rows) {
    return FaxWidthBmp(rows, [](std::uint32_t y, std::uint32_t i) -> std::uint8_t {
        const std::uint32_t phase = (i * 7 + y * 13) % 29;
        return phase < 3 ? static_cast<std::uint8_t>(0x0F << (y % 4)) : 0xFF;
    });
}

// The in-memory conversion reports no length for its TIFF; the tool writes
// the TIFF's own bytes, which are those that the file conversion of the
// same fax blocks writes, and nothing after them.
TEST_F(FaxOutputs, BmpToTiffWritesExactlyTheTiff) {
    for (const std::uint32_t rows : {1u, 57u, 400u}) {
        SCOPED_TRACE(rows);
        WriteBytes(At("page.bmp"), Bmp(rows));
        for (const bool fine : {false, true}) {
            std::vector<std::string> args;
            if (fine) args.push_back("-F");
            args.insert(args.end(), {At("page.bmp"), At("page.tif")});
            Ok(args);
            ASSERT_EQ(TavikBmpToFax(nullptr, At("page.bmp").c_str(), 0, 0, 1, 0, fine ? 1 : 0, At("lib.fax").c_str(),
                                    TAVIK_FAX_IN_BMP | TAVIK_FAX_OUT_FILE, nullptr),
                      TAVIK_OK);
            ASSERT_EQ(TavikFaxblk2Tiff(At("lib.fax").c_str(), At("lib.tif").c_str(), 0), TAVIK_OK);
            const Bytes ours = ReadBytes(At("page.tif"));
            EXPECT_EQ(ours.size(), ReadBytes(At("lib.tif")).size());
            EXPECT_TRUE(ours == ReadBytes(At("lib.tif")));
            // The file ends with its one directory and its two resolution values.
            ASSERT_GE(ours.size(), 8u);
            const std::uint32_t ifd =
                ours[4] | ours[5] << 8 | ours[6] << 16 | static_cast<std::uint32_t>(ours[7]) << 24;
            EXPECT_EQ(ours.size(), ifd + 226u);
        }
    }
}

// A file of fax blocks that holds no page would make a TIFF of only its
// header, and such a TIFF fax blocks of nothing: both are refused, and
// nothing is written.
TEST_F(FaxOutputs, NoPageMakesNoOutput) {
    WriteBytes(At("empty.fax"), {});
    WriteBytes(At("empty.tif"), {'I', 'I', 42, 0, 0, 0, 0, 0});
    WriteBytes(At("old.tif"), {'o', 'l', 'd'});
    struct Case {
        std::vector<std::string> args;
        const char* says;
        std::string out;
    };
    const Case cases[] = {
        {{At("empty.fax"), At("new.tif")}, "empty.fax: the file holds no fax page", At("new.tif")},
        {{At("empty.fax"), At("old.tif")}, "empty.fax: the file holds no fax page", At("old.tif")},
        {{"-P", At("empty.fax"), At("new.tif")}, "empty.fax: the file holds no fax page", At("new.tif")},
        {{At("empty.tif"), At("new.fax")}, "empty.tif: the file holds no page", At("new.fax")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        const bool existed = fs::exists(c.out);
        const Exit r = Tavik(c.args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        if (existed) {
            EXPECT_EQ(ReadBytes(c.out), (Bytes{'o', 'l', 'd'}));
        } else {
            EXPECT_FALSE(fs::exists(c.out));
        }
    }
    // Through a pipe too: nothing reaches standard output.
    const Piped r = RunPiped({"-t", "fax", "-", "-t", "tiff", "-"}, Feed(Bytes{}), At(".stderr"));
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("standard input: the file holds no fax page"), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty());
}

}  // namespace
}  // namespace tavik::tool
