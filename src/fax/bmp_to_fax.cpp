// TavikBmpToFax: one 1-bit image (a BMP file, or rows in memory) into the
// fax blocks of one page, written to a file, through the sibling file-access
// libraries, or into a heap buffer for the caller.
//
// The page is built whole in reserved address space sized for the densest
// page of its row count (PageReservationBytes), committed in 8192-byte steps
// as it grows: each row is coded as one line record straight after the
// previous record, and a record that would take its block past 8192 bytes is
// moved whole to the start of the next block. Every write into the page
// buffer lies in memory committed before it. A block directory after the
// page gives the page's size.
//
// BMP files: the header and then the rows are read with positioned reads
// into a window on the heap (no mapping, so a file cut short by another
// process while it is read is a read failure, not a signal), and only where
// the rows lie wholly inside the file. The two-entry colour table, where
// the file has one, says which bit value is white (the lighter entry);
// without one a bit of 1 is white, as it always is for rows in memory.
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/bytes.h"
#include "common/frame.h"
#include "common/heap.h"
#include "fax/t4_writer.h"
#include "fax/tavikfax.h"
#include "platform/file.h"
#include "platform/reservation.h"
#include "platform/sibling.h"
#include "tavik.h"

#if defined(__SSE2__) && !defined(TAVIK_NO_SIMD)
#include <emmintrin.h>
#define TAVIK_FAX_SSE2 1
#endif

namespace tavik::fax {
namespace {

constexpr std::uint32_t kLinePixels = 1728;
constexpr std::uint32_t kRowBytes = kLinePixels / 8;  // 216: one uncoded line
constexpr std::uint32_t kMaxRows = 65535;
constexpr std::uint32_t kMaxRecordBytes = 978;  // header and 488 data words

// ----- Line coding ---------------------------------------------------------
//
// A row is coded in two passes. The first finds where the colour changes,
// a byte of pixels at a time: a table gives the offsets of the changes in
// a byte, stored eight at a time whatever their number, so that no branch
// depends on the picture but the skip of a word without changes. The
// second writes the runs between the changes in pairs, white then black: a
// pair of terminating codes (most pairs of a text line) is one look-up and
// one append, and whole 16-bit units of the window are stored with one
// 64-bit store after every two pairs. With SSE2, eight runs at a time are
// taken from the changes, checked and turned into pair indices at once.

static_assert(std::endian::native == std::endian::little, "change offsets are stored four to a 64-bit word");

inline std::uint64_t LoadU64be(const std::uint8_t* p) noexcept {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return __builtin_bswap64(v);
}
inline void StoreU64(std::uint8_t* p, std::uint64_t v) noexcept { std::memcpy(p, &v, sizeof v); }

// For each byte of change bits (the first pixel in bit 7): the offsets of
// its set bits in order, in eight 16-bit lanes (lanes past the count hold
// 0), and their count.
struct alignas(16) ByteChangeLanes {
    std::uint64_t lanes[2];
};
inline constexpr auto kByteChanges = [] {
    std::array<ByteChangeLanes, 256> t{};
    for (std::uint32_t v = 0; v < 256; ++v) {
        std::uint32_t n = 0;
        for (std::uint32_t b = 0; b < 8; ++b) {
            if ((v & (0x80u >> b)) == 0) continue;
            t[v].lanes[n / 4] |= std::uint64_t{b} << (16 * (n % 4));
            ++n;
        }
    }
    return t;
}();
inline constexpr auto kByteChangeCounts = [] {
    std::array<std::uint8_t, 256> t{};
    for (std::uint32_t v = 0; v < 256; ++v) t[v] = static_cast<std::uint8_t>(std::popcount(v));
    return t;
}();

// Room for the changes of a row: one per pixel at most, the row's start
// and end, and the seven lanes that the last byte's store may write past
// the count.
constexpr std::uint32_t kChangeRoom = kLinePixels + 2 + 7;

// Finds where the colour of the 1728 pixels at `pixels` (216 bytes, the
// first pixel in the top bit, bit 1 white unless `invert`) changes: pixel 0
// against white, each other pixel against the one before it. at[0] = 0,
// then the changes in order, then 1728; returns the count of the changes
// and the start (the runs).
std::uint32_t FindChanges(const std::uint8_t* pixels, bool invert, std::uint16_t* at) noexcept {
    const std::uint64_t flip = invert ? ~std::uint64_t{0} : 0;
    std::uint32_t n = 0;
    at[n++] = 0;
    std::uint64_t before = 1;  // the pixel before: white
    for (std::uint32_t k = 0; k < kLinePixels / 64; ++k) {
        const std::uint64_t w = LoadU64be(pixels + 8 * k) ^ flip;  // pixel 64k + i in bit 63 - i
        const std::uint64_t change = w ^ ((w >> 1) | (before << 63));
        before = w & 1;
        if (change == 0) continue;
        // The change bits as bytes in pixel order.
        std::uint8_t bytes[8];
        StoreU64(bytes, __builtin_bswap64(change));
#ifdef TAVIK_FAX_SSE2
        __m128i base = _mm_set1_epi16(static_cast<short>(64 * k));
        const __m128i step = _mm_set1_epi16(8);
#else
        constexpr std::uint64_t kLane = 0x0001000100010001ull;  // 1 in each 16-bit lane
        std::uint64_t base = std::uint64_t{64 * k} * kLane;
#endif
        for (const std::uint8_t v : bytes) {
            const ByteChangeLanes& c = kByteChanges[v];
#ifdef TAVIK_FAX_SSE2
            const __m128i lanes = _mm_load_si128(reinterpret_cast<const __m128i*>(c.lanes));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(at + n), _mm_add_epi16(lanes, base));
            base = _mm_add_epi16(base, step);
#else
            StoreU64(reinterpret_cast<std::uint8_t*>(at + n), c.lanes[0] + base);
            StoreU64(reinterpret_cast<std::uint8_t*>(at + n + 4), c.lanes[1] + base);
            base += 8 * kLane;
#endif
            n += kByteChangeCounts[v];
        }
    }
    at[n] = kLinePixels;
    return n;
}

// The codes of a white run and the black run after it, both below 64,
// indexed by white * 64 + black: the two terminating codes, first bit in
// bit 0, and their length (at most 8 + 12 bits).
inline constexpr auto kPairCodes = [] {
    std::array<std::uint32_t, 64 * 64> t{};
    for (std::uint32_t white = 0; white < 64; ++white) {
        for (std::uint32_t black = 0; black < 64; ++black) {
            const EmitCode w = kEmitCodes[white];
            t[white * 64 + black] =
                w.bits | (std::uint32_t{kEmitCodes[t4_detail::kColourCodes + black].bits} << w.length);
        }
    }
    return t;
}();
inline constexpr auto kPairLengths = [] {
    std::array<std::uint8_t, 64 * 64> t{};
    for (std::uint32_t white = 0; white < 64; ++white) {
        for (std::uint32_t black = 0; black < 64; ++black) {
            t[white * 64 + black] = static_cast<std::uint8_t>(kEmitCodes[white].length +
                                                              kEmitCodes[t4_detail::kColourCodes + black].length);
        }
    }
    return t;
}();

// The bytes that LineBits may store: the longest line (7796 bits, 488
// words) and the 8 bytes of its last store.
constexpr std::uint32_t kLineBitsRoom = 2 * 488 + 8;

// Codes gathered in a 64-bit window, first bit in bit 0; Flush stores the
// window and moves on by its whole 16-bit units, so that up to 48 bits may
// be added between flushes. Unbounded: the caller's room is kLineBitsRoom.
class LineBits {
public:
    explicit LineBits(std::uint8_t* out) noexcept : start_(out), out_(out) {}

