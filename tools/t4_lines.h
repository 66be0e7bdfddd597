// The scan lines of a fax page, T.4 one-dimensional (modified Huffman)
// coding, decoded into rows of pixels for the tool's pictures.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tavik::tool {

// Rows of a 1-bit picture: `stride` bytes a row, the first pixel in the top
// bit, 1 white and 0 black (as a 1-bit greyscale PNG holds them).
struct BitRows {
    std::uint32_t width = 0;
    std::uint32_t rows = 0;
    std::vector<std::uint8_t> bits;
    std::size_t stride() const noexcept { return (std::size_t{width} + 7) / 8; }
};

// Whether `bytes` of coded data can hold `rows` lines of 1728 pixels: the
// shortest such line is 29 bits, an EOL (12) and a white run of 1728
// (make-up code, 9, and terminating code of 0, 8).
constexpr bool CanHoldLines(std::uint64_t bytes, std::uint64_t rows) noexcept { return rows * 29 <= bytes * 8; }

// Whether `coded` begins with an EOL (after any zero fill), as a strip of
// T.4 lines with their EOLs does.
bool BeginsWithEol(std::span<const std::uint8_t> coded, bool lsbFirst);

// Decodes `rows` lines of `width` pixels from `coded`, whose bits come
// first in each byte's least significant bit (`lsbFirst`, TIFF FillOrder 2)
// or most significant bit (FillOrder 1). Every line opens with an EOL
// (after any zero fill) and its runs, white first, cover exactly `width`
// pixels. Returns an empty string, or what is wrong and at which line.
std::string DecodeT4Lines(std::span<const std::uint8_t> coded, bool lsbFirst, std::uint32_t width, std::uint32_t rows,
                          BitRows& out);

}  // namespace tavik::tool
