// TIFF fax files against libtiff: pages that libtiff writes in G3
// one-dimensional coding (both fill orders, with and without byte-aligned
// EOLs, one or several strips, several pages, both resolutions, widths
// other than 1728) go to fax blocks and back, and libtiff then decodes every
// line to the original's pixels, cut or completed to 1728. The TIFFs that
// the library writes open in libtiff without a warning.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "../fax_test_util.h"
#include "tavik.h"

namespace tavik::fax {
namespace {

using namespace test;
using Bytes = std::vector<std::uint8_t>;

// libtiff's warnings and errors, counted.
int g_warnings = 0;
// libtiff's handlers receive no user pointer, so the counts live in globals. SetUp clears them
// before each test.
int g_errors = 0;
// Holds only the latest message and is not reset with the counts. The tests print it only when a
// count is above zero, so older text does not show.
std::string g_lastMessage;

// Has the signature that TIFFSetWarningHandler asks for. The module may be null, and vsnprintf
// cuts a message longer than 511 characters to fit the buffer.
void OnWarning(const char* module, const char* fmt, va_list ap) {
    ++g_warnings;
    char buf[512];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    g_lastMessage = std::string(module ? module : "") + ": " + buf;
}
void OnError(const char* module, const char* fmt, va_list ap) {
    ++g_errors;
    char buf[512];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    g_lastMessage = std::string(module ? module : "") + ": " + buf;
}

// The handlers are process-wide, so each test installs them again. Another test may have replaced
// them, as the BMP peer test does when it sets a null warning handler.
class FaxPeer : public ::testing::Test {
protected:
    void SetUp() override {
        TIFFSetWarningHandler(OnWarning);
        TIFFSetErrorHandler(OnError);
        g_warnings = g_errors = 0;
    }
};

// A page of pixels, one byte per pixel (1 = black).
struct Image {
    // Must equal the length of every row, because the writers index each row up to this width.
    unsigned width = 1728;
    std::vector<std::vector<std::uint8_t>> rows;
};

// Text-like rows: white margins, short black strokes, blank lines between.
Image TextPage(std::mt19937& rng, unsigned width, unsigned height) {
    Image im;
    im.width = width;
    for (unsigned y = 0; y < height; ++y) {
        std::vector<std::uint8_t> row(width, 0);
        // Eight rows of strokes, then four blank ones, so that lines of one white run occur
        // between the busy ones.
        if (y % 12 < 8) {
            // Margins are a sixteenth of the width: at 1728 strokes start from pixel 108 on and
            // before pixel 1620. The last one may run up to five pixels into the right margin.
            for (unsigned x = width / 16; x < width - width / 16;) {
                const unsigned stroke = 1 + rng() % 6, gap = 1 + rng() % 14;
                for (unsigned k = 0; k < stroke && x + k < width; ++k) row[x + k] = 1;
                x += stroke + gap;
            }
        }
        // At width 1728 the bar covers pixels 100 to 1717, a black run of 1618, which needs a
        // make-up code. At 2560 it is 2450 pixels long and needs an extended one. The 1000-wide
        // pages get no bar.
        if (y == height / 2 && width > 1000) {  // one line with long runs of both colours
            for (unsigned x = 100; x < width - 10; ++x) row[x] = 1;
        }
        im.rows.push_back(row);
    }
    return im;
}

// The case table fills this by position, so a change in the order of the fields changes what the
// cases mean.
struct PageOptions {
    std::uint16_t fillOrder = FILLORDER_MSB2LSB;
    std::uint32_t t4Options = 0;
    std::uint32_t rowsPerStrip = 0;  // 0: one strip
    bool fine = true;
};

// Writes the images as the pages of a G3 TIFF with libtiff.
void WriteLibtiff(const fs::path& path, const std::vector<Image>& pages, const PageOptions& o) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(t, nullptr);
    for (std::size_t p = 0; p < pages.size(); ++p) {
        const Image& im = pages[p];
        const auto h = static_cast<std::uint32_t>(im.rows.size());
        // TIFFWriteDirectory starts an empty directory for the next page, so every tag is set
        // again inside the loop.
        TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, im.width);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        // Has to come before the Group 3 options: that tag belongs to the codec, and libtiff knows
        // it only once the compression is chosen.
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(t, TIFFTAG_FILLORDER, o.fillOrder);
        TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, o.t4Options);
        // With 7 rows per strip, a page of 60 rows becomes eight full strips and a last one of 4
        // rows.
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, o.rowsPerStrip ? o.rowsPerStrip : h);
        TIFFSetField(t, TIFFTAG_XRESOLUTION, 204.0f);
        TIFFSetField(t, TIFFTAG_YRESOLUTION, o.fine ? 196.0f : 98.0f);
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        // This tag takes two values, the page counted from 0 and the total. The round trip test
        // expects both back.
        TIFFSetField(t, TIFFTAG_PAGENUMBER, static_cast<std::uint16_t>(p), static_cast<std::uint16_t>(pages.size()));
        std::vector<std::uint8_t> packed((im.width + 7) / 8);
        for (std::uint32_t y = 0; y < h; ++y) {
            // The loop below only sets bits, so black pixels of the row before would stay without
            // this.
            std::fill(packed.begin(), packed.end(), 0);
            for (unsigned x = 0; x < im.width; ++x)
                if (im.rows[y][x]) packed[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
            // The pixels go in with the leftmost in the high bit whatever the fill order; libtiff
            // applies that order to the coded data.
            ASSERT_EQ(TIFFWriteScanline(t, packed.data(), y, 0), 1);
        }
        ASSERT_EQ(TIFFWriteDirectory(t), 1);
    }
    TIFFClose(t);
}

