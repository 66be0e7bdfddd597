// The fax-block container: pages of coded scan lines in blocks of at most
// 8192 bytes. A block is a 10-byte header (length, two reserved words, type
// 0x00F0, resolution), line records (a header word, then N 16-bit data
// words) and a 70-byte end marker; in the padded layout zero bytes bring
// every block to 8192 bytes. All words are little-endian. The data words of
// a page, in order, form one T.4 bit stream, first bit in bit 0.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/heap.h"
#include "platform/stream_io.h"
#include "taviktyp.h"

namespace tavik::fax {

inline constexpr std::uint32_t kFaxBlockSize = 8192;
inline constexpr std::uint32_t kFaxHeaderBytes = 10;
inline constexpr std::uint32_t kFaxEndMarkerBytes = 70;
inline constexpr std::uint32_t kFaxBlockOverhead = kFaxHeaderBytes + kFaxEndMarkerBytes;
inline constexpr std::uint32_t kFaxRecordRoom = kFaxBlockSize - kFaxBlockOverhead;  // 8112
inline constexpr std::uint16_t kFaxBlockType = 0x00F0;

// Bits of a line record's header word.
inline constexpr std::uint16_t kRecordEndOfPage = 0x8000;
inline constexpr std::uint16_t kRecordBeginsLine = 0x4000;
inline constexpr std::uint16_t kRecordEndsLine = 0x2000;
inline constexpr std::uint16_t kRecordWordMask = 0x0FFF;

inline std::uint16_t GetU16(const std::uint8_t* p) noexcept { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t GetU32(const std::uint8_t* p) noexcept {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}
inline void PutU16(std::uint8_t* p, std::uint32_t v) noexcept {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void PutU32(std::uint8_t* p, std::uint32_t v) noexcept {
    PutU16(p, v);
    PutU16(p + 2, v >> 16);
}

struct FaxBlockHeader {
    std::uint16_t length = 0;      // bytes up to and including the end marker
    std::uint16_t type = 0;        // kFaxBlockType
    std::uint16_t resolution = 0;  // low byte 0: standard, else fine
};

[[nodiscard]] inline FaxBlockHeader ParseFaxBlockHeader(const std::uint8_t* b) noexcept {
    return {GetU16(b), GetU16(b + 6), GetU16(b + 8)};
}

// A block length that leaves room for its header and end marker and fits a
// block. Longer ones would make the padding step go backwards.
[[nodiscard]] inline bool FaxBlockLengthValid(std::uint32_t length) noexcept {
    return length >= kFaxBlockOverhead && length <= kFaxBlockSize;
}

// A growable byte buffer on the library's heap.
class ByteBuffer {
public:
    [[nodiscard]] std::uint8_t* data() const noexcept { return a_.data(); }
    [[nodiscard]] std::size_t size() const noexcept { return n_; }
    void Clear() noexcept { n_ = 0; }
    // Room for n more bytes at the end, counted in size(); nullptr when no
    // memory can be had.
    [[nodiscard]] std::uint8_t* Extend(std::size_t n) noexcept;

private:
    HeapArray<std::uint8_t> a_;
    std::size_t n_ = 0;
};

// What reading one fax page gathered.
struct FaxPageRead {
    std::uint64_t consumed = 0;    // input bytes taken: headers, records, end markers, padding
    std::uint32_t lines = 0;       // records that end a line
    std::uint32_t blocks = 0;      // block headers read
    bool endSeen = false;          // a record carried the end-of-page bit
    std::uint8_t resolution = 0;   // low byte of the last block's resolution word
    TavikResult ended = TAVIK_OK;  // the input ended before the end of the page: TAVIK_E_STREAM
                                   // (TAVIK_E_READ when the read failed instead)
};

// Reads the blocks of one page from `in`, appending the data words of its
// records to `coded`. A page that the input ends inside returns 0 with
// page.ended set; a block that is not well formed returns its code:
// TAVIK_E_FAX_HEADER (block type), TAVIK_E_STREAM (a length outside 80..8192,
// a record that runs past its block, or a step the input refuses),
// TAVIK_E_READ, or TAVIK_E_WRITE (the coded data could not be kept).
[[nodiscard]] TavikResult ReadFaxPage(platform::InStream& in, bool padded, ByteBuffer& coded,
                                      FaxPageRead& page) noexcept;

// The TIFF size that a conversion of these fax blocks needs: 8 bytes of
// header and, per page, its line data and 226 bytes of directory. Reads
// only within [data, data + size).
[[nodiscard]] std::uint64_t EstimateTiffSize(const std::uint8_t* data, std::size_t size, bool padded) noexcept;

// Writes the blocks of one page. Each block is assembled in a buffer of
// kFaxBlockSize bytes and written whole when it is closed.
class FaxBlockWriter {
public:
    FaxBlockWriter(platform::OutStream& out, std::uint8_t* block, bool padded) noexcept
        : out_(out), block_(block), padded_(padded) {}

    void Begin(std::uint8_t fine) noexcept;
    [[nodiscard]] bool IsOpen() const noexcept { return len_ != 0; }
    // Bytes still free for records in the open block.
    [[nodiscard]] std::uint32_t Room() const noexcept { return kFaxBlockSize - kFaxEndMarkerBytes - len_; }
    // Appends a record of n (even) data bytes; the caller has checked Room.
    void AddRecord(std::uint16_t bits, const std::uint8_t* data, std::uint32_t n) noexcept;
    // Writes the end marker and the block (padded to 8192 bytes in the
    // padded layout). TAVIK_E_WRITE when the write fails.
    [[nodiscard]] TavikResult End() noexcept;

    // Appends one line of n (even, at most 8110) bytes: whole when it fits,
    // else split between this block and the next, else whole in the next.
    // `last` sets the end-of-page bit on the record that ends the line.
    [[nodiscard]] TavikResult AppendLine(const std::uint8_t* data, std::uint32_t n, bool last) noexcept;

private:
    platform::OutStream& out_;
    std::uint8_t* block_;
    bool padded_;
    std::uint8_t fine_ = 0;
    std::uint32_t len_ = 0;
};

}  // namespace tavik::fax
