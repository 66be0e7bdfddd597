// What the tool reads before it converts: the layout of voice and fax
// blocks found from the data (both layouts, a flag that contradicts the
// data, files of neither layout), and the refusals of WAV, TIFF and BMP files
// written by other programs, each naming what was found and what to do. The
// verdicts are held against the library's own conversion of the same file,
// and the command that a refusal proposes is run to see that it helps.
#include "info_fixtures.h"
#include "layout.h"
#include "tavik.h"

namespace tavik::tool {
namespace {

class Refusals : public InfoFixture {
protected:
    // The tool refuses `args` with exit status 2 and one line holding every
    // fragment; the line.
    std::string Refused(const std::vector<std::string>& args, const std::vector<std::string>& fragments) const {
        const Exit r = Tavik(args);
        EXPECT_EQ(r.status, 2) << r.err;
        for (const std::string& f : fragments) EXPECT_NE(r.err.find(f), std::string::npos) << f << "\n" << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        return r.err;
    }

    // The verdict line of `tavik info FILE`.
    std::string Verdict(const std::string& file) const {
        const std::string listing = Info({file});
        const std::size_t at = listing.rfind("converts ");
        return at == std::string::npos ? listing : listing.substr(at, listing.find('\n', at) - at);
    }

    // The proposed command of a refusal, run where its program is installed;
    // false when it is not.
    bool RunProposed(const std::string& line) const {
        const std::string command = Proposed(line);
        EXPECT_FALSE(command.empty()) << line;
        const std::string program = command.substr(0, command.find(' '));
        if (!OnPath(program)) return false;
        // ImageMagick's, not another program of that name.
        if (program == "convert" && !Shell("convert -version | grep -q '^Version: ImageMagick'")) return false;
        EXPECT_TRUE(Shell(command)) << command;
        return true;
    }
};

// ----- The layout of voice and fax blocks --------------------------------------

struct LayoutCase {
    const char* file;
    bool padded;
    const char* kind;  // as the messages name the blocks
    const char* out;   // the conversion from the blocks
};

TEST_F(Refusals, BlockLayoutIsFoundFromTheData) {
    WriteBytes(At("page.bmp"), MakeBmp({}));
    for (const auto& args : std::vector<std::vector<std::string>>{{sample_, At("packed.vbk")},
                                                                  {"-P", sample_, At("padded.vbk")},
                                                                  {At("page.bmp"), At("packed.fax")},
                                                                  {"-P", At("page.bmp"), At("padded.fax")}})
        ASSERT_NO_FATAL_FAILURE(Ok(args));
    const LayoutCase cases[] = {
        {"packed.vbk", false, "voice blocks", "iff"},
        {"padded.vbk", true, "voice blocks", "iff"},
        {"packed.fax", false, "fax blocks", "tif"},
        {"padded.fax", true, "fax blocks", "tif"},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string layout = c.padded ? "padded" : "packed";
        EXPECT_NE(Info({At(c.file)}).find(std::string(c.kind) + ", " + layout + " layout (found from the data)"),
                  std::string::npos);
        // Without a flag as with the flag that matches.
        const std::string plain = At("plain." + std::string(c.out)), flagged = At("flagged." + std::string(c.out));
        ASSERT_NO_FATAL_FAILURE(Ok({At(c.file), plain}));
        ASSERT_NO_FATAL_FAILURE(Ok({c.padded ? "-P" : "--packed", At(c.file), flagged}));
        EXPECT_EQ(ReadBytes(plain), ReadBytes(flagged));
        // The flag that contradicts the data is refused, naming the layout found.
        const std::vector<std::string> says = {std::string("the file holds ") + layout + " " + c.kind,
                                               c.padded ? "give -P" : "leave out -P"};
        Refused({c.padded ? "--packed" : "-P", At(c.file), At("wrong." + std::string(c.out))}, says);
        Refused({"info", c.padded ? "--packed" : "-P", At(c.file)}, says);
        EXPECT_FALSE(fs::exists(At("wrong." + std::string(c.out))));
    }
    // Voice blocks of either layout compare as the same speech.
    const Exit compare = Tavik({"compare", At("packed.vbk"), At("padded.vbk")});
    EXPECT_EQ(compare.status, 0) << compare.err;
    EXPECT_NE(compare.out.find("snr      inf dB"), std::string::npos) << compare.out;
    EXPECT_EQ(Tavik({"-P", "--packed", At("packed.vbk"), At("x.iff")}).status, 1);
}

// Files that are neither: listed as such (exit 0), refused as such, and
// never read in a layout that they do not have.
TEST_F(Refusals, BlocksOfNeitherLayoutAreRefused) {
    ASSERT_NO_FATAL_FAILURE(Ok({"-P", sample_, At("padded.vbk")}));
    const Bytes padded = ReadBytes(At("padded.vbk"));
    ASSERT_EQ(padded.size(), 3u * 8192);
    Bytes cut(padded.begin(), padded.begin() + 20000);  // inside the last block's padding
    Bytes stray = padded;
    stray[8192 + 8176 + 5] = 1;  // a byte in the second block's padding
    Bytes shortBlock = padded;
    shortBlock.resize(8176);  // the first block, then a block header of length 3
    shortBlock.insert(shortBlock.end(), {3, 0, 0, 0, 0, 0});
    struct Case {
        const char* file;
        Bytes bytes;
        const char* packed;  // why not packed
        const char* padded;  // why not padded
    };
    const Case cases[] = {
        {"cut.vbk", cut, "the block at 8176 gives a length of 0", "its 20000 bytes are not a whole number"},
        {"stray.vbk", stray, "the block at 8176 gives a length of 0",
         "the block at 8192 of 8176 bytes is followed by a byte other than 0 at 16373"},
        {"short.vbk", shortBlock, "the block at 8176 gives a length of 3", "its 8182 bytes are not a whole number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        WriteBytes(At(c.file), c.bytes);
        const std::string verdict = Verdict(At(c.file));
        EXPECT_NE(verdict.find("converts no: holds voice blocks in neither layout: as packed blocks, " +
                               std::string(c.packed)),
                  std::string::npos)
            << verdict;
        EXPECT_NE(verdict.find(std::string("; as padded blocks, ") + c.padded), std::string::npos) << verdict;
        for (const char* flag : {"--", "-P", "--packed"})
            Refused({flag, At(c.file), At("out.wav")}, {"neither layout", c.packed, c.padded});
    }
    // An empty file reads alike in both, and so do blocks of 8192 bytes: a
    // fax block of one record of 4055 words between its header and its end marker.
    WriteBytes(At("empty.vbk"), {});
    EXPECT_NE(Info({At("empty.vbk")}).find("packed layout (either: the file is empty)"), std::string::npos);
    Bytes full = {0x00, 0x20, 0, 0, 0, 0, 0xF0, 0, 0, 0, 0xD7, 0xEF};
    full.resize(8192 - 70, 0);
    full.insert(full.end(), {0xBE, 0xBA, 0xCE, 0xFA});
    full.resize(8192, 0);
    WriteBytes(At("full.fax"), full);
    EXPECT_NE(Info({"-P", At("full.fax")}).find("padded layout (either: every block is 8192 bytes long)"),
              std::string::npos);
}

// A reader of blocks that fails in the layout it was given (where no check
// chose the layout) says which layout the data shows.
TEST_F(Refusals, LayoutFailureOfAReaderSaysWhatToGive) {
    ASSERT_NO_FATAL_FAILURE(Ok({"-P", sample_, At("padded.vbk")}));
    ASSERT_NO_FATAL_FAILURE(Ok({sample_, At("packed.vbk")}));
    const Status failure = Status::Library(At("x"), TAVIK_E_READ);
    EXPECT_EQ(Local(ExplainLayoutFailure(At("padded.vbk"), BlockKind::kVoice, false, failure).line()),
              "padded.vbk: the file holds padded voice blocks: give -P");
    EXPECT_EQ(Local(ExplainLayoutFailure(At("packed.vbk"), BlockKind::kVoice, true, failure).line()),
              "packed.vbk: the file holds packed voice blocks: leave out -P");
    // Where the data is of the layout given, or of neither, the failure stays.
    EXPECT_EQ(ExplainLayoutFailure(At("packed.vbk"), BlockKind::kVoice, false, failure).line(), failure.line());
    WriteBytes(At("junk.vbk"), Bytes(100, 0xFF));
    EXPECT_EQ(ExplainLayoutFailure(At("junk.vbk"), BlockKind::kVoice, false, failure).line(), failure.line());
}

// The README's voice-block lines, run in order without the flag where they read.
TEST_F(Refusals, ReadmeVoiceBlockLinesNeedNoFlagToRead) {
    fs::copy_file(sample_, At("speech.iff"));
    for (const auto& args : std::vector<std::vector<std::string>>{{"speech.iff", "speech.wav"},
                                                                  {"-P", "speech.wav", "speech.vbk"},
                                                                  {"info", "speech.vbk"},
                                                                  {"speech.vbk", "back.wav"},
                                                                  {"speech.vbk", "back.sbc"}}) {
        std::vector<std::string> in;
        for (const std::string& a : args) in.push_back(a.find('.') != std::string::npos ? At(a) : a);
        const Exit r = Tavik(in);
        EXPECT_EQ(r.status, 0) << r.err;
    }
}

// ----- WAV --------------------------------------------------------------------

struct WavCase {
    const char* file;
    const char* sox;  // how sox makes it from the sample
    bool converts;
    std::vector<std::string> says;  // in the refusal, or in the verdict
};

TEST_F(Refusals, WavFormatsAreNamedWithTheirTagBitsAndRate) {
    if (!OnPath("sox")) GTEST_SKIP() << "sox is not on PATH";
    const WavCase cases[] = {
        {"float.wav",
         "-r 44100 -c 2 -e floating-point -b 32",
         false,
         {"IEEE float (0x0003), 32 bits, 2 channels, 44100 Hz", "not IEEE float"}},
        {"ima.wav", "-e ima-adpcm", false, {"IMA ADPCM (0x0011), 4 bits, 1 channel, 8000 Hz", "not IMA ADPCM"}},
        {"ms.wav", "-e ms-adpcm", false, {"MS ADPCM (0x0002), 4 bits, 1 channel, 8000 Hz", "not MS ADPCM"}},
        {"deep.wav",
         "-b 24 -c 4",
         false,
         {"extensible of PCM (0x0001), 24 bits, 4 channels, 8000 Hz", "PCM of 8 or 16 bits", "1 or 2 channels"}},
        {"low.wav", "-r 6000", false, {"PCM (0x0001), 16 bits, 1 channel, 6000 Hz", "8000 Hz or more"}},
        {"alaw.wav",
         "-r 22050 -c 2 -e a-law",
         true,
         {"A-law decoded, 2 channels mixed to mono, resampled from 22050 Hz to 8000 Hz"}},
        {"ulaw.wav", "-e mu-law", true, {"mu-law decoded"}},
        {"pcm8.wav", "-b 8 -r 11025", true, {"resampled from 11025 Hz to 8000 Hz"}},
    };
    for (const WavCase& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_TRUE(Shell("sox -t raw -r 8000 -e signed -b 16 -c 1 " + sample_ + " " + c.sox + " " + c.file));
        // The library's own reading agrees with the verdict.
        const bool library = TavikWavToIff(At(c.file).c_str(), At("lib.iff").c_str(), 0, -26) == TAVIK_OK;
        EXPECT_EQ(library, c.converts);
        const std::string verdict = Verdict(At(c.file));
        for (const std::string& s : c.says) EXPECT_NE(verdict.find(s), std::string::npos) << s << "\n" << verdict;
        if (c.converts) {
            EXPECT_EQ(verdict.rfind("converts yes", 0), 0u) << verdict;
            ASSERT_NO_FATAL_FAILURE(Ok({At(c.file), At("out.iff")}));
            EXPECT_EQ(ReadBytes(At("out.iff")), ReadBytes(At("lib.iff")));
            continue;
        }
        const std::string line = Refused({At(c.file), At("out.iff")}, c.says);
        // The refusal is the verdict of the listing.
        EXPECT_EQ(Local(line),
                  "tavik: " + std::string(c.file) + ": " + verdict.substr(std::string("converts no: ").size()) + "\n");
        // The sox command it proposes makes a file that converts.
        fs::remove(At("pcm.wav"));
        ASSERT_TRUE(RunProposed(line));
        ASSERT_NO_FATAL_FAILURE(Ok({At("pcm.wav"), At("out.iff")}));
    }
}

// ----- TIFF ---------------------------------------------------------------------

struct TiffCase {
    const char* file;
    const char* make;  // the shell command that makes it
    bool converts;
    std::vector<std::string> says;  // in the listing, and in the refusal where it is refused
};

TEST_F(Refusals, TiffFromOtherProgramsIsJudgedAsTheLibraryReadsIt) {
    for (const char* p : {"pbmtog3", "pamtotiff", "fax2tiff", "tiffcp", "tiffset"})
        if (!OnPath(p)) GTEST_SKIP() << p << " is not on PATH (netpbm, libtiff-tools)";
    WriteBytes(At("page.pbm"), MakePbm(1728, 60));
    WriteBytes(At("wide.pbm"), MakePbm(2048, 20));
    WriteBytes(At("narrow.pbm"), MakePbm(1000, 20));
    ASSERT_TRUE(Shell("pbmtog3 page.pbm > page.g3 && fax2tiff -M -o fax2tiff.tif page.g3"));
    const TiffCase cases[] = {
        {"fax2tiff.tif", "true", true, {"missing NewSubfileType (not needed)\n", "converts yes: 1 page, fine"}},
        {"pamtotiff.tif",
         "pamtotiff -g3 -fill page.pbm > pamtotiff.tif",
         true,
         {"XResolution (204 taken), YResolution (196 taken: fine)", "converts yes"}},
        {"wide.tif",
         "pamtotiff -g3 wide.pbm > wide.tif",
         true,
         {"page 1 is 2048 pixels wide: every line is cut to the 1728 pixels of a fax line"}},
        {"narrow.tif",
         "pamtotiff -g3 narrow.pbm > narrow.tif",
         true,
         {"page 1 is 1000 pixels wide: every line is completed with white"}},
        {"g4.tif",
         "tiffcp -c g4 fax2tiff.tif g4.tif",
         false,
         {"page 1: Compression 4 (CCITT Group 4): tavik reads one-dimensional Group 3 only: recode with `tiffcp -c "
          "g3:1d"}},
        {"2d.tif",
         "tiffcp -c g3:2d fax2tiff.tif 2d.tif",
         false,
         {"page 1: TIFF uses 2-D coding (T4Options 1): recode with `tiffcp -c g3:1d"}},
        {"lzw.tif", "tiffcp -c lzw fax2tiff.tif lzw.tif", false, {"Compression 5 (LZW)", "tiffcp -c g3:1d"}},
        {"mm.tif",
         "tiffcp -B fax2tiff.tif mm.tif",
         false,
         {"byte order MM (big-endian): tavik reads little-endian (II) TIFF only: recode with `tiffcp -L"}},
        // FillOrder left out of a file whose data has the default order (msb first).
        {"nofill.tif",
         "cp pamtotiff.tif nofill.tif && tiffset -u 266 nofill.tif",
         false,
         {"missing NewSubfileType (not needed), FillOrder (required)",
          "no FillOrder tag: recode with `tiffcp -f lsb2msb -c g3:1d"}},
        {"unit.tif",
         "cp fax2tiff.tif unit.tif && tiffset -s 296 1 unit.tif",
         false,
         {"296 ResolutionUnit             1 (none) *", "ResolutionUnit 1: tavik takes inch (2) or centimetre (3)",
          "`tiffset -s 296 2"}},
        {"dpi.tif",
         "cp fax2tiff.tif dpi.tif && tiffset -s 283 300 dpi.tif",
         false,
         {"283 YResolution                300/1 *", "YResolution 300/1 per inch: a fax page has 98 (standard) or 196"}},
    };
    for (const TiffCase& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_TRUE(Shell(c.make));
        const bool library = TavikTiff2Faxblk(At(c.file).c_str(), At("lib.fax").c_str(), 0) == TAVIK_OK;
        EXPECT_EQ(library, c.converts);
        const std::string listing = Info({At(c.file)});
        for (const std::string& s : c.says) EXPECT_NE(listing.find(s), std::string::npos) << s << "\n" << listing;
        if (c.converts) {
            const Exit r = Tavik({At(c.file), At("out.fax")});
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(ReadBytes(At("out.fax")), ReadBytes(At("lib.fax")));
            // What is done to the lines is said, and only then.
            const std::string note = listing.substr(listing.rfind("converts yes"));
            const std::size_t page = note.find("page 1 is ");
            EXPECT_EQ(Local(r.err), page == std::string::npos
                                        ? std::string()
                                        : "tavik: " + std::string(c.file) + ": " + note.substr(page));
            continue;
        }
        EXPECT_NE(listing.find("converts no: "), std::string::npos) << listing;
        fs::remove(At("out.fax"));
        const std::string line = Refused({At(c.file), At("out.fax")}, {c.says.back()});
        EXPECT_FALSE(fs::exists(At("out.fax")));
        // The command proposed makes a file that converts (tiffset mends the file itself).
        fs::remove(At("out.tif"));
        if (!RunProposed(line)) continue;  // convert (ImageMagick) is not installed
        const std::string fixed = fs::exists(At("out.tif")) ? At("out.tif") : At(c.file);
        ASSERT_NO_FATAL_FAILURE(Ok({fixed, At("fixed.fax")}));
    }
}

// Entries out of ascending order: the conversion's forward pass misses the
// one that comes too late, and the listing says which. A file of no page.
TEST_F(Refusals, TiffDirectoriesOutOfOrderOrNone) {
    WriteBytes(At("page.bmp"), MakeBmp({}));
    ASSERT_NO_FATAL_FAILURE(Ok({At("page.bmp"), At("page.tif")}));
    const Bytes tif = ReadBytes(At("page.tif"));
    const std::size_t ifd = tif[4] | tif[5] << 8 | tif[6] << 16 | std::size_t{tif[7]} << 24;
    // The entries of the library's directory: 254 256 257 258 259 262 266 273 ...
    auto swapped = [&](std::size_t a, std::size_t b) {
        Bytes t = tif;
        std::swap_ranges(t.begin() + ifd + 2 + 12 * a, t.begin() + ifd + 2 + 12 * a + 12, t.begin() + ifd + 2 + 12 * b);
        return t;
    };
    WriteBytes(At("bits.tif"), swapped(3, 4));  // Compression before BitsPerSample
    WriteBytes(At("fill.tif"), swapped(6, 7));  // StripOffsets before FillOrder
    EXPECT_EQ(TavikTiff2Faxblk(At("bits.tif").c_str(), At("lib.fax").c_str(), 0), TAVIK_OK);
    EXPECT_EQ(TavikTiff2Faxblk(At("fill.tif").c_str(), At("lib.fax").c_str(), 0), TAVIK_E_TIFF_FILL_ORDER);
    EXPECT_NE(Info({At("bits.tif")})
                  .find("missing BitsPerSample (passed over: its entry is out of ascending tag "
                        "order)\nconverts yes"),
              std::string::npos);
    Refused({At("fill.tif"), At("out.fax")},
            {"page 1: FillOrder is passed over, its entry being out of ascending tag order: recode with `tiffcp"});
    WriteBytes(At("none.tif"), {'I', 'I', 42, 0, 0, 0, 0, 0});
    EXPECT_NE(Info({At("none.tif")}).find("pages    0\nconverts no: the file holds no page"), std::string::npos);
    Refused({At("none.tif"), At("out.fax")}, {"none.tif: the file holds no page"});
}

// ----- BMP ----------------------------------------------------------------------

struct BmpCase {
    const char* name;
    BmpShape spec;
    bool converts;
    std::vector<std::string> says;  // in the listing, and in the refusal or the note
    bool sameAsPlain = false;       // the page equals that of the plain BMP
};

TEST_F(Refusals, BmpHeadersDepthsAndSizes) {
    WriteBytes(At("plain.bmp"), MakeBmp({}));
    ASSERT_NO_FATAL_FAILURE(Ok({At("plain.bmp"), At("plain.fax")}));
    const BmpCase cases[] = {
        {"os2.bmp", {.os2 = true}, true, {"BMP, OS/2 header of 12 bytes", "OS/2 header rewritten"}, true},
        {"inverse.bmp", {.whiteFirst = true}, true, {"palette  0 #FFFFFF, 1 #000000: bit 0 is white"}, true},
        {"topdown.bmp", {.height = -40}, true, {"rows     top-down"}, true},
        {"trailing.bmp", {.trailing = 100}, true, {"file-size field 8802", "header rewritten"}, true},
        {"grey.bmp", {.depth = 8}, false, {"8 bits per pixel: a fax page is made from a 1-bit image", "-monochrome"}},
        {"tall.bmp", {.width = 32, .height = 65536}, false, {"65536 rows: a fax page has at most 65535"}},
        {"wide.bmp", {.width = 2000}, true, {"the image is 2000 pixels wide: every line is cut to the 1728 pixels"}},
        {"narrow.bmp",
         {.width = 1000},
         true,
         {"the image is 1000 pixels wide: every line is completed with white to the 1728 pixels"}},
    };
    for (const BmpCase& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(At(c.name), MakeBmp(c.spec));
        const std::string listing = Info({At(c.name)});
        for (const std::string& s : c.says) {
            if (s.find("pixels wide") == std::string::npos) {
                EXPECT_NE(listing.find(s), std::string::npos) << s << "\n" << listing;
            }
        }
        const Exit r = Tavik({At(c.name), At("out.fax")});
        if (!c.converts) {
            EXPECT_NE(listing.find("converts no: "), std::string::npos) << listing;
            EXPECT_EQ(r.status, 2);
            for (const std::string& s : c.says) EXPECT_NE(r.err.find(s), std::string::npos) << s << "\n" << r.err;
            EXPECT_NE(TavikBmpToFax(nullptr, At(c.name).c_str(), 0, 0, 1, 0, 0, At("lib.fax").c_str(),
                                    TAVIK_FAX_IN_BMP | TAVIK_FAX_OUT_FILE, nullptr),
                      TAVIK_OK);
            continue;
        }
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(listing.find("converts yes"), std::string::npos) << listing;
        const bool note = c.says.back().find("pixels wide") != std::string::npos;
        EXPECT_EQ(Local(r.err),
                  note ? "tavik: " + std::string(c.name) + ": " + c.says.back() + " of a fax line\n" : std::string());
        if (c.sameAsPlain) {
            EXPECT_EQ(ReadBytes(At("out.fax")), ReadBytes(At("plain.fax")));
        }
    }
    // netpbm's OS/2 and Windows BMP of one image make one page.
    if (!OnPath("ppmtobmp")) return;
    WriteBytes(At("page.pbm"), MakePbm(1728, 30));
    ASSERT_TRUE(Shell("ppmtobmp -os2 page.pbm > netpbm_os2.bmp && ppmtobmp -windows page.pbm > netpbm_win.bmp"));
    EXPECT_NE(Info({At("netpbm_os2.bmp")}).find("OS/2 header of 12 bytes"), std::string::npos);
    ASSERT_NO_FATAL_FAILURE(Ok({At("netpbm_os2.bmp"), At("os2.fax")}));
    ASSERT_NO_FATAL_FAILURE(Ok({At("netpbm_win.bmp"), At("win.fax")}));
    EXPECT_EQ(ReadBytes(At("os2.fax")), ReadBytes(At("win.fax")));
}

}  // namespace
}  // namespace tavik::tool
