// LowpassTaps, LowpassFilter, FirFilter, Resample and FilterAndResample.
#include "resample.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#if TAVIK_RESAMPLE_SSE2
#include <emmintrin.h>

#include <cstring>
#endif

// The filter's outputs are defined by a product and a sum per tap, each
// rounded on its own: the vector and scalar forms and FirFilter agree only
// if no compiler fuses them into one multiply-add. (GCC fuses only when
// asked to, in ISO C++ mode.)
#if defined(__clang__)
#pragma clang fp contract(off)
#endif

namespace tavik {
namespace {

// Truncates toward zero and saturates to 16 bits.
inline std::int16_t Saturate(double v) noexcept {
    if (v >= 32767.0) return 32767;
    if (v <= -32768.0) return -32768;
    return static_cast<std::int16_t>(v);
}

// One filter output, summing in tap order over the inputs that exist.
std::int16_t FirAt(const std::int16_t* x, std::uint32_t i, const double* taps, std::uint32_t tapCount) noexcept {
    double acc = 0.0;
    const std::uint32_t last = std::min(i, tapCount - 1);
    for (std::uint32_t j = 0; j <= last; ++j) acc += taps[j] * x[i - j];
    return Saturate(acc);
}

}  // namespace

TavikResult LowpassTaps(std::uint32_t sourceRate, double cutoff, double transition, HeapArray<double>& taps) noexcept {
    if (sourceRate == 0 || !(cutoff > 0.0) || !(transition > 0.0)) return TAVIK_E_WAV_HEADER;
    const double rate = static_cast<double>(sourceRate);
    const double count = 3.3 / (transition / rate);
    // A tap count beyond what can be held is an allocation that fails.
    if (!(count < static_cast<double>(std::numeric_limits<std::int32_t>::max()))) return TAVIK_E_NO_MEMORY;
    auto n = static_cast<std::uint32_t>(count);
    if (n % 2 == 0) ++n;
    const double fc = (transition / 2 + cutoff) / rate;

    taps = HeapArray<double>::Allocate(n);
    if (!taps.ok()) return TAVIK_E_NO_MEMORY;
    constexpr double kPi = std::numbers::pi;
    const auto half = static_cast<std::int64_t>((n - 1) / 2);
    for (std::int64_t k = -half; k <= half; ++k) {
        double h;
        if (k == 0) {
            h = 2.0 * fc;
        } else {
            const double x = 2.0 * kPi * static_cast<double>(k) * fc;
            h = std::sin(x) * 2.0 * fc / x;
        }
        const double w = 0.54 + 0.46 * std::cos(2.0 * kPi * static_cast<double>(k) / static_cast<double>(n));
        taps[static_cast<std::size_t>(k + half)] = h * w;
    }
    return TAVIK_OK;
}

TavikResult LowpassFilter(const std::int16_t* in, std::int16_t* out, std::uint32_t count, std::uint32_t sourceRate,
                          double cutoff, double transition) noexcept {
    if (sourceRate == 0 || !(cutoff > 0.0) || !(transition > 0.0)) return TAVIK_E_WAV_HEADER;
    if (in == nullptr || out == nullptr) return TAVIK_E_NULL_POINTER;
    HeapArray<double> taps;
    if (TavikResult r = LowpassTaps(sourceRate, cutoff, transition, taps); r != TAVIK_OK) return r;
    FirFilter(in, out, count, taps.data(), static_cast<std::uint32_t>(taps.size()));
    return TAVIK_OK;
}

void FirFilter(const std::int16_t* in, std::int16_t* out, std::uint32_t count, const double* taps,
               std::uint32_t tapCount) noexcept {
    if (tapCount == 0) {
        std::fill(out, out + count, std::int16_t{0});
        return;
    }
    // The first outputs see fewer than tapCount inputs.
    const std::uint32_t head = std::min(count, tapCount - 1);
    for (std::uint32_t i = 0; i < head; ++i) out[i] = FirAt(in, i, taps, tapCount);
    // Then blocks of outputs, each tap applied to the whole block before the
    // next: every output still sums its products in tap order, and the inner
    // loop runs over consecutive samples.
    constexpr std::uint32_t kBlock = 256;
    double acc[kBlock];
    std::uint32_t i = head;
    while (i < count) {
        const std::uint32_t len = std::min(kBlock, count - i);
        std::fill(acc, acc + len, 0.0);
        for (std::uint32_t j = 0; j < tapCount; ++j) {
            const double t = taps[j];
            const std::int16_t* x = in + (i - j);
            for (std::uint32_t k = 0; k < len; ++k) acc[k] += t * static_cast<double>(x[k]);
        }
        for (std::uint32_t k = 0; k < len; ++k) out[i + k] = Saturate(acc[k]);
        i += len;
    }
}

namespace {

// Walks the output times m / targetRate of the resampler and calls
// f(m, t, k, exact) for every output after the first: k is the first input
// index whose time k / sourceRate (as a double) is not before t, exact says
// the two times are equal. Stepping the inputs one at a time and comparing
// each time is what defines k; this walk jumps near it from an estimate and
// steps from there, which finds the same k because k / sourceRate grows with
// k. Returns the output count.
template <class F>
std::uint32_t WalkOutputs(std::uint32_t n, std::uint32_t sourceRate, std::uint32_t targetRate, F&& f) noexcept {
    const double fs = static_cast<double>(sourceRate);
    const double fd = static_cast<double>(targetRate);
    std::uint32_t m = 1;
    std::uint32_t k = 1;
    for (;;) {
        const double t = static_cast<double>(m) / fd;
        double t1 = static_cast<double>(k) / fs;
        if (t > t1) {
            const double estimate = std::floor(t * fs);
            std::uint64_t g = k + 1;
            if (estimate > static_cast<double>(g)) {
                g = estimate < static_cast<double>(n) ? static_cast<std::uint64_t>(estimate) : n;
            }
            while (g > k + 1 && static_cast<double>(g - 1) / fs >= t) --g;
            while (g < n && static_cast<double>(g) / fs < t) ++g;
            if (g >= n) break;
            k = static_cast<std::uint32_t>(g);
            t1 = static_cast<double>(k) / fs;
        }
        if (t < t1) {
            f(m, t, k, false);
            ++m;
        } else {
            f(m, t, k, true);
            ++m;
            if (++k == n) break;
        }
    }
    return m;
}

}  // namespace

std::uint32_t Resample(std::int16_t* x, std::uint32_t n, std::uint32_t sourceRate, std::uint32_t targetRate) noexcept {
    if (n < 2) return n;
    const double fs = static_cast<double>(sourceRate);
    // Written over the input: output m never lies after input m, and the
    // inputs k - 1 and k that it reads lie after every output written so far.
    return WalkOutputs(n, sourceRate, targetRate, [&](std::uint32_t m, double t, std::uint32_t k, bool exact) {
        if (exact) {
            x[m] = x[k];
        } else {
            const double s0 = x[k - 1];
            const double s1 = x[k];
            const double t0 = static_cast<double>(k - 1) / fs;
            x[m] = static_cast<std::int16_t>(s0 + (s1 - s0) * (t - t0) * fs);
        }
    });
}

namespace resample {

// FirAt at s and s + 1, the two sums side by side.
void FirPairsScalar(const std::int16_t* x, const std::uint32_t* starts, std::size_t count, const double* taps,
                    std::uint32_t tapCount, std::int16_t* y) noexcept {
    for (std::size_t p = 0; p < count; ++p) {
        const std::uint32_t s = starts[p];
        double s0 = 0.0;
        double s1 = 0.0;
        for (std::uint32_t j = 0; j < tapCount; ++j) {
            s0 += taps[j] * x[s - j];
            s1 += taps[j] * x[s + 1 - j];
        }
        y[s] = Saturate(s0);
        y[s + 1] = Saturate(s1);
    }
}

}  // namespace resample

#if TAVIK_RESAMPLE_SSE2
namespace {

// Two neighbouring samples, sign-extended, as two doubles.
inline __m128d PairAt(const std::int16_t* p) noexcept {
    std::int32_t two;
    std::memcpy(&two, p, sizeof two);
    const __m128i v = _mm_cvtsi32_si128(two);
    return _mm_cvtepi32_pd(_mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16));  // sign-extended, then to doubles
}

}  // namespace