    void Add(std::uint32_t code, std::uint32_t length) noexcept {
        acc_ |= std::uint64_t{code} << used_;
        used_ += length;
    }
    void Add(EmitCode c) noexcept { Add(c.bits, c.length); }
    // A pair of runs below 64, by its index in kPairCodes.
    void Pair(std::uint32_t index) noexcept { Add(kPairCodes[index], kPairLengths[index]); }
    // A run of either colour: its make-up code when 64 or more, then its
    // terminating code (25 bits at most).
    void Run(bool black, std::uint32_t run) noexcept {
        const std::uint32_t base = black ? t4_detail::kColourCodes : 0;
        if (run >= 64) Add(kEmitCodes[base + 64 + run / 64 - 1]);
        Add(kEmitCodes[base + run % 64]);
    }
    // Two runs, white then black, of any length (50 bits at most), flushed.
    void Runs(std::uint32_t white, std::uint32_t black) noexcept {
        if ((white | black) < 64) {
            Pair(white * 64 + black);
        } else {
            Run(false, white);
            Run(true, black);
        }
        Flush();
    }
    void Flush() noexcept {
        StoreU64(out_, acc_);
        const std::uint32_t whole = used_ & ~15u;
        out_ += whole / 8;
        acc_ >>= whole;
        used_ &= 15;
    }
    // Ends the codes with zero bits to a whole word, and with one more word
    // of zeros when they end on a word boundary (the word written to last
    // always counts). Returns the words.
    std::uint32_t FinishWords() noexcept {
        Flush();
        return (static_cast<std::uint32_t>(out_ - start_) * 8 + used_) / 16 + 1;
    }

private:
    std::uint8_t* start_;
    std::uint8_t* out_;
    std::uint64_t acc_ = 0;   // zeros above the bits not yet stored
    std::uint32_t used_ = 0;  // bits in acc_
};

// Codes one row of 1728 pixels (as FindChanges takes them) as a line
// record at `record`; returns its bytes (at most kMaxRecordBytes).
std::uint32_t CodeRow(const std::uint8_t* pixels, bool invert, bool endOfPage, std::uint8_t* record) noexcept {
    std::uint16_t at[kChangeRoom];
    const std::uint32_t n = FindChanges(pixels, invert, at);
    std::uint8_t line[kLineBitsRoom];
    LineBits bits(line);
    bits.Add(kEmitEol);
    bits.Flush();
    // Run i is at[i + 1] - at[i]; the even ones are white.
    std::uint32_t i = 0;
#ifdef TAVIK_FAX_SSE2
    const __m128i weights = _mm_set1_epi32(0x00010040);  // white * 64 + black
    const __m128i below64 = _mm_set1_epi16(63);
    for (; i + 7 < n; i += 8) {
        const __m128i from = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + i));
        const __m128i to = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + i + 1));
        const __m128i runs = _mm_sub_epi16(to, from);  // white, black, white, ...
        if (_mm_movemask_epi8(_mm_cmpgt_epi16(runs, below64)) == 0) {
            alignas(16) std::uint32_t pair[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(pair), _mm_madd_epi16(runs, weights));
            bits.Pair(pair[0]);
            bits.Pair(pair[1]);
            bits.Flush();
            bits.Pair(pair[2]);
            bits.Pair(pair[3]);
            bits.Flush();
        } else {
            for (std::uint32_t k = i; k < i + 8; k += 2) bits.Runs(at[k + 1] - at[k], at[k + 2] - at[k + 1]);
        }
    }
