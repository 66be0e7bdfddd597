// Reading and writing fax blocks.
#include "fax/tavikfax.h"

#include <algorithm>
#include <cstring>

#include "fax/tiff_layout.h"

namespace tavik::fax {

// ----- The block layout --------------------------------------------------------

void FaxBlockArea::Add(std::uint16_t bits, const std::uint8_t* data, std::uint32_t n) noexcept {
    StoreRecordHeader(next(), bits, n / 2);
    if (n > 0) std::memcpy(next() + kRecordHeaderBytes, data, n);
    len_ += kRecordHeaderBytes + n;
}

std::uint32_t FaxBlockArea::Close(bool padded) noexcept {
    const std::uint32_t length = len_ + kFaxEndMarkerBytes;
    const std::uint32_t bytes = padded ? kFaxBlockSize : length;
    ByteWriter w(std::span<std::uint8_t>(block_ + len_, bytes - len_));
    w.bytes(kFaxEndMarker);
    w.zeros(bytes - len_ - sizeof kFaxEndMarker);  // the marker's zeros, then any padding
    StoreU16le(block_ + kFaxLengthAt, length);
    len_ = 0;
    return bytes;
}

// ----- The walk ------------------------------------------------------------------

namespace {

// The walk over the blocks of one page, shared by the page reader and the
// size estimate so that the two cannot disagree about where a block or a
// record lies. It reads from a Source:
//   bool Read(std::uint8_t* dst, std::size_t n)  exactly n bytes, or false
//   bool Skip(std::uint64_t n)                    moves on n bytes, or false
//   bool Failed()                                 a read failed for another
//                                                 reason than the input's end
// and tells a Visitor what it finds; the visitor's codes end the walk:
//   TavikResult Block(const FaxBlockHeader&)  a block header (its length
//                                             not yet checked)
//   void Record(std::uint16_t bits)           a record header (its data not
//                                             yet checked)
//   TavikResult Data(std::uint32_t n, std::uint8_t*& into)
//                                             where a record's n (> 0) data
//                                             bytes go; nullptr passes over
//   TavikResult OddTail()                     one byte is left of a block's
//                                             record area
//   void Ended(bool failed)                   the input ended (or failed) at
//                                             a block header
// Returns 0 after the block of the end-of-page record and after Ended, or
// the code of the first fault: TAVIK_E_STREAM for a block length outside
// 80..8192, a record that runs past its block, or a step the source
// refuses; TAVIK_E_READ for a record that the input ends inside.
// `consumed` counts the bytes walked over.
template <class Source, class Visitor>
TavikResult WalkFaxPage(Source& in, bool padded, Visitor& visit, std::uint64_t& consumed) noexcept {
    for (bool endSeen = false; !endSeen;) {
        std::uint8_t h[kFaxHeaderBytes];
        if (!in.Read(h, sizeof h)) {
            visit.Ended(in.Failed());
            return TAVIK_OK;
        }
        const FaxBlockHeader header = ParseFaxBlockHeader(h);
        if (const TavikResult r = visit.Block(header); r != TAVIK_OK) return r;
        if (!FaxBlockLengthValid(header.length)) return TAVIK_E_STREAM;
        consumed += kFaxHeaderBytes;

        const std::uint32_t area = header.length - kFaxBlockOverhead;
        std::uint32_t used = 0;
        while (used < area && !endSeen) {
            if (area - used < kRecordHeaderBytes) {
                if (const TavikResult r = visit.OddTail(); r != TAVIK_OK) return r;
                break;
            }
            std::uint8_t rh[kRecordHeaderBytes];
            if (!in.Read(rh, sizeof rh)) return TAVIK_E_READ;
            used += kRecordHeaderBytes;
            consumed += kRecordHeaderBytes;
            const std::uint16_t bits = LoadU16le(rh);
            endSeen = (bits & kRecordEndOfPage) != 0;
            visit.Record(bits);
            const std::uint32_t n = (bits & kRecordWordMask) * 2u;
            if (n > area - used) return TAVIK_E_STREAM;
            if (n > 0) {
                std::uint8_t* into = nullptr;
                if (const TavikResult r = visit.Data(n, into); r != TAVIK_OK) return r;
                if (!(into != nullptr ? in.Read(into, n) : in.Skip(n))) return TAVIK_E_READ;
            }
            used += n;
            consumed += n;
        }
        // The rest of the record area (after an end-of-page record that is
        // not the block's last), the end marker, and the padding.
        std::uint32_t step = area - used + kFaxEndMarkerBytes;
        if (padded) step += kFaxBlockSize - header.length;
        if (!in.Skip(step)) return TAVIK_E_STREAM;
        consumed += step;
    }
    return TAVIK_OK;
}

// A stream: a file lets a step pass its end, memory refuses it.
struct StreamSource {
    platform::InStream& in;
    bool Read(std::uint8_t* dst, std::size_t n) noexcept { return in.ReadAll(dst, n); }
    bool Skip(std::uint64_t n) noexcept { return in.Skip(n); }
    bool Failed() const noexcept { return in.Failed(); }
};

// Bytes in memory, read in place: nothing passes their end.
struct SpanSource {
    ByteReader in;
    bool Read(std::uint8_t* dst, std::size_t n) noexcept {
        const std::span<const std::uint8_t> b = in.bytes(n);
        if (in.failed()) return false;
        std::memcpy(dst, b.data(), n);
        return true;
    }
    bool Skip(std::uint64_t n) noexcept {
        if (n > in.remaining()) return false;
        in.skip(static_cast<std::size_t>(n));
        return true;
    }
    bool Failed() const noexcept { return false; }
};

// The page reader: checks the block type, keeps the data words, counts lines.
struct PageGatherer {
    ByteBuffer& coded;
    FaxPageRead& page;
    TavikResult Block(const FaxBlockHeader& h) noexcept {
        if (h.type != kFaxBlockType) return TAVIK_E_FAX_HEADER;
        page.resolution = static_cast<std::uint8_t>(h.resolution);
        ++page.blocks;
        return TAVIK_OK;
    }
    void Record(std::uint16_t bits) noexcept {
        if ((bits & kRecordEndOfPage) != 0) page.endSeen = true;
        if ((bits & kRecordEndsLine) != 0) ++page.lines;
    }
    TavikResult Data(std::uint32_t n, std::uint8_t*& into) noexcept {
        into = coded.Extend(n);
        return into != nullptr ? TAVIK_OK : TAVIK_E_WRITE;
    }
    static TavikResult OddTail() noexcept { return TAVIK_E_STREAM; }
    void Ended(bool failed) noexcept { page.ended = failed ? TAVIK_E_READ : TAVIK_E_STREAM; }
};

// The size estimate: counts every record's data bytes as soon as its header
// is read (also those of a record cut short), takes any block type, and
// steps over an odd byte at the end of a record area with the end marker.
struct LineByteCounter {
    std::uint64_t bytes = 0;
    bool ended = false;
    static TavikResult Block(const FaxBlockHeader&) noexcept { return TAVIK_OK; }
    void Record(std::uint16_t bits) noexcept { bytes += (bits & kRecordWordMask) * 2u; }
    static TavikResult Data(std::uint32_t, std::uint8_t*& into) noexcept {
        into = nullptr;
        return TAVIK_OK;
    }
    static TavikResult OddTail() noexcept { return TAVIK_OK; }
    void Ended(bool) noexcept { ended = true; }
};

}  // namespace

TavikResult ReadFaxPage(platform::InStream& in, bool padded, ByteBuffer& coded, FaxPageRead& page) noexcept {
    StreamSource source{in};
    PageGatherer gather{coded, page};
    return WalkFaxPage(source, padded, gather, page.consumed);
}

std::uint64_t EstimateTiffSize(const std::uint8_t* data, std::size_t size, bool padded) noexcept {
    std::uint64_t estimate = kTiffHeaderBytes;
    SpanSource source{ByteReader(std::span<const std::uint8_t>(data, size))};
    while (source.in.remaining() > 0) {
        // A page that the input ends inside (or that is not well formed)
        // counts with what it holds so far, and ends the estimate.
        LineByteCounter count;
        std::uint64_t consumed = 0;
        const TavikResult r = WalkFaxPage(source, padded, count, consumed);
        estimate += count.bytes + kWrittenIfdBytes;
        if (r != TAVIK_OK || count.ended) break;
    }
    return estimate;
}

// ----- Writing -------------------------------------------------------------------

TavikResult FaxBlockWriter::End() noexcept {
    const std::uint32_t n = area_.Close(padded_);
    return out_.Write(block_, n) ? TAVIK_OK : TAVIK_E_WRITE;
}

TavikResult FaxBlockWriter::AppendLine(const std::uint8_t* data, std::uint32_t n, bool last) noexcept {
    const std::uint16_t whole = LineEndBits(kRecordWholeLine, last);
    const std::uint32_t room = Room();
    if (n + kRecordHeaderBytes <= room) {
        AddRecord(whole, data, n);
        return TAVIK_OK;
    }
    if (room > kRecordHeaderBytes) {
        const std::uint32_t first = room - kRecordHeaderBytes;
        AddRecord(kRecordBeginsLine, data, first);
        if (const TavikResult r = End(); r != TAVIK_OK) return r;
        Begin(fine_);
        AddRecord(LineEndBits(kRecordEndsLine, last), data + first, n - first);
        return TAVIK_OK;
    }
    if (const TavikResult r = End(); r != TAVIK_OK) return r;
    Begin(fine_);
    AddRecord(whole, data, n);
    return TAVIK_OK;
}

}  // namespace tavik::fax
