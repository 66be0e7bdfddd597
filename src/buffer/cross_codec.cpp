// The codec-to-codec conversions between G.721, OKI and SBC: a whole
// recording is decoded with its codec's buffer export into a scratch IFF
// buffer and encoded with the target's. Each call starts every codec from a
// reset and closes the stream itself.
//
// Inputs above a threshold are converted in chunks so that the scratch
// stays bounded; the chunks are cut where the streams of both codecs
// continue exactly, so the chunked path writes the bytes of the one-piece
// path. The one-piece SBC encoding runs in mode 3, with its 5 ms pause per
// pair; the chunked one does not pause.
#include <algorithm>
#include <cstdint>

#include "../common/convert_into.h"
#include "../common/frame.h"
#include "../common/heap.h"
#include "tavik.h"

namespace tavik {
namespace {

// ----- The inner buffer conversions ------------------------------------------------

// Where a call stands in its stream, with the values of the SBC modes. The
// G.721 and OKI calls reset their state on a first or whole call and
// otherwise continue; they have no closing step.
enum Where : std::uint8_t {
    kFirst = TAVIK_SBC_MODE_FIRST,
    kMiddle = TAVIK_SBC_MODE_MIDDLE,
    kLast = TAVIK_SBC_MODE_LAST,
    kWhole = TAVIK_SBC_MODE_WHOLE,
};

constexpr std::uint8_t ResetOf(Where where) noexcept { return where == kFirst || where == kWhole ? 1 : 0; }

// The streaming side of each codec: its state records and one call of each
// of its two exports with a uniform shape, `count` being capacity in and
// produced count out.
struct G721Side {
    using Code = std::uint8_t;
    G721State decoder{};
    G721State encoder{};
    std::uint8_t highNibbleFirst = 0;

    TavikResult DecodeCall(const Code* in, std::uint32_t bytes, std::int16_t* out, std::uint32_t& count, Where where) {
        return TavikG721ToIff(&decoder, in, static_cast<std::int32_t>(bytes), out, &count, highNibbleFirst,
                              ResetOf(where));
    }
    TavikResult EncodeCall(std::int16_t* in, std::uint32_t samples, Code* out, std::uint32_t& count, Where where) {
        return TavikIffToG721(&encoder, in, samples, out, &count, highNibbleFirst, ResetOf(where));
    }
};

struct OkiSide {
    using Code = std::uint8_t;
    OkiState decoder{};
    OkiState encoder{};

    TavikResult DecodeCall(const Code* in, std::uint32_t bytes, std::int16_t* out, std::uint32_t& count, Where where) {
        return TavikOkiToIff(&decoder, in, static_cast<std::int32_t>(bytes), out, &count, ResetOf(where));
    }
    TavikResult EncodeCall(std::int16_t* in, std::uint32_t samples, Code* out, std::uint32_t& count, Where where) {
        return TavikIffToOki(&encoder, in, static_cast<std::int32_t>(samples), out, &count, ResetOf(where));
    }
};

struct SbcSide {
    using Code = std::uint16_t;
    SbcDecoderState decoder{};
    SbcEncoderState encoder{};