#endif
    for (; i + 3 < n; i += 4) {
        const std::uint32_t white1 = at[i + 1] - at[i], black1 = at[i + 2] - at[i + 1];
        const std::uint32_t white2 = at[i + 3] - at[i + 2], black2 = at[i + 4] - at[i + 3];
        if ((white1 | black1 | white2 | black2) < 64) {
            bits.Pair(white1 * 64 + black1);
            bits.Pair(white2 * 64 + black2);
            bits.Flush();
        } else {
            bits.Runs(white1, black1);
            bits.Runs(white2, black2);
        }
    }
    for (; i + 1 < n; i += 2) bits.Runs(at[i + 1] - at[i], at[i + 2] - at[i + 1]);
    if (i + 1 == n) bits.Run(false, at[i + 1] - at[i]);  // the last run, white
    // The data words are those written to, the current one included even
    // when none of its bits is used yet.
    const std::uint32_t words = bits.FinishWords();
    std::memcpy(record + kRecordHeaderBytes, line, 2 * words);
    StoreRecordHeader(record, LineEndBits(kRecordWholeLine, endOfPage), words);
    return kRecordHeaderBytes + 2 * words;
}

// The 216 bytes of a row as CodeRow takes them: the row's own bytes when
// they hold 1728 pixels, else a copy into `buffer` with the pixels from
// `width` on white.
const std::uint8_t* RowPixels(const std::uint8_t* row, std::uint32_t width, bool invert,
                              std::uint8_t (&buffer)[kRowBytes]) noexcept {
    if (width >= kLinePixels) return row;
    const std::uint32_t n = (width + 7) / 8;
    std::memcpy(buffer, row, n);
    const std::uint8_t white = invert ? 0x00 : 0xFF;
    std::memset(buffer + n, white, kRowBytes - n);
    if (width % 8 != 0) {
        const auto pad = static_cast<std::uint8_t>(0xFFu >> (width % 8));  // the bits past the width
        buffer[n - 1] = static_cast<std::uint8_t>((buffer[n - 1] & ~pad) | (white & pad));
    }
    return buffer;
}

// ----- The rows ----------------------------------------------------------------

struct Rows {
    const std::uint8_t* image = nullptr;  // rows in memory: the top row of the page
    std::uint64_t first = 0;              // a BMP file: where the top row starts
    std::int64_t step = 0;                // bytes from one row visited to the next
    std::uint32_t lines = 0;
    std::uint32_t width = 0;  // 0 for a negative BMP width: white lines
    bool invert = false;      // bit 0 is white
};

// The bytes of a row that are coded: those holding its first min(width, 1728) pixels.
std::uint32_t UsedBytes(std::uint32_t width) noexcept { return ((width < kLinePixels ? width : kLinePixels) + 7) / 8; }

