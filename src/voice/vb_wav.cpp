// Voice blocks to playable audio and back: TavikVBToIffBuf and
// TavikVBToWavBuf decode voice blocks held in memory into IFF samples or a
// whole WAV file in the caller's buffer; TavikWavToVoiceblk and
// TavikVoiceblkToWav join WAV files and voice-block files through one
// temporary IFF file (sbc_pipeline.h).
#include <cstdint>

#include "../common/bytes.h"
#include "../common/convert_into.h"
#include "../common/frame.h"
#include "../common/heap.h"
#include "../platform/file.h"
#include "../platform/riff.h"
#include "../platform/stream_io.h"
#include "sbc_pipeline.h"
#include "tavik.h"
#include "wav_files.h"
#include "wav_format.h"

namespace tavik {
namespace {

// The length a failed file-size query yields; never a length of voice blocks.
constexpr std::uint32_t kLengthSentinel = 0xFFFFFFFFu;

// The bytes of a WAV file without the note before its samples: the RIFF
// header, the 18-byte format chunk and the data chunk's header.
constexpr std::uint64_t kWavHeaderBytes = 12 + 8 + kWaveFormatRecordBytes + 8;
static_assert(kWavHeaderBytes == 46);

// The samples that decoding `words` words gives: 256 per pair, a partial
// pair counting as one, and a stream shorter than a pair padded to one.
std::uint64_t DecodedSamples(std::uint32_t words) noexcept {
    const std::uint64_t pairs = (std::uint64_t{words} + TAVIK_SBC_PAIR_WORDS - 1) / TAVIK_SBC_PAIR_WORDS;
    return (pairs == 0 ? 1 : pairs) * TAVIK_SBC_PAIR_SAMPLES;
}

TavikResult VBToIffBuf(const std::uint8_t* vb, std::uint32_t vbBytes, std::uint8_t* iff, std::uint32_t* iffBytes,
                       std::uint8_t padBlocks) noexcept {
    if (vb == nullptr || iffBytes == nullptr) return TAVIK_E_NULL_POINTER;
    if (vbBytes == kLengthSentinel) return TAVIK_E_SYSTEM_CALL;
    HeapArray<std::uint16_t> sbc;
    std::uint32_t words = 0;
    if (const TavikResult r = UnpackVoiceBlocks(vb, vbBytes, padBlocks, sbc, words); r != TAVIK_OK) return r;
    // Groups of empty slots alone: no frame to decode.
    if (words == 0) return TAVIK_E_VB_EMPTY;

    // The need in bytes; one that no 32-bit count holds is refused as any
    // need beyond a count is.
    std::uint32_t needSamples = 0;
    SbcDecoderState state{};
    if (const TavikResult r = TavikSbcToIff(&state, sbc.data(), words, nullptr, &needSamples, TAVIK_SBC_MODE_WHOLE);
        r != TAVIK_OK) {
        return r;
    }
    if (const auto answered = AnswerSizeQuery(std::int64_t{needSamples} * 2, *iffBytes)) return *answered;
    if (iff == nullptr) return TAVIK_E_NULL_POINTER;

    // The caller's buffer may lie on any byte: the samples are decoded into
    // the heap and copied.
    HeapArray<std::int16_t> samples = HeapArray<std::int16_t>::Allocate(needSamples);
    if (!samples.ok()) return TAVIK_E_NO_MEMORY;
    std::uint32_t count = needSamples;
    if (const TavikResult r = TavikSbcToIff(&state, sbc.data(), words, samples.data(), &count, TAVIK_SBC_MODE_WHOLE);
        r != TAVIK_OK) {
        return r;
    }
    for (std::uint32_t i = 0; i < count; ++i)
        StoreU16le(iff + 2 * std::size_t{i}, static_cast<std::uint16_t>(samples[i]));
    *iffBytes = count * 2;
    return TAVIK_OK;
}

TavikResult VBToWavBuf(const std::uint8_t* vb, std::uint32_t vbBytes, std::uint8_t* wav, std::uint32_t* wavBytes,
                       std::uint8_t padBlocks) noexcept {
    if (vb == nullptr || wavBytes == nullptr) return TAVIK_E_NULL_POINTER;
    if (vbBytes == kLengthSentinel) return TAVIK_E_SYSTEM_CALL;
    HeapArray<std::uint16_t> sbc;
    std::uint32_t words = 0;
    const TavikResult unpacked = UnpackVoiceBlocks(vb, vbBytes, padBlocks, sbc, words);
    // Voice blocks without frames give a WAV file without samples.
    if (unpacked == TAVIK_E_VB_EMPTY)
        words = 0;
    else if (unpacked != TAVIK_OK)
        return unpacked;

    const std::uint64_t samples = words == 0 ? 0 : DecodedSamples(words);
    const std::uint64_t need = kWavHeaderBytes + 2 * samples;
    // A WAV file's sizes are 32-bit.
    if (need > UINT32_MAX) return TAVIK_E_SYSTEM_CALL;
    if (*wavBytes == 0 || wav == nullptr) {
        *wavBytes = static_cast<std::uint32_t>(need);
        return TAVIK_OK;
    }
    if (*wavBytes < need) return TAVIK_E_BUFFER_TOO_SMALL;

    HeapArray<std::uint8_t> iff = HeapArray<std::uint8_t>::Allocate(2 * samples);
    if (!iff.ok()) return TAVIK_E_NO_MEMORY;
    std::uint64_t have = 0;
    if (words != 0) {
        const TavikResult decoded =
            DecodeInSteps(sbc.data(), words, [&](const std::int16_t* s, std::uint32_t n) noexcept -> TavikResult {
                if (n > samples - have) return TAVIK_E_WRITE;
                for (std::uint32_t i = 0; i < n; ++i)
                    StoreU16le(iff.data() + 2 * (have + i), static_cast<std::uint16_t>(s[i]));
                have += n;
                return TAVIK_OK;
            });
        if (decoded != TAVIK_OK) return decoded;
    }
    // The WAV is built in the caller's buffer, never past its capacity.
    platform::MemoryInStream in(iff.data(), static_cast<std::size_t>(2 * have));
    platform::BoundedOutStream out(wav, *wavBytes);
    platform::RiffWriter writer(out);
    if (const TavikResult r = WriteIffWav(in, writer, 0, 0); r != TAVIK_OK) return r;
    *wavBytes = static_cast<std::uint32_t>(out.Size());
    return TAVIK_OK;
}

// TavikIffToWav from the IFF's first byte.
TavikResult FinishWav(platform::File& iff, const char* wavPath, const platform::FileId& input, std::uint32_t note1,
                      std::uint32_t note2) noexcept {
    return iff.Seek(0) ? IffToWavFile(iff, wavPath, input, note1, note2) : TavikResult{TAVIK_E_READ};
}

}  // namespace
}  // namespace tavik

