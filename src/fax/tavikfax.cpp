// Reading and writing fax blocks.
#include "fax/tavikfax.h"

#include <algorithm>
#include <cstring>

namespace tavik::fax {

std::uint8_t* ByteBuffer::Extend(std::size_t n) noexcept {
    if (n > a_.size() - n_ || !a_.ok()) {
        std::size_t want = std::max<std::size_t>(a_.size() * 2, 16384);
        if (want - n_ < n) want = n_ + n;
        HeapArray<std::uint8_t> b = HeapArray<std::uint8_t>::Allocate(want);
        if (!b.ok()) return nullptr;
        if (n_ > 0) std::memcpy(b.data(), a_.data(), n_);
        a_ = std::move(b);
    }
    std::uint8_t* p = a_.data() + n_;
    n_ += n;
    return p;
}

TavikResult ReadFaxPage(platform::InStream& in, bool padded, ByteBuffer& coded, FaxPageRead& page) noexcept {
    while (!page.endSeen) {
        std::uint8_t h[kFaxHeaderBytes];
        if (!in.ReadAll(h, sizeof h)) {
            page.ended = in.Failed() ? TAVIK_E_READ : TAVIK_E_STREAM;
            return TAVIK_OK;
        }
        const FaxBlockHeader header = ParseFaxBlockHeader(h);
        if (header.type != kFaxBlockType) return TAVIK_E_FAX_HEADER;
        if (!FaxBlockLengthValid(header.length)) return TAVIK_E_STREAM;
        page.consumed += kFaxHeaderBytes;
        page.resolution = static_cast<std::uint8_t>(header.resolution);
        ++page.blocks;

        const std::uint32_t area = header.length - kFaxBlockOverhead;
        std::uint32_t used = 0;
        while (used < area && !page.endSeen) {
            std::uint8_t r[2];
            if (area - used < 2) return TAVIK_E_STREAM;
            if (!in.ReadAll(r, 2)) return TAVIK_E_READ;
            used += 2;
            page.consumed += 2;
            const std::uint16_t bits = GetU16(r);
            if ((bits & kRecordEndOfPage) != 0) page.endSeen = true;
            if ((bits & kRecordEndsLine) != 0) ++page.lines;
            const std::uint32_t n = (bits & kRecordWordMask) * 2u;
            if (n > area - used) return TAVIK_E_STREAM;
            if (n > 0) {
                std::uint8_t* dst = coded.Extend(n);
                if (dst == nullptr) return TAVIK_E_WRITE;
                if (!in.ReadAll(dst, n)) return TAVIK_E_READ;
            }
            used += n;
            page.consumed += n;
        }
        // The rest of the record area (after an end-of-page record that is
        // not the block's last), the end marker, and the padding.
        std::uint32_t step = area - used + kFaxEndMarkerBytes;
        if (padded) step += kFaxBlockSize - header.length;
        if (!in.Skip(step)) return TAVIK_E_STREAM;
        page.consumed += step;
    }
    return TAVIK_OK;
}

std::uint64_t EstimateTiffSize(const std::uint8_t* data, std::size_t size, bool padded) noexcept {
    std::uint64_t estimate = 8;
    std::size_t pos = 0;
    while (pos < size) {
        bool endSeen = false;
        bool broken = false;
        while (!endSeen && !broken) {
            if (size - pos < kFaxHeaderBytes) {
                broken = true;
                break;
            }
            const FaxBlockHeader header = ParseFaxBlockHeader(data + pos);
            if (!FaxBlockLengthValid(header.length)) {
                broken = true;
                break;
            }
            const std::size_t blockEnd = pos + header.length - kFaxEndMarkerBytes;
            pos += kFaxHeaderBytes;
            while (!endSeen && blockEnd - pos >= 2) {
                if (size - pos < 2) {
                    broken = true;
                    break;
                }
                const std::uint16_t bits = GetU16(data + pos);
                pos += 2;
                endSeen = (bits & kRecordEndOfPage) != 0;
                const std::size_t n = (bits & kRecordWordMask) * 2u;
                estimate += n;
                if (n > blockEnd - pos || n > size - pos) {
                    broken = true;
                    break;
                }
                pos += n;
            }
            if (broken) break;
            std::size_t step = blockEnd - pos + kFaxEndMarkerBytes;
            if (padded) step += kFaxBlockSize - header.length;
            if (step >= size - pos) {
                pos = size;
                if (!endSeen) broken = true;
                break;
            }
            pos += step;
        }
        estimate += 226;
        if (broken) break;
    }
    return estimate;
}

void FaxBlockWriter::Begin(std::uint8_t fine) noexcept {
    fine_ = fine;
    std::memset(block_, 0, kFaxHeaderBytes);
    PutU16(block_ + 6, kFaxBlockType);
    PutU16(block_ + 8, fine);
    len_ = kFaxHeaderBytes;
}

void FaxBlockWriter::AddRecord(std::uint16_t bits, const std::uint8_t* data, std::uint32_t n) noexcept {
    PutU16(block_ + len_, bits | (n / 2));
    if (n > 0) std::memcpy(block_ + len_ + 2, data, n);
    len_ += 2 + n;
}

TavikResult FaxBlockWriter::End() noexcept {
    static constexpr std::uint8_t kMarker[4] = {0xBE, 0xBA, 0xCE, 0xFA};
    std::memcpy(block_ + len_, kMarker, sizeof kMarker);
    std::memset(block_ + len_ + 4, 0, kFaxEndMarkerBytes - 4);
    len_ += kFaxEndMarkerBytes;
    PutU16(block_, len_);
    std::uint32_t n = len_;
    if (padded_) {
        std::memset(block_ + len_, 0, kFaxBlockSize - len_);
        n = kFaxBlockSize;
    }
    len_ = 0;
    return out_.Write(block_, n) ? TAVIK_OK : TAVIK_E_WRITE;
}

TavikResult FaxBlockWriter::AppendLine(const std::uint8_t* data, std::uint32_t n, bool last) noexcept {
    const std::uint16_t whole = last ? 0xE000 : 0x6000;
    const std::uint32_t room = Room();
    if (n + 2 <= room) {
        AddRecord(whole, data, n);
        return TAVIK_OK;
    }
    if (room > 2) {
        const std::uint32_t first = room - 2;
        AddRecord(kRecordBeginsLine, data, first);
        if (const TavikResult r = End(); r != TAVIK_OK) return r;
        Begin(fine_);
        AddRecord(last ? 0xA000 : 0x2000, data + first, n - first);
        return TAVIK_OK;
    }
    if (const TavikResult r = End(); r != TAVIK_OK) return r;
    Begin(fine_);
    AddRecord(whole, data, n);
    return TAVIK_OK;
}

}  // namespace tavik::fax
