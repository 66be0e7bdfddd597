// Byte streams of the fax and TIFF conversions: one interface for reading
// and one for writing, each over a file or over a caller's buffer.
//
// The two kinds differ where the conversions rely on it: a file stream lets
// a seek pass the end of its data (a read there then comes up empty), while
// a memory stream refuses it. A bounded memory writer never grows: a write
// that would pass its capacity fails and writes nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/file.h"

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

// Read-only stream over bytes in memory; refuses seeks past the end.
class MemoryInStream final : public InStream {
public:
    MemoryInStream(const std::uint8_t* data, std::size_t size) noexcept : data_(data), size_(size) {}
    std::uint64_t Length() noexcept override { return size_; }
    std::uint64_t Position() const noexcept override { return pos_; }
    std::size_t Read(void* dst, std::size_t n) noexcept override;
    bool Seek(std::uint64_t pos) noexcept override;
    bool Failed() const noexcept override { return false; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// Write stream over a caller's buffer of fixed capacity.
class BoundedOutStream final : public OutStream {
public:
    BoundedOutStream(std::uint8_t* data, std::size_t capacity) noexcept : data_(data), capacity_(capacity) {}
    std::uint64_t Position() const noexcept override { return pos_; }
    bool Write(const void* src, std::size_t n) noexcept override;
    bool Seek(std::uint64_t pos) noexcept override;
    // Bytes written up to the furthest position reached.
    [[nodiscard]] std::size_t Size() const noexcept { return end_; }

private:
    std::uint8_t* data_;
    std::size_t capacity_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
};

// A file opened for binary reading.
class FileInStream final : public InStream {
public:
    FileInStream() = default;
    FileInStream(const FileInStream&) = delete;
    FileInStream& operator=(const FileInStream&) = delete;
    ~FileInStream() override;

    [[nodiscard]] bool Open(const char* path) noexcept;
    [[nodiscard]] bool IsOpen() const noexcept { return f_ != nullptr; }
    // The identity of the open file.
    [[nodiscard]] FileId id() const noexcept;

    std::uint64_t Length() noexcept override;
    std::uint64_t Position() const noexcept override { return pos_; }
    std::size_t Read(void* dst, std::size_t n) noexcept override;
    bool Seek(std::uint64_t pos) noexcept override;
    bool Failed() const noexcept override { return failed_; }

private:
    std::FILE* f_ = nullptr;
    std::uint64_t pos_ = 0;
    bool failed_ = false;
};

// A file created (or emptied) for binary writing, opened as a conversion's
// output (File::CreateOutput: no final symbolic link, only a regular file
// emptied, never the input). Close reports whether everything written
// reached the file; the destructor closes quietly. A write that would take
// the file past its limit fails and writes nothing.
class FileOutStream final : public OutStream {
public:
    FileOutStream() = default;
    FileOutStream(const FileOutStream&) = delete;
    FileOutStream& operator=(const FileOutStream&) = delete;
    ~FileOutStream() override;

    [[nodiscard]] bool Create(const char* path, const FileId& input = FileId{}) noexcept;
    [[nodiscard]] bool IsOpen() const noexcept { return f_ != nullptr; }
    [[nodiscard]] bool Close() noexcept;
    // The most bytes the file may grow to (no limit unless set).
    void SetLimit(std::uint64_t bytes) noexcept { limit_ = bytes; }

    std::uint64_t Position() const noexcept override { return pos_; }
    bool Write(const void* src, std::size_t n) noexcept override;
    bool Seek(std::uint64_t pos) noexcept override;

private:
    std::FILE* f_ = nullptr;
    std::uint64_t pos_ = 0;
    std::uint64_t end_ = 0;
    std::uint64_t limit_ = UINT64_MAX;
};

}  // namespace tavik::platform
