// LowpassTaps, LowpassFilter, FirFilter, Resample and BlockResampler.
#include "resample.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <utility>

#if TAVIK_RESAMPLE_SSE2
#include <emmintrin.h>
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

// Each pair's two sums side by side.
void FirPairsScalar(const double* x, const std::uint32_t* at, std::size_t count, const double* taps,
                    std::uint32_t tapCount, std::int16_t* y) noexcept {
    for (std::size_t p = 0; p < count; ++p) {
        const double* a = x + at[p];
        double s0 = 0.0;
        double s1 = 0.0;
        for (std::uint32_t j = 0; j < tapCount; ++j) {
            s0 += taps[j] * a[-1 - static_cast<std::ptrdiff_t>(j)];
            s1 += taps[j] * a[-static_cast<std::ptrdiff_t>(j)];
        }
        y[2 * p] = Saturate(s0);
        y[2 * p + 1] = Saturate(s1);
    }
}

}  // namespace resample

#if TAVIK_RESAMPLE_SSE2
namespace resample {

// Eight pairs at a time, one pair to a register: each lane sums its own
// products in tap order, as FirAt does, and the eight sums are independent,
// so the additions do not wait on each other.
void FirPairsSse2(const double* x, const std::uint32_t* at, std::size_t count, const double* taps,
                  std::uint32_t tapCount, std::int16_t* y) noexcept {
    std::size_t p = 0;
    for (; p + 8 <= count; p += 8) {
        const double* a[8];
        for (int g = 0; g < 8; ++g) a[g] = x + at[p + g] - 1;
        __m128d s[8];
        for (__m128d& v : s) v = _mm_setzero_pd();
        for (std::uint32_t j = 0; j < tapCount; ++j) {
            const __m128d t = _mm_set1_pd(taps[j]);
            for (int g = 0; g < 8; ++g) s[g] = _mm_add_pd(s[g], _mm_mul_pd(t, _mm_loadu_pd(a[g] - j)));
        }
        for (int g = 0; g < 8; ++g) {
            double v[2];
            _mm_storeu_pd(v, s[g]);
            y[2 * (p + g)] = Saturate(v[0]);
            y[2 * (p + g) + 1] = Saturate(v[1]);
        }
    }
    for (; p < count; ++p) {
        const double* a = x + at[p] - 1;
        __m128d sa = _mm_setzero_pd();
        for (std::uint32_t j = 0; j < tapCount; ++j)
            sa = _mm_add_pd(sa, _mm_mul_pd(_mm_set1_pd(taps[j]), _mm_loadu_pd(a - j)));
        double v[2];
        _mm_storeu_pd(v, sa);
        y[2 * p] = Saturate(v[0]);
        y[2 * p + 1] = Saturate(v[1]);
    }
}

}  // namespace resample
#endif  // TAVIK_RESAMPLE_SSE2

TavikResult BlockResampler::Start(std::uint32_t n, std::uint32_t sourceRate, std::uint32_t targetRate,
                                  HeapArray<double> taps, std::uint32_t blockSamples) noexcept {
    taps_ = std::move(taps);
    tapCount_ = static_cast<std::uint32_t>(taps_.size());
    block_ = std::max<std::uint32_t>(blockSamples, 1);
    // The history before the first input is zeros: a sum over them is the
    // sum over the inputs that exist.
    x_ = HeapArray<double>::Allocate(std::uint64_t{tapCount_} + block_);
    if (!x_.ok()) return TAVIK_E_NO_MEMORY;
    std::fill(x_.data(), x_.data() + tapCount_, 0.0);
    n_ = n;
    fs_ = static_cast<double>(sourceRate);
    fd_ = static_cast<double>(targetRate);
    rateD_ = std::max<std::uint32_t>(targetRate, 1);
    // An output time m / fd and an input time k / fs that differ are at
    // least 1 / (fs fd) apart. While m fs and k fd stay below 2^52 that is
    // more than a unit in the last place of either, so their doubles order
    // them as exact arithmetic does and are equal only when they are. Every
    // k is below n, and every m at most n fd / fs + 1, so m fs is at most
    // n fd + fs: always below 2^52 for a target rate of 8000.
    constexpr std::uint64_t kExactTimes = std::uint64_t{1} << 52;
    exactTimes_ = targetRate != 0 && std::uint64_t{n} * targetRate + sourceRate < kExactTimes;
    stepQ_ = sourceRate / rateD_;
    stepR_ = sourceRate % rateD_;
    base_ = 0;
    m_ = 0;
    k_ = 1;
    guessQ_ = 0;
    guessR_ = 0;
    finished_ = n == 0;
    return TAVIK_OK;
}

