// Reading the samples of a PCM or G.711 WAV file into IFF: the data chunk
// mixed to 16-bit mono, low-pass filtered and resampled to 8000 Hz, and
// written to a file.
#pragma once

#include <cstdint>

#include "../platform/file.h"
#include "../platform/riff.h"
#include "taviktyp.h"
#include "wav_format.h"

namespace tavik {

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

}  // namespace tavik
