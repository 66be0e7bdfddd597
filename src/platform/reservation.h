// Reserved address space that is committed piece by piece: a range of pages
// without access that becomes readable and writable where it is committed,
// so that a buffer can grow inside one range without ever being copied.
//
// One further page without access always follows the usable range and can
// never be committed, so that a write past the end of the reservation (by a
// single byte or by a page) faults at once instead of landing in whatever
// memory lies next to it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavik::platform {

class Reservation {
public:
    Reservation() = default;
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;
    Reservation(Reservation&& other) noexcept;
    Reservation& operator=(Reservation&& other) noexcept;
    ~Reservation();

    // Reserves `bytes` (rounded up to whole pages) and the guard page after
    // them; not ok() on failure.
    [[nodiscard]] static Reservation Reserve(std::size_t bytes) noexcept;

    [[nodiscard]] bool ok() const noexcept { return base_ != nullptr; }
    [[nodiscard]] std::uint8_t* data() const noexcept { return base_; }
    // The usable size, a whole number of pages (the guard page not counted).
    [[nodiscard]] std::size_t size() const noexcept { return size_; }

    // Makes [offset, offset + bytes) readable and writable (whole pages);
    // false when the range leaves the usable size or the system refuses.
    [[nodiscard]] bool Commit(std::size_t offset, std::size_t bytes) noexcept;
    // Gives the pages of [offset, offset + bytes) back; they read as
    // inaccessible again and lose their contents.
    void Decommit(std::size_t offset, std::size_t bytes) noexcept;

    static std::size_t PageSize() noexcept;

private:
    Reservation(std::uint8_t* base, std::size_t size) noexcept : base_(base), size_(size) {}
    void Release() noexcept;
    std::uint8_t* base_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace tavik::platform
