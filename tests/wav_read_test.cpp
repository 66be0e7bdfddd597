// Reading WAV files into IFF: the resampler and the low-pass filter with
// worked values, G.711 expansion, mixing to mono, and the layouts that other
// programs write, each with its result code and nothing read outside the file.
#include "voice/wav_read.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <numbers>
#include <utility>
#include <vector>

#include "codec/g711.h"
#include "platform/file.h"
#include "tavik.h"
#include "voice/resample.h"
#include "voice/wav_files.h"
#include "wav_fixture.h"

namespace tavik {
namespace {

using namespace wavtest;

// ----- Resampling --------------------------------------------------------------

TEST(Resample, OutputCountsAt11025AreThoseOfTheSampleTimes) {
    for (std::uint32_t n : {2u, 3u, 32u, 100u, 11025u, 44101u}) {
        std::vector<std::int16_t> x(n);
        for (std::uint32_t i = 0; i < n; ++i) x[i] = static_cast<std::int16_t>(i * 7 - 300);
        const std::int16_t first = x[0];
        const std::uint32_t m = Resample(x.data(), n, 11025, 8000);
        // Output m lies at m / 8000 s and may not pass the last input at (n - 1) / 11025 s. For n
        // = 32 that is 31 * 8000 / 11025 = 22.49, so outputs 0 to 22 exist: 23 samples.
        EXPECT_EQ(m, (std::uint64_t{n} - 1) * 8000 / 11025 + 1) << n;
        // Output 0 and input 0 share time zero, so the first sample must survive the in-place
        // conversion unchanged.
        EXPECT_EQ(x[0], first);
    }
    std::vector<std::int16_t> x(32, 5);
    EXPECT_EQ(Resample(x.data(), 32, 11025, 8000), 23u);
}

// At a ratio of exactly two, output m takes input 2m with no interpolation: 100 * 2m = 200m. The
// last output, 15, reads input 30, and input 31 is left over.
TEST(Resample, At16000EveryOutputFallsOnAnInputSample) {
    std::vector<std::int16_t> x(32);
    for (int i = 0; i < 32; ++i) x[i] = static_cast<std::int16_t>(100 * i);
    ASSERT_EQ(Resample(x.data(), 32, 16000, 8000), 16u);
    for (int m = 0; m < 16; ++m) EXPECT_EQ(x[m], 200 * m) << m;
}

TEST(Resample, InterpolatesBetweenNeighboursTruncatingTowardZero) {
    // 12000 -> 8000: output 1 lies at 1.5 input samples.
    std::vector<std::int16_t> x = {0, -100, -201, 0};
    ASSERT_EQ(Resample(x.data(), 4, 12000, 8000), 3u);
    EXPECT_EQ(x[1], -150);  // -100 + (-101) * 0.5 = -150.5
    EXPECT_EQ(x[2], 0);     // exactly on input 3
}

// The interpolation stepped one input sample at a time, as it is defined.
std::vector<std::int16_t> StepwiseResample(const std::vector<std::int16_t>& x, double fs, double fd) {
    // The pairs (s0, t0) and (s1, t1) are the two input samples around the current output time. m
    // counts outputs and k is the index of s1. The real resampler must agree with this loop bit
    // for bit, so the form of its floating-point expressions matters.
    std::vector<std::int16_t> y;
    // With fewer than two samples there is no interval to interpolate in, and x[1] below would not
    // exist.
    if (x.size() < 2) return x;
    y.push_back(x[0]);
    std::size_t m = 1, k = 1;
    double s0 = x[0], t0 = 0, s1 = x[1], t1 = 1 / fs;
    for (;;) {
        const double t = double(m) / fd;
        // The output lies inside the interval. The interval stays in place after it, because at
        // rates close together or equal the next output may still need the same right-hand sample.
        if (t < t1) {
            y.push_back(static_cast<std::int16_t>(s0 + (s1 - s0) * (t - t0) * fs));
            ++m;
            continue;
        }
        // An exact hit takes the input sample itself, free of rounding. This check stands before
        // the end test below, so an output that falls on the very last input is still produced.
        if (t == t1) {
            y.push_back(static_cast<std::int16_t>(s1));
            ++m;
        }
        // Moves on by one input sample. From 12000 to 8000 Hz, output 1 is past input 1, so the
        // interval becomes inputs 1 to 2 and the output is interpolated halfway, at 1.5.
        if (++k == x.size()) break;
        s0 = s1;
        t0 = t1;
        s1 = x[k];
        // Each time is divided afresh from its index instead of adding 1 / fs repeatedly, so
        // rounding errors do not pile up over long inputs.
        t1 = double(k) / fs;
    }
    return y;
}

TEST(Resample, MatchesTheStepwiseInterpolationAtEveryRate) {
    std::uint32_t seed = 99;
    for (const std::uint32_t rate :
         {8000u, 8001u, 11025u, 12000u, 16000u, 22050u, 24000u, 44100u, 48000u, 96000u, 192000u, 100003u}) {
        for (const std::size_t n : {2u, 3u, 7u, 1000u, 48001u}) {
            std::vector<std::int16_t> x(n);
            // The samples are the upper 16 bits of a linear congruential generator, whose low bits
            // repeat with short periods. The seed runs on through the loops, so adding or moving a
            // rate or a length changes the noise of the cases after it.
            for (auto& v : x) v = static_cast<std::int16_t>((seed = seed * 1103515245u + 12345u) >> 16);
            std::vector<std::int16_t> y = x;
            // Resample works in place and returns the new count; what lies behind that count is
            // leftover input and has to be cut off before comparing.
            y.resize(Resample(y.data(), static_cast<std::uint32_t>(n), rate, 8000));
            EXPECT_EQ(y, StepwiseResample(x, rate, 8000)) << rate << " " << n;
        }
    }
}

TEST(Resample, OneSampleGivesItselfAndNoneGivesNone) {
    std::int16_t one[1] = {1234};
    EXPECT_EQ(Resample(one, 1, 44100, 8000), 1u);
    EXPECT_EQ(one[0], 1234);
    // A null buffer is accepted when the count is zero.
    EXPECT_EQ(Resample(nullptr, 0, 44100, 8000), 0u);
}

// ----- Filter -------------------------------------------------------------------

TEST(LowpassFilter, DesignHas53TapsAtEveryRateAbove8000) {
    for (std::uint32_t rate : {11025u, 16000u, 22050u, 44100u, 48000u, 96000u}) {
        HeapArray<double> taps;
        // The transition width is an integer division, 11025 / 16 = 689. The tap count is 3.3 *
        // rate / width, here 52.8, cut to 52 and raised to the odd 53. Since the width follows the
        // rate, the count stays the same at these rates.
        ASSERT_EQ(LowpassTaps(rate, 4000.0, rate / 16, taps), TAVIK_OK);
        // The design cutoff sits in the middle of the transition band, as a fraction of the sample
        // rate: at 11025 Hz it is (344.5 + 4000) / 11025 = 0.394. With 53 taps, the centre is
        // index 26.
        ASSERT_EQ(taps.size(), 53u) << rate;
        // Symmetric, with the ideal response 2 fc at the centre.
        const double fc = (static_cast<double>(rate / 16) / 2 + 4000.0) / rate;
        EXPECT_DOUBLE_EQ(taps[26], 2 * fc);
        for (int i = 0; i < 26; ++i) EXPECT_NEAR(taps[i], taps[52 - i], 1e-15);
    }
    HeapArray<double> taps;
    ASSERT_EQ(LowpassTaps(11025, 4000.0, 689.0, taps), TAVIK_OK);
    EXPECT_DOUBLE_EQ(taps[26], 2 * (344.5 + 4000.0) / 11025);
    // An even count is made odd: 3.3 / (100 / 1000) = 33; 3.3 / (0.1) with 200 Hz at 2000 Hz too.
    ASSERT_EQ(LowpassTaps(1000, 100.0, 125.0, taps), TAVIK_OK);
    EXPECT_EQ(taps.size(), 27u);  // 26.4 -> 26 -> 27
}

TEST(LowpassFilter, RefusesZeroParametersAndNullBuffers) {
    // One array serves as both buffers: the first two samples are input, the last two output. Each
    // call has a single bad argument, so the code returned belongs to that argument.
    std::int16_t s[4] = {};
    EXPECT_EQ(LowpassFilter(s, s + 2, 2, 0, 4000.0, 100.0), TAVIK_E_WAV_HEADER);
    EXPECT_EQ(LowpassFilter(s, s + 2, 2, 11025, 0.0, 100.0), TAVIK_E_WAV_HEADER);
    EXPECT_EQ(LowpassFilter(s, s + 2, 2, 11025, 4000.0, 0.0), TAVIK_E_WAV_HEADER);
    EXPECT_EQ(LowpassFilter(nullptr, s, 2, 11025, 4000.0, 100.0), TAVIK_E_NULL_POINTER);
    EXPECT_EQ(LowpassFilter(s, nullptr, 2, 11025, 4000.0, 100.0), TAVIK_E_NULL_POINTER);
}

// Root mean square of the samples from index `from` on. `from` must be below the size, or the mean
// divides by zero.
double Rms(const std::vector<std::int16_t>& s, std::size_t from) {
    double e = 0;
    for (std::size_t i = from; i < s.size(); ++i) e += double(s[i]) * s[i];
    return std::sqrt(e / double(s.size() - from));
}

std::vector<std::int16_t> Sine(double freq, double rate, double amplitude, std::size_t n) {
    std::vector<std::int16_t> s(n);
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<std::int16_t>(amplitude * std::sin(2 * std::numbers::pi * freq * i / rate));
    return s;
}

TEST(LowpassFilter, PassesSpeechBandAndStopsAbove4kHzAt44100) {
    // 8820 samples are 0.2 s at 44100 Hz, a whole number of periods for each of the three tones.
    const std::size_t n = 8820;
    for (const auto& [freq, lo, hi] :
         {std::tuple{1000.0, 0.97, 1.03}, std::tuple{8000.0, 0.0, 0.01}, std::tuple{12000.0, 0.0, 0.01}}) {
        const auto in = Sine(freq, 44100, 20000, n);
        std::vector<std::int16_t> out(n);
        ASSERT_EQ(LowpassFilter(in.data(), out.data(), n, 44100, 4000.0, 44100 / 16), TAVIK_OK);
        // The first 100 samples are left out of both levels: until 52 earlier samples exist, the
        // 53-tap filter works on a partial history and its gain is not yet the steady one. The
        // bound of 0.01 for the upper tones means at least 40 dB of attenuation.
        const double gain = Rms(out, 100) / Rms(in, 100);
        EXPECT_GE(gain, lo) << freq;
        EXPECT_LE(gain, hi) << freq;
    }
}

TEST(FirFilter, SumsInTapOrderTruncatesAndSaturates) {
    // Causal: out[i] = 0.5 x[i] + 0.25 x[i-1], nothing before the first sample.
    const double taps[2] = {0.5, 0.25};
    const std::int16_t in[5] = {3, -3, 30000, 30000, -32768};
    std::int16_t out[5] = {};
    FirFilter(in, out, 5, taps, 2);
    EXPECT_EQ(out[0], 1);      // 1.5
    EXPECT_EQ(out[1], 0);      // -1.5 + 0.75 = -0.75
    EXPECT_EQ(out[2], 14999);  // 15000 - 0.75
    EXPECT_EQ(out[3], 22500);
    EXPECT_EQ(out[4], -8884);  // -16384 + 7500
    const double loud[1] = {1.5};
    // Starts at in[2] with a single tap, so no earlier sample has a part in the result. 30000 *
    // 1.5 = 45000 and -32768 * 1.5 = -49152 both leave the 16-bit range, one at each end.
    FirFilter(in + 2, out, 3, loud, 1);
    EXPECT_EQ(out[0], 32767);  // 45000 saturates instead of wrapping
    EXPECT_EQ(out[2], -32768);
    // Blocks of outputs give the same sums as one output at a time.
    std::vector<std::int16_t> x(1000);
    // The subtraction is unsigned and wraps for small remainders; the cast to 16 bits turns that
    // back into the negative value, giving -10000 to 9999. This range leaves headroom, which the
    // reference sum below needs because it casts without clamping.
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<std::int16_t>((i * 7919) % 20000 - 10000);
    HeapArray<double> t;
    ASSERT_EQ(LowpassTaps(44100, 4000, 2756, t), TAVIK_OK);
    std::vector<std::int16_t> y(x.size());
    FirFilter(x.data(), y.data(), 1000, t.data(), 53);
    // Steps through a sample of the outputs, starting at 0, so those with fewer than 53 inputs
    // behind them are checked as well.
    for (std::size_t i = 0; i < x.size(); i += 37) {
        double acc = 0;
        // The products are added from tap 0 upward, as the filter adds them. Floating-point sums
        // depend on their order, and another order could truncate to a neighbouring integer.
        for (std::size_t j = 0; j < 53 && j <= i; ++j) acc += t[j] * x[i - j];
        EXPECT_EQ(y[i], static_cast<std::int16_t>(acc)) << i;
    }
}

// Loud noise with full-scale runs, so that saturation is part of it too.
std::vector<std::int16_t> LoudNoise(std::size_t n, std::uint32_t seed) {
    std::vector<std::int16_t> x(n);
    for (std::size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        // Out of every 900 samples the first 300 are a full-scale square wave that flips every 7
        // samples, and the other 600 are noise. The square's edges make the filter overshoot and
        // saturate.
        x[i] = (i / 300) % 3 == 0 ? static_cast<std::int16_t>((i / 7) % 2 ? 32767 : -32768)
                                  : static_cast<std::int16_t>(seed >> 16);
    }
    return x;
}

// The filter over the whole input, then the resampler in place: the steps as
// they are defined.
std::vector<std::int16_t> FilterThenResample(const std::vector<std::int16_t>& x, std::uint32_t rate,
                                             std::uint32_t target = 8000) {
    const auto n = static_cast<std::uint32_t>(x.size());
    // The extra element keeps y.data() pointing at real storage when the input is empty.
    std::vector<std::int16_t> y(n + 1);
    if (n > 0) {
        EXPECT_EQ(LowpassFilter(x.data(), y.data(), n, rate, target / 2, rate / 16), TAVIK_OK);
    }
    // Resampling in place overwrites y from the front; the resize then drops the filtered samples
    // left behind the outputs.
    y.resize(Resample(y.data(), n, rate, target));
    return y;
}

// The input pushed through a BlockResampler in blocks of `block` samples.
std::vector<std::int16_t> InBlocks(const std::vector<std::int16_t>& x, std::uint32_t rate, std::uint32_t block,
                                   std::uint32_t target = 8000) {
    // Cutoff and transition width must be the ones FilterThenResample uses, target / 2 and rate /
    // 16, or the two results are not comparable.
    HeapArray<double> taps;
    EXPECT_EQ(LowpassTaps(rate, target / 2, rate / 16, taps), TAVIK_OK);
    BlockResampler r;
    // The resampler is told the total length and the largest block before the first push. The taps
    // are moved into it, so `taps` must not be used after this call.
    EXPECT_EQ(r.Start(static_cast<std::uint32_t>(x.size()), rate, target, std::move(taps), block), TAVIK_OK);
    std::vector<std::int16_t> y;
    // One buffer, sized by MaxOutputs, serves every push, so the outputs of a block are appended
    // to y before the next push overwrites them.
    std::vector<std::int16_t> out(r.MaxOutputs());
    for (std::size_t i = 0; i < x.size(); i += block) {
        // The last block may be short: 65 samples in blocks of 64 are pushed as 64 and then 1.
        const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(block, x.size() - i));
        const std::uint32_t got = r.Push(x.data() + i, count, out.data());
        EXPECT_LE(got, out.size());
        y.insert(y.end(), out.begin(), out.begin() + got);
    }
    return y;
}

// Every rate, lengths around the tap count and the block sizes, blocks from
// one sample up: the same samples as the whole-input steps.
TEST(BlockResampler, GivesTheFilterThenTheResamplerWhateverTheBlocks) {
    for (const std::uint32_t rate : {8001u, 11025u, 12000u, 16000u, 22050u, 32000u, 44100u, 48000u, 96000u}) {
        for (const std::uint32_t n : {0u, 1u, 2u, 30u, 52u, 53u, 54u, 63u, 64u, 65u, 999u, 20011u}) {
            const std::vector<std::int16_t> x = LoudNoise(n, 12345 + n);
            const std::vector<std::int16_t> expected = FilterThenResample(x, rate);
            for (const std::uint32_t block : {1u, 2u, 7u, 53u, 64u, 4096u}) {
                // This leaves out blocks of 1 and 2 samples for the 20011-sample input; the
                // shorter inputs run with every block size.
                if (n > 1000 && block < 7) continue;
                EXPECT_EQ(InBlocks(x, rate, block), expected) << rate << " Hz, " << n << " samples, block " << block;
            }
        }
    }
}

// At a target rate in the GHz the doubles of an output time and an input
// time can be equal where the times are not: at these rates output 2016215
// lies 1 / (fs fd) before input 2668462, and the two doubles are the same.
// The resampler then compares the doubles themselves, as Resample does. (At
// 8000 Hz the doubles always order the times as exact arithmetic does.)
TEST(BlockResampler, WhereTheTimesOutrunExactArithmeticComparesTheDoubles) {
    constexpr std::uint32_t kRate = 2557588557u;
    constexpr std::uint32_t kTarget = 1932442138u;
    // These two checks prove the premise. As doubles the two times are equal, while the cross
    // products, exact in 64 bits, differ by one. If the rates are ever changed, they show whether
    // the new pair still has this property.
    ASSERT_EQ(2668462.0 / kRate, 2016215.0 / kTarget);
    ASSERT_EQ(std::uint64_t{2668462} * kTarget - std::uint64_t{2016215} * kRate, 1u);
    const std::vector<std::int16_t> x = LoudNoise(2700000, 7);
    const std::vector<std::int16_t> expected = FilterThenResample(x, kRate, kTarget);
    // Makes sure the output reaches past sample 2016215; with a shorter input the comparison would
    // pass without touching the case in question.
    ASSERT_GT(expected.size(), 2016215u);
    EXPECT_EQ(InBlocks(x, kRate, 65536, kTarget), expected);
}

// The SSE2 pairs and the scalar pairs on the same places (every count of
// pairs up to seventeen, so the eight-pair groups and the rest both run, and
// then all the places a step gives; neighbouring and spread-out places;
// saturating input): the same samples. (Without SSE2 only the scalar form is
// built, and the tests above check it.)
TEST(BlockResampler, VectorAndScalarPairsGiveTheSameSamples) {
#if !TAVIK_RESAMPLE_SSE2
    GTEST_SKIP() << "built without the vector form";
#else
    constexpr std::uint32_t kN = 4000;
    const std::vector<std::int16_t> noise = LoudNoise(kN, 99);
    // The pair kernels read their input as doubles, so the noise is converted once for all the
    // runs.
    const std::vector<double> x(noise.begin(), noise.end());
    for (const std::uint32_t rate : {11025u, 44100u}) {
        HeapArray<double> taps;
        ASSERT_EQ(LowpassTaps(rate, 4000.0, rate / 16, taps), TAVIK_OK);
        const auto tapCount = static_cast<std::uint32_t>(taps.size());
        for (const std::uint32_t step : {1u, 2u, 11u, 397u}) {
            for (std::size_t count = 0; count <= 18; count = count == 17 ? kN : count + 1) {
                std::vector<std::uint32_t> at;
                // Places start at tapCount, so a full filter history lies in front of each one. A
                // wide step can run out of input first: with 53 taps and a step of 397 there are
                // ten places, 53 to 3626. That is why the sizes below come from at.size() and not
                // from count.
                for (std::uint32_t a = tapCount; a < kN && at.size() < count; a += step) at.push_back(a);
                // Each pair writes two samples; the two more at the end hold a marker value.
                // `vector` is copied before either kernel runs, so both start with the same fill.
                std::vector<std::int16_t> scalar(2 * at.size() + 2, 0x5A5A);
                std::vector<std::int16_t> vector(scalar);
                resample::FirPairsScalar(x.data(), at.data(), at.size(), taps.data(), tapCount, scalar.data());
                resample::FirPairsSse2(x.data(), at.data(), at.size(), taps.data(), tapCount, vector.data());
                // The comparison covers the marker samples too. Once the arrays are equal,
                // checking one marker in each array below settles both markers for both kernels.
                EXPECT_EQ(scalar, vector) << rate << " Hz, step " << step << ", " << count << " pairs";
                EXPECT_EQ(scalar[2 * at.size()], 0x5A5A);  // nothing written past the pairs
                EXPECT_EQ(vector[2 * at.size() + 1], 0x5A5A);
            }
        }
    }
#endif
}

// ----- G.711 ---------------------------------------------------------------------

TEST(G711, ExpandsTheEndsOfBothLaws) {
    // Mu-law has two codes for zero, 0xFF and 0x7F, while the A-law codes nearest zero give 8 and
    // -8. In both laws a set top bit means a positive value.
    EXPECT_EQ(MuLawToLinear(0xFF), 0);
    EXPECT_EQ(MuLawToLinear(0x7F), 0);
    EXPECT_EQ(MuLawToLinear(0x80), 32124);
    EXPECT_EQ(MuLawToLinear(0x00), -32124);
    EXPECT_EQ(MuLawToLinear(0xFE), 8);
    EXPECT_EQ(ALawToLinear(0xD5), 8);
    EXPECT_EQ(ALawToLinear(0x55), -8);
    EXPECT_EQ(ALawToLinear(0xAA), 32256);
    EXPECT_EQ(ALawToLinear(0x2A), -32256);
    // Both are odd-symmetric and monotonic over their codes' magnitudes.
    for (int c = 0; c < 128; ++c) {
        EXPECT_EQ(MuLawToLinear(static_cast<std::uint8_t>(c)), -MuLawToLinear(static_cast<std::uint8_t>(c | 0x80)));
        EXPECT_EQ(ALawToLinear(static_cast<std::uint8_t>(c)), -ALawToLinear(static_cast<std::uint8_t>(c | 0x80)));
    }
}

// ----- Whole files through TavikWavToIff --------------------------------------------

class WavFiles : public testing::Test {
protected:
    // Converts `wav` (mode 0) and returns the result; the IFF lands in `iff_`.
    TavikResult Convert(const Bytes& wav) {
        WriteBytes(dir_ / "in.wav", wav);
        // Removes the output of an earlier call, so that OutputExists and Output speak of this
        // conversion alone. Removing a file that is not there is no error.
        std::filesystem::remove(dir_ / "out.iff");
        return TavikWavToIff((dir_ / "in.wav").c_str(), (dir_ / "out.iff").c_str(), 0, 0.0);
    }
    bool OutputExists() const { return std::filesystem::exists(dir_ / "out.iff"); }
    std::vector<std::int16_t> Output() const { return ToSamples(ReadBytes(dir_ / "out.iff")); }