namespace resample {

// Four pairs at a time: each lane sums its own products in tap order, as
// FirAt does.
void FirPairsSse2(const std::int16_t* x, const std::uint32_t* starts, std::size_t count, const double* taps,
                  std::uint32_t tapCount, std::int16_t* y) noexcept {
    std::size_t p = 0;
    for (; p + 4 <= count; p += 4) {
        const std::int16_t* a = x + starts[p];
        const std::int16_t* b = x + starts[p + 1];
        const std::int16_t* c = x + starts[p + 2];
        const std::int16_t* d = x + starts[p + 3];
        __m128d sa = _mm_setzero_pd(), sb = _mm_setzero_pd(), sc = _mm_setzero_pd(), sd = _mm_setzero_pd();
        for (std::uint32_t j = 0; j < tapCount; ++j) {
            const __m128d t = _mm_set1_pd(taps[j]);
            sa = _mm_add_pd(sa, _mm_mul_pd(t, PairAt(a - j)));
            sb = _mm_add_pd(sb, _mm_mul_pd(t, PairAt(b - j)));
            sc = _mm_add_pd(sc, _mm_mul_pd(t, PairAt(c - j)));
            sd = _mm_add_pd(sd, _mm_mul_pd(t, PairAt(d - j)));
        }
        double v[8];
        _mm_storeu_pd(v, sa);
        _mm_storeu_pd(v + 2, sb);
        _mm_storeu_pd(v + 4, sc);
        _mm_storeu_pd(v + 6, sd);
        for (int g = 0; g < 4; ++g) {
            y[starts[p + g]] = Saturate(v[2 * g]);
            y[starts[p + g] + 1] = Saturate(v[2 * g + 1]);
        }
    }
    for (; p < count; ++p) {
        const std::int16_t* a = x + starts[p];
        __m128d sa = _mm_setzero_pd();
        for (std::uint32_t j = 0; j < tapCount; ++j)
            sa = _mm_add_pd(sa, _mm_mul_pd(_mm_set1_pd(taps[j]), PairAt(a - j)));
        double v[2];
        _mm_storeu_pd(v, sa);
        y[starts[p]] = Saturate(v[0]);
        y[starts[p] + 1] = Saturate(v[1]);
    }
}

}  // namespace resample
#endif  // TAVIK_RESAMPLE_SSE2

