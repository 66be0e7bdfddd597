// What every fuzz target shares: the invariant check that aborts (so that
// libFuzzer keeps the input) and the test for a result code of the table.
#pragma once

#include <cstdio>
#include <cstdlib>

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

}  // namespace tavik::fuzz