    ScratchDir dir_;
};

TEST_F(WavFiles, MixesEachSampleLayoutToMono16Bit) {
    struct Case {
        Bytes fmt;
        Bytes data;
        std::vector<std::int16_t> expected;
    };
    // Stereo is added and shifted: (1000 + 3001) >> 1 = 2000. 8-bit samples are unsigned around
    // 128: 0xFF gives 127 * 256 = 32512, and the pair 0x00, 0xFF gives (255 - 256) * 128 = -128.
    // Mu-law is expanded before mixing: (32124 + 0) >> 1 = 16062.
    const Case cases[] = {
        {Fmt(1, 2, 8000, 16), Samples16({-1, 1, 1000, 3001, -32768, -32768}), {0, 2000, -32768}},
        {Fmt(1, 2, 8000, 16), Samples16({-3, 0}), {-2}},  // arithmetic shift: -1.5 -> -2
        {Fmt(1, 1, 8000, 8), {0x80, 0xFF, 0x00}, {0, 32512, -32768}},
        {Fmt(1, 2, 8000, 8), {0x80, 0x80, 0xFF, 0xFF, 0x00, 0xFF}, {0, 32512, -128}},
        {Fmt(7, 1, 8000, 8, 18), {0xFF, 0x80, 0x00}, {0, 32124, -32124}},
        {Fmt(6, 1, 8000, 8, 18), {0xD5, 0xAA}, {8, 32256}},
        {Fmt(7, 2, 8000, 8, 18), {0x80, 0xFF}, {16062}},
        {Fmt(0xFFFE, 1, 8000, 16, 40), Samples16({7, -7, 32767}), {7, -7, 32767}},
        // An incomplete last sample is left out.
        {Fmt(1, 2, 8000, 16), {1, 0, 1, 0, 9, 9, 9}, {1}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        ASSERT_EQ(Convert(Riff({Chunk("fmt ", cases[i].fmt), Chunk("data", cases[i].data)})), TAVIK_OK) << i;
        EXPECT_EQ(Output(), cases[i].expected) << i;
    }
}

TEST_F(WavFiles, LayoutsOfOtherProgramsAreRead) {
    const std::vector<std::int16_t> s = {1, -2, 3, -4, 5};
    const Bytes data = Chunk("data", Samples16(s));
    // The body is 15 bytes, so Chunk adds a pad byte. A reader that steps by the size field alone
    // lands one byte early and misses the fmt chunk.
    const Bytes list = Chunk("LIST", {'I', 'N', 'F', 'O', 'I', 'S', 'F', 'T', 3, 0, 0, 0, 'a', 'b', 0});
    struct Case {
        const char* what;
        Bytes wav;
    };
    const Case cases[] = {
        {"16-byte fmt", Riff({Chunk("fmt ", Fmt(1, 1, 8000, 16)), data})},
        {"18-byte fmt", Riff({Chunk("fmt ", Fmt(1, 1, 8000, 16, 18)), data})},
        {"40-byte extensible fmt", Riff({Chunk("fmt ", Fmt(0xFFFE, 1, 8000, 16, 40)), data})},
        {"LIST before fmt", Riff({list, Chunk("fmt ", Fmt(1, 1, 8000, 16)), data})},
        {"odd chunk before data", Riff({Chunk("fmt ", Fmt(1, 1, 8000, 16)), Chunk("junk", {1, 2, 3}), data})},
        {"odd-sized fmt", Riff({Chunk("fmt ", Fmt(1, 1, 8000, 16, 19)), data})},
        {"RIFF size of a streaming writer", Riff({Chunk("fmt ", Fmt(1, 1, 8000, 16)), data}, 0xFFFFFFFF)},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Convert(c.wav), TAVIK_OK) << c.what;
        EXPECT_EQ(Output(), s) << c.what;
    }
}

TEST_F(WavFiles, BrokenHeadersGiveTheirCodes) {
    const Bytes fmt = Chunk("fmt ", Fmt(1, 1, 8000, 16));
    const Bytes data = Chunk("data", Samples16({1, 2}));
    Bytes notWave = Riff({fmt, data});
    // Byte 8 is the first letter of "WAVE", after the "RIFF" tag and its size.
    notWave[8] = 'A';
    const Bytes fmt16 = Fmt(1, 1, 8000, 16);
    // Fourteen bytes end just before the bits per sample, the last field of the shortest format
    // record accepted.
    const Bytes short14(fmt16.begin(), fmt16.begin() + 14);
    struct Case {
        const char* what;
        Bytes wav;
        TavikResult expected;
    };
    // In "RIFF ends before data" the size covers "WAVE" (4) and the fmt chunk (8 + 16), so the
    // data chunk is in the file but outside the RIFF. The cases with an oversized data claim use
    // more than one channel, because 8000 Hz mono 16-bit input is copied as far as the file goes
    // and succeeds.
    const Case cases[] = {
        {"empty file", {}, TAVIK_E_WAV_HEADER},
        {"not RIFF WAVE", notWave, TAVIK_E_WAV_HEADER},
        {"no fmt", Riff({data}), TAVIK_E_WAV_HEADER},
        {"no data", Riff({fmt}), TAVIK_E_WAV_HEADER},
        {"data before fmt", Riff({data, fmt}), TAVIK_E_WAV_HEADER},
        {"14-byte fmt", Riff({Chunk("fmt ", short14), data}), TAVIK_E_WAV_HEADER},
        {"fmt runs past the file", Riff({Chunk("fmt ", Fmt(1, 1, 8000, 16), 0x7FFFFFF0)}), TAVIK_E_WAV_HEADER},
        {"LIST runs past the file", Riff({Chunk("LIST", {1, 2, 3, 4}, 0xFFFFFFF0), fmt, data}), TAVIK_E_WAV_HEADER},
        {"RIFF ends before data", Riff({fmt, data}, 4 + 24), TAVIK_E_WAV_HEADER},
        {"extensible without its sub-format", Riff({Chunk("fmt ", Fmt(0xFFFE, 1, 8000, 16, 18)), data}),
         TAVIK_E_WAV_HEADER},
        {"rate below 8000", Riff({Chunk("fmt ", Fmt(1, 1, 6000, 16)), data}), TAVIK_E_NO_CONVERSION},
        {"ADPCM", Riff({Chunk("fmt ", Fmt(2, 1, 8000, 4, 20)), data}), TAVIK_E_NO_CONVERSION},
        {"extensible float", Riff({Chunk("fmt ", Fmt(0xFFFE, 1, 8000, 32, 40, 3)), data}), TAVIK_E_NO_CONVERSION},
        {"12 bits", Riff({Chunk("fmt ", Fmt(1, 1, 8000, 12)), data}), TAVIK_E_WAV_BITS},
        {"24 bits", Riff({Chunk("fmt ", Fmt(1, 1, 8000, 24)), data}), TAVIK_E_WAV_BITS},
        {"16-bit mu-law", Riff({Chunk("fmt ", Fmt(7, 1, 8000, 16)), data}), TAVIK_E_WAV_BITS},
        {"4 channels", Riff({Chunk("fmt ", Fmt(1, 4, 8000, 16)), data}), TAVIK_E_WAV_CHANNELS},
        {"0 channels", Riff({Chunk("fmt ", Fmt(1, 0, 8000, 16)), data}), TAVIK_E_WAV_CHANNELS},
        {"data claims more than the file", Riff({Chunk("fmt ", Fmt(1, 2, 8000, 16)), Chunk("data", {1, 2, 3, 4}, 400)}),
         TAVIK_E_READ},
        {"data size of a streaming writer",
         Riff({Chunk("fmt ", Fmt(1, 2, 8000, 16)), Chunk("data", {1, 2}, 0xFFFFFFFF)}), TAVIK_E_READ},
        // The data chunk is read before the channel count is looked at.
        {"4 channels, data claims more than the file",
         Riff({Chunk("fmt ", Fmt(1, 4, 8000, 16)), Chunk("data", {1, 2, 3, 4}, 400)}), TAVIK_E_READ},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Convert(c.wav), c.expected) << c.what;
        // With these two codes the source is refused before an output file is created. For the
        // other codes the test makes no statement about the output.
        if (c.expected == TAVIK_E_NO_CONVERSION || c.expected == TAVIK_E_WAV_HEADER) {
            EXPECT_FALSE(OutputExists()) << c.what;
        }
    }
}

