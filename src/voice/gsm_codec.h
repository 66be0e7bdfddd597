// The audio conversion layer of the GSM 06.10 conversions: which format a
// source converts to, conversion streams between formats, and the two file
// steps built on them: AcmConvertToFile (one stream from a file's data into
// a headerless file) and WriteMsGsmWav (headerless GSM data wrapped in an
// MS GSM WAV file).
//
// Conversions the layer has:
//   GSM 6.10 (tag 0x31, mono, 65-byte blocks of 320 samples) to 16-bit mono
//   PCM at the same rate, decoded by libgsm (its WAV49 packing);
//   16-bit mono PCM to GSM 6.10 at the same rate, encoded by libgsm;
//   8-bit mu-law and A-law to 16-bit PCM of the same channels and rate;
//   PCM to the same PCM (a copy).
// Streams convert whole source blocks and leave the rest to the caller,
// which carries it over to the next call. When the stream ends, an encoder's
// last partial block is completed with silence and a decoder's last half
// pair gives its whole frame, so no speech is lost.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "../platform/file.h"
#include "../platform/riff.h"
#include "../platform/streams.h"
#include "taviktyp.h"
#include "wav_format.h"

struct gsm_state;

namespace tavik {

inline constexpr std::uint16_t kWaveFormatGsm610 = 0x0031;
// One MS GSM block: two 20 ms frames of 160 samples in 65 bytes.
inline constexpr std::uint32_t kGsmBlockBytes = 65;
inline constexpr std::uint32_t kGsmBlockSamples = 320;
inline constexpr std::uint32_t kGsmFrameSamples = 160;
// The bytes of a pair that hold its first frame whole (the high nibble of
// the last one begins the second frame).
inline constexpr std::uint32_t kGsmHalfPairBytes = 33;
// The GSM 6.10 format record: the 18-byte record and its 2 extra bytes, the
// samples per block. No format the layer fills in is larger.
inline constexpr std::uint16_t kGsmExtraBytes = 2;
inline constexpr std::uint32_t kLargestFormatBytes = kWaveFormatRecordBytes + kGsmExtraBytes;
// The destination buffer of AcmConvertToFile, and the most source bytes it
// converts in one step.
inline constexpr std::uint32_t kConvertBufferBytes = 8192;

// The GSM 6.10 record for 8000 Hz, as the layer suggests it for the target
// PCM format: 1625 bytes per second, 0 bits per sample, 2 extra bytes.
inline constexpr WaveFormat kGsm8000Format{kWaveFormatGsm610, 1, 8000, 1625, 65, 0, kGsmExtraBytes, 0, false};

// The format of tag `tag` that `source` converts to, with every field filled
// in: for PCM, the source itself when it is PCM, 16-bit PCM of its channels
// and rate for mu-law and A-law, 16-bit mono at its rate for GSM 6.10; for
// GSM 6.10, the GSM record at the rate of a 16-bit mono PCM source. False
// when the layer has no such format for the source.
[[nodiscard]] bool SuggestFormat(const WaveFormat& source, std::uint16_t tag, WaveFormat& suggested) noexcept;

// One conversion from a source format to a destination format.
class ConversionStream {
public:
    ConversionStream() noexcept;
    ConversionStream(const ConversionStream&) = delete;
    ConversionStream& operator=(const ConversionStream&) = delete;
    ~ConversionStream();

    // TAVIK_E_NO_CONVERSION when the layer has no conversion between the two
    // formats, TAVIK_E_NO_MEMORY when the coder's state cannot be had.
    [[nodiscard]] TavikResult Open(const WaveFormat& from, const WaveFormat& to) noexcept;

    // The bytes of one source block and of the destination block it gives.
    [[nodiscard]] std::uint32_t SourceBlockBytes() const noexcept { return sourceBlock_; }
    [[nodiscard]] std::uint32_t DestBlockBytes() const noexcept { return destBlock_; }
    // The most source bytes whose conversion fills at most `destBytes` bytes
    // (a whole number of source blocks; 0 when not one block fits).
    [[nodiscard]] std::uint32_t SourceBytesFor(std::uint32_t destBytes) const noexcept;