// The fields of a BMP file's headers that are used: the 14-byte file header
// and the info header after it, up to its colour count.
constexpr std::uint16_t kBmpSignature = 0x4D42;  // "BM"
constexpr std::size_t kBmpHeaderBytes = 54;      // read at once, zeros past the file's end
constexpr std::size_t kBmpFileHeaderBytes = 14;
constexpr std::uint32_t kBmpMinInfoBytes = 40;   // an info header that may have a colour table after it
constexpr std::size_t kBmpColourEntryBytes = 4;  // blue, green, red, reserved
// Bytes a file must hold for a field to be in it.
constexpr std::size_t kBmpSignatureEnd = 2;
constexpr std::size_t kBmpInfoBytesEnd = 18;
constexpr std::size_t kBmpDepthEnd = 30;
constexpr std::size_t kBmpColoursEnd = 50;

struct BmpHeader {
    std::uint16_t signature = 0;
    std::uint32_t fileSize = 0;
    std::uint32_t bitsAt = 0;     // offset of the rows
    std::uint32_t infoBytes = 0;  // size of the info header
    std::int32_t width = 0;
    std::int32_t height = 0;  // > 0: bottom-up
    std::uint16_t depth = 0;  // bits per pixel
    std::uint32_t colours = 0;
};

BmpHeader ParseBmpHeader(std::span<const std::uint8_t, kBmpHeaderBytes> b) noexcept {
    ByteReader r(b);
    BmpHeader h;
    h.signature = r.u16le();
    h.fileSize = r.u32le();
    r.skip(4);  // reserved
    h.bitsAt = r.u32le();
    h.infoBytes = r.u32le();
    h.width = static_cast<std::int32_t>(r.u32le());
    h.height = static_cast<std::int32_t>(r.u32le());
    r.skip(2);  // planes
    h.depth = r.u16le();
    r.skip(16);  // compression, image size, resolutions
    h.colours = r.u32le();
    return h;  // the span holds every field: no read fails
}

// The lightness of a colour-table entry (blue, green, red, reserved).
std::uint32_t Lightness(const std::uint8_t* e) { return 114u * e[0] + 587u * e[1] + 299u * e[2]; }

// Reads exactly `bytes` bytes at `offset`; false when the file ends first.
bool ReadExactly(platform::File& file, std::uint64_t offset, void* out, std::size_t bytes) noexcept {
    std::size_t got = 0;
    return file.ReadAt(offset, out, bytes, got) && got == bytes;
}

// The header fields of a BMP file and where its rows lie, checked against
// the file's size.
TavikResult BmpRows(platform::File& file, Rows& rows) noexcept {
    std::uint64_t size = 0;
    if (!file.Size(size) || size == 0) return TAVIK_E_READ;
    std::uint8_t b[kBmpHeaderBytes] = {};
    if (!ReadExactly(file, 0, b, size < sizeof b ? static_cast<std::size_t>(size) : sizeof b)) return TAVIK_E_READ;
    const BmpHeader header = ParseBmpHeader(b);
    if (size < kBmpSignatureEnd || header.signature != kBmpSignature) return TAVIK_E_BMP_SIGNATURE;
    if (size < kBmpDepthEnd) return TAVIK_E_READ;
    if (header.depth != 1) return TAVIK_E_BMP_DEPTH;
    const std::int32_t width = header.width;
    const std::int32_t height = header.height;
    const std::uint64_t lines = height < 0 ? -std::int64_t{height} : height;
    if (lines > kMaxRows) return TAVIK_E_SYSTEM_CALL;
    rows.lines = static_cast<std::uint32_t>(lines);
    rows.width = width < 0 ? 0 : static_cast<std::uint32_t>(width);
    const std::uint64_t stride = ((std::uint64_t{rows.width} + 31) & ~std::uint64_t{31}) / 8;
    const std::uint32_t used = UsedBytes(rows.width);

    // Where the rows lie: every row visited must be inside the file.
    if (lines > 0) {
        std::uint64_t top;
        if (height <= 0) {
            top = header.bitsAt;
            if (top + (lines - 1) * stride + used > size) return TAVIK_E_READ;
        } else {
            // Bottom-up: the top row is the last in the file, as the header's
            // file size places it; the bottom row must not start before the file.
            const std::uint64_t fileSize = header.fileSize;
            if (fileSize < stride * lines || fileSize - stride + used > size) return TAVIK_E_READ;
            top = fileSize - stride;
        }
        rows.first = top;
        rows.step = height <= 0 ? static_cast<std::int64_t>(stride) : -static_cast<std::int64_t>(stride);
    }

    // The colour table of an info header of 40 bytes or more: two entries
    // after the header, before the bits.
    if (size >= kBmpInfoBytesEnd) {
        const std::uint64_t table = kBmpFileHeaderBytes + std::uint64_t{header.infoBytes};
        const std::uint64_t bits = header.bitsAt;
        const std::uint32_t colours = size >= kBmpColoursEnd ? header.colours : 0;
        std::uint8_t entries[2 * kBmpColourEntryBytes];
        if (header.infoBytes >= kBmpMinInfoBytes && colours != 1 && table + sizeof entries <= bits &&
            table + sizeof entries <= size) {
            if (!ReadExactly(file, table, entries, sizeof entries)) return TAVIK_E_READ;
            rows.invert = Lightness(entries) > Lightness(entries + kBmpColourEntryBytes);
        }
    }
    return TAVIK_OK;
}

