/*
 * Hands out address space in whole pages and switches parts of it between inaccessible and usable.
 * Reserve asks for one page more than the rounded size; Commit and Decommit check ranges against
 * the size without that page. The object owns the range, and a move leaves its source empty.
 */
#include "reservation.h"

#include <unistd.h>

#include <cstdint>
#include <utility>

#include "common/heap.h"

namespace tavik::platform {

std::size_t Reservation::PageSize() noexcept { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }

Reservation::Reservation(Reservation&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)), size_(std::exchange(other.size_, 0)) {}

Reservation& Reservation::operator=(Reservation&& other) noexcept {
    if (this != &other) {
        Release();
        base_ = std::exchange(other.base_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

Reservation::~Reservation() { Release(); }

void Reservation::Release() noexcept {
    // size_ leaves out the guard page, so it is added back here.
    if (base_) RawUnreserve(base_, size_ + PageSize());
    base_ = nullptr;
    size_ = 0;
}

Reservation Reservation::Reserve(std::size_t bytes) noexcept {
    const std::size_t page = PageSize();
    // Leaves room for the rounding and the guard page, so neither sum below can wrap.
    if (bytes == 0 || bytes > SIZE_MAX - 2 * page) return {};
    const std::size_t size = (bytes + page - 1) / page * page;
    void* p = RawReserve(size + page);  // the guard page stays without access
    if (p == nullptr) return {};
    return Reservation(static_cast<std::uint8_t*>(p), size);
}

bool Reservation::Commit(std::size_t offset, std::size_t bytes) noexcept {
    if (!base_ || offset > size_ || bytes > size_ - offset) return false;
    if (bytes == 0) return true;
    const std::size_t page = PageSize();
    const std::size_t first = offset / page * page;
    // Rounds outward: with 4096-byte pages, offset 5000 and 100 bytes commit 4096 to 8192.
    const std::size_t end = (offset + bytes + page - 1) / page * page;
    return RawCommit(base_ + first, end - first);
}

void Reservation::Decommit(std::size_t offset, std::size_t bytes) noexcept {
    if (!base_ || offset > size_ || bytes > size_ - offset || bytes == 0) return;
    const std::size_t page = PageSize();
    // Only the pages wholly inside the range.
    const std::size_t first = (offset + page - 1) / page * page;
    // Rounds inward, since an edge page may hold bytes outside the range: offset 5000 and 8000
    // bytes release only 8192 to 12288.
    const std::size_t end = (offset + bytes) / page * page;
    if (end <= first) return;
    RawDecommit(base_ + first, end - first);
}

}  // namespace tavik::platform
