/*
 * Walks and builds RIFF chunks on a stream. The reader keeps its own position and jumps from
 * header to header by the sizes it finds, while the writer puts a zero size in each header and
 * patches it when the chunk ends. Both move the stream back to pos_ when it stands elsewhere.
 * Inner chunks must be ended before the chunk that holds them, because a size is measured up to
 * the current position.
 */
#include "riff.h"

#include <algorithm>
#include <limits>

namespace tavik::platform {
namespace {

// Offset just past a chunk's body and its pad byte.
std::uint64_t ChunkEnd(const Chunk& c) noexcept { return c.dataOffset + c.size + (c.size & 1u); }

// Where a chunk's size field lies, before its body.
constexpr std::uint64_t kSizeFieldBefore = 4;

}  // namespace

// ----- Reading ---------------------------------------------------------------

bool RiffReader::ReadWhole(std::uint64_t at, std::uint8_t* out, std::size_t bytes) noexcept {
    if (in_.Position() != at && !in_.Seek(at)) return false;
    return in_.ReadAll(out, bytes);
}

bool RiffReader::ReadHeader(std::uint64_t end, Chunk& chunk) noexcept {
    // pos_ may already lie past end, after a chunk that claims too much, so that is checked before
    // the subtraction.
    if (pos_ > end || end - pos_ < kChunkHeaderBytes) return false;
    std::uint8_t h[kChunkHeaderBytes];
    if (!ReadWhole(pos_, h, sizeof h)) return false;
    ByteReader r(h);
    chunk = Chunk{};
    chunk.id = r.tag4();
    chunk.size = r.u32le();
    chunk.dataOffset = pos_ + kChunkHeaderBytes;
    return r.ok();
}

bool RiffReader::DescendRiff(std::uint32_t formType, Chunk& riff) noexcept {
    for (;;) {
        Chunk c;
        if (!ReadHeader(size_, c)) return false;
        // A RIFF chunk too small to hold a form type is skipped like a foreign chunk.
        if (c.id == kRiffId && c.size >= 4) {
            std::uint8_t form[4];
            if (!ReadWhole(c.dataOffset, form, sizeof form)) return false;
            c.formType = LoadU32le(form);
            if (c.formType == formType) {
                riff = c;
                pos_ = c.dataOffset + sizeof form;
                return true;
            }
        }
        pos_ = ChunkEnd(c);
    }
}

bool RiffReader::Descend(const Chunk& parent, std::uint32_t id, Chunk& chunk) noexcept {
    // A parent that claims more than the stream holds (streaming writers put
    // 0xFFFFFFFF there) ends with the stream.
    const std::uint64_t end = std::min<std::uint64_t>(parent.dataOffset + parent.size, size_);
    for (;;) {
        Chunk c;
        // A failed search does not restore pos_: it stays after the last chunk skipped.
        if (!ReadHeader(end, c)) return false;
        if (c.id == id) {
            chunk = c;
            pos_ = c.dataOffset;
            return true;
        }
        pos_ = ChunkEnd(c);
    }
}

bool RiffReader::Ascend(const Chunk& chunk) noexcept {
    pos_ = ChunkEnd(chunk);
    return true;
}

// Not limited to the current chunk: a caller that wants only its body must ask for no more than
// the chunk's size.
std::int64_t RiffReader::Read(void* out, std::size_t bytes) noexcept {
    // A memory stream refuses a position past its end, where a file reads nothing.
    if (in_.Position() != pos_ && !in_.Seek(pos_)) return pos_ >= size_ ? 0 : -1;
    const std::size_t got = in_.Read(out, bytes);
    if (in_.Failed()) return -1;
    pos_ += got;
    return static_cast<std::int64_t>(got);
}

// ----- Writing ---------------------------------------------------------------

bool RiffWriter::HeaderFits(std::uint64_t bytes) const noexcept { return pos_ <= end_ && bytes <= end_ - pos_; }

bool RiffWriter::Fits(std::uint64_t bytes) const noexcept {
    if (!HeaderFits(bytes)) return false;
    // With the first header at 0, end_ is 4294967303. A chunk body starting at 20 may not reach
    // it: its size, 4294967283, would be odd and the pad byte would fall outside.
    const std::uint64_t after = pos_ + bytes;
    // An odd body is followed by its pad byte when the chunk ends.
    return after < end_ || ((after - body_) & 1u) == 0;
}

bool RiffWriter::Put(const void* data, std::size_t bytes) noexcept {
    if (out_.Position() != pos_ && !out_.Seek(pos_)) return false;
    if (!out_.Write(data, bytes)) return false;
    pos_ += bytes;
    return true;
}

bool RiffWriter::Open(std::uint32_t id, bool form, std::uint32_t formType, Chunk& chunk) noexcept {
    std::uint8_t h[kRiffHeaderBytes];
    ByteWriter w(h);
    w.tag4(id);
    w.u32le(0);  // filled in by Ascend
    if (form) w.tag4(formType);
    if (!HeaderFits(w.size()) || !out_.Seek(pos_) || !out_.Write(h, w.size())) return false;
    chunk = Chunk{id, 0, form ? formType : 0, pos_ + kChunkHeaderBytes};
    pos_ += w.size();
    body_ = chunk.dataOffset;
    // The constructor counted the limit from the first header; counting from its body moves it 8
    // bytes on. Later chunks leave it alone.
    if (!started_) {
        end_ = chunk.dataOffset + kMaxChunkSize;
        started_ = true;
    }
    return true;
}

bool RiffWriter::CreateRiff(std::uint32_t formType, Chunk& riff) noexcept {
    return Open(kRiffId, true, formType, riff);
}

bool RiffWriter::CreateChunk(std::uint32_t id, Chunk& chunk) noexcept { return Open(id, false, 0, chunk); }

bool RiffWriter::Write(const void* data, std::size_t bytes) noexcept {
    if (bytes == 0) return true;
    return Fits(bytes) && Put(data, bytes);
}

bool RiffWriter::Skip(std::uint64_t bytes) noexcept {
    if (!Fits(bytes)) return false;
    if (out_.Seek(pos_ + bytes)) {
        pos_ += bytes;
        return true;
    }
    static constexpr std::uint8_t kZeros[4096] = {};
    // The seek was refused, so zeros go out in blocks: 10000 bytes as 4096, 4096 and 1808. A
    // failure midway leaves pos_ after the blocks written.
    while (bytes > 0) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, sizeof kZeros));
        if (!Put(kZeros, n)) return false;
        bytes -= n;
    }
    return true;
}

bool RiffWriter::Ascend(Chunk& chunk) noexcept {
    if (pos_ < chunk.dataOffset) return false;
    const std::uint64_t size = pos_ - chunk.dataOffset;
    if (size > std::numeric_limits<std::uint32_t>::max()) return false;
    // The size was taken before the pad byte, but pos_ moves past it, so an enclosing chunk counts
    // it: a 5-byte body records 5 and takes up 6.
    if (size & 1u) {
        const std::uint8_t pad = 0;
        if (!HeaderFits(1) || !Put(&pad, 1)) return false;
    }
    std::uint8_t s[4];
    StoreU32le(s, static_cast<std::uint32_t>(size));
    // This leaves the stream at the start of the body while pos_ stays at the chunk's end; the
    // next Put or Open seeks back.
    if (!out_.Seek(chunk.dataOffset - kSizeFieldBefore) || !out_.Write(s, sizeof s)) return false;
    chunk.size = static_cast<std::uint32_t>(size);
    return true;
}

}  // namespace tavik::platform