TavikResult FilterAndResample(const std::int16_t* x, std::uint32_t n, std::uint32_t sourceRate,
                              std::uint32_t targetRate, const double* taps, std::uint32_t tapCount, std::int16_t* out,
                              std::uint32_t& outCount) noexcept {
    outCount = 0;
    if (n == 0) return TAVIK_OK;
    if (n == 1 || tapCount == 0) {
        FirFilter(x, out, n, taps, tapCount);
        outCount = Resample(out, n, sourceRate, targetRate);
        return TAVIK_OK;
    }
    // First the input samples that the resampler reads (output m reads inputs
    // k - 1 and k, or k alone when their times are equal), in rising order.
    // The first ones, before the filter is full, and the last one are
    // computed at once; the others are gathered as pairs of neighbours. The
    // resampler reads no other sample of `out`.
    HeapArray<std::uint32_t> starts = HeapArray<std::uint32_t>::Allocate(n);
    if (!starts.ok()) return TAVIK_E_NO_MEMORY;
    const std::uint32_t head = std::min(n, tapCount - 1);
    std::size_t pairs = 0;
    std::int64_t covered = 0;  // out[0..covered] is computed or gathered
    out[0] = FirAt(x, 0, taps, tapCount);
    auto need = [&](std::uint32_t i) {
        if (static_cast<std::int64_t>(i) <= covered) return;
        if (i < head || i + 1 == n) {
            out[i] = FirAt(x, i, taps, tapCount);
            covered = i;
        } else {
            starts[pairs++] = i;
            covered = i + 1;
        }
    };
    WalkOutputs(n, sourceRate, targetRate, [&](std::uint32_t, double, std::uint32_t k, bool exact) {
        if (!exact) need(k - 1);
        need(k);
    });
    resample::FirPairs(x, starts.data(), pairs, taps, tapCount, out);
    outCount = Resample(out, n, sourceRate, targetRate);
    return TAVIK_OK;
}

}  // namespace tavik