// Hands out the rows in the order visited. Rows in memory are used where
// they are; the rows of a BMP file are read a window of consecutive rows at
// a time, with one positioned read per window.
class RowReader {
public:
    // At most this many bytes are read at once (and held on the heap): few
    // reads for a page, and a window that stays in the cache while its rows
    // are coded.
    static constexpr std::uint64_t kWindowBytes = std::uint64_t{1} << 16;

    explicit RowReader(const Rows& rows) noexcept
        : rows_(rows),
          stride_(rows.step < 0 ? -static_cast<std::uint64_t>(rows.step) : rows.step),
          used_(UsedBytes(rows.width)) {}

    // A BMP file's rows: allocates the window (false when it cannot), for
    // all the rows when they span at most kWindowBytes, else for as many
    // consecutive rows as fit, or one row's used bytes.
    [[nodiscard]] bool Start(platform::File* file) noexcept {
        file_ = file;
        if (rows_.lines == 0) return true;
        const std::uint64_t all = (rows_.lines - 1) * stride_ + used_;
        if (all <= kWindowBytes) {
            perWindow_ = rows_.lines;
        } else if (stride_ + used_ <= kWindowBytes) {
            perWindow_ = (kWindowBytes - used_) / stride_ + 1;
        } else {
            perWindow_ = 1;
        }
        window_ = HeapArray<std::uint8_t>::Allocate((perWindow_ - 1) * stride_ + used_);
        return window_.ok();
    }

    // The first bytes of row i (in the order visited), or nullptr when the
    // file no longer holds them.
    [[nodiscard]] const std::uint8_t* Row(std::uint32_t i) noexcept {
        if (file_ == nullptr) return rows_.image + static_cast<std::int64_t>(i) * rows_.step;
        if (i < windowFirst_ || i - windowFirst_ >= windowRows_) {
            if (!Fill(i)) return nullptr;
        }
        return window_.data() + (RowStart(i) - spanStart_);
    }

private:
    [[nodiscard]] std::uint64_t RowStart(std::uint32_t i) const noexcept {
        return rows_.step < 0 ? rows_.first - i * stride_ : rows_.first + i * stride_;
    }

    // Reads rows i and on, as many as the window holds, in one read of the
    // file range that they span (in file order).
    [[nodiscard]] bool Fill(std::uint32_t i) noexcept {
        const std::uint64_t left = rows_.lines - i;
        const std::uint32_t n = static_cast<std::uint32_t>(perWindow_ < left ? perWindow_ : left);
        const std::uint32_t last = i + n - 1;
        spanStart_ = rows_.step < 0 ? RowStart(last) : RowStart(i);
        const std::uint64_t bytes = (n - 1) * stride_ + used_;
        windowRows_ = 0;
        if (!ReadExactly(*file_, spanStart_, window_.data(), static_cast<std::size_t>(bytes))) return false;
        windowFirst_ = i;
        windowRows_ = n;
        return true;
    }

    const Rows& rows_;
    const std::uint64_t stride_;
    const std::uint32_t used_;
    platform::File* file_ = nullptr;
    HeapArray<std::uint8_t> window_;
    std::uint64_t perWindow_ = 0;  // rows that one window holds
    std::uint32_t windowFirst_ = 0, windowRows_ = 0;
    std::uint64_t spanStart_ = 0;  // the file offset of the window's first byte
};

// ----- The page buffer -----------------------------------------------------------

// What the page buffer holds after the page: one entry per fax block.
struct DirectoryEntry {
    std::uint8_t* address;
    std::uint16_t length;
};
struct Directory {
    std::uint16_t blocks;
    std::uint32_t total;  // of the block lengths
    DirectoryEntry entry[1];
};

constexpr std::size_t DirectoryBytes(std::size_t blocks) noexcept {
    return offsetof(Directory, entry) + sizeof(DirectoryEntry) * blocks;
}

// The most fax blocks that a page of `lines` rows can take. A block is
// closed only when the next record does not fit, that is when its records
// already take more than 8112 - 978 = 7134 bytes; no record is longer than
// 978 bytes and seven take at most 6846, so a closed block holds at least
// eight records, whatever gap the record moved on leaves at its end. Every
// block but the last holds eight rows or more and the last at least one:
// lines >= 8 * (blocks - 1) + 1. Rows of 978-byte records fill blocks of
// exactly eight, so the bound is reached: 65535 such rows take 8192 blocks.
constexpr std::size_t MaxBlocks(std::uint32_t lines) noexcept { return lines == 0 ? 1 : (lines - 1) / 8 + 1; }

