#include "heap.h"

#include <cstdlib>

namespace tavik {

void* RawAlloc(std::size_t bytes) noexcept { return std::malloc(bytes); }

void RawFree(void* p) noexcept { std::free(p); }

}  // namespace tavik
