// Signal-to-noise measures of a decoded speech signal against its reference.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tavik::tool {

struct SnrReport {
    std::size_t samples = 0;   // samples compared (the overlap after the lag)
    std::ptrdiff_t lag = 0;    // TEST sample i + lag was compared with REFERENCE sample i
    std::size_t segments = 0;  // segments that entered the segmental SNR
    double snrDb = 0;          // over the whole overlap; +inf when TEST equals REFERENCE, NaN when nothing overlaps
    double segSnrDb = 0;       // mean of the clamped segment SNRs; NaN when no segment counted
};

inline constexpr std::size_t kSegmentSamples = 256;
inline constexpr double kSegmentMinDb = -10.0;
inline constexpr double kSegmentMaxDb = 35.0;
// A segment whose reference has a mean square below this (an RMS of 4 of
// 32768, about -78 dBFS) is silence and is left out of the segmental SNR.
inline constexpr double kSilentMeanSquare = 16.0;

// SNR and segmental SNR of `test` delayed by `lag` samples (ahead of it for a
// negative lag) against `reference`, over their overlap:
// segments of kSegmentSamples (the last may be shorter), each segment's SNR
// clamped to kSegmentMinDb..kSegmentMaxDb.
[[nodiscard]] SnrReport MeasureSnr(std::span<const std::int16_t> reference, std::span<const std::int16_t> test,
                                   std::ptrdiff_t lag);

// MeasureSnr at the lag in -maxLag..maxLag that gives the highest SNR (the
// one nearest 0 among equals, a delay before an advance).
[[nodiscard]] SnrReport MeasureAlignedSnr(std::span<const std::int16_t> reference, std::span<const std::int16_t> test,
                                          std::size_t maxLag);

}  // namespace tavik::tool
