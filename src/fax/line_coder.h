// The fax line recoder: reads T.4 one-dimensional (modified Huffman) scan
// lines and writes each again in the library's normalised form: an opening
// EOL, exactly 1728 pixels of run codes starting with white, zero bits to a
// byte boundary, stored least significant bit first.
//
// The recoder never builds a pixel row. It decodes codes by table look-ups,
// counts pixels and writes the code of the same run (or of a shortened or
// added run) straight into the caller's line buffer; where the codes of a
// line already are the output (whole runs inside the line), several runs
// are found at a time and their bits copied.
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

// The recoder's state; kept from line to line of one strip or page.
struct FaxLineCoder {
    // Input: the bytes at [next, end) are there to be read; `remaining`
    // counts the input's bytes not yet taken (it may promise more than are
    // there: reading those fails) and goes below 0 in the filler.
    const std::uint8_t* next = nullptr;
    const std::uint8_t* end = nullptr;
    std::int64_t remaining = 0;
    std::uint64_t bits = 0;       // the next input bits, first bit in bit 0, zeros above them
    int bitCount = 0;             // valid bits in `bits`
    std::uint64_t loaded = 0;     // bits taken into `bits` so far (filler included)
    std::uint64_t lastOne = 0;    // 1 + position of the input's last 1 bit; 0 when none
    std::uint64_t inputBits = 0;  // bits the input promises
    bool truncated = false;       // fewer bytes are there than promised
    bool lsbFirst = false;        // input bytes hold their first bit in bit 0 (FillOrder 2)
    bool firstLine = false;       // the strip's leading EOL has not been met yet
    TavikResult error = TAVIK_OK;

    // The line in progress (its bytes go through the T.4 run writer).
    bool outBlack = false;  // colour of the next run the output expects
    std::uint32_t pixels = 0;
    bool lineFull = false;
};

// Prepares `coder` to read `byteCount` bytes of coded data, of which the
// `size` bytes at `data` are there, in the given fill order (1: first bit in
// the most significant position; 2: in the least). Past those bytes the
// reader supplies filler that reads as an endless series of EOLs, so every
// line ends. Returns 0, or TAVIK_E_READ for a fill order other than 1 or 2
// or promised input that is not there.
[[nodiscard]] TavikResult StartLineReader(const std::uint8_t* data, std::size_t size, std::uint64_t byteCount,
                                          std::uint16_t fillOrder, FaxLineCoder& coder) noexcept;

// Recodes the next line into out[0 .. outLen-1] (out holds kLineBufferBytes
// bytes). The first EOL of a strip opens it and makes no line. Returns
// LINE_COMPLETE, or TAVIK_E_READ when the input cannot be read, or
// TAVIK_E_WRITE when the line would be longer than kMaxLineBytes.
[[nodiscard]] TavikResult RecodeLine(std::uint8_t* out, std::uint32_t& outLen, FaxLineCoder& coder) noexcept;

// True while the reader still holds bits of the input (not of the filler)
// that can begin another line: a 1 bit of the input not yet consumed (zero
// fill alone begins no line), or promised bytes that are not there (reading
// them then fails).
[[nodiscard]] bool HoldsInput(const FaxLineCoder& coder) noexcept;

}  // namespace tavik::fax
