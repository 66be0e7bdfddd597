// Fuzzes the SBC buffer conversions and the six codec-to-codec conversions.
//
// The first bytes choose the export, the mode, the output capacity (size
// query, exact, below or above the need) and the state record (zeroed or the
// fuzzer's bytes, with positions anywhere); the rest is the input. Buffers
// have exactly the counts passed, so an access past them is an ASan report.
// The codec-to-codec inputs may be repeated to just above a chunk threshold,
// so that the chunked paths run too.
//
// Checked: the result is a known code and the one the counts and mode call
// for; a size query stores the need; a conversion writes exactly the count
// of its mode (SBC) or no more than the need (codec to codec) and nothing
// after it; a failure leaves the count 0 (SBC); the encoder halves its input
// exactly when it gets past its input check; a decoded stream cut into
// calls (mode 0, mode 1, mode 2) equals one call in mode 3.
//
// Nothing here pauses: the encoder's mode 3 gets fewer than 496 samples (no
// pair of its main loop) and the one-piece conversions into SBC at most 255
// bytes.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_util.h"
#include "tavik.h"

namespace {

#define FUZZ_CHECK(cond, result)                                                          \
    do {                                                                                  \
        if (!(cond)) tavik::fuzz::Fail("fuzz_sbc", #cond, static_cast<unsigned>(result)); \
    } while (false)

using tavik::fuzz::IsKnownCode;

using tavik::fuzz::Buffer;

constexpr std::uint8_t kSentinel = 0xA5;

constexpr std::uint32_t kFrameWords = TAVIK_SBC_FRAME_WORDS;
constexpr std::uint32_t kPairWords = TAVIK_SBC_PAIR_WORDS;
constexpr std::uint32_t kPairSamples = TAVIK_SBC_PAIR_SAMPLES;
constexpr std::uint32_t kPrime = TAVIK_SBC_PRIME_SAMPLES;
// G.721 or OKI bytes of one SBC frame's samples, two codes to a byte.
constexpr std::uint32_t kFrameBytesOfCodes = TAVIK_SBC_FRAME_SAMPLES / 2;

template <class T>
bool SentinelFrom(const Buffer<T>& b, std::size_t first) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(b.data());
    return std::all_of(bytes + first * sizeof(T), bytes + b.size() * sizeof(T),
                       [](std::uint8_t v) { return v == kSentinel; });
}

template <class T>
Buffer<T> Sentinels(std::size_t n) {
    Buffer<T> b(n);
    std::memset(static_cast<void*>(b.data()), kSentinel, n * sizeof(T));
    return b;
}

// A capacity for a need of at least 1.
std::uint32_t PickCapacity(FuzzedDataProvider& fdp, std::int64_t need) {
    switch (fdp.ConsumeIntegralInRange(0, 3)) {
        case 0:
            return 0;
        case 1:
            return static_cast<std::uint32_t>(need);
        case 2:
            return need > 1 ? fdp.ConsumeIntegralInRange<std::uint32_t>(1, static_cast<std::uint32_t>(need - 1)) : 0;
        default:
            return static_cast<std::uint32_t>(need) + fdp.ConsumeIntegralInRange<std::uint32_t>(1, 64);
    }
}

template <class State>
void FillState(FuzzedDataProvider& fdp, State& s) {
    std::memset(static_cast<void*>(&s), 0, sizeof s);
    if (fdp.ConsumeBool()) {
        const auto bytes = fdp.ConsumeBytes<std::uint8_t>(sizeof s);
        if (!bytes.empty()) std::memcpy(static_cast<void*>(&s), bytes.data(), bytes.size());
    }
}

// ----- SBC encoder ---------------------------------------------------------------

// The words mode `mode` writes for n samples, or the refusal.
// One buffer call against its expected outcome: a size query stores the
// need; a capacity below it is refused; otherwise the conversion's own
// result, with exactly `produced` units written and nothing past them, or a
// count of 0 on failure.
template <class T>
void CheckCall(TavikResult r, TavikResult conversion, std::uint32_t capacity, std::int64_t need, std::uint32_t count,
               std::uint32_t produced, const Buffer<T>& out) {
    const TavikResult want = capacity == 0 ? TAVIK_OK : capacity < need ? TAVIK_E_BUFFER_TOO_SMALL : conversion;
    FUZZ_CHECK(r == want, r);
    if (capacity == 0) {
        FUZZ_CHECK(count == need, r);
    } else if (r == TAVIK_OK) {
        FUZZ_CHECK(count == produced && SentinelFrom(out, count), r);
    } else {
        FUZZ_CHECK(count == 0, r);
    }
}

TavikResult EncoderOutcome(std::uint32_t n, std::uint8_t mode, std::uint32_t& words) {
    words = 0;
    if (n == 0 && mode != 2) return TAVIK_E_NO_INPUT;
    auto closing = [](std::uint32_t rest) {
        return (rest / kPairSamples + (rest % kPairSamples > 16 ? 1 : 0) + 1) * kPairWords;
    };
    switch (mode) {
        case 0:
            if (n < kPrime || (n - kPrime) % kPairSamples != 0) return TAVIK_E_FRAME_COUNT;
            words = (n - kPrime) / kPairSamples * kPairWords;
            return TAVIK_OK;
        case 1:
            if (n % kPairSamples != 0) return TAVIK_E_FRAME_COUNT;
            words = n / kPairSamples * kPairWords;
            return TAVIK_OK;
        case 2:
            words = closing(n);
            return TAVIK_OK;
        case 3:
            if (n < kPrime) return TAVIK_E_FRAME_COUNT;
            words = closing(n - kPrime);
            return TAVIK_OK;
        default:
            return TAVIK_E_BAD_OPTION;
    }
}

void FuzzEncoder(FuzzedDataProvider& fdp) {
    const std::uint8_t mode = fdp.ConsumeIntegralInRange<std::uint8_t>(0, 5);
    SbcEncoderState state;
    FillState(fdp, state);
    const auto raw = fdp.ConsumeRemainingBytes<std::uint8_t>();
    std::uint32_t n = static_cast<std::uint32_t>(raw.size() / 2);
    if (mode == 3) n = std::min<std::uint32_t>(n, 495);
    // Some counts on the grids of modes 0 and 1.
    if (n >= kPairSamples && raw.size() % 2 == 1) {
        n = mode == 0 ? kPrime + (n - kPrime) / kPairSamples * kPairSamples : n / kPairSamples * kPairSamples;
    }
    Buffer<std::int16_t> in(n);
    if (n > 0) std::memcpy(in.data(), raw.data(), n * 2u);
    const Buffer<std::int16_t> original(in.data(), n);

    const std::int64_t need = ((std::int64_t{n} >> 8) + 2) * kPairWords;
    const std::uint32_t capacity = PickCapacity(fdp, need);
    auto out = Sentinels<std::uint16_t>(capacity);
    std::uint32_t count = capacity;
    const TavikResult r = TavikIffToSbc(&state, in.data(), n, capacity ? out.data() : nullptr, &count, mode);
    FUZZ_CHECK(IsKnownCode(r), r);

    std::uint32_t words = 0;
    const TavikResult conversion = EncoderOutcome(n, mode, words);
    CheckCall(r, conversion, capacity, need, count, words, out);
    const bool halved = capacity != 0 && (r == TAVIK_OK || r == TAVIK_E_FRAME_COUNT || r == TAVIK_E_BAD_OPTION);
    for (std::uint32_t i = 0; i < n; ++i) {
        FUZZ_CHECK(in[i] == (halved ? static_cast<std::int16_t>(original[i] >> 1) : original[i]), r);
    }
}

// ----- SBC decoder ---------------------------------------------------------------

TavikResult DecoderOutcome(std::uint32_t n, std::uint8_t mode, std::uint32_t& samples) {
    samples = 0;
    const std::uint32_t pairs = (n + kPairWords - 1) / kPairWords;
    if (n == 0 && mode != 2) return TAVIK_E_NO_INPUT;
    if (n % kPairWords != 0 && mode != 2 && mode != 3) return TAVIK_E_FRAME_COUNT;
    switch (mode) {
        case 0:
            samples = 31 + (pairs - 1) * kPairSamples;
            return TAVIK_OK;
        case 1:
            samples = pairs * kPairSamples;
            return TAVIK_OK;
        case 2:
            samples = pairs * kPairSamples + 225;
            return TAVIK_OK;
        case 3:
            samples = std::max<std::uint32_t>(pairs, 1) * kPairSamples;
            return TAVIK_OK;
        default:
            return TAVIK_E_BAD_OPTION;
    }
}

// Decodes in one call at exact capacity; returns the samples.
std::vector<std::int16_t> Decode(SbcDecoderState& s, const std::uint16_t* words, std::uint32_t n, std::uint8_t mode) {
    const Buffer<std::uint16_t> in(words, n);
    std::uint32_t need = 0;
    TavikResult r = TavikSbcToIff(&s, in.data(), n, nullptr, &need, mode);
    FUZZ_CHECK(r == TAVIK_OK, r);
    Buffer<std::int16_t> out(need);
    std::uint32_t count = need;
    r = TavikSbcToIff(&s, in.data(), n, out.data(), &count, mode);
    FUZZ_CHECK(r == TAVIK_OK, r);
    return {out.data(), out.data() + count};
}

void FuzzDecoder(FuzzedDataProvider& fdp) {
    const std::uint8_t mode = fdp.ConsumeIntegralInRange<std::uint8_t>(0, 5);
    const bool stream = fdp.ConsumeBool();
    const std::uint8_t cut = fdp.ConsumeIntegral<std::uint8_t>();
    SbcDecoderState state;
    FillState(fdp, state);
    const auto raw = fdp.ConsumeRemainingBytes<std::uint8_t>();
    const auto n = static_cast<std::uint32_t>(raw.size() / 2);
    Buffer<std::uint16_t> in(n);
    if (n > 0) std::memcpy(in.data(), raw.data(), n * 2u);

    if (stream && n >= kPairWords) {
        // Mode 0 on the first pair, mode 1 on whole pairs up to the cut, mode 2
        // on the rest: the samples of one call in mode 3.
        const std::uint32_t middle = (n / kPairWords - 1) * cut / 255 * kPairWords;
        SbcDecoderState whole = state;
        const auto one = Decode(whole, in.data(), n, 3);
        auto parts = Decode(state, in.data(), kPairWords, 0);
        if (middle > 0) {
            const auto m = Decode(state, in.data() + kPairWords, middle, 1);
            parts.insert(parts.end(), m.begin(), m.end());
        }
        const auto last = Decode(state, in.data() + kPairWords + middle, n - kPairWords - middle, 2);
        parts.insert(parts.end(), last.begin(), last.end());
        FUZZ_CHECK(parts == one, 0u);
        return;
    }

    const std::int64_t need = (std::int64_t{(n + kPairWords - 1) / kPairWords} + 1) * kPairSamples;
    const std::uint32_t capacity = PickCapacity(fdp, need);
    auto out = Sentinels<std::int16_t>(capacity);
    std::uint32_t count = capacity;
    const TavikResult r = TavikSbcToIff(&state, in.data(), n, capacity ? out.data() : nullptr, &count, mode);
    FUZZ_CHECK(IsKnownCode(r), r);
    std::uint32_t samples = 0;
    const TavikResult conversion = DecoderOutcome(n, mode, samples);
    CheckCall(r, conversion, capacity, need, count, samples, out);
}

// ----- Codec to codec ------------------------------------------------------------

enum class Cross { kOkiToG721, kG721ToOki, kSbcToG721, kSbcToOki, kG721ToSbc, kOkiToSbc };

// The input repeated to just above the export's chunk threshold.
std::vector<std::uint8_t> Expand(const std::vector<std::uint8_t>& seed, std::size_t bytes) {
    std::vector<std::uint8_t> v(bytes);
    for (std::size_t i = 0; i < bytes; ++i) v[i] = seed.empty() ? static_cast<std::uint8_t>(i) : seed[i % seed.size()];
    return v;
}

void FuzzCross(FuzzedDataProvider& fdp, Cross which) {
    const std::uint8_t high = fdp.ConsumeIntegral<std::uint8_t>();
    const bool large = fdp.ConsumeBool();
    const std::uint32_t over = fdp.ConsumeIntegralInRange<std::uint32_t>(0, 300);
    const bool fromSbc = which == Cross::kSbcToG721 || which == Cross::kSbcToOki;
    const bool toSbc = which == Cross::kG721ToSbc || which == Cross::kOkiToSbc;
    auto raw = fdp.ConsumeRemainingBytes<std::uint8_t>();
    if (large) {
        const std::size_t threshold = fromSbc ? 2 * 18432 : toSbc ? 18432 + 64 : 16384;
        raw = Expand(raw, threshold + 1 + over);
    } else if (toSbc && raw.size() > 255) {
        raw.resize(255);  // at most 3 units in one piece: no pause
    }
    const auto n = static_cast<std::uint32_t>(fromSbc ? raw.size() / 2 : raw.size());
    Buffer<std::uint8_t> bytes(raw.data(), raw.size());

    std::int64_t need = n;
    if (fromSbc) need = (std::int64_t{(n + kFrameWords - 1) / kFrameWords} + 1) * kFrameBytesOfCodes;
    if (toSbc) need = (std::int64_t{n / kFrameBytesOfCodes} + 1) * kFrameWords;
    const std::uint32_t capacity = PickCapacity(fdp, need);
    Buffer<std::uint16_t> words(fromSbc ? n : 0);
    if (fromSbc && n > 0) std::memcpy(words.data(), raw.data(), n * 2u);
    auto outBytes = Sentinels<std::uint8_t>(toSbc ? 0 : capacity);
    auto outWords = Sentinels<std::uint16_t>(toSbc ? capacity : 0);
    std::uint8_t* ob = capacity ? outBytes.data() : nullptr;
    std::uint16_t* ow = capacity ? outWords.data() : nullptr;
    std::uint32_t count = capacity;

    TavikResult r = TAVIK_OK;
    switch (which) {
        case Cross::kOkiToG721:
            r = TavikOkiToG721(bytes.data(), n, ob, &count, high);
            break;
        case Cross::kG721ToOki:
            r = TavikG721ToOki(bytes.data(), n, ob, &count, high);
            break;
        case Cross::kSbcToG721:
            r = TavikSbcToG721(words.data(), n, ob, &count, high);
            break;
        case Cross::kSbcToOki:
            r = TavikSbcToOki(words.data(), n, ob, &count);
            break;
        case Cross::kG721ToSbc:
            r = TavikG721ToSbc(bytes.data(), n, ow, &count, high);
            break;
        case Cross::kOkiToSbc:
            r = TavikOkiToSbc(bytes.data(), n, ow, &count);
            break;
    }
    FUZZ_CHECK(IsKnownCode(r), r);
    if (capacity == 0) {
        FUZZ_CHECK(r == TAVIK_OK && count == need, r);
        return;
    }
    if (capacity < need) {
        FUZZ_CHECK(r == TAVIK_E_BUFFER_TOO_SMALL, r);
        return;
    }
    if (r != TAVIK_OK) {
        // Only the codecs' own refusals of what they were given.
        FUZZ_CHECK(r == TAVIK_E_NO_INPUT || r == TAVIK_E_FRAME_COUNT, r);
        return;
    }
    FUZZ_CHECK(count <= need, r);
    FUZZ_CHECK(toSbc ? SentinelFrom(outWords, count) : SentinelFrom(outBytes, count), r);
    if (!fromSbc && !toSbc) FUZZ_CHECK(count == n, r);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider fdp(data, size);
    const int target = fdp.ConsumeIntegralInRange(0, 7);
    if (target == 0) {
        FuzzEncoder(fdp);
    } else if (target == 1) {
        FuzzDecoder(fdp);
    } else {
        FuzzCross(fdp, static_cast<Cross>(target - 2));
    }
    return 0;
}
