// The low-pass filter and the resampler of WAV input: a Hamming-windowed
// sinc designed at run time for the source rate, a causal FIR in double
// precision, and linear interpolation down to the target rate. The filter at
// the samples the resampler reads runs four pairs of outputs at a time in
// SSE2 registers, or in plain doubles without SSE2 or with TAVIK_NO_SIMD;
// both sum every output's products in tap order, so they give the same
// samples.
#pragma once

#include <cstddef>
#include <cstdint>

#include "../common/heap.h"
#include "taviktyp.h"

#if defined(__SSE2__) && !defined(TAVIK_NO_SIMD)
#define TAVIK_RESAMPLE_SSE2 1
#endif

namespace tavik {

// Low-pass filters `count` samples from `in` into `out` (another array) with
// a Hamming-windowed sinc of 3.3 / (transition / rate) taps.
[[nodiscard]] TavikResult LowpassFilter(const std::int16_t* in, std::int16_t* out, std::uint32_t count,
                                        std::uint32_t sourceRate, double cutoff, double transition) noexcept;

// The taps of that filter: 0xAB25 for a zero rate, cut-off or transition,
// 0xAB1B when they cannot be held.
[[nodiscard]] TavikResult LowpassTaps(std::uint32_t sourceRate, double cutoff, double transition,
                                      HeapArray<double>& taps) noexcept;

// Causal FIR: out[i] = sum over j of taps[j] * in[i - j] (i - j >= 0), in
// double precision, truncated toward zero and saturated to 16 bits.
void FirFilter(const std::int16_t* in, std::int16_t* out, std::uint32_t count, const double* taps,
               std::uint32_t tapCount) noexcept;

// Resamples x[0..n-1] from sourceRate down to targetRate (targetRate <=
// sourceRate) by linear interpolation, in place; returns the output count.
// One input sample gives itself; none gives none.
[[nodiscard]] std::uint32_t Resample(std::int16_t* x, std::uint32_t n, std::uint32_t sourceRate,
                                     std::uint32_t targetRate) noexcept;

// LowpassFilter with the taps of LowpassTaps followed by Resample, computing
// the filter only at the input samples that the resampler reads (in pairs of
// neighbours, several pairs at a time). The output is that of the two steps
// one after the other, sample for sample. `out` holds n samples; `outCount`
// is the count written. 0, or 0xAB1B when the work arrays cannot be had.
[[nodiscard]] TavikResult FilterAndResample(const std::int16_t* x, std::uint32_t n, std::uint32_t sourceRate,
                                            std::uint32_t targetRate, const double* taps, std::uint32_t tapCount,
                                            std::int16_t* out, std::uint32_t& outCount) noexcept;

namespace resample {

// The filter at the output pairs (s, s + 1) for every s of starts[0..count-1]
// into y[s] and y[s + 1]: every s is at least tapCount - 1 and below the
// input's last index. FirPairs is the vector form where there is one, else
// the scalar form; both are here so that they can be compared.
void FirPairsScalar(const std::int16_t* x, const std::uint32_t* starts, std::size_t count, const double* taps,
                    std::uint32_t tapCount, std::int16_t* y) noexcept;
#if TAVIK_RESAMPLE_SSE2
void FirPairsSse2(const std::int16_t* x, const std::uint32_t* starts, std::size_t count, const double* taps,
                  std::uint32_t tapCount, std::int16_t* y) noexcept;
#endif

inline void FirPairs(const std::int16_t* x, const std::uint32_t* starts, std::size_t count, const double* taps,
                     std::uint32_t tapCount, std::int16_t* y) noexcept {
#if TAVIK_RESAMPLE_SSE2
    FirPairsSse2(x, starts, count, taps, tapCount, y);
#else
    FirPairsScalar(x, starts, count, taps, tapCount, y);
#endif
}

}  // namespace resample

}  // namespace tavik
