// 1-bit greyscale PNG files of fax pages, written with libpng.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "t4_lines.h"

namespace tavik::tool {

struct PngPicture {
    const BitRows* rows = nullptr;
    std::uint32_t repeat = 1;           // each row written this many times (2: a standard page's lines doubled)
    std::uint32_t xPixelsPerMetre = 0;  // pHYs
    std::uint32_t yPixelsPerMetre = 0;
};

// The pixels per metre of `dotsPerInch` (pHYs counts in metres), rounded.
std::uint32_t PixelsPerMetre(double dotsPerInch) noexcept;

// Encodes the picture into `png` (replacing what it held). Returns an empty
// string, or libpng's message.
std::string EncodePng(const PngPicture& picture, std::vector<std::uint8_t>& png);

}  // namespace tavik::tool