    TavikResult DecodeCall(const Code* in, std::uint32_t words, std::int16_t* out, std::uint32_t& count, Where where) {
        return TavikSbcToIff(&decoder, in, words, out, &count, where);
    }
    TavikResult EncodeCall(std::int16_t* in, std::uint32_t samples, Code* out, std::uint32_t& count, Where where) {
        return TavikIffToSbc(&encoder, in, samples, out, &count, where);
    }
};

// Decodes `n` input units into `out`: a size query, then the conversion.
template <class Side>
TavikResult Decode(Side& side, const typename Side::Code* in, std::uint32_t n, std::int16_t* out,
                   std::uint32_t& samples, Where where) {
    return QueryThenConvert(samples, [&](std::uint32_t& c) { return side.DecodeCall(in, n, out, c, where); });
}

// Encodes `samples` samples and appends the output to the `written` units at
// `out`, adding its count.
template <class Side>
TavikResult Append(Side& side, std::int16_t* in, std::uint32_t samples, typename Side::Code* out,
                   std::uint32_t& written, Where where) {
    std::uint32_t n = 0;
    const TavikResult r =
        QueryThenConvert(n, [&](std::uint32_t& c) { return side.EncodeCall(in, samples, out + written, c, where); });
    written += n;
    return r;
}

// The one-piece path of every member: the whole input decoded into a
// scratch of the size the decoder asks for, and all of it encoded.
template <class From, class To>
TavikResult OnePiece(From& from, To& to, const typename From::Code* in, std::uint32_t n, typename To::Code* out,
                     std::uint32_t& count) {
    HeapArray<std::int16_t> scratch;
    std::uint32_t samples = 0;
    if (const TavikResult r = ConvertInto(
            scratch, samples, [&](std::int16_t* o, std::uint32_t& c) { return from.DecodeCall(in, n, o, c, kWhole); });
        r != TAVIK_OK) {
        return r;
    }
    return Append(to, scratch.data(), samples, out, count, kWhole);
}

// ----- G.721 and OKI, both ways ---------------------------------------------------

constexpr std::uint32_t kAdpcmChunkBytes = 16384;
constexpr std::uint32_t kAdpcmScratch = 2 * kAdpcmChunkBytes;

template <class From, class To>
TavikResult AdpcmToAdpcm(From& from, To& to, const std::uint8_t* in, std::uint32_t inBytes, std::uint8_t* out,
                         std::uint32_t& count) {
    count = 0;
    if (inBytes <= kAdpcmChunkBytes) return OnePiece(from, to, in, inBytes, out, count);
    auto scratch = HeapArray<std::int16_t>::Allocate(kAdpcmScratch);
    if (!scratch.ok()) return TAVIK_E_NO_MEMORY;
    // The first chunk and each further whole one, then the rest (possibly none).
    for (std::uint32_t at = 0;; at += kAdpcmChunkBytes) {
        const std::uint32_t bytes = std::min(inBytes - at, kAdpcmChunkBytes);
        const Where where = at == 0 ? kFirst : bytes < kAdpcmChunkBytes ? kLast : kMiddle;
        std::uint32_t samples = 0;
        if (const TavikResult r = Decode(from, in + at, bytes, scratch.data(), samples, where); r != TAVIK_OK) return r;
        if (const TavikResult r = Append(to, scratch.data(), samples, out, count, where); r != TAVIK_OK) return r;
        if (where == kLast) return TAVIK_OK;
    }
}

// ----- SBC to G.721 or OKI ---------------------------------------------------------

constexpr std::uint32_t kSbcChunkThreshold = 18432;  // words
constexpr std::uint32_t kSbcChunkPairs = 256;
constexpr std::uint32_t kSbcChunkWords = kSbcChunkPairs * TAVIK_SBC_PAIR_WORDS;
constexpr std::uint32_t kSbcChunkSamples = kSbcChunkPairs * TAVIK_SBC_PAIR_SAMPLES;
// A closing call's need after the carried sample: a chunk's pairs, a padded
// partial pair and the flush.
constexpr std::uint32_t kSbcScratch = (kSbcChunkPairs + 1) * TAVIK_SBC_PAIR_SAMPLES + 1;

template <class To>
TavikResult SbcToAdpcm(SbcSide& from, To& to, const std::uint16_t* in, std::uint32_t inWords, std::uint8_t* out,
                       std::uint32_t& count) {
    count = 0;
    if (inWords <= kSbcChunkThreshold) return OnePiece(from, to, in, inWords, out, count);
    auto scratch = HeapArray<std::int16_t>::Allocate(kSbcScratch);
    if (!scratch.ok()) return TAVIK_E_NO_MEMORY;
    std::int16_t* const s = scratch.data();
    // Every encoding call but the last takes an even number of samples, so no
    // half-filled byte stands inside the output: the odd sample of each
    // chunk is carried to the front of the next.
    std::uint32_t samples = 0;
    if (const TavikResult r = Decode(from, in, TAVIK_SBC_PAIR_WORDS, s, samples, kFirst); r != TAVIK_OK) return r;
    if (const TavikResult r = Append(to, s, samples - 1, out, count, kFirst); r != TAVIK_OK) return r;
    s[0] = s[samples - 1];
    std::uint32_t at = TAVIK_SBC_PAIR_WORDS;
    for (; inWords - at >= kSbcChunkWords; at += kSbcChunkWords) {
        if (const TavikResult r = Decode(from, in + at, kSbcChunkWords, s + 1, samples, kMiddle); r != TAVIK_OK) {
            return r;
        }
        if (const TavikResult r = Append(to, s, kSbcChunkSamples, out, count, kMiddle); r != TAVIK_OK) return r;
        s[0] = s[kSbcChunkSamples];
    }
    if (const TavikResult r = Decode(from, in + at, inWords - at, s + 1, samples, kLast); r != TAVIK_OK) return r;
    return Append(to, s, samples + 1, out, count, kLast);
}

// ----- G.721 or OKI to SBC ---------------------------------------------------------

constexpr std::uint32_t kToSbcChunkBytes = 18432;                   // 36864 samples, 144 pairs
constexpr std::uint32_t kPrimeBytes = TAVIK_SBC_PRIME_SAMPLES / 2;  // two codes to a byte

template <class From>
TavikResult AdpcmToSbc(From& from, SbcSide& to, const std::uint8_t* in, std::uint32_t inBytes, std::uint16_t* out,
                       std::uint32_t& count) {
    count = 0;
    if (inBytes <= kToSbcChunkBytes) return OnePiece(from, to, in, inBytes, out, count);
    auto scratch = HeapArray<std::int16_t>::Allocate(2 * kToSbcChunkBytes);
    if (!scratch.ok()) return TAVIK_E_NO_MEMORY;
    std::int16_t* const s = scratch.data();
    std::uint32_t samples = 0;
    if (const TavikResult r = Decode(from, in, kPrimeBytes, s, samples, kFirst); r != TAVIK_OK) return r;
    if (const TavikResult r = Append(to, s, samples, out, count, kFirst); r != TAVIK_OK) return r;
    std::uint32_t at = kPrimeBytes;
    for (; inBytes - at >= kToSbcChunkBytes; at += kToSbcChunkBytes) {
        if (const TavikResult r = Decode(from, in + at, kToSbcChunkBytes, s, samples, kMiddle); r != TAVIK_OK) return r;
        if (const TavikResult r = Append(to, s, samples, out, count, kMiddle); r != TAVIK_OK) return r;
    }
    if (const TavikResult r = Decode(from, in + at, inBytes - at, s, samples, kLast); r != TAVIK_OK) return r;
    return Append(to, s, samples, out, count, kLast);
}

// ----- The common steps ------------------------------------------------------------

// Checks the arguments in the order of every conversion and runs `convert`
// with the caller's count. `need` is the output count the input needs.
template <class Convert>
TavikResult Run(const void* in, const void* out, std::uint32_t* count, std::int64_t need, Convert&& convert) {
    if (in == nullptr || count == nullptr) return TAVIK_E_NULL_POINTER;
    if (const auto answer = AnswerSizeQuery(need, *count)) return *answer;
    if (out == nullptr) return TAVIK_E_NULL_POINTER;
    return convert(*count);
}

// F: SBC frames, a final partial frame counted; U: whole units of G.721 or
// OKI of one SBC frame's samples (64 bytes, 128 samples).
constexpr std::uint32_t kUnitBytes = TAVIK_SBC_FRAME_SAMPLES / 2;
constexpr std::int64_t FromSbcNeed(std::uint32_t inWords) {
    return ((std::int64_t{inWords} + TAVIK_SBC_FRAME_WORDS - 1) / TAVIK_SBC_FRAME_WORDS + 1) * kUnitBytes;
}
constexpr std::uint32_t WholeUnits(std::uint32_t inBytes) { return inBytes / kUnitBytes * kUnitBytes; }
constexpr std::int64_t ToSbcNeed(std::uint32_t usedBytes) {
    return (std::int64_t{usedBytes} / kUnitBytes + 1) * TAVIK_SBC_FRAME_WORDS;
}

}  // namespace
}  // namespace tavik

