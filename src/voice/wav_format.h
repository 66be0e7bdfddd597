// The WAV layout: the format record of a "fmt " chunk, finding the format and
// data chunks of a RIFF WAVE form, and writing the library's own WAV layout
// (the target format, the optional "zelm" note, the samples) on any stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "../common/bytes.h"
#include "../platform/riff.h"
#include "../platform/streams.h"
#include "taviktyp.h"

namespace tavik {

// WAVE format tags that the reader knows.
inline constexpr std::uint16_t kWaveFormatPcm = 0x0001;
inline constexpr std::uint16_t kWaveFormatALaw = 0x0006;
inline constexpr std::uint16_t kWaveFormatMuLaw = 0x0007;
inline constexpr std::uint16_t kWaveFormatExtensible = 0xFFFE;

// Bytes of the format buffer that TavikWavToIff reads a "fmt " chunk into.
inline constexpr std::size_t kWavFormatBufferBytes = 32;
// The fixed fields of a format record (tag to bits per sample).
inline constexpr std::size_t kWaveFormatMinBytes = 16;
// The record that the library writes: the fixed fields and the extra size.
inline constexpr std::size_t kWaveFormatRecordBytes = kWaveFormatMinBytes + 2;
// Extensible records: the offset of the sub-format GUID, after the extra
// size, the valid bits and the channel mask.
inline constexpr std::size_t kWaveFormatSubFormatAt = kWaveFormatRecordBytes + 2 + 4;

// The block in which WAV data is copied between files.
inline constexpr std::uint32_t kWavCopyBytes = 8192;

// The "zelm" note: two caller values, then a marker byte at a fixed place.
inline constexpr std::uint32_t kNoteId = Tag4("zelm");
inline constexpr std::size_t kNoteBytes = 40;
inline constexpr std::size_t kNoteMarkAt = 24;
inline constexpr std::uint8_t kNoteMark = 0xF0;

// The fields of a format record ("fmt " chunk body), little-endian in the file.
struct WaveFormat {
    std::uint16_t tag = 0;
    std::uint16_t channels = 0;
    std::uint32_t samplesPerSec = 0;
    std::uint32_t avgBytesPerSec = 0;
    std::uint16_t blockAlign = 0;
    std::uint16_t bitsPerSample = 0;
    std::uint16_t extraBytes = 0;  // 0 when the record has no such field
    std::uint16_t subFormat = 0;   // extensible records: the first two bytes of the sub-format GUID
    bool hasSubFormat = false;
};

// The target format of every conversion to IFF: PCM, mono, 8000 Hz, 16 bits.
inline constexpr WaveFormat kTargetFormat{kWaveFormatPcm, 1, 8000, 16000, 2, 16, 0, 0, false};

// Decodes a format record; a record shorter than the fixed fields gives an
// all-zero format.
[[nodiscard]] WaveFormat ParseWaveFormat(std::span<const std::uint8_t> record) noexcept;

// True when tag, channels, rate, bytes per second, block alignment and bits
// per sample equal those of the target format (the extra bytes are not compared).
[[nodiscard]] bool IsTargetFormat(const WaveFormat& f) noexcept;

// Finds the RIFF WAVE form, reads the "fmt " chunk into `format` (a longer
// chunk is cut to the buffer; `formatBytes` is the count kept) and descends
// into the "data" chunk, leaving the reader at its first byte with its size
// in `dataSize`. 0xAB25 when the form or a chunk is missing, the format
// chunk is shorter than 16 bytes or cannot be read whole, or a step fails.
[[nodiscard]] TavikResult WavReadHeader(platform::RiffReader& file, std::span<std::uint8_t> format,
                                        std::uint32_t& formatBytes, std::uint32_t& dataSize) noexcept;

// ----- Writing ---------------------------------------------------------------
// Failed chunk creates and ascends give 0xAB27, failed writes 0xAB24.

// A whole chunk with the given body.
[[nodiscard]] TavikResult WriteChunk(platform::RiffWriter& wav, std::uint32_t id,
                                     std::span<const std::uint8_t> body) noexcept;
// The fixed fields of `format` (tag to bits per sample, 16 bytes).
void PutFormatFields(ByteWriter& w, const WaveFormat& format) noexcept;
// The "fmt " chunk of `format` in the 18-byte record (extra size 0).
[[nodiscard]] TavikResult WriteFormatChunk(platform::RiffWriter& wav, const WaveFormat& format) noexcept;
// The "zelm" note of note1 and note2; nothing when note1 is 0.
[[nodiscard]] TavikResult WriteNoteChunk(platform::RiffWriter& wav, std::uint32_t note1, std::uint32_t note2) noexcept;
// The "data" chunk with everything `samples` holds from its position on,
// copied in blocks of 8192 bytes (0xAB23 when a read fails, 0xAB1B without
// the buffer). A block that the RIFF form's 32-bit size could not cover is
// not written: the copy stops before it with 0xAB27, so an endless input
// ends at 4 GiB.
[[nodiscard]] TavikResult WriteDataChunk(platform::RiffWriter& wav, platform::InStream& samples) noexcept;
// The same through the caller's copy buffer (of any size).
[[nodiscard]] TavikResult WriteDataChunk(platform::RiffWriter& wav, platform::InStream& samples,
                                         std::span<std::uint8_t> buffer) noexcept;

// The WAV of TavikIffToWav: the RIFF WAVE form with the target format, the
// note (when note1 is not 0) and the IFF samples of `iff` as its data.
[[nodiscard]] TavikResult WriteIffWav(platform::InStream& iff, platform::RiffWriter& wav, std::uint32_t note1,
                                      std::uint32_t note2) noexcept;

}  // namespace tavik