// One decoded page, one byte per pixel. After a decoding error there are fewer rows than height
// says, so the tests compare the number of rows.
struct ReadPage {
    std::uint32_t width = 0, height = 0;
    float yres = 0;
    std::uint16_t page = 0, pages = 0;
    std::vector<std::vector<std::uint8_t>> rows;
};

// Decodes every page with libtiff.
std::vector<ReadPage> ReadLibtiff(const fs::path& path) {
    std::vector<ReadPage> out;
    TIFF* t = TIFFOpen(path.c_str(), "r");
    // A file that does not open gives an empty list, which the callers' check of the page count
    // turns into a failure.
    if (t == nullptr) return out;
    do {
        // A new record for each page, so a tag that is absent reads as zero and not as the page
        // before's value.
        ReadPage p;
        TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &p.width);
        TIFFGetField(t, TIFFTAG_IMAGELENGTH, &p.height);
        TIFFGetField(t, TIFFTAG_YRESOLUTION, &p.yres);
        TIFFGetField(t, TIFFTAG_PAGENUMBER, &p.page, &p.pages);
        std::vector<std::uint8_t> packed(static_cast<std::size_t>(TIFFScanlineSize(t)));
        for (std::uint32_t y = 0; y < p.height; ++y) {
            // Stops at the first row that fails; the rows before it are kept.
            if (TIFFReadScanline(t, packed.data(), y, 0) != 1) break;
            std::vector<std::uint8_t> row(p.width);
            // Pixel 9 is bit 6 of byte 1. The bit is taken as it stands, without asking the
            // photometric tag, so 1 means black only where the file is min-is-white.
            for (unsigned x = 0; x < p.width; ++x) row[x] = (packed[x / 8] >> (7 - x % 8)) & 1;
            p.rows.push_back(row);
        }
        out.push_back(p);
    } while (TIFFReadDirectory(t));
    TIFFClose(t);
    return out;
}

// The image as the recoder gives it back: 1728 pixels, cut or completed
// with white.
std::vector<std::uint8_t> As1728(const std::vector<std::uint8_t>& row) {
    // A 1000-pixel row gets 728 white pixels on its right; a 2000-pixel row loses its last 272.
    // The minimum keeps the copy inside the result.
    std::vector<std::uint8_t> r(1728, 0);
    std::copy(row.begin(), row.begin() + std::min<std::size_t>(row.size(), 1728), r.begin());
    return r;
}

