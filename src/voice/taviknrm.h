// Speech level measurement and normalisation of IFF files: the active speech
// level of ITU-T P.56 (method B) or a threshold level, DC removal, gain to a
// target level and clamping.
#pragma once

#include <cstdint>

#include "../platform/file.h"
#include "taviktyp.h"

namespace tavik {

// The level record of one normalisation.
struct LevelParams {
    double ceiling = 32767.0;   // largest output magnitude; full-scale reference of the levels
    double target = 0.0;        // target level, dB relative to the ceiling
    std::int32_t count = 0;     // samples in the file (mean pass)
    double mean = 0.0;          // DC offset (mean pass)
    double level = 0.0;         // energy sum, then the level in dB re one unit, then re the ceiling
    double gain = 1.0;          // linear gain applied to every sample
    std::uint32_t clipped = 0;  // output samples that were clamped
};

// Measuring modes; any value other than kLevelActive measures the threshold level.
inline constexpr std::uint8_t kLevelActive = 1;
inline constexpr std::uint8_t kLevelThreshold = 2;

// The target levels that a normalisation can reach, in dB re the ceiling.
// Every output sample is clamped to +-ceiling, so no output measures above a
// full-scale square wave, 0 dB: a higher target only clips. At the other
// end, one unit of the 16-bit output lies 20 log10(32767) = 90.3 dB below
// the ceiling; a level 10 dB below that still leaves the peaks of speech
// (some 10 to 20 dB above its level) a few units high, while further down
// the output truncates to silence. NaN and the infinities are outside.
inline constexpr double kMinTargetLevel = -100.0;
inline constexpr double kMaxTargetLevel = 0.0;

[[nodiscard]] constexpr bool IsReachableTargetLevel(double target) noexcept {
    return target >= kMinTargetLevel && target <= kMaxTargetLevel;  // false for NaN
}

// Bytes of the work buffer: files are read and written in blocks of this size.
inline constexpr std::uint32_t kLevelBlockBytes = 8192;

// Measures the input's level, removes its DC offset, scales it to the target
// level, clamps it to +-ceiling and writes it to `outPath` (File::CreateOutput:
// never through a final symbolic link, never the input itself).
[[nodiscard]] TavikResult NormaliseLevel(const char* inPath, const char* outPath, std::uint8_t mode,
                                         LevelParams* params) noexcept;
// The same from an open file (a temporary file's descriptor), read at
// absolute offsets from its start. The output is neither `in` nor the file
// `source` identifies (the pipeline's original input), by any name.
[[nodiscard]] TavikResult NormaliseLevel(platform::File& in, const char* outPath, std::uint8_t mode,
                                         LevelParams* params, const platform::FileId& source) noexcept;

// The same into an open file (a temporary file's descriptor), whose contents
// the output replaces; it stays open. `out` is not `in`.
[[nodiscard]] TavikResult NormaliseLevel(platform::File& in, platform::File& out, std::uint8_t mode,
                                         LevelParams* params) noexcept;

// Sets count and mean. 0xAB2E when the file cannot be opened, 0xAB32 when it
// holds no whole sample.
[[nodiscard]] TavikResult MeasureMean(const char* path, std::uint8_t* work, LevelParams& params) noexcept;
[[nodiscard]] TavikResult MeasureMean(platform::File& file, std::uint8_t* work, LevelParams& params) noexcept;

// Runs the mean pass, then sets level to the P.56 active level in dB re one
// unit (0 for a file of zero energy).
[[nodiscard]] TavikResult MeasureActiveLevel(const char* path, std::uint8_t* work, LevelParams& params) noexcept;
[[nodiscard]] TavikResult MeasureActiveLevel(platform::File& file, std::uint8_t* work, LevelParams& params) noexcept;

// Runs the mean pass, then sets level to the level in dB re one unit of the
// samples within 30 dB of the ceiling and a 50 ms hangover after each (0 when
// no sample counts).
[[nodiscard]] TavikResult MeasureThresholdLevel(const char* path, std::uint8_t* work, LevelParams& params) noexcept;
[[nodiscard]] TavikResult MeasureThresholdLevel(platform::File& file, std::uint8_t* work, LevelParams& params) noexcept;

}  // namespace tavik
