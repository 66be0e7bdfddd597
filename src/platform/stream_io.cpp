// Streams over memory.
#include "platform/stream_io.h"

#include <algorithm>
#include <cstring>

namespace tavik::platform {

// ----- memory ----------------------------------------------------------------

std::size_t MemoryInStream::Read(void* dst, std::size_t n) noexcept {
    // The test keeps size_ - pos_ from wrapping and makes a read at the end return 0: with 10
    // bytes and pos_ 8, asking for 5 gives 2.
    const std::size_t k = pos_ < size_ ? std::min(n, size_ - pos_) : 0;
    if (k > 0) std::memcpy(dst, data_ + pos_, k);
    pos_ += k;
    return k;
}

bool MemoryInStream::Seek(std::uint64_t pos) noexcept {
    if (pos > size_) return false;
    pos_ = static_cast<std::size_t>(pos);
    return true;
}

bool BoundedOutStream::Write(const void* src, std::size_t n) noexcept {
    // Compared with the room left, because pos_ + n could wrap. pos_ stays at or below end_, and
    // end_ at or below capacity_.
    if (n > capacity_ - pos_) return false;
    if (n > 0) std::memcpy(data_ + pos_, src, n);
    pos_ += n;
    if (pos_ > end_) end_ = pos_;
    return true;
}

bool BoundedOutStream::Seek(std::uint64_t pos) noexcept {
    if (pos > end_) return false;
    pos_ = static_cast<std::size_t>(pos);
    return true;
}

}  // namespace tavik::platform
