// The low-pass filter and the resampler of WAV input: a Hamming-windowed
// sinc designed at run time for the source rate, a causal FIR in double
// precision, and linear interpolation down to the target rate. The filter at
// the samples the resampler reads runs eight pairs of outputs at a time in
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

// LowpassFilter with the taps of LowpassTaps followed by Resample, over an
// input that arrives in blocks: the output is that of the two steps on the
// whole input one after the other, sample for sample, whatever the blocks.
// The filter's history (the last tapCount inputs) and the resampler's place
// are carried from block to block, and the filter is computed only at the
// inputs that the resampler reads: output m reads the filtered inputs k - 1
// and k, where k is the first input not before the output's time (k alone
// when the two times are equal), and both are computed as one pair.
class BlockResampler {
public:
    // `n` input samples in all, from sourceRate down to targetRate (not above
    // sourceRate), in blocks of at most `blockSamples` (at least 1). 0, or
    // 0xAB1B when the work arrays cannot be had.
    [[nodiscard]] TavikResult Start(std::uint32_t n, std::uint32_t sourceRate, std::uint32_t targetRate,
                                    HeapArray<double> taps, std::uint32_t blockSamples) noexcept;

    // The most outputs that one block gives: the size of Push's `out`.
    [[nodiscard]] std::uint32_t MaxOutputs() const noexcept { return block_ + 1; }

    // Takes the next `count` input samples (at most blockSamples) and writes
    // to `out` the outputs that they complete; returns their count. Once all
    // n inputs have been given, every output has been written.
    [[nodiscard]] std::uint32_t Push(const std::int16_t* x, std::uint32_t count, std::int16_t* out) noexcept;

private:
    // The outputs whose inputs lie below `avail` (global indices), at most
    // `room` of them, into the job arrays; returns their count.
    std::uint32_t Walk(std::uint64_t avail, std::uint32_t room) noexcept;

    static constexpr std::uint32_t kJobs = 64;  // outputs filtered at a time

    HeapArray<double> taps_;
    HeapArray<double> x_;  // the history, then the block, as doubles
    std::uint32_t tapCount_ = 0;
    std::uint32_t block_ = 0;
    std::uint32_t n_ = 0;
    double fs_ = 0.0;
    double fd_ = 0.0;
    std::uint64_t base_ = 0;  // global index of the block's first input (at x_[tapCount_])
    // The resampler's place: the next output, the input k of the last one,
    // and ceil(m * sourceRate / targetRate) as quotient and remainder, from
    // which the next k is sought.
    std::uint32_t m_ = 0;
    std::uint64_t k_ = 1;
    std::uint64_t guessQ_ = 0;
    std::uint64_t guessR_ = 0;
    std::uint64_t stepQ_ = 0;
    std::uint64_t stepR_ = 0;
    std::uint64_t rateD_ = 1;
    bool exactTimes_ = false;  // the guess is k (see Start)
    bool finished_ = false;
    // The jobs of one Walk: x_ position of each output's input k, m and
    // k - 1, the time since input k - 1, and whether the output falls on
    // input k.
    std::uint32_t at_[kJobs] = {};
    double outTime_[kJobs] = {};
    double inTime_[kJobs] = {};
    double since_[kJobs] = {};
    bool exact_[kJobs] = {};
    std::int16_t pairs_[2 * kJobs] = {};
};

namespace resample {

// The filter at the pairs of neighbours (a - 1, a) for every a of
// at[0..count-1], over the doubles x (x[a - tapCount] is the first read),
// truncated toward zero and saturated to 16 bits into y[2i] and y[2i + 1].
// FirPairs is the vector form where there is one, else the scalar form; both
// are here so that they can be compared.
void FirPairsScalar(const double* x, const std::uint32_t* at, std::size_t count, const double* taps,
                    std::uint32_t tapCount, std::int16_t* y) noexcept;
#if TAVIK_RESAMPLE_SSE2
void FirPairsSse2(const double* x, const std::uint32_t* at, std::size_t count, const double* taps,
                  std::uint32_t tapCount, std::int16_t* y) noexcept;
#endif

inline void FirPairs(const double* x, const std::uint32_t* at, std::size_t count, const double* taps,
                     std::uint32_t tapCount, std::int16_t* y) noexcept {
#if TAVIK_RESAMPLE_SSE2
    FirPairsSse2(x, at, count, taps, tapCount, y);
#else
    FirPairsScalar(x, at, count, taps, tapCount, y);
#endif
}

}  // namespace resample

}  // namespace tavik
