// Images and 1-bit BMP files for the fax tests, written byte by byte, a
// scratch folder for the files of one test, and the pages that
// TavikBmpToFax makes of images, read back as runs.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "fax_test_util.h"
#include "tavik.h"

namespace tavik::fax::test {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// A folder of its own for each test, removed after it.
class Scratch {
public:
    Scratch()
        : dir_(fs::temp_directory_path() / ("tavik_bmp_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
        fs::create_directories(dir_);
    }
    ~Scratch() { fs::remove_all(dir_); }
    fs::path operator/(const std::string& name) const { return dir_ / name; }

private:
    fs::path dir_;
};

inline void Save(const fs::path& p, const Bytes& b) {
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

inline Bytes Load(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// An image: lines rows of width pixels, top-down, a bit of 1 white.
struct Image {
    std::uint32_t lines = 0, width = 0;
    Bytes bits;
    std::uint32_t stride() const { return (width + 31) / 32 * 4; }
};

// pixel(x, y) true for black.
inline Image MakeImage(std::uint32_t lines, std::uint32_t width,
                       const std::function<bool(std::uint32_t, std::uint32_t)>& black) {
    Image im{lines, width, {}};
    im.bits.assign(std::size_t{im.stride()} * lines, 0xFF);
    for (std::uint32_t y = 0; y < lines; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            if (black(x, y)) im.bits[y * im.stride() + x / 8] &= static_cast<std::uint8_t>(~(0x80u >> (x % 8)));
    return im;
}

inline void Le(Bytes& b, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A 1-bit BMP with a BITMAPINFOHEADER and a two-entry colour table.
// whiteFirst: entry 0 is white and the bits are stored inverted (as
// ImageMagick writes them); else entry 0 is black and a bit of 1 is white.
inline Bytes MakeBmp(const Image& im, bool topDown, bool whiteFirst = false) {
    Bytes b;
    const std::uint32_t offBits = 14 + 40 + 8;
    const std::uint32_t size = offBits + im.stride() * im.lines;
    b.push_back('B');
    b.push_back('M');
    Le(b, size, 4);
    Le(b, 0, 4);
    Le(b, offBits, 4);
    Le(b, 40, 4);
    Le(b, im.width, 4);
    Le(b, topDown ? static_cast<std::uint32_t>(-static_cast<std::int32_t>(im.lines)) : im.lines, 4);
    Le(b, 1, 2);  // planes
    Le(b, 1, 2);  // bits per pixel
    Le(b, 0, 4);  // no compression
    Le(b, im.stride() * im.lines, 4);
    Le(b, 2835, 4);
    Le(b, 2835, 4);
    Le(b, 2, 4);  // colours used
    Le(b, 0, 4);
    const Bytes black = {0, 0, 0, 0}, white = {0xFF, 0xFF, 0xFF, 0};
    for (const Bytes& e : whiteFirst ? std::vector{white, black} : std::vector{black, white})
        b.insert(b.end(), e.begin(), e.end());
    for (std::uint32_t r = 0; r < im.lines; ++r) {
        const std::uint32_t y = topDown ? r : im.lines - 1 - r;
        for (std::uint32_t i = 0; i < im.stride(); ++i) {
            const std::uint8_t v = im.bits[y * im.stride() + i];
            b.push_back(whiteFirst ? static_cast<std::uint8_t>(~v) : v);
        }
    }
    return b;
}

// True where pixel x of row y is black.
inline bool IsBlack(const Image& im, std::uint32_t x, std::uint32_t y) {
    return (im.bits[y * im.stride() + x / 8] & (0x80u >> (x % 8))) == 0;
}

// The page of an image from memory rows, through a heap buffer.
inline Bytes PageOf(const Image& im, bool padded = false, bool endOfPage = true, int fine = 0,
                    TavikResult* result = nullptr) {
    std::uint8_t* out = nullptr;
    const TavikResult r =
        TavikBmpToFax(im.bits.empty() ? reinterpret_cast<const std::uint8_t*>("") : im.bits.data(), nullptr, im.lines,
                      im.width, endOfPage, padded, fine, nullptr, TAVIK_FAX_IN_IMAGE | TAVIK_FAX_OUT_MEMORY, &out);
    if (result)
        *result = r;
    else
        EXPECT_EQ(r, TAVIK_OK);
    Bytes page;
    if (r == TAVIK_OK) {
        // Walk the blocks to the one whose last record ends the page.
        std::size_t at = 0;
        for (;;) {
            const std::uint32_t length = out[at] | (out[at + 1] << 8);
            std::size_t rec = at + 10;
            bool end = false;
            while (rec < at + length - 70) {
                const std::uint32_t h = out[rec] | (out[rec + 1] << 8);
                end = (h & 0x8000) != 0;
                rec += 2 + 2 * (h & 0x0FFF);
            }
            at += padded ? 8192 : length;
            if (end || !endOfPage) break;
        }
        page.assign(out, out + at);
        std::free(out);
    }
    return page;
}

// The lines of a page as runs, through the tests' own code-list decoder.
inline std::vector<Runs> LinesOf(const Bytes& page, bool padded) {
    Bytes coded;
    std::size_t records = 0;
    for (std::size_t at = 0; at < page.size();) {
        const std::uint32_t length = page[at] | (page[at + 1] << 8);
        EXPECT_LE(length, 8192u);
        EXPECT_EQ(page[at + 6], 0xF0);
        for (std::size_t rec = at + 10; rec < at + length - 70;) {
            const std::uint32_t h = page[rec] | (page[rec + 1] << 8);
            EXPECT_EQ(h & 0x6000, 0x6000u) << "a line split across records";
            coded.insert(coded.end(), page.begin() + rec + 2, page.begin() + rec + 2 + 2 * (h & 0x0FFF));
            rec += 2 + 2 * (h & 0x0FFF);
            ++records;
        }
        EXPECT_EQ(Bytes(page.begin() + at + length - 70, page.begin() + at + length - 66),
                  (Bytes{0xBE, 0xBA, 0xCE, 0xFA}));
        at += padded ? 8192 : length;
    }
    const auto lines = DecodeLines(coded);
    EXPECT_TRUE(lines.has_value());
    EXPECT_EQ(lines ? lines->size() : 0, records);
    return lines.value_or(std::vector<Runs>{});
}

// The runs of image row y, cut or completed to 1728 pixels.
inline Runs RunsOf(const Image& im, std::uint32_t y) { return RowRuns(im.bits.data() + y * im.stride(), im.width); }

}  // namespace tavik::fax::test
