// Reading PCM and G.711 WAV files into IFF: finding the format and data
// chunks, mixing to 16-bit mono, the windowed-sinc low-pass filter and the
// linear-interpolation resampler to 8000 Hz.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "../common/heap.h"
#include "../platform/riff.h"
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

// Decodes the first `bytes` bytes of a format record (at least 16).
[[nodiscard]] WaveFormat ParseWaveFormat(std::span<const std::uint8_t> record) noexcept;

// True when tag, channels, rate, bytes per second, block alignment and bits
// per sample equal those of the target format (the extra bytes are not compared).
[[nodiscard]] bool IsTargetFormat(const WaveFormat& f) noexcept;

// Finds the RIFF WAVE form, reads the "fmt " chunk into `format` (a longer
// chunk is cut to the buffer; `formatBytes` is the count kept) and descends
// into the "data" chunk, leaving the file at its first byte with its size in
// `dataSize`. 0xAB25 when the form or a chunk is missing, the format chunk is
// shorter than 16 bytes or cannot be read whole, or a step fails.
[[nodiscard]] TavikResult WavReadHeader(platform::RiffReader& file, std::span<std::uint8_t> format,
                                        std::uint32_t& formatBytes, std::uint32_t& dataSize) noexcept;

// Reads `dataSize` bytes of samples at the file's position, converts them to
// 16-bit mono at the target's rate and writes them to a new file `outPath`
// (File::CreateOutput: never through a final symbolic link, never the WAV
// file itself; 0xAB21 when it cannot be had).
[[nodiscard]] TavikResult WavDataToIff(platform::RiffReader& file, const WaveFormat& source, const WaveFormat& target,
                                       std::int32_t dataSize, const char* outPath) noexcept;
// The same into an open, seekable file (a temporary file's descriptor),
// whose contents the samples replace: it is cut to nothing and written from
// its start (0xAB21 when that fails). The file stays open.
[[nodiscard]] TavikResult WavDataToIff(platform::RiffReader& file, const WaveFormat& source, const WaveFormat& target,
                                       std::int32_t dataSize, platform::File& out) noexcept;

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

// G.711 expansion of one code to 16-bit linear.
[[nodiscard]] std::int16_t MuLawToLinear(std::uint8_t code) noexcept;
[[nodiscard]] std::int16_t ALawToLinear(std::uint8_t code) noexcept;

}  // namespace tavik