TEST_F(WavFiles, EveryCutOfAHeaderIsRefusedWithoutReadingPastTheEnd) {
    const Bytes whole = Riff({Chunk("LIST", {'a', 'b', 'c'}), Chunk("fmt ", Fmt(1, 2, 11025, 16, 18)),
                              Chunk("data", Samples16({1, 2, 3, 4, 5, 6}))});
    // The data body is the last 12 bytes, six 16-bit samples. The file has 12 + 12 + 26 + 8 + 12 =
    // 70 bytes, so dataBody is 58, and a cut right there leaves a whole header with no data behind
    // it.
    const std::size_t dataBody = whole.size() - 12;
    for (std::size_t n = 0; n < whole.size(); ++n) {
        // The cut is made after the sizes were filled in, so every shortened file still claims its
        // full length.
        const TavikResult r = Convert(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n)));
        if (n < dataBody) {
            EXPECT_EQ(r, TAVIK_E_WAV_HEADER) << n;
        } else {
            EXPECT_EQ(r, TAVIK_E_READ) << n;  // inside the data chunk
        }
    }
}

TEST_F(WavFiles, CopyPathTakesTheDataAsItIsAndReadsToTheEndOfAShortFile) {
    Bytes payload(20000);
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 31 + 7);
    // A data chunk that claims more than the file holds, and one of odd size.
    for (const std::int64_t size : {std::int64_t{20000}, std::int64_t{0xFFFFFFFF}, std::int64_t{30001}}) {
        // 8000 Hz mono 16-bit already has the target format, so the bytes go through unconverted.
        // The payload holds 20000 bytes whatever the size field claims, and those 20000 must come
        // out.
        ASSERT_EQ(Convert(Riff({Chunk("fmt ", Fmt(1, 1, 8000, 16, 18)), Chunk("data", payload, size)}, 0xFFFFFFFF)),
                  TAVIK_OK)
            << size;
        EXPECT_EQ(ReadBytes(dir_ / "out.iff"), payload) << size;
    }
    // Here the odd last byte is kept, although it is half a sample; the mixing path drops an
    // incomplete frame. Neither the pad byte nor the chunk after it may reach the output.
    Bytes odd(payload.begin(), payload.begin() + 8193);
    ASSERT_EQ(Convert(Riff({Chunk("fmt ", Fmt(1, 1, 8000, 16)), Chunk("data", odd), Chunk("zzzz", {1, 2})})), TAVIK_OK);
    EXPECT_EQ(ReadBytes(dir_ / "out.iff"), odd);
}