// The address space that a page of `lines` rows can reach while it is built:
// - its blocks, in either layout, each within its own 8192 bytes (block k
//   starts at or before offset 8192 * k, at exactly that offset when padded);
// - a row is coded in place after the last record of the open block, whose
//   room is committed for the longest record before the row is coded: up to
//   978 - 70 = 908 bytes past the block's end, less than 978;
// - the block directory, placed at the first 8192-byte step after the page.
// For 65535 rows that is 64 MiB and 132 KiB of address space, of which only
// what the page needs is ever committed.
constexpr std::size_t PageReservationBytes(std::uint32_t lines) noexcept {
    return MaxBlocks(lines) * kFaxBlockSize + kMaxRecordBytes + DirectoryBytes(MaxBlocks(lines));
}

class PageBuilder {
public:
    PageBuilder(bool padded, std::uint16_t fine) noexcept : padded_(padded), fine_(fine) {}

    TavikResult Build(const Rows& rows, RowReader& reader, bool endOfPage) noexcept {
        // A page of no rows is refused for want of room for its directory, as
        // it always has been: its one block would hold no record, and a block
        // of 80 bytes cannot end a page.
        if (rows.lines == 0) return TAVIK_E_NO_MEMORY;
        buffer_ = platform::Reservation::Reserve(PageReservationBytes(rows.lines));
        if (!buffer_.ok() || !CommitTo(kFaxBlockSize)) return TAVIK_E_NO_MEMORY;
        std::uint8_t* const base = buffer_.data();
        std::size_t block = 0;  // offset of the open block
        if (!OpenBlock(block)) return TAVIK_E_NO_MEMORY;

        std::uint8_t padded[kRowBytes];
        for (std::uint32_t i = 0; i < rows.lines; ++i) {
            const std::size_t record = block + area_.length();
            if (!CommitTo(record + kMaxRecordBytes)) return TAVIK_E_NO_MEMORY;
            const std::uint8_t* const row = reader.Row(i);
            if (row == nullptr) return TAVIK_E_READ;
            const bool last = endOfPage && i + 1 == rows.lines;
            const std::uint32_t bytes =
                CodeRow(RowPixels(row, rows.width, rows.invert, padded), rows.invert, last, base + record);
            if (bytes > area_.Room()) {
                // The record goes whole to the start of the next block.
                const std::size_t next = padded_ ? block + kFaxBlockSize : record + kFaxEndMarkerBytes;
                const std::size_t dest = next + kFaxHeaderBytes;
                if (!CommitTo(dest + bytes)) return TAVIK_E_NO_MEMORY;
                std::memmove(base + dest, base + record, bytes);
                std::memset(base + record, 0, dest - record < bytes ? dest - record : bytes);
                if (!CloseBlock(block)) return TAVIK_E_NO_MEMORY;
                block = next;
                if (!OpenBlock(block)) return TAVIK_E_NO_MEMORY;
            }
            area_.Grow(bytes);
        }
        const std::size_t end = block + (padded_ ? kFaxBlockSize : area_.length() + kFaxEndMarkerBytes);
        if (!CloseBlock(block)) return TAVIK_E_NO_MEMORY;
        return WriteDirectory(end);
    }

    [[nodiscard]] const std::uint8_t* page() const noexcept { return buffer_.data(); }
    [[nodiscard]] std::uint32_t pageBytes() const noexcept { return pageBytes_; }

private:
    // Commits whole 8192-byte blocks of the reservation up to `end` (the
    // last one cut at the reservation's end); false when `end` lies beyond it.
    // Commits ahead as the page grows (as much again as is committed), so
    // that a page takes a few commits, not one per block; the blocks beyond
    // the page are given back at its end.
    bool CommitTo(std::size_t end) noexcept {
        if (end <= committed_) return true;
        if (end > buffer_.size()) return false;
        auto blocksUpTo = [this](std::size_t at) {
            const std::size_t upTo = (at + kFaxBlockSize - 1) / kFaxBlockSize * kFaxBlockSize;
            return upTo < buffer_.size() ? upTo : buffer_.size();
        };
        const std::size_t ahead = blocksUpTo(std::max(end, 2 * committed_));
        if (ahead > end && buffer_.Commit(committed_, ahead - committed_)) {
            committed_ = ahead;
            return true;
        }
        const std::size_t upTo = blocksUpTo(end);
        if (!buffer_.Commit(committed_, upTo - committed_)) return false;
        committed_ = upTo;
        return true;
    }

    bool OpenBlock(std::size_t at) noexcept {
        if (!CommitTo(at + kFaxHeaderBytes)) return false;
        area_.Open(buffer_.data() + at, fine_);
        return true;
    }

