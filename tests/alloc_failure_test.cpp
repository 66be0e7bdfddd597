// Allocation failures: this binary replaces the library's allocator (the
// archive's heap.cpp is then not linked), so every allocation can be made to
// fail. Exports that allocate are tested for TAVIK_E_NO_MEMORY here.
#include <gtest/gtest.h>

#include <cstdlib>

#include "common/heap.h"

namespace tavik {

namespace {
// Allocations left before they start to fail; negative: never fail.
thread_local int allocationsLeft = -1;
}  // namespace

void* RawAlloc(std::size_t bytes) noexcept {
    if (allocationsLeft == 0) return nullptr;
    if (allocationsLeft > 0) --allocationsLeft;
    return std::malloc(bytes);
}

void RawFree(void* p) noexcept { std::free(p); }

namespace {

TEST(AllocationFailure, HeapArrayIsEmptyWhenTheAllocatorFails) {
    allocationsLeft = 1;
    const auto first = HeapArray<int>::Allocate(16);
    const auto second = HeapArray<int>::Allocate(16);
    allocationsLeft = -1;
    EXPECT_TRUE(first.ok());
    EXPECT_FALSE(second.ok());
    EXPECT_EQ(second.data(), nullptr);
    EXPECT_EQ(second.size(), 0u);
}

}  // namespace
}  // namespace tavik
