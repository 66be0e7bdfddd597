// The tool's way of calling the library's buffer exports, and the 16-bit
// little-endian units (IFF samples, SBC words) of the files it reads and
// writes. The field readers of the listings are the byte cursor of bytes.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "bytes.h"
#include "taviktyp.h"

namespace tavik::tool {

// Runs a buffer export as a caller should: a size query first (an output
// count of 0 stores the count the input needs), then the conversion into
// `out` grown to that need. `call(outData, &count)` makes the export call;
// `out` holds what it produced, or nothing after a failure.
template <class T, class Call>
TavikResult ConvertInto(std::vector<T>& out, Call&& call) {
    std::uint32_t count = 0;
    if (TavikResult r = call(out.data(), &count); r != TAVIK_OK) return r;
    out.resize(count);
    if (count == 0) return TAVIK_OK;
    const TavikResult r = call(out.data(), &count);
    out.resize(r == TAVIK_OK ? count : 0);
    return r;
}

// The 16-bit units in `bytes` (an odd last byte is left out) into `units`.
template <class T>
void LoadUnits(std::span<const std::uint8_t> bytes, std::vector<T>& units) {
    static_assert(sizeof(T) == 2);
    units.resize(bytes.size() / 2);
    for (std::size_t i = 0; i < units.size(); ++i) units[i] = static_cast<T>(LoadU16le(bytes.data() + 2 * i));
}

// The 16-bit units into `bytes`, low byte first.
template <class T>
void StoreUnits(std::span<const T> units, std::vector<std::uint8_t>& bytes) {
    static_assert(sizeof(T) == 2);
    bytes.resize(2 * units.size());
    for (std::size_t i = 0; i < units.size(); ++i)
        StoreU16le(bytes.data() + 2 * i, static_cast<std::uint16_t>(units[i]));
}

}  // namespace tavik::tool
