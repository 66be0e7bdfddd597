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

#include "../common/frame.h"
#include "../common/heap.h"
#include "tavik.h"

namespace tavik {
namespace {

// ----- The inner buffer conversions ------------------------------------------------

// Runs an inner conversion as a caller should: a size query, then the call
// with the count that the query stored. `call(count)` makes the export call.
template <class Call>
TavikResult QueryThenConvert(std::uint32_t& count, Call&& call) {
    count = 0;
    if (const TavikResult r = call(count); r != TAVIK_OK) return r;
    return call(count);
}

constexpr std::uint8_t kSbcFirst = 0;
constexpr std::uint8_t kSbcMiddle = 1;
constexpr std::uint8_t kSbcLast = 2;
constexpr std::uint8_t kSbcWhole = 3;

// The streaming side of each codec: its state records and its two exports
// with a uniform shape. `start` resets the stream; `last` closes it (only
// SBC makes a difference between a middle and a last call).
struct G721Side {
    G721State decoder{};
    G721State encoder{};
    std::uint8_t highNibbleFirst = 0;

    TavikResult DecodeNeed(const std::uint8_t* in, std::uint32_t bytes, std::uint32_t& count) {
        count = 0;
        return TavikG721ToIff(&decoder, in, static_cast<std::int32_t>(bytes), nullptr, &count, highNibbleFirst, 1);
    }
    TavikResult Decode(const std::uint8_t* in, std::uint32_t bytes, std::int16_t* out, std::uint32_t& count,
                       bool start) {
        return QueryThenConvert(count, [&](std::uint32_t& n) {
            return TavikG721ToIff(&decoder, in, static_cast<std::int32_t>(bytes), out, &n, highNibbleFirst,
                                  start ? 1 : 0);
        });
    }
    TavikResult Encode(std::int16_t* in, std::uint32_t samples, std::uint8_t* out, std::uint32_t& count, bool start,
                       bool /*last*/) {
        return QueryThenConvert(count, [&](std::uint32_t& n) {
            return TavikIffToG721(&encoder, in, samples, out, &n, highNibbleFirst, start ? 1 : 0);
        });
    }
};

struct OkiSide {
    OkiState decoder{};
    OkiState encoder{};

    TavikResult DecodeNeed(const std::uint8_t* in, std::uint32_t bytes, std::uint32_t& count) {
        count = 0;
        return TavikOkiToIff(&decoder, in, static_cast<std::int32_t>(bytes), nullptr, &count, 1);
    }
    TavikResult Decode(const std::uint8_t* in, std::uint32_t bytes, std::int16_t* out, std::uint32_t& count,
                       bool start) {
        return QueryThenConvert(count, [&](std::uint32_t& n) {
            return TavikOkiToIff(&decoder, in, static_cast<std::int32_t>(bytes), out, &n, start ? 1 : 0);
        });
    }
    TavikResult Encode(std::int16_t* in, std::uint32_t samples, std::uint8_t* out, std::uint32_t& count, bool start,
                       bool /*last*/) {
        return QueryThenConvert(count, [&](std::uint32_t& n) {
            return TavikIffToOki(&encoder, in, static_cast<std::int32_t>(samples), out, &n, start ? 1 : 0);
        });
    }
};

struct SbcSide {
    SbcDecoderState decoder{};
    SbcEncoderState encoder{};