using namespace tavik;

extern "C" TAVIK_API TavikResult TavikOkiToG721(const std::uint8_t* in, std::uint32_t inBytes, std::uint8_t* out,
                                                std::uint32_t* outBytes, std::uint8_t highNibbleFirst) noexcept {
    return Guarded([&] {
        return Run(in, out, outBytes, inBytes, [&](std::uint32_t& count) {
            OkiSide from;
            G721Side to;
            to.highNibbleFirst = highNibbleFirst;
            return AdpcmToAdpcm(from, to, in, inBytes, out, count);
        });
    });
}

extern "C" TAVIK_API TavikResult TavikG721ToOki(const std::uint8_t* in, std::uint32_t inBytes, std::uint8_t* out,
                                                std::uint32_t* outBytes, std::uint8_t highNibbleFirst) noexcept {
    return Guarded([&] {
        return Run(in, out, outBytes, inBytes, [&](std::uint32_t& count) {
            G721Side from;
            from.highNibbleFirst = highNibbleFirst;
            OkiSide to;
            return AdpcmToAdpcm(from, to, in, inBytes, out, count);
        });
    });
}

extern "C" TAVIK_API TavikResult TavikSbcToG721(const std::uint16_t* in, std::uint32_t inWords, std::uint8_t* out,
                                                std::uint32_t* outBytes, std::uint8_t highNibbleFirst) noexcept {
    return Guarded([&] {
        return Run(in, out, outBytes, FromSbcNeed(inWords), [&](std::uint32_t& count) {
            SbcSide from;
            G721Side to;
            to.highNibbleFirst = highNibbleFirst;
            return SbcToAdpcm(from, to, in, inWords, out, count);
        });
    });
}