    // Converts the whole source blocks of `src` that fit `dest`; `used` is
    // the source bytes taken (the rest is the caller's to carry over),
    // `produced` the destination bytes written.
    void Convert(const std::uint8_t* src, std::uint32_t srcBytes, std::uint8_t* dest, std::uint32_t destCapacity,
                 std::uint32_t& used, std::uint32_t& produced) noexcept;
    // Ends the stream with the source bytes that did not fill a block (fewer
    // than SourceBlockBytes()). An encoder completes the whole samples among
    // them with silence to one block and encodes it (a byte that is not a
    // whole sample is dropped); a GSM decoder decodes the first frame of a
    // half pair (33 bytes or more: 160 samples); every other conversion
    // leaves them unconverted. `produced` as for Convert; `dest` holds one
    // block.
    void Finish(const std::uint8_t* src, std::uint32_t srcBytes, std::uint8_t* dest, std::uint32_t destCapacity,
                std::uint32_t& produced) noexcept;

    // Releases the coder; false when the stream was never opened.
    bool Close() noexcept;

private:
    enum class Kind { kNone, kCopy, kG711, kGsmDecode, kGsmEncode };
    struct GsmDeleter {
        void operator()(gsm_state* g) const noexcept;
    };

    Kind kind_ = Kind::kNone;
    std::uint32_t sourceBlock_ = 0;
    std::uint32_t destBlock_ = 0;
    const std::int16_t* g711_ = nullptr;  // the expansion table of a G.711 source
    std::unique_ptr<gsm_state, GsmDeleter> gsm_;
};

// Converts `sourceBytes` bytes of `from` data at the reader's position into
// `to` data, written headerless to `out` from its current position, and
// stores the bytes written in `written`. The source is read
// kConvertBufferBytes at most at a time; a source that ends early ends the
// conversion. Codes: 0xAB26 no conversion, 0xAB1B no memory, 0xAB23 a read
// fails, 0xAB24 a write fails.
[[nodiscard]] TavikResult AcmConvertToFile(platform::RiffReader& source, const WaveFormat& from, const WaveFormat& to,
                                           std::uint64_t sourceBytes, platform::File& out,
                                           std::uint32_t& written) noexcept;
// The same into a new file `outPath` (File::CreateOutput, never the file
// `input`; 0xAB21 when it cannot be had, 0xAB29 when closing it fails).
[[nodiscard]] TavikResult AcmConvertToFile(platform::RiffReader& source, const WaveFormat& from, const WaveFormat& to,
                                           std::uint64_t sourceBytes, const char* outPath,
                                           const platform::FileId& input, std::uint32_t& written) noexcept;

// The MS GSM WAV form on `wav`: "fmt " with the 20-byte record (the first 16
// bytes of `gsm`, its extra-byte count, 320 samples per block), "fact" with
// `samples`, the "zelm" note when note1 is not 0, and "data" with everything
// `data` holds from its position on, copied through `buffer`. Codes as
// WriteChunk and WriteDataChunk.
[[nodiscard]] TavikResult WriteMsGsmForm(platform::InStream& data, platform::RiffWriter& wav, const WaveFormat& gsm,
                                         std::uint32_t samples, std::uint32_t note1, std::uint32_t note2,
                                         std::span<std::uint8_t> buffer) noexcept;
// WriteMsGsmForm into a new file `wavPath` (File::CreateOutput, never the
// file `input`): 0xAB1C for a null name, 0xAB21 when it cannot be created,
// 0xAB2A when closing it fails.
[[nodiscard]] TavikResult WriteMsGsmWav(platform::InStream& data, const char* wavPath, const platform::FileId& input,
                                        const WaveFormat& gsm, std::uint32_t samples, std::uint32_t note1,
                                        std::uint32_t note2) noexcept;

}  // namespace tavik