TEST_F(FaxPeer, LibtiffPagesSurviveTheRoundTrip) {
    // One generator with a fixed seed serves all cases in turn, so a case added or moved changes
    // the pages of those after it.
    std::mt19937 rng(31);
    // Each entry in widths makes one page, so the length of that list is also the page count
    // expected back.
    struct Case {
        const char* name;
        std::vector<unsigned> widths;
        PageOptions o;
    };
    const Case cases[] = {
        {"msb, no fill", {1728}, {FILLORDER_MSB2LSB, 0, 0, true}},
        {"lsb, no fill", {1728}, {FILLORDER_LSB2MSB, 0, 0, false}},
        {"msb, fill bits", {1728, 1728}, {FILLORDER_MSB2LSB, GROUP3OPT_FILLBITS, 0, true}},
        {"lsb, fill bits, strips", {1728, 1728, 1728}, {FILLORDER_LSB2MSB, GROUP3OPT_FILLBITS, 7, false}},
        {"msb, one-line strips", {1728}, {FILLORDER_MSB2LSB, 0, 1, true}},
        {"fill bits, one-line strips, 1720 wide", {1720, 1720}, {FILLORDER_MSB2LSB, GROUP3OPT_FILLBITS, 1, true}},
        {"1720 wide, one strip", {1720}, {FILLORDER_LSB2MSB, GROUP3OPT_FILLBITS, 0, false}},
        {"narrow", {1000}, {FILLORDER_MSB2LSB, 0, 16, true}},
        {"wide, extended make-up codes", {2560, 2048}, {FILLORDER_LSB2MSB, 0, 0, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Image> pages;
        // Heights run from 60 to 119 rows.
        for (unsigned w : c.widths) pages.push_back(TextPage(rng, w, 60 + rng() % 60));
        TempDir dir;
        WriteLibtiff(dir / "in.tif", pages, c.o);
        // Clears what libtiff may have said while writing the input. The reset stands outside the
        // pad loop, so a warning with pad 0 also fails the check with pad 1.
        g_warnings = g_errors = 0;
        for (std::uint8_t pad : {0, 1}) {
            // Both conversions must get the same pad value, since it decides where the next block
            // starts in the file between them.
            ASSERT_EQ(TavikTiff2Faxblk((dir / "in.tif").c_str(), (dir / "mid.fax").c_str(), pad), TAVIK_OK);
            ASSERT_EQ(TavikFaxblk2Tiff((dir / "mid.fax").c_str(), (dir / "out.tif").c_str(), pad), TAVIK_OK);
            const std::vector<ReadPage> back = ReadLibtiff(dir / "out.tif");
            EXPECT_EQ(g_warnings + g_errors, 0) << g_lastMessage;
            ASSERT_EQ(back.size(), pages.size());
            for (std::size_t p = 0; p < pages.size(); ++p) {
                EXPECT_EQ(back[p].width, 1728u);
                EXPECT_EQ(back[p].page, p);
                EXPECT_EQ(back[p].pages, pages.size());
                EXPECT_EQ(back[p].yres, c.o.fine ? 196.0f : 98.0f);
                // Must stop the test on a mismatch, because the loop below indexes both lists with
                // the same row number.
                ASSERT_EQ(back[p].rows.size(), pages[p].rows.size());
                for (std::size_t y = 0; y < pages[p].rows.size(); ++y)
                    ASSERT_EQ(back[p].rows[y], As1728(pages[p].rows[y])) << "page " << p << " row " << y;
            }
        }
    }
}

// ----- netpbm: pbmtog3 codes G3 with an encoder of its own; pnmtotiff -g3
// writes TIFFs with its own choice of tags. Skipped when netpbm is missing.

bool OnPath(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

void WritePbm(const fs::path& path, const Image& im) {
    // A raw PBM: a text header, then rows with the leftmost pixel in the high bit, 1 for black,
    // each filled up to a whole byte. A page of 1000 by 90 is 11 header bytes and 90 times 125
    // bytes of pixels.
    std::string text = "P4\n" + std::to_string(im.width) + " " + std::to_string(im.rows.size()) + "\n";
    Bytes b(text.begin(), text.end());
    for (const auto& row : im.rows) {
        Bytes packed((im.width + 7) / 8, 0);
        for (unsigned x = 0; x < im.width; ++x)
            if (row[x]) packed[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        b.insert(b.end(), packed.begin(), packed.end());
    }
    WriteFile(path, b);
}

// For files of one page. It compares pixels only, not resolution or page numbers, as the netpbm
// sources need not carry them.
void ExpectSamePixels(const fs::path& tiff, const Image& im) {
    const std::vector<ReadPage> back = ReadLibtiff(tiff);
    ASSERT_EQ(back.size(), 1u);
    ASSERT_EQ(back[0].rows.size(), im.rows.size());
    for (std::size_t y = 0; y < im.rows.size(); ++y) ASSERT_EQ(back[0].rows[y], As1728(im.rows[y])) << "row " << y;
}

TEST_F(FaxPeer, NetpbmPagesSurviveTheRoundTrip) {
    if (!OnPath("pbmtog3") || !OnPath("pnmtotiff")) GTEST_SKIP() << "netpbm is not on PATH";
    std::mt19937 rng(77);
    for (unsigned width : {1728u, 1000u, 2000u}) {
        // With 90 rows the long bar falls on row 45, otherwise blank because 45 % 12 is 9. At
        // width 2000 it reaches pixel 1989, so the cut to 1728 falls inside a black run.
        const Image im = TextPage(rng, width, 90);
        TempDir dir;
        WritePbm(dir / "page.pbm", im);
        // pbmtog3's raw G3 (RTC at the end), wrapped in a TIFF of one strip.
        struct G3Case {
            // The two numbers describe in tags what the option does to the data, and must agree
            // with it: fill order 2 goes with reversed bits, and T4Options 4, fill bits before
            // EOLs, with byte alignment.
            const char* options;
            std::uint32_t fillOrder, t4;
        };
        for (const G3Case& g :
             {G3Case{"", 1, 0}, G3Case{"-reversebits", 2, 0}, G3Case{"-align8", 1, 4}, G3Case{"-nofixedwidth", 1, 0}}) {
            SCOPED_TRACE(::testing::Message() << "pbmtog3 " << g.options << " width " << width);
            const std::string cmd = std::string("pbmtog3 ") + g.options + " " + (dir / "page.pbm").string() + " > " +
                                    (dir / "page.g3").string() + " 2>/dev/null";
            ASSERT_EQ(std::system(cmd.c_str()), 0);
            const Bytes g3 = ReadFile(dir / "page.g3");
            TiffBuilder t;
            // The coded data are appended first because the directory entries need their position.
            const std::uint32_t at = t.Append(g3);
            t.AddIfd(G3Entries(t, at, static_cast<std::uint32_t>(g3.size()), static_cast<std::uint32_t>(im.rows.size()),
                               g.fillOrder, {{292, TiffEntry{292, 4, 1, g.t4}}}));
            WriteFile(dir / "g3.tif", t.bytes);
            ASSERT_EQ(TavikTiff2Faxblk((dir / "g3.tif").c_str(), (dir / "g3.fax").c_str(), 0), TAVIK_OK);
            ASSERT_EQ(TavikFaxblk2Tiff((dir / "g3.fax").c_str(), (dir / "g3back.tif").c_str(), 0), TAVIK_OK);
            ExpectSamePixels(dir / "g3back.tif", im);
        }
        // pnmtotiff's own TIFF: no resolutions, no T4Options, text tags. The
        // pixels to come back are those libtiff reads from it (with
        // -lsb2msb, pnmtotiff mirrors the bits of each byte of the image).
        for (const char* options : {"-g3 -msb2lsb", "-g3 -lsb2msb -rowsperstrip 7", "-g3 -fill -msb2lsb"}) {
            // These go through padded blocks, while the pbmtog3 cases above use packed ones.
            SCOPED_TRACE(::testing::Message() << "pnmtotiff " << options << " width " << width);
            const std::string cmd = std::string("pnmtotiff ") + options + " " + (dir / "page.pbm").string() + " > " +
                                    (dir / "pnm.tif").string() + " 2>/dev/null";
            ASSERT_EQ(std::system(cmd.c_str()), 0);
            ASSERT_EQ(TavikTiff2Faxblk((dir / "pnm.tif").c_str(), (dir / "pnm.fax").c_str(), 1), TAVIK_OK);
            ASSERT_EQ(TavikFaxblk2Tiff((dir / "pnm.fax").c_str(), (dir / "pnmback.tif").c_str(), 1), TAVIK_OK);
            const std::vector<ReadPage> source = ReadLibtiff(dir / "pnm.tif");
            ASSERT_EQ(source.size(), 1u);
            Image asRead;
            asRead.width = source[0].width;
            asRead.rows = source[0].rows;
            ExpectSamePixels(dir / "pnmback.tif", asRead);
        }
    }
}

// Our TIFFs from fax blocks: libtiff reads them without a word, and both
// of our readers take them with every flag clear.
TEST_F(FaxPeer, OurTiffsOpenInLibtiff) {
    std::mt19937 rng(8);
    std::vector<std::vector<Runs>> pages;
    for (int p = 0; p < 3; ++p) {
        std::vector<Runs> lines;
        for (int y = 0; y < 200; ++y) {
            Runs runs;
            unsigned left = 1728;
            while (left) {
                // The minimum makes the runs add up to exactly 1728. A run may be 0: as the first
                // it makes the line start with black, and further on it joins its two neighbours
                // of one colour.
                const unsigned r = std::min<unsigned>(left, rng() % 7 == 0 ? rng() % 1500 : rng() % 30);
                runs.push_back(r);
                left -= r;
            }
            lines.push_back(runs);
        }
        pages.push_back(lines);
    }
    TempDir dir;
    // The last argument, 0, matches the 98 lines per inch expected below; BufferTiffOpensInLibtiff
    // passes 1 and expects 196.
    WriteFile(dir / "in.fax", FaxPages(pages, false, 0));
    ASSERT_EQ(TavikFaxblk2Tiff((dir / "in.fax").c_str(), (dir / "ours.tif").c_str(), 0), TAVIK_OK);
    const std::vector<ReadPage> back = ReadLibtiff(dir / "ours.tif");
    EXPECT_EQ(g_warnings + g_errors, 0) << g_lastMessage;
    ASSERT_EQ(back.size(), 3u);
    for (int p = 0; p < 3; ++p) {
        EXPECT_EQ(back[p].yres, 98.0f);
        EXPECT_EQ(back[p].page, p);
        EXPECT_EQ(back[p].pages, 3);
        ASSERT_EQ(back[p].rows.size(), 200u);
        for (int y = 0; y < 200; ++y) {
            std::vector<std::uint8_t> want;
            // Runs alternate from white, so an odd index is black. A run of 0 adds no pixels but
            // still switches the colour.
            for (std::size_t i = 0; i < pages[p][y].size(); ++i) want.insert(want.end(), pages[p][y][i], i % 2);
            ASSERT_EQ(back[p].rows[y], want) << p << " " << y;
        }
    }
    // One record more than there are pages, so a count of 3 is not just the capacity reached.
    TiffPageRecord recs[4];
    TiffHeader h;
    std::uint32_t n = 0;
    ASSERT_EQ(TavikTiffInfo((dir / "ours.tif").c_str(), recs, 4, &h, &n), TAVIK_OK);
    ASSERT_EQ(n, 3u);
    for (const TiffPageRecord& r : recs) {
        // The loop visits all four records, but only the first three belong to pages.
        if (&r - recs >= 3) break;
        // The flags are joined by OR, so a single one that is set makes the result differ from 0.
        EXPECT_EQ(r.newSubfileTypeFlag | r.bitsPerSampleFlag | r.compressionFlag | r.photometricFlag | r.fillOrderFlag |
                      r.orientationFlag | r.samplesPerPixelFlag | r.t4OptionsFlag | r.resolutionUnitFlag,
                  0);
    }
    EXPECT_EQ(TavikTiff2Faxblk((dir / "ours.tif").c_str(), (dir / "back.fax").c_str(), 0), TAVIK_OK);
    // Stricter than equal pixels: the blocks must come back byte for byte, with the same codes and
    // the same layout.
    EXPECT_EQ(ReadFile(dir / "back.fax"), ReadFile(dir / "in.fax"));
}

// A TIFF in memory with exactly the estimated capacity, checked by libtiff.
TEST_F(FaxPeer, BufferTiffOpensInLibtiff) {
    const Bytes fax = FaxPages({{{1728}, {0, 1, 1727}, {864, 864}}, {{10, 20, 1698}}}, true, 1);
    std::uint32_t need = 0;
    // With a null buffer the call only reports the size needed. The second call gets a buffer of
    // exactly that size, and need then passes its capacity.
    ASSERT_EQ(TavikFaxblk2TiffBuf(fax.data(), static_cast<std::int32_t>(fax.size()), nullptr, &need, 1), TAVIK_OK);
    Bytes tiff(need);
    ASSERT_EQ(TavikFaxblk2TiffBuf(fax.data(), static_cast<std::int32_t>(fax.size()), tiff.data(), &need, 1), TAVIK_OK);
    TempDir dir;
    WriteFile(dir / "buf.tif", tiff);
    const std::vector<ReadPage> back = ReadLibtiff(dir / "buf.tif");
    EXPECT_EQ(g_warnings + g_errors, 0) << g_lastMessage;
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].rows.size(), 3u);
    EXPECT_EQ(back[0].yres, 196.0f);
    EXPECT_EQ(back[0].rows[1][0], 1);
    EXPECT_EQ(back[0].rows[1][1], 0);
}

}  // namespace
}  // namespace tavik::fax