extern "C" TAVIK_API TavikResult TavikSbcToOki(const std::uint16_t* in, std::uint32_t inWords, std::uint8_t* out,
                                               std::uint32_t* outBytes) noexcept {
    return Guarded([&] {
        return Run(in, out, outBytes, FromSbcNeed(inWords), [&](std::uint32_t& count) {
            SbcSide from;
            OkiSide to;
            return SbcToAdpcm(from, to, in, inWords, out, count);
        });
    });
}

extern "C" TAVIK_API TavikResult TavikG721ToSbc(const std::uint8_t* in, std::uint32_t inBytes, std::uint16_t* out,
                                                std::uint32_t* outWords, std::uint8_t highNibbleFirst) noexcept {
    return Guarded([&] {
        const std::uint32_t used = WholeUnits(inBytes);
        return Run(in, out, outWords, ToSbcNeed(used), [&](std::uint32_t& count) {
            G721Side from;
            from.highNibbleFirst = highNibbleFirst;
            SbcSide to;
            return AdpcmToSbc(from, to, in, used, out, count);
        });
    });
}

extern "C" TAVIK_API TavikResult TavikOkiToSbc(const std::uint8_t* in, std::uint32_t inBytes, std::uint16_t* out,
                                               std::uint32_t* outWords) noexcept {
    return Guarded([&] {
        const std::uint32_t used = WholeUnits(inBytes);
        return Run(in, out, outWords, ToSbcNeed(used), [&](std::uint32_t& count) {
            OkiSide from;
            SbcSide to;
            return AdpcmToSbc(from, to, in, used, out, count);
        });
    });
}
