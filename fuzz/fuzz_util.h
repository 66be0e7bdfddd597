// What every fuzz target shares: the invariant check that aborts (so that
// libFuzzer keeps the input) and the test for a result code of the table.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "taviktyp.h"

namespace tavik::fuzz {

[[noreturn]] inline void Fail(const char* target, const char* what, unsigned result) {
    std::fprintf(stderr, "%s: invariant broken: %s (result 0x%04X)\n", target, what, result);
    std::abort();
}

inline bool IsKnownCode(TavikResult r) {
#define TAVIK_X_CASE_(symbol, value, meaning) \
    case value:                               \
        return true;
    switch (r) { TAVIK_RESULT_CODES(TAVIK_X_CASE_) }
#undef TAVIK_X_CASE_
    return false;
}

// A heap array of exactly n elements, also for n == 0 (a distinct non-null
// pointer that ASan guards like any other allocation).
template <class T>
class Buffer {
public:
    explicit Buffer(std::size_t n) : data_(new T[n]), size_(n) {}
    Buffer(const T* from, std::size_t n) : Buffer(n) { std::copy(from, from + n, data_.get()); }
    T* data() const { return data_.get(); }
    std::size_t size() const { return size_; }
    T& operator[](std::size_t i) const { return data_[i]; }

private:
    std::unique_ptr<T[]> data_;
    std::size_t size_;
};

}  // namespace tavik::fuzz
