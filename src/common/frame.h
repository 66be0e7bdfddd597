// The frame that every export runs in: the guard that turns anything thrown
// into a result code, and the size-query protocol of the buffer conversions.
#pragma once

#include <cstdint>
#include <limits>

#include "taviktyp.h"

namespace tavik {

// Runs an export's body. Expected failures come back as result codes; an
// exception that escapes the body becomes TAVIK_E_EXCEPTION. Whatever the
// body acquired is owned by RAII holders and released during unwinding.
template <class Body>
[[nodiscard]] TavikResult Guarded(Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return TAVIK_E_EXCEPTION;
    }
}

// Outcome of checking an output count against what the input needs.
enum class CountCheck {
    kConvert,   // the capacity holds the need: go on and convert
    kAnswered,  // it was a size query and the need has been stored
    kTooSmall,  // the capacity is below the need, or no 32-bit count holds it
};

// The size-query protocol. `need` is computed exactly (64-bit, from the
// input count's own signed or unsigned value); a need that is negative or
// above 0xFFFFFFFF is refused before anything is stored, so no wrapped need
// can let a small capacity pass.
[[nodiscard]] inline CountCheck CheckOutputCount(std::int64_t need, std::uint32_t& count) noexcept {
    if (need < 0 || need > std::int64_t{std::numeric_limits<std::uint32_t>::max()}) {
        return CountCheck::kTooSmall;
    }
    if (count == 0) {
        count = static_cast<std::uint32_t>(need);
        return CountCheck::kAnswered;
    }
    return count < need ? CountCheck::kTooSmall : CountCheck::kConvert;
}

}  // namespace tavik
