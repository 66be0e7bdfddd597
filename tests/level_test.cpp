// Level measurement and normalisation of IFF files: sines of known amplitude
// with and without pauses against the levels worked out by hand, the target
// reached, and the edge cases of DC, clipping, odd and empty files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <numbers>
#include <vector>

#include "voice/taviknrm.h"
#include "wav_fixture.h"

namespace tavik {
namespace {

using namespace wavtest;

// Subtracting this turns a level relative to one unit into one relative to full scale. The
// expectations need both: the Measure functions are checked against levels in units,
// NormaliseLevel against levels below full scale.
const double kFullScaleDb = 20 * std::log10(32767.0);  // 90.309 dB

// 1 kHz at 8000 Hz; `onSeconds` of tone and `offSeconds` of silence, repeated.
std::vector<std::int16_t> Tone(double amplitude, double seconds, double onSeconds = 0, double offSeconds = 0,
                               std::int16_t dc = 0) {
    std::vector<std::int16_t> s(static_cast<std::size_t>(seconds * 8000));
    for (std::size_t i = 0; i < s.size(); ++i) {
        const double t = i / 8000.0;
        // The test for zero comes first, so a continuous tone never takes fmod by a zero period.
        // With 2 s on and 2 s off, t = 5 leaves 1 and is tone, t = 7 leaves 3 and is silence.
        const bool on = offSeconds == 0 || std::fmod(t, onSeconds + offSeconds) < onSeconds;
        // A period is 8 samples, so whole periods have the RMS A / sqrt 2 at any phase. The phase
        // of 0.3 does lower the highest sample to cos(0.3) = 0.955 of the amplitude.
        const double v = on ? amplitude * std::sin(2 * std::numbers::pi * 1000 * t + 0.3) : 0.0;
        s[i] = static_cast<std::int16_t>(std::lround(v) + dc);
    }
    return s;
}

// Write and Out give the same two paths on every call, so a later step in a test replaces the
// files of an earlier one. The folder is new for each test, as gtest builds a fresh fixture.
class Level : public testing::Test {
protected:
    std::string Write(const std::vector<std::int16_t>& s) {
        const std::string p = dir_ / "in.iff";
        WriteBytes(p, Samples16(s));
        return p;
    }
    std::string Out() const { return dir_ / "out.iff"; }

