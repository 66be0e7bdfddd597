/*
 * Serves heap buffers from malloc and address space from mmap, whose pages stay inaccessible until
 * mprotect opens them.
 */
#include "heap.h"

#include <sys/mman.h>

#include <cstdlib>

namespace tavik {

void* RawAlloc(std::size_t bytes) noexcept { return std::malloc(bytes); }

void RawFree(void* p) noexcept { std::free(p); }

void* RawAllocForCaller(std::size_t bytes) noexcept { return std::malloc(bytes); }

void* RawReserve(std::size_t bytes) noexcept {
    void* p = ::mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    // mmap signals failure with MAP_FAILED, which is not null.
    return p == MAP_FAILED ? nullptr : p;
}

bool RawCommit(void* at, std::size_t bytes) noexcept { return ::mprotect(at, bytes, PROT_READ | PROT_WRITE) == 0; }

// MADV_DONTNEED frees the memory, which mprotect alone would keep; pages committed again read as
// zeros.
void RawDecommit(void* at, std::size_t bytes) noexcept {
    ::madvise(at, bytes, MADV_DONTNEED);
    ::mprotect(at, bytes, PROT_NONE);
}

void RawUnreserve(void* base, std::size_t bytes) noexcept { ::munmap(base, bytes); }

}  // namespace tavik
