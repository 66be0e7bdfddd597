// The WAV file conversions for pipelines that keep their IFF in a temporary
// file: the IFF is written into, or read from, an open descriptor.
#pragma once

#include <cstdint>
#include <optional>

#include "../platform/file.h"
#include "../platform/riff.h"
#include "../platform/streams.h"
#include "taviktyp.h"
#include "wav_format.h"

namespace tavik {

// A WAV file open for reading, its reader standing at the first data byte.
struct WavSource {
    platform::File in;
    std::optional<platform::RiffReader> riff;  // over `in`, once it is open
    WaveFormat format;
    std::uint32_t dataSize = 0;
};

// Opens `wavPath` (0xAB20 when it cannot be) and reads its header into
// `source` (WavReadHeader's codes).
[[nodiscard]] TavikResult OpenWav(const char* wavPath, WavSource& source) noexcept;

// TavikWavToIff into `dest`, an open, seekable file whose contents the IFF
// replaces; it stays open. Codes as TavikWavToIff's.
[[nodiscard]] TavikResult WavToIffFile(const char* wavPath, platform::File& dest, std::uint8_t mode,
                                       double targetLevel) noexcept;

// TavikIffToWav from `iff` (read from its position on) into the new file
// `wavPath` (File::CreateOutput, never the file `input` identifies). Codes as
// TavikIffToWav's after its input is open.
[[nodiscard]] TavikResult IffToWavFile(platform::InStream& iff, const char* wavPath, const platform::FileId& input,
                                       std::uint32_t note1, std::uint32_t note2) noexcept;

}  // namespace tavik
