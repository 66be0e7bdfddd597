// The fax-block container: pages of coded scan lines in blocks of at most
// 8192 bytes. A block is a 10-byte header (length, two reserved words, type
// 0x00F0, resolution), line records (a header word, then N 16-bit data
// words) and a 70-byte end marker; in the padded layout zero bytes bring
// every block to 8192 bytes. All words are little-endian. The data words of
// a page, in order, form one T.4 bit stream, first bit in bit 0.
//
// The block layout is written in one place (FaxBlockArea, over bytes that
// the caller has made writable) and walked in one place (ReadFaxPage and
// EstimateTiffSize share one walk).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/bytes.h"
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
// The end marker's first bytes (the words 0xBABE, 0xFACE); zeros follow.
inline constexpr std::uint8_t kFaxEndMarker[4] = {0xBE, 0xBA, 0xCE, 0xFA};

// Byte offsets of the header words.
inline constexpr std::size_t kFaxLengthAt = 0;
inline constexpr std::size_t kFaxTypeAt = 6;
inline constexpr std::size_t kFaxResolutionAt = 8;

// Bits of a line record's header word.
inline constexpr std::uint16_t kRecordEndOfPage = 0x8000;
inline constexpr std::uint16_t kRecordBeginsLine = 0x4000;
inline constexpr std::uint16_t kRecordEndsLine = 0x2000;
inline constexpr std::uint16_t kRecordWholeLine = kRecordBeginsLine | kRecordEndsLine;
inline constexpr std::uint16_t kRecordWordMask = 0x0FFF;
inline constexpr std::uint32_t kRecordHeaderBytes = 2;

// The header bits of the record that ends a line; `last`: it ends the page.
[[nodiscard]] constexpr std::uint16_t LineEndBits(std::uint16_t bits, bool last) noexcept {
    return static_cast<std::uint16_t>(bits | (last ? kRecordEndOfPage : 0));
}

// A record's header word: its bits and the count of data words after it.
inline void StoreRecordHeader(std::uint8_t* at, std::uint16_t bits, std::uint32_t words) noexcept {
    StoreU16le(at, bits | words);
}

struct FaxBlockHeader {
    std::uint16_t length = 0;      // bytes up to and including the end marker
    std::uint16_t type = 0;        // kFaxBlockType
    std::uint16_t resolution = 0;  // low byte 0: standard, else fine
};

[[nodiscard]] inline FaxBlockHeader ParseFaxBlockHeader(std::span<const std::uint8_t, kFaxHeaderBytes> b) noexcept {
    ByteReader r(b);
    FaxBlockHeader h;
    h.length = r.u16le();
    r.skip(kFaxTypeAt - 2);  // the reserved words
    h.type = r.u16le();
    h.resolution = r.u16le();
    return h;
}

// A block length that leaves room for its header and end marker and fits a
// block. Longer ones would make the padding step go backwards.
[[nodiscard]] inline bool FaxBlockLengthValid(std::uint32_t length) noexcept {
    return length >= kFaxBlockOverhead && length <= kFaxBlockSize;
}

// One block laid out in place: opened by its header, grown by line records,
// closed by its end marker, its length and (padded layout) its padding.
// The bytes are the caller's, who has made them writable before each step:
// the header's 10 bytes for Open, a record's bytes for Add or Grow, and the
// block's length (packed) or 8192 bytes (padded) for Close.
class FaxBlockArea {
public:
    void Open(std::uint8_t* block, std::uint16_t fine) noexcept {
        block_ = block;
        ByteWriter w(std::span<std::uint8_t>(block, kFaxHeaderBytes));
        w.u16le(0);  // the length, filled in by Close
        w.u16le(0);
        w.u16le(0);
        w.u16le(kFaxBlockType);
        w.u16le(fine);
        len_ = kFaxHeaderBytes;
    }
    [[nodiscard]] std::uint8_t* block() const noexcept { return block_; }
    // Where the next record goes.
    [[nodiscard]] std::uint8_t* next() const noexcept { return block_ + len_; }
    // Bytes so far, header and records (the end marker not counted).
    [[nodiscard]] std::uint32_t length() const noexcept { return len_; }
    // Bytes still free for records.
    [[nodiscard]] std::uint32_t Room() const noexcept { return kFaxBlockSize - kFaxEndMarkerBytes - len_; }

    // Appends a record of n (even) data bytes; the caller has checked Room.
    void Add(std::uint16_t bits, const std::uint8_t* data, std::uint32_t n) noexcept;
    // Counts a record of n bytes that the caller wrote at next().
    void Grow(std::uint32_t n) noexcept { len_ += n; }
    // Writes the end marker, the block length and, when padded, the zeros
    // up to 8192 bytes; returns the bytes the block takes.
    std::uint32_t Close(bool padded) noexcept;

private:
    std::uint8_t* block_ = nullptr;
    std::uint32_t len_ = 0;
};

// The coded data of a page or strip as it is gathered.
using ByteBuffer = GrowingBytes;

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

    void Begin(std::uint8_t fine) noexcept {
        fine_ = fine;
        area_.Open(block_, fine);
    }
    // Bytes still free for records in the open block.
    [[nodiscard]] std::uint32_t Room() const noexcept { return area_.Room(); }
    // Appends a record of n (even) data bytes; the caller has checked Room.
    void AddRecord(std::uint16_t bits, const std::uint8_t* data, std::uint32_t n) noexcept { area_.Add(bits, data, n); }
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
    FaxBlockArea area_;
};

}  // namespace tavik::fax
