#include "reservation.h"

#include <sys/mman.h>
#include <unistd.h>

#include <utility>

namespace tavik::platform {

std::size_t Reservation::PageSize() noexcept { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }

Reservation::Reservation(Reservation&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)), size_(std::exchange(other.size_, 0)) {}

Reservation& Reservation::operator=(Reservation&& other) noexcept {
    if (this != &other) {
        if (base_) ::munmap(base_, size_);
        base_ = std::exchange(other.base_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

Reservation::~Reservation() {
    if (base_) ::munmap(base_, size_);
}

Reservation Reservation::Reserve(std::size_t bytes) noexcept {
    const std::size_t page = PageSize();
    if (bytes == 0 || bytes > SIZE_MAX - page) return {};
    const std::size_t size = (bytes + page - 1) / page * page;
    void* p = ::mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return {};
    return Reservation(static_cast<std::uint8_t*>(p), size);
}

bool Reservation::Commit(std::size_t offset, std::size_t bytes) noexcept {
    if (!base_ || offset > size_ || bytes > size_ - offset) return false;
    if (bytes == 0) return true;
    const std::size_t page = PageSize();
    const std::size_t first = offset / page * page;
    const std::size_t end = (offset + bytes + page - 1) / page * page;
    return ::mprotect(base_ + first, end - first, PROT_READ | PROT_WRITE) == 0;
}

void Reservation::Decommit(std::size_t offset, std::size_t bytes) noexcept {
    if (!base_ || offset > size_ || bytes > size_ - offset || bytes == 0) return;
    const std::size_t page = PageSize();
    // Only the pages wholly inside the range.
    const std::size_t first = (offset + page - 1) / page * page;
    const std::size_t end = (offset + bytes) / page * page;
    if (end <= first) return;
    ::madvise(base_ + first, end - first, MADV_DONTNEED);
    ::mprotect(base_ + first, end - first, PROT_NONE);
}

}  // namespace tavik::platform
