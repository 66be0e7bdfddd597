// RIFF chunks in files: a reader that descends into a RIFF form and to named
// chunks inside it and ascends out of them again, and a writer that creates
// chunks, fills in their sizes when it ascends out of them and puts the zero
// pad byte after a chunk of odd size.
//
// A chunk is a four-character id, a 32-bit little-endian size and that many
// bytes of body, followed by one pad byte when the size is odd. A RIFF chunk's
// body starts with its four-character form type ("WAVE"). A 32-bit size
// bounds every chunk, so the writer never writes past the end that its
// outermost chunk's size can describe.
#pragma once

#include <cstddef>
#include <cstdint>

#include "file.h"

namespace tavik::platform {

// The 32-bit value of a four-character code as it lies in the file.
[[nodiscard]] constexpr std::uint32_t FourCc(const char (&s)[5]) noexcept {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(s[0])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[3])) << 24;
}

inline constexpr std::uint32_t kRiffId = FourCc("RIFF");
// The largest body a chunk's size field can give.
inline constexpr std::uint64_t kMaxChunkSize = 0xFFFFFFFFu;

struct Chunk {
    std::uint32_t id = 0;
    std::uint32_t size = 0;        // body size as the header gives it (without the pad byte)
    std::uint32_t formType = 0;    // RIFF chunks only
    std::uint64_t dataOffset = 0;  // offset of the body (of the form type, for RIFF)
};

class RiffReader {
public:
    [[nodiscard]] bool Open(const char* path) noexcept;

    // Finds the first top-level RIFF chunk of the given form type and stands
    // after its form type.
    [[nodiscard]] bool DescendRiff(std::uint32_t formType, Chunk& riff) noexcept;
    // Finds the chunk `id` inside `parent`, searching forward from the
    // current position and skipping other chunks with their pad bytes, and
    // stands at the start of its body. The chunk header must lie inside the
    // parent and inside the file; the body may claim more than either holds
    // (reads of it then come up short).
    [[nodiscard]] bool Descend(const Chunk& parent, std::uint32_t id, Chunk& chunk) noexcept;
    // Stands after the chunk and its pad byte.
    [[nodiscard]] bool Ascend(const Chunk& chunk) noexcept;

    // Reads up to `bytes` bytes at the current position and moves on; the
    // count read (fewer only at the end of the file), or -1 on a read error.
    [[nodiscard]] std::int64_t Read(void* out, std::size_t bytes) noexcept;
    // Bytes between the current position and the end of the file.
    [[nodiscard]] std::uint64_t Remaining() const noexcept { return pos_ < size_ ? size_ - pos_ : 0; }

    [[nodiscard]] bool Close() noexcept { return file_.Close(); }
    // The identity of the open file.
    [[nodiscard]] FileId id() const noexcept { return file_.id(); }

private:
    // Reads a chunk header at the current position that ends at or before `end`.
    [[nodiscard]] bool ReadHeader(std::uint64_t end, Chunk& chunk) noexcept;

    File file_;
    std::uint64_t size_ = 0;
    std::uint64_t pos_ = 0;
};

class RiffWriter {
public:
    // Opens `path` as a conversion's output (File::CreateOutput: never through
    // a final symbolic link, never the file `input` identifies).
    [[nodiscard]] bool Create(const char* path, const FileId& input = FileId{}) noexcept;

    // Writes the header of a RIFF chunk with its form type, size to follow.
    [[nodiscard]] bool CreateRiff(std::uint32_t formType, Chunk& riff) noexcept;
    // Writes the header of a chunk, size to follow.
    [[nodiscard]] bool CreateChunk(std::uint32_t id, Chunk& chunk) noexcept;
    // Appends to the body of the innermost open chunk. False, with nothing
    // written, when the file would pass its end: the first chunk's body
    // (the RIFF form's) must stay within kMaxChunkSize bytes, with room for
    // the pad byte of the innermost chunk when its size would be odd.
    [[nodiscard]] bool Write(const void* data, std::size_t bytes) noexcept;
    // Moves on by `bytes` bytes of the body without writing them, under the
    // same limit as Write: they read as zeros (a hole, where the file system
    // keeps sparse files) once something is written after them.
    [[nodiscard]] bool Skip(std::uint64_t bytes) noexcept;
    // Ends the chunk: the pad byte after an odd size, then its size into the
    // header. False when the size does not fit 32 bits or a write fails.
    [[nodiscard]] bool Ascend(Chunk& chunk) noexcept;
    // Closes the file; false when the system reports a failed close.
    [[nodiscard]] bool Close() noexcept { return file_.Close(); }

    // True when `bytes` more bytes of the innermost chunk's body, and the pad
    // byte they would call for, still lie within the end (what Write checks).
    [[nodiscard]] bool Fits(std::uint64_t bytes) const noexcept;

private:
    // True when `bytes` more bytes of headers still lie within the end.
    [[nodiscard]] bool HeaderFits(std::uint64_t bytes) const noexcept;

    File file_;
    std::uint64_t pos_ = 0;
    std::uint64_t body_ = 0;             // body offset of the chunk created last
    std::uint64_t end_ = kMaxChunkSize;  // no byte at or after this offset is written
    bool started_ = false;               // end_ is set by the first chunk
};

}  // namespace tavik::platform
