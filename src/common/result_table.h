// Symbolic names and one-line meanings of the result codes, generated from
// the table in taviktyp.h.
#pragma once

#include <cstdint>
#include <span>

#include "taviktyp.h"

namespace tavik {

struct ResultInfo {
    TavikResult code;
    const char* name;
    const char* meaning;
};

// Every result code, in ascending order of value (TAVIK_OK first).
inline constexpr ResultInfo kResultTable[] = {
#define TAVIK_X_ROW_(symbol, value, meaning) {value, #symbol, meaning},
    TAVIK_RESULT_CODES(TAVIK_X_ROW_)
#undef TAVIK_X_ROW_
};

// The row of `code`, or nullptr for a value that is not a result code.
[[nodiscard]] constexpr const ResultInfo* FindResult(TavikResult code) noexcept {
    for (const ResultInfo& r : kResultTable) {
        if (r.code == code) return &r;
    }
    return nullptr;
}

}  // namespace tavik
