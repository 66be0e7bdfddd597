// The byte-stream interfaces of the file formats (RIFF/WAV, fax blocks,
// TIFF): one for reading and one for writing, so that a format is read or
// written by the same code in a file or in memory. platform::File implements
// both over a file; stream_io.h has the streams over memory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavik::platform {

class InStream {
public:
    virtual ~InStream() = default;
    // Length of the data in bytes.
    [[nodiscard]] virtual std::uint64_t Length() noexcept = 0;
    [[nodiscard]] virtual std::uint64_t Position() const noexcept = 0;
    // Reads up to n bytes and moves past them; fewer at the end of the data
    // or after a failure (see Failed).
    [[nodiscard]] virtual std::size_t Read(void* dst, std::size_t n) noexcept = 0;
    // Moves to an absolute position; false when the stream refuses it.
    [[nodiscard]] virtual bool Seek(std::uint64_t pos) noexcept = 0;
    // True once a read failed for a reason other than the end of the data.
    [[nodiscard]] virtual bool Failed() const noexcept = 0;

    [[nodiscard]] bool ReadAll(void* dst, std::size_t n) noexcept { return Read(dst, n) == n; }
    [[nodiscard]] bool Skip(std::uint64_t n) noexcept {
        const std::uint64_t p = Position();
        return p + n >= p && Seek(p + n);
    }
};

class OutStream {
public:
    virtual ~OutStream() = default;
    [[nodiscard]] virtual std::uint64_t Position() const noexcept = 0;
    // Writes all n bytes or fails.
    [[nodiscard]] virtual bool Write(const void* src, std::size_t n) noexcept = 0;
    // Moves back into what has been written or forward to its end.
    [[nodiscard]] virtual bool Seek(std::uint64_t pos) noexcept = 0;
};

}  // namespace tavik::platform
