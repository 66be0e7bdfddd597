// RIFF chunks on byte streams: a reader that descends into a RIFF form and to
// named chunks inside it and ascends out of them again, and a writer that
// creates chunks, fills in their sizes when it ascends out of them and puts
// the zero pad byte after a chunk of odd size. Both work on the stream
// interfaces, so a File and a memory stream take the same code; the caller
// owns the stream (and closes a file itself, checking the result).
//
// A chunk is a four-character id, a 32-bit little-endian size and that many
// bytes of body, followed by one pad byte when the size is odd. A RIFF chunk's
// body starts with its four-character form type ("WAVE"). A 32-bit size
// bounds every chunk, so the writer never writes past the end that its
// outermost chunk's size can describe.
#pragma once

#include <cstddef>
#include <cstdint>

#include "../common/bytes.h"
#include "streams.h"

namespace tavik::platform {

inline constexpr std::uint32_t kRiffId = Tag4("RIFF");
// A chunk header: id and size.
inline constexpr std::size_t kChunkHeaderBytes = 8;
// A RIFF chunk's header with its form type.
inline constexpr std::size_t kRiffHeaderBytes = kChunkHeaderBytes + 4;
// The largest body a chunk's size field can give.
inline constexpr std::uint64_t kMaxChunkSize = 0xFFFFFFFFu;

struct Chunk {
    std::uint32_t id = 0;
    std::uint32_t size = 0;        // body size as the header gives it (without the pad byte)
    std::uint32_t formType = 0;    // RIFF chunks only
    std::uint64_t dataOffset = 0;  // offset of the body (of the form type, for RIFF)
};

// Reads from the stream's position at construction to its Length(). Chunk
// offsets are stream positions.
class RiffReader {
public:
    explicit RiffReader(InStream& in) noexcept : in_(in), size_(in.Length()), pos_(in.Position()) {}

    // Finds the first top-level RIFF chunk of the given form type and stands
    // after its form type.
    [[nodiscard]] bool DescendRiff(std::uint32_t formType, Chunk& riff) noexcept;
    // Finds the chunk `id` inside `parent`, searching forward from the
    // current position and skipping other chunks with their pad bytes, and
    // stands at the start of its body. The chunk header must lie inside the
    // parent and inside the stream; the body may claim more than either
    // holds (reads of it then come up short).
    [[nodiscard]] bool Descend(const Chunk& parent, std::uint32_t id, Chunk& chunk) noexcept;
    // Stands after the chunk and its pad byte.
    [[nodiscard]] bool Ascend(const Chunk& chunk) noexcept;

    // Reads up to `bytes` bytes at the current position and moves on; the
    // count read (fewer only at the end of the stream), or -1 on a read error.
    [[nodiscard]] std::int64_t Read(void* out, std::size_t bytes) noexcept;
    // Bytes between the current position and the end of the stream.
    [[nodiscard]] std::uint64_t Remaining() const noexcept { return pos_ < size_ ? size_ - pos_ : 0; }

private:
    // Reads `bytes` bytes at `at` whole; false when the stream has fewer.
    [[nodiscard]] bool ReadWhole(std::uint64_t at, std::uint8_t* out, std::size_t bytes) noexcept;
    // Reads a chunk header at the current position that ends at or before `end`.
    [[nodiscard]] bool ReadHeader(std::uint64_t end, Chunk& chunk) noexcept;

    InStream& in_;
    std::uint64_t size_;
    std::uint64_t pos_;
};

// Writes from the stream's position at construction. Every chunk header is
// written after a seek to its place, and every size is filled in by seeking
// back to it: an output that cannot seek (a pipe, a terminal) is refused at
// the first header, before anything is written.
class RiffWriter {
public:
    explicit RiffWriter(OutStream& out) noexcept : out_(out), pos_(out.Position()), end_(pos_ + kMaxChunkSize) {}

    // Writes the header of a RIFF chunk with its form type, size to follow.
    [[nodiscard]] bool CreateRiff(std::uint32_t formType, Chunk& riff) noexcept;
    // Writes the header of a chunk, size to follow.
    [[nodiscard]] bool CreateChunk(std::uint32_t id, Chunk& chunk) noexcept;
    // Appends to the body of the innermost open chunk. False, with nothing
    // written, when the output would pass its end: the first chunk's body
    // (the RIFF form's) must stay within kMaxChunkSize bytes, with room for
    // the pad byte of the innermost chunk when its size would be odd.
    [[nodiscard]] bool Write(const void* data, std::size_t bytes) noexcept;
    // Moves on by `bytes` bytes of the body without writing them, under the
    // same limit as Write: on a file they read as zeros (a hole, where the
    // file system keeps sparse files) once something is written after them;
    // a stream that cannot seek past its end gets the zeros written.
    [[nodiscard]] bool Skip(std::uint64_t bytes) noexcept;
    // Ends the chunk: the pad byte after an odd size, then its size into the
    // header. False when the size does not fit 32 bits or a write fails.
    [[nodiscard]] bool Ascend(Chunk& chunk) noexcept;

    // True when `bytes` more bytes of the innermost chunk's body, and the pad
    // byte they would call for, still lie within the end (what Write checks).
    [[nodiscard]] bool Fits(std::uint64_t bytes) const noexcept;

private:
    // True when `bytes` more bytes of headers still lie within the end.
    [[nodiscard]] bool HeaderFits(std::uint64_t bytes) const noexcept;
    // Writes a chunk header (with the form type, when `form`) at the current
    // position and opens its body.
    [[nodiscard]] bool Open(std::uint32_t id, bool form, std::uint32_t formType, Chunk& chunk) noexcept;
    // Writes at the current position and moves past the bytes.
    [[nodiscard]] bool Put(const void* data, std::size_t bytes) noexcept;

    OutStream& out_;
    std::uint64_t pos_;
    std::uint64_t body_ = 0;  // body offset of the chunk created last
    std::uint64_t end_;       // no byte at or after this offset is written
    bool started_ = false;    // end_ is set by the first chunk
};

}  // namespace tavik::platform
