// WavDataToIff: the data chunk to 16-bit mono, then through the filter and
// the resampler into an IFF file, block by block.
#include "wav_read.h"

#include <algorithm>
#include <bit>
#include <utility>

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
void MixToMono(const std::uint8_t* data, std::size_t count, Encoding encoding, unsigned bits, unsigned channels,
               std::int16_t* out) noexcept {
    if (encoding != Encoding::kPcm) {
        const std::int16_t* table =
            encoding == Encoding::kMuLaw ? g711::kMuLawToLinear.data() : g711::kALawToLinear.data();
        if (channels == 1) {
            for (std::size_t i = 0; i < count; ++i) out[i] = table[data[i]];
        } else {
            for (std::size_t i = 0; i < count; ++i) {
                out[i] = static_cast<std::int16_t>((table[data[2 * i]] + table[data[2 * i + 1]]) >> 1);
            }
        }
        return;
    }
    if (bits == 8) {
        if (channels == 1) {
            for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::int16_t>((data[i] - 128) * 256);
        } else {
            for (std::size_t i = 0; i < count; ++i) {
                out[i] = static_cast<std::int16_t>((data[2 * i] + data[2 * i + 1] - 256) * 128);
            }
        }
    } else if (channels == 1) {
        for (std::size_t i = 0; i < count; ++i) out[i] = S16(data + 2 * i);
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            out[i] = static_cast<std::int16_t>((S16(data + 4 * i) + S16(data + 4 * i + 2)) >> 1);
        }
    }
}

// The conversion of one data chunk: the checks and the work buffers first,
// in the order in which their codes are given, then the chunk read, mixed,
// filtered, resampled and written block by block.
class DataConverter {
public:
    DataConverter(platform::RiffReader& file, std::uint32_t blockFrames) noexcept
        : file_(file), blockFrames_(blockFrames == 0 ? 1 : blockFrames) {}

    [[nodiscard]] TavikResult Prepare(const WaveFormat& source, const WaveFormat& target,
                                      std::int32_t dataSize) noexcept;
    // Writes the IFF samples to `out` at its position. 0xAB23 when the data
    // chunk comes up short, 0xAB24 when a write fails.
    [[nodiscard]] TavikResult Run(platform::File& out) noexcept;

private:
    // Reads the next `bytes` bytes of the chunk whole into raw_.
    [[nodiscard]] bool ReadBlock(std::size_t bytes) noexcept;

    platform::RiffReader& file_;
    std::uint32_t blockFrames_;
    Encoding encoding_ = Encoding::kPcm;
    unsigned bits_ = 0;
    unsigned channels_ = 0;
    std::uint32_t frameBytes_ = 0;
    std::uint32_t bytes_ = 0;  // of the data chunk
    std::uint32_t count_ = 0;  // whole frames in it
    bool resample_ = false;
    HeapArray<std::uint8_t> raw_;
    HeapArray<std::int16_t> mono_;
    HeapArray<std::int16_t> out_;
    BlockResampler resampler_;
};

bool DataConverter::ReadBlock(std::size_t bytes) noexcept {
    return file_.Read(raw_.data(), bytes) == static_cast<std::int64_t>(bytes);
}

