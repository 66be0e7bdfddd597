// The size-query protocol of the buffer conversions from both sides. A
// conversion answers a count of 0 with its need and refuses a smaller
// capacity (AnswerSizeQuery). A caller inside the library asks first and
// then converts with the count the query stored (QueryThenConvert);
// ConvertInto also takes a buffer of that size from the heap in between,
// for a conversion whose output is a scratch of the call.
#pragma once

#include <cstdint>
#include <optional>

#include "frame.h"
#include "heap.h"
#include "taviktyp.h"

namespace tavik {

// The result a conversion returns at once, a size query answered (the need
// stored in `count`) or a capacity below the need, or nothing when it goes
// on to convert.
[[nodiscard]] inline std::optional<TavikResult> AnswerSizeQuery(std::int64_t need, std::uint32_t& count) noexcept {
    switch (CheckOutputCount(need, count)) {
        case CountCheck::kAnswered:
            return TAVIK_OK;
        case CountCheck::kTooSmall:
            return TAVIK_E_BUFFER_TOO_SMALL;
        case CountCheck::kConvert:
            break;
    }
    return std::nullopt;
}

// `call(count)` makes the export call with the count given; the count is
// capacity in and produced count out.
template <class Call>
[[nodiscard]] TavikResult QueryThenConvert(std::uint32_t& count, Call&& call) {
    count = 0;
    if (const TavikResult r = call(count); r != TAVIK_OK) return r;
    return call(count);
}

// Asks `call(out, count)` for the size of its output, allocates `into` with
// that many elements (TAVIK_E_NO_MEMORY if it cannot be had; a size of 0
// gives a valid, empty buffer) and converts into it. The query passes a
// null output, which a size query never looks at.
template <class T, class Call>
[[nodiscard]] TavikResult ConvertInto(HeapArray<T>& into, std::uint32_t& count, Call&& call) {
    count = 0;
    if (const TavikResult r = call(static_cast<T*>(nullptr), count); r != TAVIK_OK) return r;
    into = HeapArray<T>::Allocate(count);
    if (!into.ok()) return TAVIK_E_NO_MEMORY;
    return call(into.data(), count);
}

}  // namespace tavik
