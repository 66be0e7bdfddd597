#include "riff.h"

#include <algorithm>
#include <limits>

namespace tavik::platform {
namespace {

std::uint32_t U32(const unsigned char* p) noexcept {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void PutU32(unsigned char* p, std::uint32_t v) noexcept {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

// Offset just past a chunk's body and its pad byte.
std::uint64_t ChunkEnd(const Chunk& c) noexcept { return c.dataOffset + c.size + (c.size & 1u); }

}  // namespace

// ----- Reading ---------------------------------------------------------------

bool RiffReader::Open(const char* path) noexcept {
    file_ = File::OpenRead(path);
    pos_ = 0;
    return file_.ok() && file_.Size(size_);
}

bool RiffReader::ReadHeader(std::uint64_t end, Chunk& chunk) noexcept {
    if (pos_ > end || end - pos_ < 8) return false;
    unsigned char h[8];
    std::size_t got = 0;
    if (!file_.ReadAt(pos_, h, sizeof h, got) || got != sizeof h) return false;
    chunk = Chunk{};
    chunk.id = U32(h);
    chunk.size = U32(h + 4);
    chunk.dataOffset = pos_ + 8;
    return true;
}

bool RiffReader::DescendRiff(std::uint32_t formType, Chunk& riff) noexcept {
    for (;;) {
        Chunk c;
        if (!ReadHeader(size_, c)) return false;
        if (c.id == kRiffId && c.size >= 4) {
            unsigned char form[4];
            std::size_t got = 0;
            if (!file_.ReadAt(c.dataOffset, form, sizeof form, got) || got != sizeof form) return false;
            c.formType = U32(form);
            if (c.formType == formType) {
                riff = c;
                pos_ = c.dataOffset + 4;
                return true;
            }
        }
        pos_ = ChunkEnd(c);
    }
}

bool RiffReader::Descend(const Chunk& parent, std::uint32_t id, Chunk& chunk) noexcept {
    // A parent that claims more than the file holds (streaming writers put
    // 0xFFFFFFFF there) ends with the file.
    const std::uint64_t end = std::min<std::uint64_t>(parent.dataOffset + parent.size, size_);
    for (;;) {
        Chunk c;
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

std::int64_t RiffReader::Read(void* out, std::size_t bytes) noexcept {
    std::size_t got = 0;
    if (!file_.ReadAt(pos_, out, bytes, got)) return -1;
    pos_ += got;
    return static_cast<std::int64_t>(got);
}

// ----- Writing ---------------------------------------------------------------

bool RiffWriter::Create(const char* path, const FileId& input) noexcept {
    file_ = File::CreateOutput(path, input);
    pos_ = 0;
    body_ = 0;
    end_ = kMaxChunkSize;
    started_ = false;
    return file_.ok();
}

bool RiffWriter::HeaderFits(std::uint64_t bytes) const noexcept { return pos_ <= end_ && bytes <= end_ - pos_; }

bool RiffWriter::Fits(std::uint64_t bytes) const noexcept {
    if (!HeaderFits(bytes)) return false;
    const std::uint64_t after = pos_ + bytes;
    // An odd body is followed by its pad byte when the chunk ends.
    return after < end_ || ((after - body_) & 1u) == 0;
}

bool RiffWriter::CreateRiff(std::uint32_t formType, Chunk& riff) noexcept {
    unsigned char h[12];
    PutU32(h, kRiffId);
    PutU32(h + 4, 0);
    PutU32(h + 8, formType);
    if (!HeaderFits(sizeof h) || !file_.WriteAt(pos_, h, sizeof h)) return false;
    riff = Chunk{kRiffId, 0, formType, pos_ + 8};
    pos_ += sizeof h;
    body_ = riff.dataOffset;
    if (!started_) {
        end_ = riff.dataOffset + kMaxChunkSize;
        started_ = true;
    }
    return true;
}

bool RiffWriter::CreateChunk(std::uint32_t id, Chunk& chunk) noexcept {
    unsigned char h[8];
    PutU32(h, id);
    PutU32(h + 4, 0);
    if (!HeaderFits(sizeof h) || !file_.WriteAt(pos_, h, sizeof h)) return false;
    chunk = Chunk{id, 0, 0, pos_ + 8};
    pos_ += sizeof h;
    body_ = chunk.dataOffset;
    if (!started_) {
        end_ = chunk.dataOffset + kMaxChunkSize;
        started_ = true;
    }
    return true;
}

bool RiffWriter::Write(const void* data, std::size_t bytes) noexcept {
    if (bytes == 0) return true;
    if (!Fits(bytes) || !file_.WriteAt(pos_, data, bytes)) return false;
    pos_ += bytes;
    return true;
}

bool RiffWriter::Skip(std::uint64_t bytes) noexcept {
    if (!Fits(bytes)) return false;
    pos_ += bytes;
    return true;
}

bool RiffWriter::Ascend(Chunk& chunk) noexcept {
    if (pos_ < chunk.dataOffset) return false;
    const std::uint64_t size = pos_ - chunk.dataOffset;
    if (size > std::numeric_limits<std::uint32_t>::max()) return false;
    if (size & 1u) {
        const unsigned char pad = 0;
        if (!HeaderFits(1) || !file_.WriteAt(pos_, &pad, 1)) return false;
        ++pos_;
    }
    unsigned char s[4];
    PutU32(s, static_cast<std::uint32_t>(size));
    if (!file_.WriteAt(chunk.dataOffset - 4, s, sizeof s)) return false;
    chunk.size = static_cast<std::uint32_t>(size);
    return true;
}

}  // namespace tavik::platform