std::uint32_t BlockResampler::Walk(std::uint64_t avail, std::uint32_t room) noexcept {
    // The place in locals, so that it stays in registers.
    std::uint32_t m = m_;
    std::uint64_t k = k_;
    std::uint64_t guessQ = guessQ_;
    std::uint64_t guessR = guessR_;
    std::uint32_t jobs = 0;
    while (jobs < room && !finished_) {
        // Output m reads input g, the first from the last output's on whose
        // time g / fs (a double) is not before t = m / fd; output 0 reads
        // input 0.
        std::uint64_t g = 0;
        bool exact = true;
        if (m != 0) {
            const std::uint64_t guess = guessQ + (guessR != 0 ? 1 : 0);
            if (exactTimes_) {
                // The doubles order the times as exact arithmetic does.
                g = guess;
                exact = guessR == 0;
            } else {
                // Sought from the guess, comparing the doubles.
                const double t = static_cast<double>(m) / fd_;
                g = std::clamp<std::uint64_t>(guess, k, n_);
                while (g > k && static_cast<double>(g - 1) / fs_ >= t) --g;
                double at = 0.0;
                while (g < n_ && (at = static_cast<double>(g) / fs_) < t) ++g;
                exact = !(t < at);
            }
            if (g >= n_) {
                finished_ = true;
                break;
            }
            k = g;
        }
        if (g >= avail) break;  // its inputs are still to come
        at_[jobs] = static_cast<std::uint32_t>(g - base_ + tapCount_);
        exact_[jobs] = exact;
        outTime_[jobs] = static_cast<double>(m);
        inTime_[jobs] = static_cast<double>(g) - 1.0;
        ++jobs;
        ++m;
        guessQ += stepQ_;
        guessR += stepR_;
        if (guessR >= rateD_) {
            guessR -= rateD_;
            ++guessQ;
        }
    }
    m_ = m;
    k_ = k;
    guessQ_ = guessQ;
    guessR_ = guessR;
    // The time of each output after that of input k - 1, as Resample takes
    // it (unused where the output falls on input k).
    for (std::uint32_t o = 0; o < jobs; ++o) since_[o] = outTime_[o] / fd_ - inTime_[o] / fs_;
    return jobs;
}

std::uint32_t BlockResampler::Push(const std::int16_t* x, std::uint32_t count, std::int16_t* out) noexcept {
    count = std::min(count, block_);
    double* h = x_.data();
    double* block = h + tapCount_;
    for (std::size_t i = 0; i < count; ++i) block[i] = x[i];
    const std::uint64_t avail = base_ + count;
    const std::uint32_t room = MaxOutputs();
    std::uint32_t produced = 0;
    for (;;) {
        const std::uint32_t jobs = Walk(avail, std::min(kJobs, room - produced));
        if (jobs == 0) break;
        resample::FirPairs(h, at_, jobs, taps_.data(), tapCount_, pairs_);
        // The interpolation of Resample between the two filtered inputs.
        for (std::uint32_t o = 0; o < jobs; ++o) {
            const std::int16_t y1 = pairs_[2 * o + 1];
            if (exact_[o]) {
                out[produced++] = y1;
            } else {
                const double s0 = pairs_[2 * o];
                const double s1 = y1;
                out[produced++] = static_cast<std::int16_t>(s0 + (s1 - s0) * since_[o] * fs_);
            }
        }
    }
    // The block's last tapCount inputs are the next one's history.
    std::memmove(h, h + count, std::size_t{tapCount_} * sizeof(double));
    base_ = avail;
    return produced;
}

}  // namespace tavik
