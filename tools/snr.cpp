/*
 * Compares two spans of 16-bit samples by energy: the squares of the reference are the signal, the
 * squares of the differences the noise. One measurement first shifts and trims both spans to their
 * overlap, then rates it whole and in segments. The aligned form repeats that for each lag, so its
 * cost grows with the lag range times the length.
 */
#include "snr.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavik::tool {
namespace {

struct Energies {
    double signal = 0;
    double noise = 0;
};

// `test` is indexed by the length of `reference`, so callers trim both to one length first.
Energies Sum(std::span<const std::int16_t> reference, std::span<const std::int16_t> test) {
    Energies e;
    for (std::size_t i = 0; i < reference.size(); ++i) {
        const double s = reference[i];
        const double d = s - test[i];
        e.signal += s * s;
        e.noise += d * d;
    }
    return e;
}

double Db(const Energies& e) {
    // Tested before the signal, so silence matched exactly (0 over 0) gives +inf, not NaN.
    if (e.noise == 0) return std::numeric_limits<double>::infinity();
    if (e.signal == 0) return -std::numeric_limits<double>::infinity();
    return 10.0 * std::log10(e.signal / e.noise);
}

}  // namespace

SnrReport MeasureSnr(std::span<const std::int16_t> reference, std::span<const std::int16_t> test, std::ptrdiff_t lag) {
    SnrReport r;
    r.lag = lag;
    // A negative lag is the reference delayed instead.
    const std::size_t delay = static_cast<std::size_t>(lag < 0 ? -lag : lag);
    // An alias of the parameter, so the cut below moves the span itself: with lag 2, test[2] meets
    // reference[0].
    std::span<const std::int16_t>& later = lag < 0 ? reference : test;
    later = later.subspan(std::min(delay, later.size()));
    r.samples = std::min(reference.size(), test.size());
    reference = reference.first(r.samples);
    test = test.first(r.samples);

    if (r.samples == 0) {
        r.snrDb = r.segSnrDb = std::numeric_limits<double>::quiet_NaN();
        return r;
    }
    r.snrDb = Db(Sum(reference, test));
    double total = 0;
    for (std::size_t at = 0; at < r.samples; at += kSegmentSamples) {
        const std::size_t n = std::min(kSegmentSamples, r.samples - at);
        const Energies e = Sum(reference.subspan(at, n), test.subspan(at, n));
        if (e.signal / static_cast<double>(n) < kSilentMeanSquare) continue;
        // The clamp also turns an infinite SNR into a finite bound, which keeps the sum usable.
        total += std::clamp(Db(e), kSegmentMinDb, kSegmentMaxDb);
        ++r.segments;
    }
    r.segSnrDb = r.segments ? total / static_cast<double>(r.segments) : std::numeric_limits<double>::quiet_NaN();
    return r;
}

SnrReport MeasureAlignedSnr(std::span<const std::int16_t> reference, std::span<const std::int16_t> test,
                            std::size_t maxLag) {
    SnrReport best = MeasureSnr(reference, test, 0);
    for (std::size_t d = 1; d <= maxLag; ++d) {
        for (const std::ptrdiff_t lag : {static_cast<std::ptrdiff_t>(d), -static_cast<std::ptrdiff_t>(d)}) {
            SnrReport r = MeasureSnr(reference, test, lag);
            // An empty overlap has a NaN SNR that no comparison beats, hence the separate test of
            // best.samples.
            if (r.samples > 0 && (best.samples == 0 || r.snrDb > best.snrDb)) best = r;
        }
    }
    return best;
}

}  // namespace tavik::tool