    TavikResult DecodeNeed(const std::uint16_t* in, std::uint32_t words, std::uint32_t& count) {
        count = 0;
        return TavikSbcToIff(&decoder, in, words, nullptr, &count, kSbcWhole);
    }
    TavikResult Decode(const std::uint16_t* in, std::uint32_t words, std::int16_t* out, std::uint32_t& count,
                       std::uint8_t mode) {
        return QueryThenConvert(
            count, [&](std::uint32_t& n) { return TavikSbcToIff(&decoder, in, words, out, &n, mode); });
    }
    TavikResult Encode(std::int16_t* in, std::uint32_t samples, std::uint16_t* out, std::uint32_t& count,
                       std::uint8_t mode) {
        return QueryThenConvert(
            count, [&](std::uint32_t& n) { return TavikIffToSbc(&encoder, in, samples, out, &n, mode); });
    }
};

// Appends one encoding call's output to what was written: `encode(out,
// count)` writes at `out` and stores its count.
template <class Out, class Encode>
TavikResult Append(Out* out, std::uint32_t& written, Encode&& encode) {
    std::uint32_t n = 0;
    const TavikResult r = encode(out + written, n);
    written += n;
    return r;
}

// ----- G.721 and OKI, both ways ---------------------------------------------------

constexpr std::uint32_t kAdpcmChunkBytes = 16384;
constexpr std::uint32_t kAdpcmScratch = 2 * kAdpcmChunkBytes;

template <class From, class To>
TavikResult AdpcmToAdpcm(From& from, To& to, const std::uint8_t* in, std::uint32_t inBytes, std::uint8_t* out,
                         std::uint32_t& count) {
    count = 0;
    if (inBytes <= kAdpcmChunkBytes) {
        std::uint32_t samples = 0;
        if (const TavikResult r = from.DecodeNeed(in, inBytes, samples); r != TAVIK_OK) return r;
        auto scratch = HeapArray<std::int16_t>::Allocate(2 * std::uint64_t{inBytes});
        if (!scratch.ok()) return TAVIK_E_NO_MEMORY;
        if (const TavikResult r = from.Decode(in, inBytes, scratch.data(), samples, true); r != TAVIK_OK) return r;
        return to.Encode(scratch.data(), samples, out, count, true, true);
    }
    auto scratch = HeapArray<std::int16_t>::Allocate(kAdpcmScratch);
    if (!scratch.ok()) return TAVIK_E_NO_MEMORY;
    std::uint32_t at = 0;
    bool start = true;
    // The first chunk and each further whole one, then the rest (possibly none).
    for (;;) {
        const std::uint32_t bytes = std::min(inBytes - at, kAdpcmChunkBytes);
        const bool last = bytes < kAdpcmChunkBytes;
        std::uint32_t samples = 0;
        if (const TavikResult r = from.Decode(in + at, bytes, scratch.data(), samples, start); r != TAVIK_OK) return r;
        const TavikResult r = Append(out, count, [&](std::uint8_t* o, std::uint32_t& n) {
            return to.Encode(scratch.data(), samples, o, n, start, last);
        });
        if (r != TAVIK_OK) return r;
        at += bytes;
        start = false;
        if (last) return TAVIK_OK;
    }
}

// ----- SBC to G.721 or OKI ---------------------------------------------------------

constexpr std::uint32_t kSbcChunkThreshold = 18432;  // words
constexpr std::uint32_t kSbcChunkWords = 9216;       // 256 pairs, 65536 samples
constexpr std::uint32_t kSbcChunkSamples = 65536;
constexpr std::uint32_t kSbcScratch = 257 * 256 + 1;  // a closing call's need after the carried sample

template <class To>
TavikResult SbcToAdpcm(SbcSide& from, To& to, const std::uint16_t* in, std::uint32_t inWords, std::uint8_t* out,
                       std::uint32_t& count) {
    count = 0;
    if (inWords <= kSbcChunkThreshold) {
        std::uint32_t samples = 0;
        if (const TavikResult r = from.DecodeNeed(in, inWords, samples); r != TAVIK_OK) return r;
        auto scratch = HeapArray<std::int16_t>::Allocate(samples);
        if (!scratch.ok()) return TAVIK_E_NO_MEMORY;
        if (const TavikResult r = from.Decode(in, inWords, scratch.data(), samples, kSbcWhole); r != TAVIK_OK) {
            return r;
        }
        return to.Encode(scratch.data(), samples, out, count, true, true);
    }
    auto scratch = HeapArray<std::int16_t>::Allocate(kSbcScratch);
    if (!scratch.ok()) return TAVIK_E_NO_MEMORY;
    std::int16_t* const s = scratch.data();
    // Every encoding call but the last takes an even number of samples, so no
    // half-filled byte stands inside the output: the odd sample of each
    // chunk is carried to the front of the next.
    std::uint32_t samples = 0;
    if (const TavikResult r = from.Decode(in, 36, s, samples, kSbcFirst); r != TAVIK_OK) return r;
    TavikResult r = Append(out, count, [&](std::uint8_t* o, std::uint32_t& n) {
        return to.Encode(s, samples - 1, o, n, true, false);
    });
    if (r != TAVIK_OK) return r;
    s[0] = s[samples - 1];
    std::uint32_t at = 36;
    for (; inWords - at >= kSbcChunkWords; at += kSbcChunkWords) {
        if ((r = from.Decode(in + at, kSbcChunkWords, s + 1, samples, kSbcMiddle)) != TAVIK_OK) return r;
        r = Append(out, count, [&](std::uint8_t* o, std::uint32_t& n) {
            return to.Encode(s, kSbcChunkSamples, o, n, false, false);
        });
        if (r != TAVIK_OK) return r;
        s[0] = s[kSbcChunkSamples];
    }
    if ((r = from.Decode(in + at, inWords - at, s + 1, samples, kSbcLast)) != TAVIK_OK) return r;
    return Append(out, count, [&](std::uint8_t* o, std::uint32_t& n) {
        return to.Encode(s, samples + 1, o, n, false, true);
    });
}

// ----- G.721 or OKI to SBC ---------------------------------------------------------

constexpr std::uint32_t kToSbcChunkBytes = 18432;  // 36864 samples, 144 pairs
constexpr std::uint32_t kPrimeBytes = 120;         // the encoder's 240 priming samples

template <class From>
TavikResult AdpcmToSbc(From& from, SbcSide& to, const std::uint8_t* in, std::uint32_t inBytes, std::uint16_t* out,
                       std::uint32_t& count) {
    count = 0;
    if (inBytes <= kToSbcChunkBytes) {
        std::uint32_t samples = 0;
        if (const TavikResult r = from.DecodeNeed(in, inBytes, samples); r != TAVIK_OK) return r;
        auto scratch = HeapArray<std::int16_t>::Allocate(samples);
        if (!scratch.ok()) return TAVIK_E_NO_MEMORY;
        if (const TavikResult r = from.Decode(in, inBytes, scratch.data(), samples, true); r != TAVIK_OK) return r;
        return to.Encode(scratch.data(), samples, out, count, kSbcWhole);
    }
    auto scratch = HeapArray<std::int16_t>::Allocate(2 * kToSbcChunkBytes);
    if (!scratch.ok()) return TAVIK_E_NO_MEMORY;
    std::int16_t* const s = scratch.data();
    std::uint32_t samples = 0;
    if (const TavikResult r = from.Decode(in, kPrimeBytes, s, samples, true); r != TAVIK_OK) return r;
    TavikResult r =
        Append(out, count, [&](std::uint16_t* o, std::uint32_t& n) { return to.Encode(s, samples, o, n, kSbcFirst); });
    if (r != TAVIK_OK) return r;
    std::uint32_t at = kPrimeBytes;
    for (; inBytes - at >= kToSbcChunkBytes; at += kToSbcChunkBytes) {
        if ((r = from.Decode(in + at, kToSbcChunkBytes, s, samples, false)) != TAVIK_OK) return r;
        r = Append(out, count,
                   [&](std::uint16_t* o, std::uint32_t& n) { return to.Encode(s, samples, o, n, kSbcMiddle); });
        if (r != TAVIK_OK) return r;
    }
    if ((r = from.Decode(in + at, inBytes - at, s, samples, false)) != TAVIK_OK) return r;
    return Append(out, count, [&](std::uint16_t* o, std::uint32_t& n) { return to.Encode(s, samples, o, n, kSbcLast); });
}

// ----- The common steps ------------------------------------------------------------

// Checks the arguments in the order of every conversion and runs `convert`
// with the caller's count. `need` is the output count the input needs.
template <class Convert>
TavikResult Run(const void* in, const void* out, std::uint32_t* count, std::int64_t need, Convert&& convert) {
    if (in == nullptr || count == nullptr) return TAVIK_E_NULL_POINTER;
    switch (CheckOutputCount(need, *count)) {
        case CountCheck::kAnswered: return TAVIK_OK;
        case CountCheck::kTooSmall: return TAVIK_E_BUFFER_TOO_SMALL;
        case CountCheck::kConvert: break;
    }
    if (out == nullptr) return TAVIK_E_NULL_POINTER;
    return convert(*count);
}

// F: SBC frames, a final partial frame counted; U: whole 64-byte units
// (128 samples, one SBC frame) of G.721 or OKI.
constexpr std::int64_t FromSbcNeed(std::uint32_t inWords) {
    return ((std::int64_t{inWords} + 17) / 18 + 1) * 64;
}
constexpr std::uint32_t WholeUnits(std::uint32_t inBytes) { return inBytes / 64 * 64; }
constexpr std::int64_t ToSbcNeed(std::uint32_t usedBytes) { return (std::int64_t{usedBytes} / 64 + 1) * 18; }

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
