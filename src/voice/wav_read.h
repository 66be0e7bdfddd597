// Reading the samples of a PCM or G.711 WAV file into IFF: the data chunk
// mixed to 16-bit mono, low-pass filtered and resampled to 8000 Hz, and
// written to a file, a block at a time, so that memory does not grow with
// the length of the recording.
#pragma once

#include <cstdint>

#include "../platform/file.h"
#include "../platform/riff.h"
#include "taviktyp.h"
#include "wav_format.h"

namespace tavik {

// Frames of the data chunk read, mixed, filtered, resampled and written at a
// time.
inline constexpr std::uint32_t kWavBlockFrames = 65536;

// Reads `dataSize` bytes of samples at the reader's position, converts them
// to 16-bit mono at the target's rate and writes them to a new file
// `outPath` (File::CreateOutput: never through a final symbolic link, never
// the file `input`, the WAV file itself; 0xAB21 when it cannot be had).
[[nodiscard]] TavikResult WavDataToIff(platform::RiffReader& file, const WaveFormat& source, const WaveFormat& target,
                                       std::int32_t dataSize, const char* outPath,
                                       const platform::FileId& input) noexcept;
// The same into an open, seekable file (a temporary file's descriptor),
// whose contents the samples replace: it is cut to nothing and written from
// its start (0xAB21 when that fails). The file stays open.
[[nodiscard]] TavikResult WavDataToIff(platform::RiffReader& file, const WaveFormat& source, const WaveFormat& target,
                                       std::int32_t dataSize, platform::File& out) noexcept;
// The same in blocks of `blockFrames` frames (at least 1): the samples
// written do not depend on the block size.
[[nodiscard]] TavikResult WavDataToIff(platform::RiffReader& file, const WaveFormat& source, const WaveFormat& target,
                                       std::int32_t dataSize, platform::File& out, std::uint32_t blockFrames) noexcept;

}  // namespace tavik
