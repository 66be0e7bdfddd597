// Level measurement (P.56 method B and the threshold level) and NormaliseLevel.
#include "taviknrm.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>

#include "../common/bytes.h"
#include "../common/heap.h"
#include "../platform/file.h"

namespace tavik {
namespace {

// P.56 method B.
constexpr double kMarginDb = 15.9;        // M
constexpr std::int32_t kHangover = 1600;  // H: 200 ms at 8000 Hz
constexpr double kSmoothing = 0.995842;   // g: 30 ms time constant at 8000 Hz
constexpr int kThresholds = 40;           // c_j = 2^(0.35 (j + 1))

// The threshold level: 30 dB below the ceiling, with a 50 ms hangover.
constexpr double kThresholdRatio = 0.031623;
constexpr int kThresholdHangover = 400;

// Calls `f(sample)` for every whole sample of the file from its start,
// block by block. A read error ends the pass as the end of the file does.
template <class F>
bool ForEachSample(platform::File& file, std::uint8_t* work, F&& f) noexcept {
    if (!file.ok()) return false;
    for (std::uint64_t offset = 0;;) {
        std::size_t got = 0;
        if (!file.ReadAt(offset, work, kLevelBlockBytes, got) || got == 0) break;
        offset += got;
        for (std::size_t i = 0; i + 1 < got; i += 2) {
            f(static_cast<double>(static_cast<std::int16_t>(LoadU16le(work + i))));
        }
    }
    return true;
}

// One output sample: v clamped to +-ceiling (and to the 16-bit range, for a
// ceiling above it), truncated toward zero. NaN gives 0. Clamps are counted.
std::int16_t ClampSample(double v, double ceiling, std::uint32_t& clipped) noexcept {
    if (v >= ceiling) {
        v = ceiling;
        ++clipped;
    }
    if (v <= -ceiling) {
        v = -ceiling;
        ++clipped;
    }
    if (std::isnan(v)) return 0;
    v = std::clamp(v, -32768.0, 32767.0);
    return static_cast<std::int16_t>(v);
}

}  // namespace

TavikResult MeasureMean(platform::File& file, std::uint8_t* work, LevelParams& params) noexcept {
    double sum = 0.0;
    std::int64_t count = 0;
    if (!ForEachSample(file, work, [&](double x) {
            sum += x;
            ++count;
        })) {
        return TAVIK_E_LEVEL_OPEN;
    }
    if (count == 0) return TAVIK_E_LEVEL_EMPTY;
    params.count = static_cast<std::int32_t>(count);
    params.mean = sum / static_cast<double>(count);
    return TAVIK_OK;
}

TavikResult MeasureThresholdLevel(platform::File& file, std::uint8_t* work, LevelParams& params) noexcept {
    const double threshold = params.ceiling * kThresholdRatio;
    params.level = 0.0;
    if (TavikResult r = MeasureMean(file, work, params); r != TAVIK_OK) return r;
    const double mean = params.mean;
    double sum = 0.0;
    std::int64_t counted = 0;
    int hangover = 0;
    if (!ForEachSample(file, work, [&](double sample) {
            const double x = sample - mean;
            if (std::fabs(x) >= threshold) {
                sum += x * x;
                hangover = kThresholdHangover;
                ++counted;
            } else if (hangover > 0) {
                sum += x * x;
                --hangover;
                ++counted;
            }
        })) {
        return TAVIK_E_LEVEL_OPEN;
    }
    params.level = sum;
    if (counted != 0 && sum != 0.0) params.level = 10.0 * std::log10(sum / static_cast<double>(counted));
    return TAVIK_OK;
}

TavikResult MeasureActiveLevel(platform::File& file, std::uint8_t* work, LevelParams& params) noexcept {
    params.level = 0.0;
    if (TavikResult r = MeasureMean(file, work, params); r != TAVIK_OK) return r;

    std::array<double, kThresholds> c{};
    for (int j = 0; j < kThresholds; ++j) c[j] = std::pow(2.0, 0.35 * (j + 1));

    // Activity counts of the 40 thresholds. The thresholds rise with j, so
    // the ones that the envelope reaches are always j < J: the walk keeps J
    // and, per threshold, the last sample at which it was reached. A sample
    // counts for threshold j when q reaches it, or when it lies at most H
    // samples after the last one that did (the hangover; the start of the
    // file counts as such a sample, as a counter that starts at 0 does).
    // Counting the runs between those samples gives the counts that
    // per-sample hangover counters give, at the cost of the changes of J.
    // While q stays between the thresholds on either side of J, a sample
    // only adds to the run at J; the counts are settled when it leaves.
    std::array<std::int64_t, kThresholds + 1> reached{};  // samples at which exactly J thresholds were reached
    std::array<std::int64_t, kThresholds> held{};         // samples counted by the hangover
    std::array<std::int64_t, kThresholds> last{};         // last sample at which threshold j was reached
    last.fill(-1);
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    const double mean = params.mean;
    const double g = kSmoothing;
    double energy = 0.0;
    double p = 0.0;
    double q = 0.0;
    int level = 0;              // J: thresholds reached by q
    double below = -kInfinity;  // c_(J-1), the threshold that q stays at or above at J
    double above = c[0];        // c_J, the threshold that q stays below at J
    std::int64_t run = 0;       // samples at J not yet in reached[J]
    std::int64_t i = 0;
    if (!ForEachSample(file, work, [&](double sample) {
            const double x = sample - mean;
            energy += x * x;
            p = g * p + (1 - g) * std::fabs(x);
            q = g * q + (1 - g) * p;
            if (q < above && q >= below) {
                ++run;
                ++i;
                return;
            }
            reached[level] += run;
            int now = level;
            while (now < kThresholds && q >= c[now]) ++now;
            while (now > 0 && q < c[now - 1]) --now;
            if (now > level) {
                // Reached again: the run since each one's last reach counts up to H.
                for (int j = level; j < now; ++j) held[j] += std::min<std::int64_t>(i - last[j] - 1, kHangover);
            } else {
                for (int j = now; j < level; ++j) last[j] = i - 1;  // last reached at the sample before
            }
            level = now;
            below = now > 0 ? c[now - 1] : -kInfinity;
            above = now < kThresholds ? c[now] : kInfinity;
            run = 1;
            ++i;
        })) {
        return TAVIK_E_LEVEL_OPEN;
    }
    reached[level] += run;
    std::array<std::int64_t, kThresholds> a{};
    std::int64_t higher = 0;  // samples that reached more than j thresholds
    for (int j = kThresholds - 1; j >= 0; --j) {
        higher += reached[j + 1];
        if (j < level) last[j] = i - 1;
        a[j] = higher + held[j] + std::min<std::int64_t>(i - 1 - last[j], kHangover);
    }
    params.level = energy;

    std::array<double, kThresholds> A{};
    std::array<double, kThresholds> delta{};
    for (int j = 0; j < kThresholds; ++j) {
        A[j] = 10.0 * std::log10(energy / a[j]);
        delta[j] = A[j] - 20.0 * std::log10(c[j]) - kMarginDb;
    }
    for (int j = 1; j < kThresholds; ++j) {
        if (delta[j] * delta[j - 1] <= 0.0) {
            // Interpolated at the crossing. Two equal differences (both
            // zero) would divide zero by zero: the level is then A_(j-1).
            const double span = delta[j] - delta[j - 1];
            const double r = span != 0.0 ? -delta[j - 1] / span : 0.0;
            params.level = r * A[j] + (1 - r) * A[j - 1];
            return TAVIK_OK;
        }
    }
    if (energy != 0.0) params.level = 10.0 * std::log10(energy / params.count);
    return TAVIK_OK;
}

TavikResult MeasureMean(const char* path, std::uint8_t* work, LevelParams& params) noexcept {
    platform::File file = platform::File::OpenRead(path);
    if (!file.ok()) return TAVIK_E_LEVEL_OPEN;
    return MeasureMean(file, work, params);
}

TavikResult MeasureThresholdLevel(const char* path, std::uint8_t* work, LevelParams& params) noexcept {
    platform::File file = platform::File::OpenRead(path);
    if (!file.ok()) return TAVIK_E_LEVEL_OPEN;
    return MeasureThresholdLevel(file, work, params);
}

TavikResult MeasureActiveLevel(const char* path, std::uint8_t* work, LevelParams& params) noexcept {
    platform::File file = platform::File::OpenRead(path);
    if (!file.ok()) return TAVIK_E_LEVEL_OPEN;
    return MeasureActiveLevel(file, work, params);
}

TavikResult NormaliseLevel(const char* inPath, const char* outPath, std::uint8_t mode, LevelParams* params) noexcept {
    if (inPath == nullptr || outPath == nullptr || params == nullptr) return TAVIK_E_LEVEL_ARGS;
    platform::File in = platform::File::OpenRead(inPath);
    if (!in.ok()) return TAVIK_E_LEVEL_OPEN;
    return NormaliseLevel(in, outPath, mode, params, in.id());
}

namespace {

// Measures `in` and sets the level record's level and gain.
TavikResult MeasureGain(platform::File& in, std::uint8_t mode, std::uint8_t* work, LevelParams& lp) noexcept {
    lp.clipped = 0;
    const TavikResult measured =
        mode == kLevelActive ? MeasureActiveLevel(in, work, lp) : MeasureThresholdLevel(in, work, lp);
    if (measured != TAVIK_OK) return measured;

    const double reference = 20.0 * std::log10(lp.ceiling);
    if (lp.level <= 0.0) {
        lp.level -= reference;
        lp.gain = 1.0;
    } else {
        lp.level -= reference;
        lp.gain = std::pow(10.0, (lp.target - lp.level) / 20.0);
    }
    return TAVIK_OK;
}

// Writes `in` with the record's mean removed and its gain applied, clamped.
TavikResult WriteScaled(platform::File& in, platform::File& out, std::uint8_t* work, LevelParams& lp) noexcept {
    const double ceiling = lp.ceiling;
    const double mean = lp.mean;
    const double gain = lp.gain;
    std::uint8_t* b = work;
    for (std::uint64_t offset = 0;;) {
        std::size_t got = 0;
        // A read error would leave a cut output behind: it is reported.
        if (!in.ReadAt(offset, b, kLevelBlockBytes, got)) return TAVIK_E_LEVEL_OPEN;
        if (got == 0) break;
        offset += got;
        std::uint32_t clipped = 0;
        for (std::size_t i = 0; i + 1 < got; i += 2) {
            const double v = (static_cast<std::int16_t>(LoadU16le(b + i)) - mean) * gain;
            StoreU16le(b + i, static_cast<std::uint16_t>(ClampSample(v, ceiling, clipped)));
        }
        lp.clipped += clipped;
        if (!out.Write(b, got)) return TAVIK_E_LEVEL_WRITE;
    }
    return TAVIK_OK;
}

}  // namespace

TavikResult NormaliseLevel(platform::File& in, const char* outPath, std::uint8_t mode, LevelParams* params,
                           const platform::FileId& source) noexcept {
    if (outPath == nullptr || params == nullptr) return TAVIK_E_LEVEL_ARGS;
    HeapArray<std::uint8_t> work = HeapArray<std::uint8_t>::Allocate(kLevelBlockBytes);
    if (!work.ok()) return TAVIK_E_LEVEL_MEMORY;
    LevelParams& lp = *params;
    if (const TavikResult r = MeasureGain(in, mode, work.data(), lp); r != TAVIK_OK) return r;

    // The output is never the file being read: refused by identity before
    // anything is created or truncated, and again on the opened descriptor.
    if (platform::IdentifyPath(outPath).Same(in.id())) return TAVIK_E_LEVEL_CREATE;
    platform::File out = platform::File::CreateOutput(outPath, source);
    if (!out.ok()) return TAVIK_E_LEVEL_CREATE;
    if (const TavikResult r = WriteScaled(in, out, work.data(), lp); r != TAVIK_OK) return r;
    // The output counts as written only once it is closed.
    if (!out.Close()) return TAVIK_E_LEVEL_WRITE;
    return TAVIK_OK;
}

TavikResult NormaliseLevel(platform::File& in, platform::File& out, std::uint8_t mode, LevelParams* params) noexcept {
    if (params == nullptr) return TAVIK_E_LEVEL_ARGS;
    HeapArray<std::uint8_t> work = HeapArray<std::uint8_t>::Allocate(kLevelBlockBytes);
    if (!work.ok()) return TAVIK_E_LEVEL_MEMORY;
    LevelParams& lp = *params;
    if (const TavikResult r = MeasureGain(in, mode, work.data(), lp); r != TAVIK_OK) return r;
    if (!out.Truncate(0) || !out.Seek(0)) return TAVIK_E_LEVEL_CREATE;
    return WriteScaled(in, out, work.data(), lp);
}

}  // namespace tavik