    // Writes the block length and the end marker, and when padded the zeros
    // up to 8192 bytes.
    bool CloseBlock(std::size_t at) noexcept {
        if (!CommitTo(at + (padded_ ? kFaxBlockSize : area_.length() + kFaxEndMarkerBytes))) return false;
        (void)area_.Close(padded_);
        return true;
    }

    // Gives back a block committed ahead beyond the page, then places the
    // directory right after the committed blocks, inside the reservation.
    TavikResult WriteDirectory(std::size_t pageEnd) noexcept {
        const std::size_t needed = (pageEnd + kFaxBlockSize - 1) / kFaxBlockSize * kFaxBlockSize;
        if (committed_ > needed) {
            buffer_.Decommit(needed, committed_ - needed);
            committed_ = needed;
        }
        std::uint8_t* const base = buffer_.data();
        std::uint32_t blocks = 0;
        for (std::size_t at = 0; at < pageEnd; at += padded_ ? kFaxBlockSize : BlockLength(base + at)) ++blocks;
        const std::size_t bytes = DirectoryBytes(blocks);
        const std::size_t at = committed_;
        if (at + bytes > buffer_.size() || !buffer_.Commit(at, bytes)) return TAVIK_E_NO_MEMORY;
        auto* dir = reinterpret_cast<Directory*>(base + at);
        dir->blocks = 0;
        dir->total = 0;
        for (std::size_t b = 0; b < pageEnd; b += padded_ ? kFaxBlockSize : BlockLength(base + b)) {
            DirectoryEntry& e = dir->entry[dir->blocks++];
            e.address = base + b;
            e.length = BlockLength(base + b);
            dir->total += e.length;
        }
        pageBytes_ = padded_ ? kFaxBlockSize * dir->blocks : dir->total;
        return TAVIK_OK;
    }

    static std::uint16_t BlockLength(const std::uint8_t* block) noexcept { return LoadU16le(block + kFaxLengthAt); }

    bool padded_;
    std::uint16_t fine_;
    FaxBlockArea area_;  // the open block
    platform::Reservation buffer_;
    std::size_t committed_ = 0;
    std::uint32_t pageBytes_ = 0;
};

// ----- Output ------------------------------------------------------------------------

// The output of one call: opened before the rows are read, closed after the
// page is handed out, or closed (and for a file of the call's own making
// deleted) after a failure in between.
class Output {
public:
    Output(std::uint32_t kind, const char* name, std::uint8_t** buffer) noexcept
        : kind_(kind), name_(name), buffer_(buffer) {}
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    ~Output() { Abandon(); }

    // `input`: the BMP file being read, which the output file must not be.
    TavikResult Open(const platform::PelkFunctions* pelk, const platform::FileId& input) noexcept {
        pelk_ = pelk;
        if (kind_ == TAVIK_FAX_OUT_PELK) {
            if (const std::uint32_t r = pelk_->open(name_, 0xC0000000u, 0, &handle_); r != 0) return r;
            open_ = true;
        } else if (kind_ == TAVIK_FAX_OUT_FILE) {
            file_ = platform::File::CreateOutput(name_, input);
            if (!file_.ok()) return TAVIK_E_OPEN_WRITE;
            open_ = true;
        }
        return TAVIK_OK;
    }

    TavikResult Put(const std::uint8_t* page, std::uint32_t bytes, bool padded) noexcept {
        switch (kind_) {
            case TAVIK_FAX_OUT_MEMORY: {
                // The caller frees it with free().
                auto* out = static_cast<std::uint8_t*>(RawAllocForCaller(bytes == 0 ? 1 : bytes));
                if (out == nullptr) return TAVIK_E_NO_MEMORY;
                std::memcpy(out, page, bytes);
                *buffer_ = out;
                return TAVIK_OK;
            }
            case TAVIK_FAX_OUT_FILE:
                return file_.Write(page, bytes) ? TAVIK_OK : TAVIK_E_WRITE;
            default: {
                std::uint32_t written = 0, stored = 0;
                return pelk_->load(&handle_, 0, page, &written, &stored, bytes, padded ? 0x4Au : 0x0Au);
            }
        }
    }

    // After the page has been handed out.
    TavikResult Close() noexcept {
        if (!open_) return TAVIK_OK;
        open_ = false;
        if (kind_ == TAVIK_FAX_OUT_PELK) return pelk_->close(&handle_, 3) == 0 ? TAVIK_OK : TAVIK_E_CLOSE_RESULT;
        return file_.Close() ? TAVIK_OK : TAVIK_E_CLOSE_RESULT;
    }

private:
    // After a failure: the sibling closes with 0x80; a file is closed, and
    // deleted only when this call created it as a regular file and the name
    // still names it (a device, a FIFO or a file that existed before stays).
    void Abandon() noexcept {
        if (!open_) return;
        open_ = false;
        if (kind_ == TAVIK_FAX_OUT_PELK) {
            (void)pelk_->close(&handle_, 0x80);
        } else {
            (void)file_.Discard(name_);
        }
    }