    ScratchDir dir_;
    std::uint8_t work_[kLevelBlockBytes] = {};
};

TEST_F(Level, ContinuousSineMeasuresItsRmsLevelByBothMeasures) {
    // A sine of amplitude A has the level 20 log10(A / sqrt 2) re one unit.
    for (const double amplitude : {1000.0, 5000.0, 20000.0}) {
        const std::string in = Write(Tone(amplitude, 4));
        const double expected = 20 * std::log10(amplitude / std::sqrt(2.0));
        LevelParams p;
        ASSERT_EQ(MeasureActiveLevel(in.c_str(), work_, p), TAVIK_OK);
        EXPECT_NEAR(p.level, expected, 0.3) << amplitude;
        EXPECT_EQ(p.count, 32000);
        // 30 dB below 32767 is about 1036. At amplitude 1000 the highest sample is 955, which
        // leaves this measure nothing to count; at 5000 it is 4777.
        if (amplitude > 1500) {  // peaks above the 30 dB threshold
            ASSERT_EQ(MeasureThresholdLevel(in.c_str(), work_, p), TAVIK_OK);
            EXPECT_NEAR(p.level, expected, 0.5) << amplitude;
        }
    }
}

TEST_F(Level, ActiveLevelIgnoresPausesAndTheLongTermLevelDoesNot) {
    // Half the time silent: the long-term level falls by 3 dB, the active level
    // stays at the tone's level (less the 200 ms hangover counted as active:
    // 10 log10(2.2 / 2) = 0.4 dB).
    const std::string in = Write(Tone(8000, 16, 2.0, 2.0));
    const double tone = 20 * std::log10(8000 / std::sqrt(2.0));
    LevelParams p;
    ASSERT_EQ(MeasureActiveLevel(in.c_str(), work_, p), TAVIK_OK);
    EXPECT_NEAR(p.level, tone - 0.41, 0.3);
    // The threshold level holds 50 ms after each burst.
    ASSERT_EQ(MeasureThresholdLevel(in.c_str(), work_, p), TAVIK_OK);
    EXPECT_NEAR(p.level, tone - 10 * std::log10(2.05 / 2), 0.3);
    ASSERT_EQ(MeasureMean(in.c_str(), work_, p), TAVIK_OK);
    EXPECT_NEAR(p.mean, 0.0, 1.0);
}

// The active level of P.56 method B with a hangover counter per threshold,
// stepped sample by sample as the method is written.
double StepwiseActiveLevel(const std::vector<std::int16_t>& s) {
    double sum = 0;
    for (std::int16_t v : s) sum += v;
    const double mean = sum / double(s.size());
    double c[40], A[40], delta[40];
    long a[40] = {}, h[40] = {};
    // The thresholds run from 1.27 to 2^14 = 16384 in steps of 0.35 octave, about 2.1 dB.
    for (int j = 0; j < 40; ++j) c[j] = std::pow(2.0, 0.35 * (j + 1));
    double energy = 0, p = 0, q = 0;
    const double g = 0.995842;
    for (std::int16_t v : s) {
        const double x = v - mean;
        energy += x * x;
        // Two smoothing stages in a row, each with a time constant of 240 samples (30 ms at 8000
        // Hz). The second takes the p just updated, so swapping the lines would delay q by a
        // sample and shift the counts.
        p = g * p + (1 - g) * std::fabs(x);
        q = g * q + (1 - g) * p;
        for (int j = 0; j < 40; ++j) {
            if (q >= c[j]) {
                ++a[j];
                h[j] = 0;
            } else if (h[j] < 1600) {
                ++a[j];
                ++h[j];
            }
        }
    }
    for (int j = 0; j < 40; ++j) {
        A[j] = 10 * std::log10(energy / a[j]);
        // The active level is the one lying 15.9 dB above its own threshold, which is where delta
        // passes through zero.
        delta[j] = A[j] - 20 * std::log10(c[j]) - 15.9;
    }
    for (int j = 1; j < 40; ++j) {
        if (delta[j] * delta[j - 1] <= 0) {
            // Linear interpolation to the zero of delta: 1.5 at j - 1 and -0.5 at j give r = 0.75,
            // so three quarters of A[j] and one quarter of A[j - 1].
            const double r = -delta[j - 1] / (delta[j] - delta[j - 1]);
            return r * A[j] + (1 - r) * A[j - 1];
        }
    }
    // Reached when no pair of thresholds brackets a zero. A single sample equals its own mean, so
    // its energy is 0, each delta is minus infinity, their products are positive, and the result
    // is 0.
    return energy != 0 ? 10 * std::log10(energy / double(s.size())) : 0.0;
}

TEST_F(Level, ActiveLevelCountsAsPerSampleHangoverCountersDo) {
    // Bursts of noise at changing levels between pauses of every length
    // around the 1600-sample hangover, so that the envelope crosses many
    // thresholds up and down.
    std::uint32_t seed = 7;
    std::vector<std::int16_t> s;
    const std::size_t pauses[] = {0, 1, 1599, 1600, 1601, 3000, 20, 8000, 1200};
    for (int burst = 0; burst < 27; ++burst) {
        // The amplitudes climb from 30 to about 13500 over 14 bursts and start again, while the
        // pauses repeat every 9, so a pause length meets a different amplitude each time it
        // returns.
        const double amplitude = 30.0 * std::pow(1.6, burst % 14);
        for (int i = 0; i < 1500 + 300 * (burst % 5); ++i) {
            seed = seed * 1103515245u + 12345u;
            s.push_back(static_cast<std::int16_t>(amplitude * (int((seed >> 16) & 0xFFFF) - 32768) / 32768.0));
        }
        s.insert(s.end(), pauses[burst % 9], static_cast<std::int16_t>(burst % 3));
    }
    // One sample has no energy once its mean is removed. At 1600 samples the hangover never runs
    // out, so every threshold counts the whole file.
    for (const std::size_t n : {s.size(), std::size_t{1}, std::size_t{1600}, std::size_t{5000}}) {
        const std::vector<std::int16_t> part(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n));
        const std::string in = Write(part);
        LevelParams p;
        ASSERT_EQ(MeasureActiveLevel(in.c_str(), work_, p), TAVIK_OK);
        // EXPECT_DOUBLE_EQ allows only 4 units in the last place, so a change to the order of the
        // floating-point sums in the measurement can fail here.
        EXPECT_DOUBLE_EQ(p.level, StepwiseActiveLevel(part)) << n;
    }
}

// The mean is not removed, so any DC left in the output would raise this level. The input must
// hold a nonzero sample, or the logarithm has no finite value.
double OutputLevelDb(const std::vector<std::int16_t>& s) {
    double e = 0;
    for (std::int16_t v : s) e += double(v) * v;
    return 10 * std::log10(e / double(s.size())) - kFullScaleDb;
}

TEST_F(Level, NormalisedOutputLandsOnTheTargetInBothModes) {
    for (const std::uint8_t mode : {kLevelActive, kLevelThreshold}) {
        for (const double target : {-26.0, -16.0, -6.0}) {
            const std::string in = Write(Tone(3000, 3, 0, 0, 500));
            LevelParams p;
            p.target = target;
            ASSERT_EQ(NormaliseLevel(in.c_str(), Out().c_str(), mode, &p), TAVIK_OK);
            const auto out = ToSamples(ReadBytes(Out()));
            ASSERT_EQ(out.size(), 24000u);
            EXPECT_NEAR(OutputLevelDb(out), target, 0.5) << int(mode) << " " << target;
            // The reported level is that of the input before the gain, about -23.8 dB, whatever
            // the target. Reaching -6 dB takes about 17.8 dB of gain and still peaks below full
            // scale, hence no clips.
            EXPECT_NEAR(p.level, 20 * std::log10(3000 / std::sqrt(2.0)) - kFullScaleDb, 0.5);
            EXPECT_NEAR(p.mean, 500, 1);
            EXPECT_EQ(p.clipped, 0u);
        }
    }
}

TEST_F(Level, ConstantFileBecomesZerosAtUnitGain) {
    const std::string in = Write(std::vector<std::int16_t>(10000, -1234));
    // Without the mean nothing is left to amplify, so the level is 0 dB relative to one unit and
    // the gain stays 1 instead of chasing the target. A mode byte of 7 gives the same result.
    for (const std::uint8_t mode : {kLevelActive, kLevelThreshold, std::uint8_t{7}}) {
        LevelParams p;
        p.target = -20;
        ASSERT_EQ(NormaliseLevel(in.c_str(), Out().c_str(), mode, &p), TAVIK_OK);
        EXPECT_EQ(p.mean, -1234.0);
        EXPECT_EQ(p.gain, 1.0);
        EXPECT_DOUBLE_EQ(p.level, -kFullScaleDb);
        EXPECT_EQ(ToSamples(ReadBytes(Out())), std::vector<std::int16_t>(10000, 0));
    }
}

TEST_F(Level, QuietFileInThresholdModeKeepsUnitGain) {
    // Nothing reaches 1036 after the mean is removed: level 0, gain 1.
    std::vector<std::int16_t> s(4000);
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::int16_t>(i % 2 ? 1000 : -1000);
    s[0] = -999;  // mean 0.00025
    const std::string in = Write(s);
    LevelParams p;
    p.target = -10;
    ASSERT_EQ(NormaliseLevel(in.c_str(), Out().c_str(), kLevelThreshold, &p), TAVIK_OK);
    EXPECT_EQ(p.gain, 1.0);
    const auto out = ToSamples(ReadBytes(Out()));
    EXPECT_EQ(out[0], -999);  // -999.00025 truncated toward zero
    EXPECT_EQ(out[1], 999);   // 999.99975
    EXPECT_EQ(out[2], -1000);
}

TEST_F(Level, LoudTargetClampsToPlusMinusCeilingAndCountsClips) {
    std::vector<std::int16_t> s(8000);
    // A square wave with a mean of zero, so its RMS level is its amplitude, 16000, and every
    // sample passes the threshold. The gain can then be checked almost exactly: about 2.169, which
    // takes 16000 to some 34700 and clips every sample.
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::int16_t>((i / 4) % 2 ? -16000 : 16000);
    const std::string in = Write(s);
    LevelParams p;
    p.target = 0.5;  // 0.5 dB above full scale
    ASSERT_EQ(NormaliseLevel(in.c_str(), Out().c_str(), kLevelThreshold, &p), TAVIK_OK);
    EXPECT_NEAR(p.gain, 32767.0 / 16000 * std::pow(10.0, 0.5 / 20), 1e-9);
    EXPECT_EQ(p.clipped, 8000u);
    for (std::int16_t v : ToSamples(ReadBytes(Out()))) EXPECT_TRUE(v == 32767 || v == -32767) << v;
    // The same LevelParams goes in again: the count below is 8000, not 16000, so each call starts
    // its clip count afresh.
    p.target = 6.0;
    ASSERT_EQ(NormaliseLevel(in.c_str(), Out().c_str(), kLevelActive, &p), TAVIK_OK);
    EXPECT_EQ(p.clipped, 8000u);
    const auto out = ToSamples(ReadBytes(Out()));
    EXPECT_EQ(*std::min_element(out.begin(), out.end()), -32767);  // never -32768
}

TEST_F(Level, OddLastByteIsCopiedAndEmptyFilesAreRefused) {
    const std::string in = dir_ / "three.iff";
    // One little-endian sample, 16, and a spare byte. The sample is its own mean and becomes 0.
    WriteBytes(in, {0x10, 0x00, 0xAB});
    LevelParams p;
    ASSERT_EQ(NormaliseLevel(in.c_str(), Out().c_str(), kLevelActive, &p), TAVIK_OK);
    EXPECT_EQ(p.count, 1);
    EXPECT_EQ(ReadBytes(Out()), (Bytes{0x00, 0x00, 0xAB}));

    // The output of the call above must go first, or the checks below could not show that a
    // refused file creates none. A lone byte holds no whole sample and counts as empty.
    std::filesystem::remove(Out());
    for (const Bytes& b : {Bytes{}, Bytes{0x42}}) {
        WriteBytes(in, b);
        EXPECT_EQ(NormaliseLevel(in.c_str(), Out().c_str(), kLevelActive, &p), TAVIK_E_LEVEL_EMPTY);
        EXPECT_EQ(NormaliseLevel(in.c_str(), Out().c_str(), kLevelThreshold, &p), TAVIK_E_LEVEL_EMPTY);
        EXPECT_FALSE(std::filesystem::exists(Out()));
    }
}

TEST_F(Level, ArgumentAndFileFailuresGiveTheirCodes) {
    const std::string in = Write(Tone(1000, 0.1));
    LevelParams p;
    EXPECT_EQ(NormaliseLevel(nullptr, Out().c_str(), 1, &p), TAVIK_E_LEVEL_ARGS);
    EXPECT_EQ(NormaliseLevel(in.c_str(), nullptr, 1, &p), TAVIK_E_LEVEL_ARGS);
    EXPECT_EQ(NormaliseLevel(in.c_str(), Out().c_str(), 1, nullptr), TAVIK_E_LEVEL_ARGS);
    EXPECT_EQ(NormaliseLevel((dir_ / "missing").c_str(), Out().c_str(), 1, &p), TAVIK_E_LEVEL_OPEN);
    EXPECT_EQ(NormaliseLevel(in.c_str(), (dir_ / "no/dir/out").c_str(), 2, &p), TAVIK_E_LEVEL_CREATE);
    // On Linux /dev/full opens normally and fails writes for lack of space, which separates the
    // write code from the create code above.
    EXPECT_EQ(NormaliseLevel(in.c_str(), "/dev/full", 2, &p), TAVIK_E_LEVEL_WRITE);
    EXPECT_EQ(MeasureMean((dir_ / "missing").c_str(), work_, p), TAVIK_E_LEVEL_OPEN);
}

}  // namespace
}  // namespace tavik
