// Fax blocks made from images and BMP files, decoded by independent T.4
// decoders: libtiff reads the TIFF that TavikFaxblk2Tiff makes of them, and
// netpbm's g3topbm reads the page's coded lines (the data words of
// its records, first bit in bit 0, closed by an RTC) back into pixels, which
// must equal the image's, cut or completed with white to 1728 pixels.
// Skipped when g3topbm is not on PATH.
#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../bmp_fixture.h"
#include "tavik.h"

namespace tavik::fax::test {
namespace {

bool HaveG3topbm() { return std::system("command -v g3topbm >/dev/null 2>&1") == 0; }

// Rows of runs of random lengths, short and long, in random colours.
Image RandomImage(std::uint32_t lines, std::uint32_t width, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::vector<bool>> black(lines, std::vector<bool>(width));
    for (std::uint32_t y = 0; y < lines; ++y) {
        bool colour = rng() % 2;
        for (std::uint32_t x = 0; x < width;) {
            const std::uint32_t run = rng() % 4 == 0 ? 1 + rng() % 300 : 1 + rng() % 12;
            for (std::uint32_t k = 0; k < run && x < width; ++k) black[y][x++] = colour;
            colour = !colour;
        }
    }
    return MakeImage(lines, width, [&](std::uint32_t x, std::uint32_t y) { return black[y][x]; });
}

// The coded lines of one page of fax blocks, as a G3 file for g3topbm.
Bytes G3Of(const std::uint8_t* page, bool padded) {
    Bytes g3;
    for (std::size_t at = 0;;) {
        const std::uint32_t length = page[at] | (page[at + 1] << 8);
        bool end = false;
        for (std::size_t rec = at + 10; rec < at + length - 70;) {
            const std::uint32_t h = page[rec] | (page[rec + 1] << 8);
            g3.insert(g3.end(), page + rec + 2, page + rec + 2 + 2 * (h & 0x0FFF));
            end = (h & 0x8000) != 0;
            rec += 2 + 2 * (h & 0x0FFF);
        }
        if (end) break;
        at += padded ? 8192 : length;
    }
    for (int i = 0; i < 6; ++i) g3.insert(g3.end(), {0x00, 0x08});  // RTC, first bit in bit 0
    return g3;
}

// The pixels g3topbm decodes, [y][x] black.
std::vector<std::vector<bool>> Decode(const Scratch& dir, const Bytes& g3) {
    Save(dir / "page.g3", g3);
    const std::string command = "g3topbm -reversebits '" + (dir / "page.g3").string() + "' > '" +
                                (dir / "page.pbm").string() + "' 2> '" + (dir / "errors").string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    const Bytes errors = Load(dir / "errors");
    EXPECT_TRUE(errors.empty()) << std::string(errors.begin(), errors.end());
    const Bytes pbm = Load(dir / "page.pbm");
    std::istringstream header(std::string(pbm.begin(), pbm.begin() + std::min<std::size_t>(pbm.size(), 32)));
    std::string magic;
    std::uint32_t width = 0, height = 0;
    header >> magic >> width >> height;
    EXPECT_EQ(magic, "P4");
    EXPECT_EQ(width, 1728u);
    const std::size_t start = static_cast<std::size_t>(header.tellg()) + 1;
    std::vector<std::vector<bool>> px(height, std::vector<bool>(width));
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            px[y][x] = (pbm.at(start + y * (width / 8) + x / 8) & (0x80u >> (x % 8))) != 0;
    return px;
}

void ExpectPixels(const std::vector<std::vector<bool>>& got, const Image& im, const std::string& what) {
    ASSERT_EQ(got.size(), im.lines) << what;
    std::vector<bool> expected(1728);
    for (std::uint32_t y = 0; y < im.lines; ++y) {
        for (std::uint32_t x = 0; x < 1728; ++x) expected[x] = x < im.width && IsBlack(im, x, y);
        if (got[y] == expected) continue;
        std::uint32_t x = 0;
        while (x < 1728 && got[y][x] == expected[x]) ++x;
        FAIL() << what << ": pixel " << x << ", row " << y;
    }
}

TEST(PeerFaxBmp, G3topbmDecodesEveryPixel) {
    if (!HaveG3topbm()) GTEST_SKIP() << "g3topbm (netpbm) is not on PATH";
    Scratch dir;
    unsigned seed = 1;
    for (const std::uint32_t width : {1000u, 1727u, 1728u, 2000u}) {
        const Image im = RandomImage(30, width, seed++);
        for (const bool padded : {false, true}) {
            const Bytes& rows = im.bits;
            std::uint8_t* out = nullptr;
            ASSERT_EQ(TavikBmpToFax(rows.data(), nullptr, im.lines, im.width, 1, padded, 0, nullptr,
                                    TAVIK_FAX_IN_IMAGE | TAVIK_FAX_OUT_MEMORY, &out),
                      TAVIK_OK);
            const Bytes g3 = G3Of(out, padded);
            std::free(out);
            ExpectPixels(Decode(dir, g3), im, "rows, width " + std::to_string(width));
        }
        for (const bool topDown : {false, true}) {
            for (const bool whiteFirst : {false, true}) {
                Save(dir / "page.bmp", MakeBmp(im, topDown, whiteFirst));
                std::uint8_t* out = nullptr;
                ASSERT_EQ(TavikBmpToFax(nullptr, (dir / "page.bmp").c_str(), 0, 0, 1, 0, 1, nullptr,
                                        TAVIK_FAX_IN_BMP | TAVIK_FAX_OUT_MEMORY, &out),
                          TAVIK_OK);
                const Bytes g3 = G3Of(out, false);
                std::free(out);
                ExpectPixels(Decode(dir, g3), im,
                             "BMP, width " + std::to_string(width) + (topDown ? ", top-down" : ", bottom-up") +
                                 (whiteFirst ? ", white first" : ""));
            }
        }
    }
}

// The densest pages: one-pixel checkerboards and one-pixel vertical stripes
// (1728 runs of 1, the longest line there is) of 1100 and 2200 rows, and an
// ordered dither of a gradient across and down the page (a photo-like page
// of short runs). Each takes many blocks with a gap at the end of each;
// g3topbm gives back every pixel in both layouts.
TEST(PeerFaxBmp, DensePagesDecodeToTheirPixels) {
    if (!HaveG3topbm()) GTEST_SKIP() << "g3topbm (netpbm) is not on PATH";
    Scratch dir;
    static constexpr std::uint8_t kBayer[8][8] = {{0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
                                                  {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
                                                  {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
                                                  {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};
    struct Case {
        std::string name;
        Image image;
    };
    std::vector<Case> cases;
    for (const std::uint32_t lines : {1100u, 2200u}) {
        cases.push_back({"checkerboard, " + std::to_string(lines) + " rows",
                         MakeImage(lines, 1728, [](auto x, auto y) { return ((x + y) & 1) == 0; })});
        cases.push_back({"stripes, " + std::to_string(lines) + " rows",
                         MakeImage(lines, 1728, [](auto x, auto) { return (x & 1) == 0; })});
    }
    cases.push_back({"dithered gradient", MakeImage(2200, 1728, [](std::uint32_t x, std::uint32_t y) {
                         const std::uint32_t level = (x * 64 / 1728 + y * 64 / 2200) / 2;  // 0..63, dark at the end
                         return level > kBayer[y % 8][x % 8];
                     })});
    for (const Case& c : cases) {
        for (const bool padded : {false, true}) {
            const std::string what = c.name + (padded ? ", padded" : ", packed");
            std::uint8_t* out = nullptr;
            ASSERT_EQ(TavikBmpToFax(c.image.bits.data(), nullptr, c.image.lines, c.image.width, 1, padded, 1, nullptr,
                                    TAVIK_FAX_IN_IMAGE | TAVIK_FAX_OUT_MEMORY, &out),
                      TAVIK_OK)
                << what;
            const Bytes g3 = G3Of(out, padded);
            std::free(out);
            ExpectPixels(Decode(dir, g3), c.image, what);
        }
    }
}

// BMP file to fax blocks to TIFF, read by libtiff: every pixel of the image.
TEST(PeerFaxBmp, LibtiffReadsThePageThroughOurTiff) {
    Scratch dir;
    TIFFSetWarningHandler(nullptr);
    unsigned seed = 50;
    for (const std::uint32_t width : {800u, 1728u, 1900u}) {
        for (const bool padded : {false, true}) {
            const Image im = RandomImage(40, width, seed++);
            Save(dir / "page.bmp", MakeBmp(im, seed % 2 == 0, seed % 3 == 0));
            ASSERT_EQ(TavikBmpToFax(nullptr, (dir / "page.bmp").c_str(), 0, 0, 1, padded, 1, (dir / "page.fax").c_str(),
                                    TAVIK_FAX_IN_BMP | TAVIK_FAX_OUT_FILE, nullptr),
                      TAVIK_OK);
            ASSERT_EQ(TavikFaxblk2Tiff((dir / "page.fax").c_str(), (dir / "page.tif").c_str(), padded ? 1 : 0),
                      TAVIK_OK);
            TIFF* t = TIFFOpen((dir / "page.tif").c_str(), "r");
            ASSERT_NE(t, nullptr);
            std::uint32_t w = 0, h = 0;
            std::uint16_t photometric = 99;
            TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
            TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
            TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
            EXPECT_EQ(w, 1728u);
            EXPECT_EQ(photometric, PHOTOMETRIC_MINISWHITE);
            std::vector<std::vector<bool>> px(h, std::vector<bool>(w));
            std::vector<std::uint8_t> line(static_cast<std::size_t>(TIFFScanlineSize(t)));
            for (std::uint32_t y = 0; y < h; ++y) {
                ASSERT_EQ(TIFFReadScanline(t, line.data(), y, 0), 1) << "row " << y;
                for (std::uint32_t x = 0; x < w; ++x) px[y][x] = (line[x / 8] & (0x80u >> (x % 8))) != 0;
            }
            TIFFClose(t);
            ExpectPixels(px, im, "libtiff, width " + std::to_string(width) + (padded ? ", padded" : ""));
        }
    }
}

}  // namespace
}  // namespace tavik::fax::test
