// A small file layer over POSIX descriptors: open for reading, create for
// writing, read, write, size, close and delete. Reads and writes loop over
// partial transfers, so a short count means the end of the file (reads) or a
// failure (writes). Close is explicit: the destructor closes without looking,
// but a caller that needs to know whether everything reached the disk calls
// Close() and checks it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavik::platform {

class File {
public:
    File() = default;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    File(File&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    File& operator=(File&& other) noexcept;
    ~File();

    // An existing file, read only. Not ok() on failure (also for a directory).
    [[nodiscard]] static File OpenRead(const char* path) noexcept;
    // Creates the file or truncates an existing one, for writing.
    [[nodiscard]] static File CreateWrite(const char* path) noexcept;

    [[nodiscard]] bool ok() const noexcept { return fd_ >= 0; }

    // Reads up to `bytes` bytes into `out`; `got` is the count read, fewer
    // than asked only at the end of the file. False on a read error.
    [[nodiscard]] bool Read(void* out, std::size_t bytes, std::size_t& got) noexcept;
    // The same at an absolute offset; the file position does not move.
    [[nodiscard]] bool ReadAt(std::uint64_t offset, void* out, std::size_t bytes, std::size_t& got) noexcept;
    // Writes all `bytes` bytes; false on a failed or short write.
    [[nodiscard]] bool Write(const void* data, std::size_t bytes) noexcept;
    [[nodiscard]] bool WriteAt(std::uint64_t offset, const void* data, std::size_t bytes) noexcept;
    // The file's size in bytes.
    [[nodiscard]] bool Size(std::uint64_t& bytes) const noexcept;
    // Closes the file; false when the system reports that the close failed
    // (for a written file: data may not have reached the disk).
    [[nodiscard]] bool Close() noexcept;

private:
    explicit File(int fd) noexcept : fd_(fd) {}
    int fd_ = -1;
};

// Deletes the file; false when it could not be deleted.
[[nodiscard]] bool DeleteFile(const char* path) noexcept;

}  // namespace tavik::platform