TEST_F(WavFiles, FullScaleSquareAt44100ComesOutWithoutWrapAround) {
    std::vector<std::int16_t> square(44100);
    for (std::size_t i = 0; i < square.size(); ++i) square[i] = (i / 50) % 2 ? -32768 : 32767;  // 441 Hz
    ASSERT_EQ(Convert(Riff({Chunk("fmt ", Fmt(1, 1, 44100, 16)), Chunk("data", Samples16(square))})), TAVIK_OK);
    const auto out = Output();
    ASSERT_EQ(out.size(), 44099u * 8000 / 44100 + 1);
    // The filter overshoots full scale after every edge; kept to 16 bits, an
    // overshoot would turn into a lone sample of the opposite sign.
    int spikes = 0;
    for (std::size_t i = 1; i + 1 < out.size(); ++i) {
        // Counts lone samples beyond half scale whose two neighbours are beyond half scale on the
        // other side. Half a period lasts 50 * 8000 / 44100, about 9 output samples, so the square
        // itself cannot produce one.
        spikes += (out[i] < -16000 && out[i - 1] > 16000 && out[i + 1] > 16000) ||
                  (out[i] > 16000 && out[i - 1] < -16000 && out[i + 1] < -16000);
    }
    EXPECT_EQ(spikes, 0);
    EXPECT_EQ(*std::max_element(out.begin(), out.end()), 32767);
    EXPECT_EQ(*std::min_element(out.begin(), out.end()), -32768);
}

