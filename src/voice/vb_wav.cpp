// Voice blocks to playable audio and back: TavikVBToIffBuf and
// TavikVBToWavBuf decode voice blocks held in memory into IFF samples or a
// whole WAV file in the caller's buffer; TavikWavToVoiceblk and
// TavikVoiceblkToWav join WAV files and voice-block files through one
// temporary IFF file.
//
// The encoder side reads the IFF in chunks of 27648 samples after a first
// 240: every middle chunk gives 216 frames, one full voice block, so the
// blocks of a file are those of one packing of the whole stream. The decoder
// side decodes 36 words first, then 1152 words (64 frames) at a time, and
// closes the stream with the rest, an odd frame count made even by one
// all-zero frame.
#include <cstdint>
#include <cstring>

#include "../common/bytes.h"
#include "../common/convert_into.h"
#include "../common/frame.h"
#include "../common/heap.h"
#include "../platform/file.h"
#include "../platform/riff.h"
#include "../platform/stream_io.h"
#include "../platform/temp_name.h"
#include "tavik.h"
#include "taviknrm.h"
#include "wav_files.h"
#include "wav_format.h"

namespace tavik {
namespace {

// The length a failed file-size query yields; never a length of voice blocks.
constexpr std::uint32_t kLengthSentinel = 0xFFFFFFFFu;

// Encoder chunks, in samples: the priming first call, then middle calls of
// 108 pairs each (216 frames, a full voice block).
constexpr std::uint32_t kFirstSamples = TAVIK_SBC_PRIME_SAMPLES;
constexpr std::uint32_t kChunkSamples = TAVIK_VB_FRAMES_PER_BLOCK / 2 * TAVIK_SBC_PAIR_SAMPLES;
static_assert(kChunkSamples == 27648);

// Decoder steps, in words: one pair first, then 64 frames at a time.
constexpr std::uint32_t kFirstWords = TAVIK_SBC_PAIR_WORDS;
constexpr std::uint32_t kStepWords = 64 * TAVIK_SBC_FRAME_WORDS;
static_assert(kStepWords == 1152);

// The bytes of a WAV file without the note before its samples: the RIFF
// header, the 18-byte format chunk and the data chunk's header.
constexpr std::uint64_t kWavHeaderBytes = 12 + 8 + kWaveFormatRecordBytes + 8;
static_assert(kWavHeaderBytes == 46);

// Unpacks voice blocks into a buffer of SBC words from the heap; `words` is
// the exact count. The unpacker's codes come back unchanged.
TavikResult UnpackVoiceBlocks(const std::uint8_t* vb, std::uint32_t vbBytes, std::uint8_t padBlocks,
                              HeapArray<std::uint16_t>& sbc, std::uint32_t& words) noexcept {
    words = 0;
    if (const TavikResult r = TavikVoiceblkToSbc(vb, vbBytes, nullptr, &words, padBlocks); r != TAVIK_OK) return r;
    sbc = HeapArray<std::uint16_t>::Allocate(words);
    if (!sbc.ok()) return TAVIK_E_NO_MEMORY;
    return TavikVoiceblkToSbc(vb, vbBytes, sbc.data(), &words, padBlocks);
}

// The samples that decoding `words` words gives: 256 per pair, a partial
// pair counting as one, and a stream shorter than a pair padded to one.
std::uint64_t DecodedSamples(std::uint32_t words) noexcept {
    const std::uint64_t pairs = (std::uint64_t{words} + TAVIK_SBC_PAIR_WORDS - 1) / TAVIK_SBC_PAIR_WORDS;
    return (pairs == 0 ? 1 : pairs) * TAVIK_SBC_PAIR_SAMPLES;
}

// Decodes a whole SBC stream in steps and hands each step's samples to
// `sink(const std::int16_t*, std::uint32_t)`, which returns a result code.
// A stream shorter than the first call's pair is decoded with zeros after
// it, as a whole-stream call pads a short first pair.
template <class Sink>
TavikResult DecodeInSteps(const std::uint16_t* sbc, std::uint32_t words, Sink&& sink) noexcept {
    SbcDecoderState state{};
    std::uint32_t stepSamples = 0;
    if (const TavikResult r = TavikSbcToIff(&state, sbc, kStepWords, nullptr, &stepSamples, TAVIK_SBC_MODE_MIDDLE);
        r != TAVIK_OK) {
        return r;
    }
    HeapArray<std::int16_t> iff = HeapArray<std::int16_t>::Allocate(stepSamples);
    HeapArray<std::uint16_t> padded = HeapArray<std::uint16_t>::Allocate(kStepWords);
    if (!iff.ok() || !padded.ok()) return TAVIK_E_NO_MEMORY;

    const auto decode = [&](const std::uint16_t* in, std::uint32_t n, std::uint8_t mode) noexcept -> TavikResult {
        std::uint32_t count = stepSamples;
        if (const TavikResult r = TavikSbcToIff(&state, in, n, iff.data(), &count, mode); r != TAVIK_OK) return r;
        return sink(static_cast<const std::int16_t*>(iff.data()), count);
    };

    std::uint32_t left = words;
    const std::uint16_t* in = sbc;
    if (left >= kFirstWords) {
        if (const TavikResult r = decode(in, kFirstWords, TAVIK_SBC_MODE_FIRST); r != TAVIK_OK) return r;
        in += kFirstWords;
        left -= kFirstWords;
    } else {
        std::memset(padded.data(), 0, kStepWords * sizeof(std::uint16_t));
        std::memcpy(padded.data(), in, left * sizeof(std::uint16_t));
        if (const TavikResult r = decode(padded.data(), kFirstWords, TAVIK_SBC_MODE_FIRST); r != TAVIK_OK) return r;
        in += left;
        left = 0;
    }
    for (; left >= kStepWords; in += kStepWords, left -= kStepWords) {
        if (const TavikResult r = decode(in, kStepWords, TAVIK_SBC_MODE_MIDDLE); r != TAVIK_OK) return r;
    }
    if (left % TAVIK_SBC_PAIR_WORDS != 0) {
        // An odd frame count: the last pair is closed by an all-zero frame.
        std::memset(padded.data(), 0, kStepWords * sizeof(std::uint16_t));
        std::memcpy(padded.data(), in, left * sizeof(std::uint16_t));
        return decode(padded.data(), left + TAVIK_SBC_FRAME_WORDS, TAVIK_SBC_MODE_LAST);
    }
    return decode(in, left, TAVIK_SBC_MODE_LAST);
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

TavikResult WavToVoiceblk(const char* wavPath, const char* vbPath, std::uint8_t mode, double targetLevel,
                          std::uint8_t padBlocks) noexcept {
    SbcEncoderState state{};
    if (wavPath == nullptr || vbPath == nullptr) return TAVIK_E_NULL_POINTER;
    if (mode > 2) return TAVIK_E_BAD_OPTION;
    // Refused here, before a temporary file is made, as the conversion to
    // IFF would refuse it.
    if (mode != 0 && !IsReachableTargetLevel(targetLevel)) return TAVIK_E_BAD_OPTION;
    // The output is never the WAV file, by any name: refused before
    // anything is made, and again on the descriptor that opens it.
    const platform::FileId source = platform::IdentifyPath(wavPath);
    if (platform::IdentifyPath(vbPath).Same(source)) return TAVIK_E_OPEN_WRITE;

    // The IFF stands in a temporary file, written and read through the
    // descriptor of its creation; it is deleted after success only.
    platform::TempName temp;
    if (!temp.Draw(platform::TempDir::kWorkDir)) return TAVIK_E_TEMP_NAME;
    platform::File& iffFile = temp.file();
    if (const TavikResult r = WavToIffFile(wavPath, iffFile, mode, targetLevel); r != TAVIK_OK) return r;

    // Buffers for one chunk: its IFF, the SBC of a middle call on it and the
    // voice blocks of that much SBC (the last call, up to two pairs more
    // than a middle one, fits the same).
    HeapArray<std::int16_t> iff = HeapArray<std::int16_t>::Allocate(kChunkSamples);
    if (!iff.ok()) return TAVIK_E_NO_MEMORY;
    std::uint32_t sbcCapacity = 0;
    if (const TavikResult r =
            TavikIffToSbc(&state, iff.data(), kChunkSamples, nullptr, &sbcCapacity, TAVIK_SBC_MODE_MIDDLE);
        r != TAVIK_OK) {
        return r;
    }
    HeapArray<std::uint16_t> sbc = HeapArray<std::uint16_t>::Allocate(sbcCapacity);
    if (!sbc.ok()) return TAVIK_E_NO_MEMORY;
    std::uint32_t vbCapacity = 0;
    if (const TavikResult r = TavikSbcToVoiceblk(sbc.data(), sbcCapacity, nullptr, &vbCapacity, padBlocks);
        r != TAVIK_OK) {
        return r;
    }
    HeapArray<std::uint8_t> blocks = HeapArray<std::uint8_t>::Allocate(vbCapacity);
    if (!blocks.ok()) return TAVIK_E_NO_MEMORY;

    std::uint64_t iffSize = 0;
    if (!iffFile.Size(iffSize)) return TAVIK_E_OPEN_WORK;
    platform::File out = platform::File::CreateOutput(vbPath, source);
    if (!out.ok()) return TAVIK_E_OPEN_WRITE;

    std::uint64_t offset = 0;
    const auto read = [&](std::uint32_t samples) noexcept {
        std::size_t got = 0;
        const std::size_t bytes = std::size_t{samples} * 2;
        if (!iffFile.ReadAt(offset, iff.data(), bytes, got) || got != bytes) return false;
        offset += bytes;
        return true;
    };
    const auto encode = [&](std::uint32_t samples, std::uint8_t m) noexcept -> TavikResult {
        std::uint32_t words = sbcCapacity;
        if (const TavikResult r = TavikIffToSbc(&state, iff.data(), samples, sbc.data(), &words, m); r != TAVIK_OK)
            return r;
        if (m == TAVIK_SBC_MODE_FIRST) return TAVIK_OK;
        std::uint32_t bytes = vbCapacity;
        if (const TavikResult r = TavikSbcToVoiceblk(sbc.data(), words, blocks.data(), &bytes, padBlocks);
            r != TAVIK_OK)
            return r;
        return out.Write(blocks.data(), bytes) ? TAVIK_OK : TAVIK_E_WRITE;
    };
    TavikResult result = [&]() noexcept -> TavikResult {
        if (!read(kFirstSamples)) return TAVIK_E_READ;
        if (const TavikResult r = encode(kFirstSamples, TAVIK_SBC_MODE_FIRST); r != TAVIK_OK) return r;
        while (iffSize - offset >= std::uint64_t{kChunkSamples} * 2) {
            if (!read(kChunkSamples)) return TAVIK_E_READ;
            if (const TavikResult r = encode(kChunkSamples, TAVIK_SBC_MODE_MIDDLE); r != TAVIK_OK) return r;
        }
        const auto rest = static_cast<std::uint32_t>((iffSize - offset) / 2);
        if (!read(rest)) return TAVIK_E_READ;
        return encode(rest, TAVIK_SBC_MODE_LAST);
    }();
    // A failed close replaces the code before it: an output that may have
    // lost its last bytes is no success.
    if (!iffFile.Close()) result = TAVIK_E_CLOSE;
    if (!out.Close()) result = TAVIK_E_CLOSE_RESULT;
    if (result == TAVIK_OK && !temp.Remove()) result = TAVIK_E_DELETE_TEMP;
    return result;
}

TavikResult VoiceblkToWav(const char* vbPath, const char* wavPath, std::uint8_t padBlocks, std::uint32_t note1,
                          std::uint32_t note2) noexcept {
    if (vbPath == nullptr || wavPath == nullptr) return TAVIK_E_NULL_POINTER;
    platform::File vbFile = platform::File::OpenRead(vbPath);
    if (!vbFile.ok()) return TAVIK_E_OPEN_READ;
    // The output is never the voice-block file, by any name.
    const platform::FileId source = vbFile.id();
    if (platform::IdentifyPath(wavPath).Same(source)) return TAVIK_E_OPEN_WRITE;

    TavikResult result = [&]() noexcept -> TavikResult {
        std::uint64_t size = 0;
        if (!vbFile.Size(size) || size >= kLengthSentinel) return TAVIK_E_SYSTEM_CALL;
        HeapArray<std::uint8_t> vb = HeapArray<std::uint8_t>::Allocate(size);
        if (!vb.ok()) return TAVIK_E_NO_MEMORY;
        std::size_t got = 0;
        if (!vbFile.ReadAt(0, vb.data(), static_cast<std::size_t>(size), got)) return TAVIK_E_READ;

        HeapArray<std::uint16_t> sbc;
        std::uint32_t words = 0;
        if (const TavikResult r = UnpackVoiceBlocks(vb.data(), static_cast<std::uint32_t>(got), padBlocks, sbc, words);
            r != TAVIK_OK) {
            return r;
        }
        if (words == 0) return TAVIK_E_VB_EMPTY;
        vb = HeapArray<std::uint8_t>();

        platform::TempName temp;
        if (!temp.Draw(platform::TempDir::kWorkDir)) return TAVIK_E_TEMP_NAME;
        platform::File& iffFile = temp.file();
        TavikResult r =
            DecodeInSteps(sbc.data(), words, [&](const std::int16_t* s, std::uint32_t n) noexcept -> TavikResult {
                return iffFile.Write(s, std::size_t{n} * 2) ? TAVIK_OK : TAVIK_E_WRITE;
            });
        if (r == TAVIK_OK) {
            r = iffFile.Seek(0) ? IffToWavFile(iffFile, wavPath, source, note1, note2) : TavikResult{TAVIK_E_READ};
        }
        if (!iffFile.Close() && r != TAVIK_OK) r = TAVIK_E_CLOSE_OUTPUT;
        if (r == TAVIK_OK && !temp.Remove()) r = TAVIK_E_DELETE_TEMP;
        return r;
    }();
    if (!vbFile.Close()) result = TAVIK_E_CLOSE;
    return result;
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
    return Guarded([&] { return WavToVoiceblk(wavPath, vbPath, mode, targetLevel, padBlocks); });
}

extern "C" TAVIK_API TavikResult TavikVoiceblkToWav(const char* vbPath, const char* wavPath, std::uint8_t padBlocks,
                                                    std::uint32_t note1, std::uint32_t note2) noexcept {
    return Guarded([&] { return VoiceblkToWav(vbPath, wavPath, padBlocks, note1, note2); });
}
