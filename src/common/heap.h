// The library's one allocation path. It never throws: a failed allocation is
// an empty holder, which the caller turns into TAVIK_E_NO_MEMORY. Every heap
// buffer of the library comes from HeapArray, every buffer handed to a
// caller from RawAllocForCaller, and all reserved address space from
// RawReserve and RawCommit, so these functions are also the seam at which
// tests inject allocation failures (a test binary that defines all the
// functions declared here itself takes the place of heap.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <type_traits>

namespace tavik {

// Returns `bytes` bytes of uninitialised heap memory, or nullptr.
[[nodiscard]] void* RawAlloc(std::size_t bytes) noexcept;
void RawFree(void* p) noexcept;

// A buffer that a caller of the library frees with the C runtime's free():
// malloc's memory, or nullptr.
[[nodiscard]] void* RawAllocForCaller(std::size_t bytes) noexcept;

// Address space without access: `bytes` (a whole number of pages) reserved,
// or nullptr. RawCommit makes whole pages of it readable and writable (false
// when the system refuses), RawDecommit gives pages back (they read as
// inaccessible again and lose their contents), RawUnreserve the whole range.
[[nodiscard]] void* RawReserve(std::size_t bytes) noexcept;
[[nodiscard]] bool RawCommit(void* at, std::size_t bytes) noexcept;
void RawDecommit(void* at, std::size_t bytes) noexcept;
void RawUnreserve(void* base, std::size_t bytes) noexcept;

struct RawDeleter {
    void operator()(void* p) const noexcept { RawFree(p); }
};

// An owned heap array of trivially copyable elements.
template <class T>
class HeapArray {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    HeapArray() = default;

    // Allocates `count` elements; empty on failure. A count of zero gives a
    // valid, empty array (data() is non-null).
    [[nodiscard]] static HeapArray Allocate(std::uint64_t count) noexcept {
        HeapArray a;
        if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) return a;
        const std::size_t bytes = static_cast<std::size_t>(count) * sizeof(T);
        a.p_.reset(static_cast<T*>(RawAlloc(bytes == 0 ? 1 : bytes)));
        if (a.p_) a.n_ = static_cast<std::size_t>(count);
        return a;
    }

    [[nodiscard]] bool ok() const noexcept { return p_ != nullptr; }
    [[nodiscard]] T* data() const noexcept { return p_.get(); }
    [[nodiscard]] std::size_t size() const noexcept { return n_; }
    T& operator[](std::size_t i) const noexcept { return p_.get()[i]; }

private:
    std::unique_ptr<T, RawDeleter> p_;
    std::size_t n_ = 0;
};

}  // namespace tavik