// The whole-chunk path as it is defined: every frame of the chunk mixed to
// 16-bit mono, then the filter over the whole array and the resampler.
struct Layout {
    const char* name;
    std::uint16_t tag;
    std::uint16_t channels;
    std::uint16_t bits;
};

std::vector<std::int16_t> WholeChunk(const Bytes& data, const Layout& l, std::uint32_t rate) {
    const std::size_t frameBytes = std::size_t{l.bits} / 8 * l.channels;
    // The division drops an incomplete last frame: 7 bytes of 16-bit stereo make one frame of 4.
    std::vector<std::int16_t> mono(data.size() / frameBytes);
    for (std::size_t i = 0; i < mono.size(); ++i) {
        const std::uint8_t* f = data.data() + i * frameBytes;
        // Room for two channels, so a layout must not have more.
        int v[2] = {};
        for (int c = 0; c < l.channels; ++c) {
            if (l.tag == 7) {
                v[c] = MuLawToLinear(f[c]);
            } else if (l.tag == 6) {
                v[c] = ALawToLinear(f[c]);
            } else if (l.bits == 8) {
                v[c] = f[c];
            } else {
                // WAV samples are little-endian; the cast restores the sign, so the bytes FF FF
                // become -1.
                v[c] = static_cast<std::int16_t>(f[2 * c] | f[2 * c + 1] << 8);
            }
        }
        if (l.tag != 1) {
            mono[i] = static_cast<std::int16_t>(l.channels == 1 ? v[0] : (v[0] + v[1]) >> 1);
        } else if (l.bits == 8) {
            // The 8-bit offset is taken off after adding, and the factor 128 stands for halving
            // and scaling by 256 in one step. The half is kept this way: 129 and 128 give 1 * 128
            // = 128, where halving first would give 0.
            mono[i] = static_cast<std::int16_t>(l.channels == 1 ? (v[0] - 128) * 256 : (v[0] + v[1] - 256) * 128);
        } else {
            mono[i] = static_cast<std::int16_t>(l.channels == 1 ? v[0] : (v[0] + v[1]) >> 1);
        }
    }
    // At 8000 Hz there is neither filter nor resampler, and the mixed samples are the result.
    return rate > 8000 ? FilterThenResample(mono, rate) : mono;
}