using namespace tavik;

extern "C" TAVIK_API TavikResult TavikVBToIffBuf(const std::uint8_t* vb, std::uint32_t vbBytes, std::uint8_t* iff,
                                                 std::uint32_t* iffBytes, std::uint8_t padBlocks) noexcept {
    return Guarded([&] { return VBToIffBuf(vb, vbBytes, iff, iffBytes, padBlocks); });
}

extern "C" TAVIK_API TavikResult TavikVBToWavBuf(const std::uint8_t* vb, std::uint32_t vbBytes, std::uint8_t* wav,
                                                 std::uint32_t* wavBytes, std::uint8_t padBlocks) noexcept {
    return Guarded([&] { return VBToWavBuf(vb, vbBytes, wav, wavBytes, padBlocks); });
}

extern "C" TAVIK_API TavikResult TavikWavToVoiceblk(const char* wavPath, const char* vbPath, std::uint8_t mode,
                                                    double targetLevel, std::uint8_t padBlocks) noexcept {
    return Guarded([&] {
        return EncodeToSbcFile(wavPath, &WavToIffFile, mode, targetLevel, vbPath, SbcLayout::kVoiceBlocks, padBlocks);
    });
}

extern "C" TAVIK_API TavikResult TavikVoiceblkToWav(const char* vbPath, const char* wavPath, std::uint8_t padBlocks,
                                                    std::uint32_t note1, std::uint32_t note2) noexcept {
    return Guarded(
        [&] { return DecodeSbcFile(vbPath, SbcLayout::kVoiceBlocks, padBlocks, wavPath, &FinishWav, note1, note2); });
}
