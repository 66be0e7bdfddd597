// Images and 1-bit BMP files for the fax tests, written byte by byte, and a
// scratch folder for the files of one test.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace tavik::fax::test {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// A folder of its own for each test, removed after it.
class Scratch {
public:
    Scratch() : dir_(fs::temp_directory_path() / ("tavik_bmp_" + std::to_string(::getpid()) + "_" +
                                                   ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
        fs::create_directories(dir_);
    }
    ~Scratch() { fs::remove_all(dir_); }
    fs::path operator/(const std::string& name) const { return dir_ / name; }

private:
    fs::path dir_;
};

inline void Save(const fs::path& p, const Bytes& b) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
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
inline Image MakeImage(std::uint32_t lines, std::uint32_t width, const std::function<bool(std::uint32_t, std::uint32_t)>& black) {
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
    Le(b, 1, 2);   // planes
    Le(b, 1, 2);   // bits per pixel
    Le(b, 0, 4);   // no compression
    Le(b, im.stride() * im.lines, 4);
    Le(b, 2835, 4);
    Le(b, 2835, 4);
    Le(b, 2, 4);   // colours used
    Le(b, 0, 4);
    const Bytes black = {0, 0, 0, 0}, white = {0xFF, 0xFF, 0xFF, 0};
    for (const Bytes& e : whiteFirst ? std::vector{white, black} : std::vector{black, white}) b.insert(b.end(), e.begin(), e.end());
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

}  // namespace tavik::fax::test