TavikResult DataConverter::Prepare(const WaveFormat& source, const WaveFormat& target, std::int32_t dataSize) noexcept {
    const std::uint32_t fs = source.samplesPerSec;
    const std::uint32_t fd = target.samplesPerSec;
    if (fs < fd) return TAVIK_E_NO_CONVERSION;

    switch (source.tag) {
        case kWaveFormatPcm:
            break;
        case kWaveFormatExtensible:
            if (!source.hasSubFormat) return TAVIK_E_WAV_HEADER;
            if (source.subFormat != kWaveFormatPcm) return TAVIK_E_NO_CONVERSION;
            break;
        case kWaveFormatMuLaw:
            encoding_ = Encoding::kMuLaw;
            break;
        case kWaveFormatALaw:
            encoding_ = Encoding::kALaw;
            break;
        default:
            return TAVIK_E_NO_CONVERSION;
    }
    bits_ = source.bitsPerSample;
    if (bits_ != 8 && (bits_ != 16 || encoding_ != Encoding::kPcm)) return TAVIK_E_WAV_BITS;

    // A size that the rest of the file cannot hold is refused before
    // anything is read or made.
    if (dataSize < 0 || static_cast<std::uint64_t>(dataSize) > file_.Remaining()) return TAVIK_E_READ;
    bytes_ = static_cast<std::uint32_t>(dataSize);

    channels_ = source.channels;
    const bool channelsKnown = channels_ == 1 || channels_ == 2;
    frameBytes_ = bits_ / 8 * (channelsKnown ? channels_ : 2);
    raw_ = HeapArray<std::uint8_t>::Allocate(std::uint64_t{blockFrames_} * frameBytes_);
    if (!raw_.ok()) return TAVIK_E_NO_MEMORY;
    if (!channelsKnown) {
        // The chunk is read before its channel count is looked at: a chunk
        // that cannot be read gives that code.
        for (std::uint32_t left = bytes_; left > 0;) {
            const std::uint32_t want = std::min<std::uint32_t>(left, static_cast<std::uint32_t>(raw_.size()));
            if (!ReadBlock(want)) return TAVIK_E_READ;
            left -= want;
        }
        return TAVIK_E_WAV_CHANNELS;
    }
    count_ = bytes_ / frameBytes_;

    mono_ = HeapArray<std::int16_t>::Allocate(blockFrames_);
    if (!mono_.ok()) return TAVIK_E_NO_MEMORY;
    resample_ = fs > fd;
    if (resample_) {
        // The low-pass filter (cut-off half the target rate, transition a
        // sixteenth of the source rate) and the resampler, in one pass.
        HeapArray<double> taps;
        if (TavikResult r = LowpassTaps(fs, static_cast<double>(fd / 2), static_cast<double>(fs / 16), taps);
            r != TAVIK_OK) {
            return r;
        }
        if (TavikResult r = resampler_.Start(count_, fs, fd, std::move(taps), blockFrames_); r != TAVIK_OK) {
            return r;
        }
        out_ = HeapArray<std::int16_t>::Allocate(resampler_.MaxOutputs());
        if (!out_.ok()) return TAVIK_E_NO_MEMORY;
    }
    return TAVIK_OK;
}

TavikResult DataConverter::Run(platform::File& out) noexcept {
    const std::size_t blockBytes = raw_.size();
    std::uint32_t frames = count_;
    for (std::uint32_t left = bytes_; left > 0;) {
        // The last block takes the bytes of an incomplete last frame too,
        // which are read and left out.
        const auto want = static_cast<std::uint32_t>(std::min<std::size_t>(left, blockBytes));
        if (!ReadBlock(want)) return TAVIK_E_READ;
        left -= want;
        const std::uint32_t n = std::min(want / frameBytes_, frames);
        frames -= n;
        MixToMono(raw_.data(), n, encoding_, bits_, channels_, mono_.data());
        const std::int16_t* samples = mono_.data();
        std::uint32_t produced = n;
        if (resample_) {
            produced = resampler_.Push(mono_.data(), n, out_.data());
            samples = out_.data();
        }
        if (produced != 0 && !out.Write(samples, std::size_t{produced} * 2)) return TAVIK_E_WRITE;
    }
    return TAVIK_OK;
}

}  // namespace

TavikResult WavDataToIff(platform::RiffReader& file, const WaveFormat& source, const WaveFormat& target,
                         std::int32_t dataSize, const char* outPath, const platform::FileId& input) noexcept {
    DataConverter converter(file, kWavBlockFrames);
    if (TavikResult r = converter.Prepare(source, target, dataSize); r != TAVIK_OK) return r;
    platform::File out = platform::File::CreateOutput(outPath, input);
    if (!out.ok()) return TAVIK_E_OPEN_WRITE;
    if (TavikResult r = converter.Run(out); r != TAVIK_OK) {
        // A chunk that cannot be read leaves no output of the call's own.
        if (r == TAVIK_E_READ) out.Discard(outPath);
        return r;
    }
    // A written file that cannot be closed may not hold what was written.
    if (!out.Close()) return TAVIK_E_CLOSE_OUTPUT;
    return TAVIK_OK;
}

TavikResult WavDataToIff(platform::RiffReader& file, const WaveFormat& source, const WaveFormat& target,
                         std::int32_t dataSize, platform::File& out, std::uint32_t blockFrames) noexcept {
    DataConverter converter(file, blockFrames);
    if (TavikResult r = converter.Prepare(source, target, dataSize); r != TAVIK_OK) return r;
    if (!out.ok() || !out.Truncate(0) || !out.Seek(0)) return TAVIK_E_OPEN_WRITE;
    return converter.Run(out);
}

TavikResult WavDataToIff(platform::RiffReader& file, const WaveFormat& source, const WaveFormat& target,
                         std::int32_t dataSize, platform::File& out) noexcept {
    return WavDataToIff(file, source, target, dataSize, out, kWavBlockFrames);
}

}  // namespace tavik
