// The page loop shared by the fax-block-to-TIFF conversions.
#pragma once

#include <cstdint>

#include "platform/stream_io.h"
#include "taviktyp.h"

namespace tavik::fax {

// Pages that one TIFF written from fax blocks holds at most. A 1001st page
// is refused with TAVIK_E_WRITE; the pages before it form a complete TIFF.
inline constexpr std::uint32_t kMaxFaxTiffPages = 1000;

// Converts the fax blocks of `in` (from its start) into a TIFF on `out`.
[[nodiscard]] TavikResult RunFaxPageLoop(platform::InStream& in, platform::OutStream& out, bool padded) noexcept;

}  // namespace tavik::fax
