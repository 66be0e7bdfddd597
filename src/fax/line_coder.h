// The fax line recoder: reads T.4 one-dimensional (modified Huffman) scan
// lines and writes each again in the library's normalised form: an opening
// EOL, exactly 1728 pixels of run codes starting with white, zero bits to a
// byte boundary, stored least significant bit first.
//
// The recoder never builds a pixel row. It decodes one code per table
// look-up, counts pixels and writes the code of the same run (or of a
// shortened or added run) straight into the caller's line buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "taviktyp.h"

namespace tavik::fax {

inline constexpr std::uint32_t kLineWidth = 1728;
// Size of the callers' line buffers.
inline constexpr std::uint32_t kLineBufferBytes = 8192;
// The longest recoded line: the largest record that an empty fax block holds
// whole (8192 - 80 bytes of block overhead - 2 bytes of record header). Only
// lines of thousands of zero-length runs come near it; such a line ends the
// conversion with TAVIK_E_WRITE rather than being written past its buffer or
// wrapping a record's word count.
inline constexpr std::uint32_t kMaxLineBytes = 8110;

// Statuses of the run decoders; all below the lowest result code (0xAB18).
enum LineStatus : TavikResult {
    LINE_RUN_DONE = 0,
    LINE_COMPLETE = 2,
    LINE_BAD_CODE = 4,
};

// Supplies the coder's input bytes in pieces.
class LineSource {
public:
    // Makes between 1 and `want` further bytes available in [next, end);
    // false when none can be read.
    [[nodiscard]] virtual bool Refill(std::uint64_t want) = 0;

    const std::uint8_t* next = nullptr;
    const std::uint8_t* end = nullptr;

protected:
    ~LineSource() = default;
};

// Input that stands whole in memory.
class MemoryLineSource final : public LineSource {
public:
    MemoryLineSource(const std::uint8_t* data, std::size_t size) noexcept {
        next = data;
        end = data + size;
    }
    [[nodiscard]] bool Refill(std::uint64_t) noexcept override { return false; }
};

// The recoder's state; kept from line to line of one strip or page.
struct FaxLineCoder {
    LineSource* source = nullptr;
    std::int64_t remaining = 0;  // input bytes not yet taken into the window; below 0 in the filler
    std::uint64_t bitsLeft = 0;  // input bits not yet consumed, window included
    std::uint32_t window = 0;    // the next bits, first bit at bit 31
    int windowBits = 0;          // valid bits in window, 9..16 between codes
    bool lsbFirst = false;       // input bytes hold their first bit in bit 0 (FillOrder 2)
    bool firstLine = false;      // the strip's leading EOL has not been met yet
    TavikResult error = TAVIK_OK;

    // Output of the line in progress.
    std::uint8_t* out = nullptr;
    std::uint32_t outLen = 0;
    std::uint32_t acc = 0;  // pending output bits, first at bit 31
    int accBits = 0;
    bool overflow = false;
    bool outBlack = false;  // colour of the next run the output expects
    std::uint32_t pixels = 0;
    bool lineFull = false;
};

// Prepares `coder` to read `byteCount` bytes of coded data from `source` in
// the given fill order (1: first bit in the most significant position; 2: in
// the least). Past those bytes the reader supplies filler that reads as an
// endless series of EOLs, so every line ends. Returns 0, or TAVIK_E_READ for
// a fill order other than 1 or 2 or input that cannot be read.
[[nodiscard]] TavikResult StartLineReader(LineSource& source, std::uint64_t byteCount, std::uint16_t fillOrder,
                                          FaxLineCoder& coder) noexcept;

// Recodes the next line into out[0 .. outLen-1] (out holds kLineBufferBytes
// bytes). The first EOL of a strip opens it and makes no line. Returns
// LINE_COMPLETE, or TAVIK_E_READ when the input cannot be read, or
// TAVIK_E_WRITE when the line would be longer than kMaxLineBytes.
[[nodiscard]] TavikResult RecodeLine(std::uint8_t* out, std::uint32_t& outLen, FaxLineCoder& coder) noexcept;

// True while the reader still holds bits of the input (not of the filler)
// that can begin another line: more input bytes, or bits in the look-ahead
// window that are not all zero fill.
[[nodiscard]] bool HoldsInput(const FaxLineCoder& coder) noexcept;

}  // namespace tavik::fax