// WavDataToIff reading the chunk in blocks of `block` frames.
std::vector<std::int16_t> ConvertInBlocks(const std::string& wav, const std::string& iff, std::uint32_t block) {
    WavSource src;
    EXPECT_EQ(OpenWav(wav.c_str(), src), TAVIK_OK);
    platform::File out = platform::File::CreateOutput(iff.c_str());
    EXPECT_EQ(WavDataToIff(*src.riff, src.format, kTargetFormat, static_cast<std::int32_t>(src.dataSize), out, block),
              TAVIK_OK);
    // The output is closed before it is read back, so the comparison sees the finished file.
    EXPECT_TRUE(out.Close());
    return ToSamples(ReadBytes(iff));
}

// Every layout and rate, lengths around the block size (with the odd bytes of
// an incomplete last frame), blocks from one frame up: the samples of the
// whole-chunk path.
TEST_F(WavFiles, BlocksGiveTheSamplesOfTheWholeChunk) {
    const Layout layouts[] = {
        {"8-bit mono", 1, 1, 8},  {"8-bit stereo", 1, 2, 8},  {"16-bit mono", 1, 1, 16}, {"16-bit stereo", 1, 2, 16},
        {"mu-law mono", 7, 1, 8}, {"mu-law stereo", 7, 2, 8}, {"A-law stereo", 6, 2, 8},
    };
    constexpr std::uint32_t kBlock = 64;
    // 776 samples are 1552 bytes. The largest case takes 193 frames of 4 bytes plus 3, or 775, so
    // the slices below stay inside; more frames or wider layouts need a new look at this size.
    const Bytes noise = Samples16(LoudNoise(4 * 3 * kBlock + 8, 5));
    const std::string wav = dir_ / "in.wav";
    const std::string iff = dir_ / "out.iff";
    for (const Layout& l : layouts) {
        const std::size_t frameBytes = std::size_t{l.bits} / 8 * l.channels;
        for (const std::uint32_t rate : {8000u, 8001u, 11025u, 16000u, 44100u, 48000u}) {
            for (const std::uint32_t frames : {0u, 1u, kBlock - 1, kBlock, kBlock + 1, 3 * kBlock + 1}) {
                // The second value is the longest incomplete frame possible. For 8-bit mono it is
                // 0 as well, since a one-byte frame cannot be incomplete.
                for (const std::size_t extra : {std::size_t{0}, frameBytes - 1}) {
                    const Bytes data(noise.begin(),
                                     noise.begin() + static_cast<std::ptrdiff_t>(frames * frameBytes + extra));
                    const std::size_t fmtBytes = l.tag == 1 ? 16 : 18;
                    WriteBytes(wav, Riff({Chunk("fmt ", Fmt(l.tag, l.channels, rate, l.bits, fmtBytes)),
                                          Chunk("data", data)}));
                    const std::vector<std::int16_t> expected = WholeChunk(data, l, rate);
                    // Blocks of 3 do not divide 64 frames, so the last read is a short one; blocks
                    // of 1 make every frame cross a block boundary.
                    for (const std::uint32_t block : {1u, 3u, kBlock}) {
                        EXPECT_EQ(ConvertInBlocks(wav, iff, block), expected)
                            << l.name << ", " << rate << " Hz, " << frames << " frames + " << extra << ", block "
                            << block;
                    }
                }
            }
        }
    }
    // A longer stretch through the export, whose blocks are of the library's own size.
    const std::vector<std::int16_t> speech = LoudNoise(2 * (kWavBlockFrames + 4099), 11);
    const Bytes data = Samples16(speech);
    WriteBytes(wav, Riff({Chunk("fmt ", Fmt(1, 2, 44100, 16)), Chunk("data", data)}));
    ASSERT_EQ(TavikWavToIff(wav.c_str(), iff.c_str(), 0, 0.0), TAVIK_OK);
    // layouts[3] is the 16-bit stereo entry and must match the format written above, so the order
    // of the table matters here.
    EXPECT_EQ(ToSamples(ReadBytes(iff)), WholeChunk(data, layouts[3], 44100));
    EXPECT_EQ(ConvertInBlocks(wav, iff, 4096), WholeChunk(data, layouts[3], 44100));
}

