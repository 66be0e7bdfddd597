// The file pipelines between SBC speech (raw SBC files or voice-block files)
// and a file format that goes through IFF (WAV, MS GSM), joined by one
// temporary IFF file.
//
// The encoder side reads the IFF in chunks of 27648 samples after a first
// 240: every middle chunk gives 216 frames, one full voice block, so the
// blocks of a file are those of one packing of the whole stream. The decoder
// side decodes 36 words first, then 1152 words (64 frames) at a time, and
// closes the stream with the rest, an odd frame count made even by one
// all-zero frame.
#pragma once

#include <cstdint>
#include <cstring>

#include "../common/heap.h"
#include "../platform/file.h"
#include "tavik.h"

namespace tavik {

// How SBC speech stands in a file: raw frames of 18 little-endian words back
// to back, or voice blocks in the layout of a padBlocks flag.
enum class SbcLayout {
    kRaw,
    kVoiceBlocks,
};

// Writes the IFF of the file `inPath` into `dest`, an open file whose
// contents it replaces (WavToIffFile, MSGsmToIffFile).
using IffProducer = TavikResult (*)(const char* inPath, platform::File& dest, std::uint8_t mode,
                                    double targetLevel) noexcept;

// Turns the whole of the IFF in `iff` into the new file `outPath`, never the
// file `input` (IffToMSGsmFile, or IffToWavFile from the IFF's first byte).
using IffFinisher = TavikResult (*)(platform::File& iff, const char* outPath, const platform::FileId& input,
                                    std::uint32_t note1, std::uint32_t note2) noexcept;

// `produce` from inPath into a temporary IFF file, coded to SBC in chunks and
// written to the new file outPath in `layout`. After success the temporary
// file is gone; after a failure it stays. Codes: those of the WAV and MS GSM
// members of the encoder side.
[[nodiscard]] TavikResult EncodeToSbcFile(const char* inPath, IffProducer produce, std::uint8_t mode,
                                          double targetLevel, const char* outPath, SbcLayout layout,
                                          std::uint8_t padBlocks) noexcept;

// The SBC of the whole file inPath in `layout`, decoded in steps into a
// temporary IFF file, which `finish` turns into outPath with the notes. A
// raw file without a whole frame gives TAVIK_E_NO_INPUT, voice blocks
// without frames TAVIK_E_VB_EMPTY, and neither makes a file; a trailing
// partial frame of a raw file is ignored. The temporary file as above.
[[nodiscard]] TavikResult DecodeSbcFile(const char* inPath, SbcLayout layout, std::uint8_t padBlocks,
                                        const char* outPath, IffFinisher finish, std::uint32_t note1,
                                        std::uint32_t note2) noexcept;

// Unpacks voice blocks into a buffer of SBC words from the heap; `words` is
// the exact count. The unpacker's codes come back unchanged.
[[nodiscard]] TavikResult UnpackVoiceBlocks(const std::uint8_t* vb, std::uint32_t vbBytes, std::uint8_t padBlocks,
                                            HeapArray<std::uint16_t>& sbc, std::uint32_t& words) noexcept;

// Decoder steps, in words: one pair first, then 64 frames at a time.
inline constexpr std::uint32_t kSbcFirstStepWords = TAVIK_SBC_PAIR_WORDS;
inline constexpr std::uint32_t kSbcStepWords = 64 * TAVIK_SBC_FRAME_WORDS;
static_assert(kSbcStepWords == 1152);

// Decodes a whole SBC stream in steps and hands each step's samples to
// `sink(const std::int16_t*, std::uint32_t)`, which returns a result code.
// A stream shorter than the first call's pair is decoded with zeros after
// it, as a whole-stream call pads a short first pair.
template <class Sink>
[[nodiscard]] TavikResult DecodeInSteps(const std::uint16_t* sbc, std::uint32_t words, Sink&& sink) noexcept {
    SbcDecoderState state{};
    std::uint32_t stepSamples = 0;
    if (const TavikResult r = TavikSbcToIff(&state, sbc, kSbcStepWords, nullptr, &stepSamples, TAVIK_SBC_MODE_MIDDLE);
        r != TAVIK_OK) {
        return r;
    }
    HeapArray<std::int16_t> iff = HeapArray<std::int16_t>::Allocate(stepSamples);
    HeapArray<std::uint16_t> padded = HeapArray<std::uint16_t>::Allocate(kSbcStepWords);
    if (!iff.ok() || !padded.ok()) return TAVIK_E_NO_MEMORY;

    const auto decode = [&](const std::uint16_t* in, std::uint32_t n, std::uint8_t mode) noexcept -> TavikResult {
        std::uint32_t count = stepSamples;
        if (const TavikResult r = TavikSbcToIff(&state, in, n, iff.data(), &count, mode); r != TAVIK_OK) return r;
        return sink(static_cast<const std::int16_t*>(iff.data()), count);
    };

    std::uint32_t left = words;
    const std::uint16_t* in = sbc;
    if (left >= kSbcFirstStepWords) {
        if (const TavikResult r = decode(in, kSbcFirstStepWords, TAVIK_SBC_MODE_FIRST); r != TAVIK_OK) return r;
        in += kSbcFirstStepWords;
        left -= kSbcFirstStepWords;
    } else {
        std::memset(padded.data(), 0, kSbcStepWords * sizeof(std::uint16_t));
        std::memcpy(padded.data(), in, left * sizeof(std::uint16_t));
        if (const TavikResult r = decode(padded.data(), kSbcFirstStepWords, TAVIK_SBC_MODE_FIRST); r != TAVIK_OK)
            return r;
        in += left;
        left = 0;
    }
    for (; left >= kSbcStepWords; in += kSbcStepWords, left -= kSbcStepWords) {
        if (const TavikResult r = decode(in, kSbcStepWords, TAVIK_SBC_MODE_MIDDLE); r != TAVIK_OK) return r;
    }
    if (left % TAVIK_SBC_PAIR_WORDS != 0) {
        // An odd frame count: the last pair is closed by an all-zero frame.
        std::memset(padded.data(), 0, kSbcStepWords * sizeof(std::uint16_t));
        std::memcpy(padded.data(), in, left * sizeof(std::uint16_t));
        return decode(padded.data(), left + TAVIK_SBC_FRAME_WORDS, TAVIK_SBC_MODE_LAST);
    }
    return decode(in, left, TAVIK_SBC_MODE_LAST);
}

}  // namespace tavik
