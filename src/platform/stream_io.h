// Byte streams over memory: a reader of the caller's bytes and a writer
// into the caller's buffer. (platform::File is the stream over a file.)
//
// A memory stream refuses a seek past its end, where a file lets it pass (a
// read there then comes up empty). A bounded memory writer never grows: a
// write that would pass its capacity fails and writes nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/streams.h"

namespace tavik::platform {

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

}  // namespace tavik::platform