TEST_F(WavFiles, NullPathsAndBadModesAreRefused) {
    const std::string in = dir_ / "in.wav";
    const std::string out = dir_ / "out.iff";
    EXPECT_EQ(TavikWavToIff(nullptr, out.c_str(), 0, 0), TAVIK_E_NULL_POINTER);
    EXPECT_EQ(TavikWavToIff(in.c_str(), nullptr, 0, 0), TAVIK_E_NULL_POINTER);
    // in.wav does not exist yet, so this result shows that the mode is checked before the file is
    // opened. The next call, with a valid mode, gets as far as the missing file.
    EXPECT_EQ(TavikWavToIff(in.c_str(), out.c_str(), 3, 0), TAVIK_E_BAD_OPTION);
    EXPECT_EQ(TavikWavToIff(in.c_str(), out.c_str(), 0, 0), TAVIK_E_OPEN_READ);
    EXPECT_EQ(TavikWavToIff(dir_.path().c_str(), out.c_str(), 0, 0), TAVIK_E_OPEN_READ);
    // This input needs no conversion and the one written further down, at 16000 Hz, does. The two
    // ways report an output that cannot be created with different codes, TAVIK_E_OPEN_WORK and
    // TAVIK_E_OPEN_WRITE, but share TAVIK_E_WRITE for a full disk.
    WriteBytes(in, Riff({Chunk("fmt ", Fmt(1, 1, 8000, 16)), Chunk("data", {1, 2})}));
    EXPECT_EQ(TavikWavToIff(in.c_str(), (dir_ / "no/such/dir.iff").c_str(), 0, 0), TAVIK_E_OPEN_WORK);
    EXPECT_EQ(TavikWavToIff(in.c_str(), "/dev/full", 0, 0), TAVIK_E_WRITE);
    WriteBytes(in, Riff({Chunk("fmt ", Fmt(1, 1, 16000, 16)), Chunk("data", {1, 2})}));
    EXPECT_EQ(TavikWavToIff(in.c_str(), (dir_ / "no/such/dir.iff").c_str(), 0, 0), TAVIK_E_OPEN_WRITE);
    EXPECT_EQ(TavikWavToIff(in.c_str(), "/dev/full", 0, 0), TAVIK_E_WRITE);
}

}  // namespace
}  // namespace tavik
