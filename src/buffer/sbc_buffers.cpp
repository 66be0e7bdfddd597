// TavikIffToSbc and TavikSbcToIff: streaming SBC conversion between IFF
// samples and frame pairs in the caller's buffers.
//
// A stream is one call in mode 3, or a call in mode 0, any number in mode 1
// and a call in mode 2, on the same record. The encoder halves the caller's
// samples in place before coding; the decoder doubles its output with
// saturation.
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

#include "../codec/taviksbc.h"
#include "../common/convert_into.h"
#include "../common/frame.h"
#include "../common/heap.h"
#include "tavik.h"

namespace tavik {
namespace {

using sbc::kPairSamples;
using sbc::kPairWords;
using sbc::kPrimeSamples;

constexpr std::uint8_t kModeFirst = TAVIK_SBC_MODE_FIRST;
constexpr std::uint8_t kModeMiddle = TAVIK_SBC_MODE_MIDDLE;
constexpr std::uint8_t kModeLast = TAVIK_SBC_MODE_LAST;
constexpr std::uint8_t kModeWhole = TAVIK_SBC_MODE_WHOLE;

// Samples left over after the whole pairs that make a pair of their own
// before the closing pair.
constexpr std::uint32_t kOwnPairRemainder = 16;

// The pause after each pair of a whole-stream encoding.
void PauseFiveMilliseconds() noexcept {
    timespec left{0, 5'000'000};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

struct Encoding {
    SbcEncoderState& state;
    std::int16_t* in;
    std::uint16_t* out;
    std::uint32_t& count;

    void Pair(const std::int16_t* samples) noexcept {
        SbcEncodePair(state, samples, out + count);
        count += kPairWords;
    }

    // Encodes the whole pairs from `at`; returns the position after them.
    std::uint32_t WholePairs(std::uint32_t at, std::uint32_t end, bool pause) noexcept {
        for (; end - at >= kPairSamples; at += kPairSamples) {
            Pair(in + at);
            if (pause) PauseFiveMilliseconds();
        }
        return at;
    }

    // The closing steps of a stream: a remainder of more than 16 samples is
    // a zero-padded pair of its own; then what is left (16 samples or
    // fewer, possibly none) is one more zero-padded pair.
    void Close(std::uint32_t at, std::uint32_t end, std::int16_t* pad) noexcept {
        if (end - at > kOwnPairRemainder) {
            std::fill(pad, pad + kPairSamples, std::int16_t{0});
            std::copy(in + at, in + end, pad);
            Pair(pad);
            at = end;
        }
        std::fill(pad, pad + kPairSamples, std::int16_t{0});
        std::copy(in + at, in + end, pad);
        Pair(pad);
    }
};

// Two pair-sized work buffers, taken before anything is converted so that a
// shortage of memory is reported first; the coders themselves work on the
// stack.
struct WorkBuffers {
    HeapArray<std::int16_t> a, b;
};

// The steps both directions take before converting, in their order: the
// size query and the capacity, the pointers the conversion uses (the output
// and the record; a null one is refused like the output), the work
// buffers. Returns the result to stop with, or nothing to go on; from here
// on the count is 0 until something is converted.
std::optional<TavikResult> Admit(std::int64_t need, std::uint32_t& count, bool pointersGiven,
                                 WorkBuffers& work) noexcept {
    if (const auto answer = AnswerSizeQuery(need, count)) {
        if (*answer != TAVIK_OK) count = 0;
        return answer;
    }
    count = 0;
    if (!pointersGiven) return TAVIK_E_NULL_POINTER;
    work.a = HeapArray<std::int16_t>::Allocate(kPairSamples);
    work.b = HeapArray<std::int16_t>::Allocate(kPairSamples);
    if (!work.a.ok() || !work.b.ok()) return TAVIK_E_NO_MEMORY;
    return std::nullopt;
}

TavikResult IffToSbc(SbcEncoderState* state, std::int16_t* in, std::uint32_t inSamples, std::uint16_t* out,
                     std::uint32_t* outWords, std::uint8_t mode) {
    if (in == nullptr || outWords == nullptr) return TAVIK_E_NULL_POINTER;
    std::uint32_t& count = *outWords;
    const std::int64_t need = ((std::int64_t{inSamples} >> 8) + 2) * kPairWords;
    WorkBuffers work;
    if (const auto stop = Admit(need, count, out != nullptr && state != nullptr, work)) return *stop;
    if (inSamples == 0 && mode != kModeLast) return TAVIK_E_NO_INPUT;

    for (std::uint32_t i = 0; i < inSamples; ++i) in[i] = static_cast<std::int16_t>(in[i] >> 1);

    Encoding e{*state, in, out, count};
    switch (mode) {
        case kModeFirst:
            if (inSamples < kPrimeSamples || (inSamples - kPrimeSamples) % kPairSamples != 0) {
                return TAVIK_E_FRAME_COUNT;
            }
            SbcEncoderReset(*state);
            SbcEncoderPrime(*state, in);
            e.WholePairs(kPrimeSamples, inSamples, false);
            return TAVIK_OK;
        case kModeMiddle:
            if (inSamples % kPairSamples != 0) return TAVIK_E_FRAME_COUNT;
            e.WholePairs(0, inSamples, false);
            return TAVIK_OK;
        case kModeLast: {
            const auto pad = HeapArray<std::int16_t>::Allocate(kPairSamples);
            if (!pad.ok()) return TAVIK_E_NO_MEMORY;
            e.Close(e.WholePairs(0, inSamples, false), inSamples, pad.data());
            return TAVIK_OK;
        }
        case kModeWhole: {
            if (inSamples < kPrimeSamples) return TAVIK_E_FRAME_COUNT;
            const auto pad = HeapArray<std::int16_t>::Allocate(kPairSamples);
            if (!pad.ok()) return TAVIK_E_NO_MEMORY;
            SbcEncoderReset(*state);
            SbcEncoderPrime(*state, in);
            e.Close(e.WholePairs(kPrimeSamples, inSamples, true), inSamples, pad.data());
            return TAVIK_OK;
        }
        default:
            return TAVIK_E_BAD_OPTION;
    }
}

struct Decoding {
    SbcDecoderState& state;
    const std::uint16_t* in;
    std::int16_t* out;
    std::uint32_t& count;

    void First(const std::uint16_t* words) noexcept {
        SbcDecodeFirstPair(state, words, out + count);
        count += sbc::kFirstPairOutput;
    }
    void Pair(const std::uint16_t* words) noexcept {
        SbcDecodePair(state, words, out + count);
        count += kPairSamples;
    }
    std::uint32_t WholePairs(std::uint32_t at, std::uint32_t end) noexcept {
        for (; end - at >= kPairWords; at += kPairWords) Pair(in + at);
        return at;
    }
    // Copies the 1..35 words from `at` into a pair of zero words.
    static void Pad(const std::uint16_t* from, std::uint32_t words, std::uint16_t* pair) noexcept {
        std::fill(pair, pair + kPairWords, std::uint16_t{0});
        std::copy(from, from + words, pair);
    }
    // The closing steps: a partial pair padded with zero words, then the flush.
    void Close(std::uint32_t at, std::uint32_t end, std::uint16_t* pair) noexcept {
        if (at < end) {
            Pad(in + at, end - at, pair);
            Pair(pair);
        }
        SbcDecodeFlush(state, out + count);
        count += sbc::kFlushOutput;
    }
};

TavikResult SbcToIff(SbcDecoderState* state, const std::uint16_t* in, std::uint32_t inWords, std::int16_t* out,
                     std::uint32_t* outSamples, std::uint8_t mode) {
    if (in == nullptr || outSamples == nullptr) return TAVIK_E_NULL_POINTER;
    std::uint32_t& count = *outSamples;
    const std::int64_t pairs = (std::int64_t{inWords} + kPairWords - 1) / kPairWords;
    const std::int64_t need = (pairs + 1) * kPairSamples;
    WorkBuffers work;
    if (const auto stop = Admit(need, count, out != nullptr && state != nullptr, work)) return *stop;
    if (inWords == 0 && mode != kModeLast) return TAVIK_E_NO_INPUT;
    if (inWords % kPairWords != 0 && mode != kModeLast && mode != kModeWhole) return TAVIK_E_FRAME_COUNT;

    // Padded pairs are built in the first scratch buffer (256 samples hold
    // the 36 words of a pair).
    auto* pair = reinterpret_cast<std::uint16_t*>(work.a.data());
    Decoding d{*state, in, out, count};
    switch (mode) {
        case kModeFirst:
            SbcDecoderReset(*state);
            d.First(in);
            d.WholePairs(kPairWords, inWords);
            break;
        case kModeMiddle:
            d.WholePairs(0, inWords);
            break;
        case kModeLast:
            d.Close(d.WholePairs(0, inWords), inWords, pair);
            break;
        case kModeWhole:
            SbcDecoderReset(*state);
            if (inWords < kPairWords) {
                // An incomplete first pair is padded with zero words, as the
                // closing steps pad a partial last pair.
                Decoding::Pad(in, inWords, pair);
                d.First(pair);
                d.Close(inWords, inWords, pair);
            } else {
                d.First(in);
                d.Close(d.WholePairs(kPairWords, inWords), inWords, pair);
            }
            break;
        default:
            return TAVIK_E_BAD_OPTION;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        out[i] = static_cast<std::int16_t>(std::clamp(2 * int{out[i]}, -32768, 32767));
    }
    return TAVIK_OK;
}

}  // namespace
}  // namespace tavik

using namespace tavik;

// On every failure but a null input or count pointer the count is left at 0,
// also when the guard caught an exception.
extern "C" TAVIK_API TavikResult TavikIffToSbc(SbcEncoderState* state, std::int16_t* in, std::uint32_t inSamples,
                                               std::uint16_t* out, std::uint32_t* outWords,
                                               std::uint8_t mode) noexcept {
    const TavikResult r = Guarded([&] { return IffToSbc(state, in, inSamples, out, outWords, mode); });
    if (r != TAVIK_OK && in != nullptr && outWords != nullptr) *outWords = 0;
    return r;
}

extern "C" TAVIK_API TavikResult TavikSbcToIff(SbcDecoderState* state, const std::uint16_t* in, std::uint32_t inWords,
                                               std::int16_t* out, std::uint32_t* outSamples,
                                               std::uint8_t mode) noexcept {
    const TavikResult r = Guarded([&] { return SbcToIff(state, in, inWords, out, outSamples, mode); });
    if (r != TAVIK_OK && in != nullptr && outSamples != nullptr) *outSamples = 0;
    return r;
}