    std::uint32_t kind_;
    const char* name_;
    std::uint8_t** buffer_;
    const platform::PelkFunctions* pelk_ = nullptr;
    platform::File file_;
    std::uint32_t handle_ = 0;
    bool open_ = false;
};

TavikResult Convert(const std::uint8_t* image, const char* bmpPath, std::uint32_t lines, std::uint32_t width,
                    bool endOfPage, bool padded, std::int32_t fine, const char* outName, std::uint32_t flags,
                    std::uint8_t** outBuffer) noexcept {
    const std::uint32_t in = flags & (TAVIK_FAX_IN_IMAGE | TAVIK_FAX_IN_BMP);
    const std::uint32_t out = flags & (TAVIK_FAX_OUT_FILE | TAVIK_FAX_OUT_PELK | TAVIK_FAX_OUT_MEMORY);
    if (!std::has_single_bit(in) || !std::has_single_bit(out)) return TAVIK_E_BAD_OPTION;
    if (in == TAVIK_FAX_IN_IMAGE && image == nullptr) return TAVIK_E_NO_IMAGE;
    if (in == TAVIK_FAX_IN_BMP && bmpPath == nullptr) return TAVIK_E_NO_FILE_NAME;
    if (out != TAVIK_FAX_OUT_MEMORY && outName == nullptr) return TAVIK_E_NO_FILE_NAME;
    if (fine != 0 && fine != 1) return TAVIK_E_RESOLUTION_UNIT;
    if (out == TAVIK_FAX_OUT_MEMORY && outBuffer == nullptr) return TAVIK_E_NO_OUTPUT_BUFFER;

    platform::PelkBinding pelk;
    if (out == TAVIK_FAX_OUT_PELK) {
        if (const TavikResult r = pelk.Bind(); r != TAVIK_OK) return r;
    }
    // The output file must not be the BMP by any name (the path itself, a
    // symbolic or a hard link): it would be emptied before it is read.
    // Checked before anything is created, and again by CreateOutput on the
    // file it opens, before it truncates.
    platform::FileId bmpId;
    if (in == TAVIK_FAX_IN_BMP && out == TAVIK_FAX_OUT_FILE) {
        bmpId = platform::IdentifyPath(bmpPath);
        if (bmpId.Same(platform::IdentifyPath(outName))) return TAVIK_E_OPEN_WRITE;
    }
    Output output(out, outName, outBuffer);
    if (const TavikResult r = output.Open(&pelk.functions(), bmpId); r != TAVIK_OK) return r;

    TavikResult result = TAVIK_E_NOT_DONE;
    try {
        platform::File bmp;
        Rows rows;
        if (in == TAVIK_FAX_IN_BMP) {
            bmp = platform::File::OpenRead(bmpPath);
            if (!bmp.ok()) return TAVIK_E_OPEN_READ;
            if (const TavikResult r = BmpRows(bmp, rows); r != TAVIK_OK) return r;
        } else {
            if (lines > kMaxRows) return TAVIK_E_SYSTEM_CALL;
            rows.image = image;
            rows.lines = lines;
            rows.width = width;
            rows.step = static_cast<std::int64_t>(((std::uint64_t{width} + 31) & ~std::uint64_t{31}) / 8);
        }
        RowReader reader(rows);
        if (in == TAVIK_FAX_IN_BMP && !reader.Start(&bmp)) return TAVIK_E_NO_MEMORY;
        PageBuilder page(padded, static_cast<std::uint16_t>(fine));
        if (const TavikResult r = page.Build(rows, reader, endOfPage); r != TAVIK_OK) return r;
        if (const TavikResult r = output.Put(page.page(), page.pageBytes(), padded); r != TAVIK_OK) return r;
        result = TAVIK_OK;
    } catch (...) {
        return TAVIK_E_NOT_DONE;
    }
    if (const TavikResult r = output.Close(); r != TAVIK_OK) result = r;
    return result;
}

}  // namespace

extern "C" TAVIK_API TavikResult TavikBmpToFax(const std::uint8_t* image, const char* bmpPath, std::uint32_t lines,
                                               std::uint32_t width, std::int32_t endOfPage, std::int32_t padBlocks,
                                               std::int32_t fine, const char* outName, std::uint32_t flags,
                                               std::uint8_t** outBuffer) noexcept {
    return Guarded([&] {
        return Convert(image, bmpPath, lines, width, endOfPage != 0, padBlocks != 0, fine, outName, flags, outBuffer);
    });
}

}  // namespace tavik::fax
