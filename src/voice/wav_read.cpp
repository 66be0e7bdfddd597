// WavDataToIff: the data chunk to 16-bit mono, then through the filter and
// the resampler into an IFF file.
#include "wav_read.h"

#include <bit>

#include "../codec/g711.h"
#include "../common/bytes.h"
#include "../common/heap.h"
#include "resample.h"

namespace tavik {
namespace {

static_assert(std::endian::native == std::endian::little, "IFF samples are written as they lie in memory");

// A 16-bit PCM sample of the data chunk.
constexpr std::int16_t S16(const std::uint8_t* p) noexcept { return static_cast<std::int16_t>(LoadU16le(p)); }

// The sample encodings that WavDataToIff reads.
enum class Encoding { kPcm, kMuLaw, kALaw };

// Mixes `count` samples (frames) of `data` to 16-bit mono.
void MixToMono(const std::uint8_t* data, std::uint32_t count, Encoding encoding, unsigned bits, unsigned channels,
               std::int16_t* out) noexcept {
    if (encoding != Encoding::kPcm) {
        const std::int16_t* table =
            encoding == Encoding::kMuLaw ? g711::kMuLawToLinear.data() : g711::kALawToLinear.data();
        if (channels == 1) {
            for (std::uint32_t i = 0; i < count; ++i) out[i] = table[data[i]];
        } else {
            for (std::uint32_t i = 0; i < count; ++i) {
                out[i] = static_cast<std::int16_t>((table[data[2 * i]] + table[data[2 * i + 1]]) >> 1);
            }
        }
        return;
    }
    if (bits == 8) {
        if (channels == 1) {
            for (std::uint32_t i = 0; i < count; ++i) out[i] = static_cast<std::int16_t>((data[i] - 128) * 256);
        } else {
            for (std::uint32_t i = 0; i < count; ++i) {
                out[i] = static_cast<std::int16_t>((data[2 * i] + data[2 * i + 1] - 256) * 128);
            }
        }
    } else if (channels == 1) {
        for (std::uint32_t i = 0; i < count; ++i) out[i] = S16(data + 2 * i);
    } else {
        for (std::uint32_t i = 0; i < count; ++i) {
            out[i] = static_cast<std::int16_t>((S16(data + 4 * i) + S16(data + 4 * i + 2)) >> 1);
        }
    }
}

// The IFF samples of a data chunk: `samples` points into `mono` or
// `filtered`, whichever holds the last step's output.
struct IffSamples {
    HeapArray<std::int16_t> mono;
    HeapArray<std::int16_t> filtered;
    const std::int16_t* samples = nullptr;
    std::uint32_t count = 0;
};

TavikResult ConvertData(platform::RiffReader& file, const WaveFormat& source, const WaveFormat& target,
                        std::int32_t dataSize, IffSamples& result) noexcept {
    const std::uint32_t fs = source.samplesPerSec;
    const std::uint32_t fd = target.samplesPerSec;
    if (fs < fd) return TAVIK_E_NO_CONVERSION;

    Encoding encoding = Encoding::kPcm;
    switch (source.tag) {
        case kWaveFormatPcm:
            break;
        case kWaveFormatExtensible:
            if (!source.hasSubFormat) return TAVIK_E_WAV_HEADER;
            if (source.subFormat != kWaveFormatPcm) return TAVIK_E_NO_CONVERSION;
            break;
        case kWaveFormatMuLaw:
            encoding = Encoding::kMuLaw;
            break;
        case kWaveFormatALaw:
            encoding = Encoding::kALaw;
            break;
        default:
            return TAVIK_E_NO_CONVERSION;
    }
    const unsigned bits = source.bitsPerSample;
    if (bits != 8 && (bits != 16 || encoding != Encoding::kPcm)) return TAVIK_E_WAV_BITS;

    // The whole data chunk is read at once: a size that the rest of the file
    // cannot hold is refused before anything of that size is allocated.
    if (dataSize < 0 || static_cast<std::uint64_t>(dataSize) > file.Remaining()) return TAVIK_E_READ;
    const auto bytes = static_cast<std::uint32_t>(dataSize);
    HeapArray<std::uint8_t> data = HeapArray<std::uint8_t>::Allocate(bytes);
    if (!data.ok()) return TAVIK_E_NO_MEMORY;
    if (file.Read(data.data(), bytes) != static_cast<std::int64_t>(bytes)) return TAVIK_E_READ;

    const unsigned channels = source.channels;
    if (channels != 1 && channels != 2) return TAVIK_E_WAV_CHANNELS;
    const std::uint32_t count = bytes / (bits / 8 * channels);

    HeapArray<std::int16_t>& mono = result.mono;
    mono = HeapArray<std::int16_t>::Allocate(count);
    if (!mono.ok()) return TAVIK_E_NO_MEMORY;
    MixToMono(data.data(), count, encoding, bits, channels, mono.data());
    data = HeapArray<std::uint8_t>();

    HeapArray<std::int16_t>& filtered = result.filtered;
    const std::int16_t* samples = mono.data();
    std::uint32_t outCount = count;
    if (fs > fd) {
        // The low-pass filter (cut-off half the target rate, transition a
        // sixteenth of the source rate) and the resampler, in one pass.
        HeapArray<double> taps;
        if (TavikResult r = LowpassTaps(fs, static_cast<double>(fd / 2), static_cast<double>(fs / 16), taps);
            r != TAVIK_OK) {
            return r;
        }
        filtered = HeapArray<std::int16_t>::Allocate(count);
        if (!filtered.ok()) return TAVIK_E_NO_MEMORY;
        if (TavikResult r = FilterAndResample(mono.data(), count, fs, fd, taps.data(),
                                              static_cast<std::uint32_t>(taps.size()), filtered.data(), outCount);
            r != TAVIK_OK) {
            return r;
        }
        samples = filtered.data();
    }
    result.samples = samples;
    result.count = outCount;
    return TAVIK_OK;
}

}  // namespace

TavikResult WavDataToIff(platform::RiffReader& file, const WaveFormat& source, const WaveFormat& target,
                         std::int32_t dataSize, const char* outPath, const platform::FileId& input) noexcept {
    IffSamples iff;
    if (TavikResult r = ConvertData(file, source, target, dataSize, iff); r != TAVIK_OK) return r;
    platform::File out = platform::File::CreateOutput(outPath, input);
    if (!out.ok()) return TAVIK_E_OPEN_WRITE;
    if (!out.Write(iff.samples, std::size_t{iff.count} * 2)) return TAVIK_E_WRITE;
    // A written file that cannot be closed may not hold what was written.
    if (!out.Close()) return TAVIK_E_CLOSE_OUTPUT;
    return TAVIK_OK;
}

TavikResult WavDataToIff(platform::RiffReader& file, const WaveFormat& source, const WaveFormat& target,
                         std::int32_t dataSize, platform::File& out) noexcept {
    IffSamples iff;
    if (TavikResult r = ConvertData(file, source, target, dataSize, iff); r != TAVIK_OK) return r;
    if (!out.ok() || !out.Truncate(0) || !out.Seek(0)) return TAVIK_E_OPEN_WRITE;
    if (!out.Write(iff.samples, std::size_t{iff.count} * 2)) return TAVIK_E_WRITE;
    return TAVIK_OK;
}

}  // namespace tavik
