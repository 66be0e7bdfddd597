// TavikIffToOki and TavikOkiToIff: streaming OKI ADPCM conversion between IFF
// samples and packed codes (the earlier code in the high nibble). The coder
// works on 12-bit values: IFF samples are shifted right by 4 on the way in
// and decoded values left by 4 on the way out.
#include <cstddef>
#include <cstdint>

#include "../codec/oki.h"
#include "../common/convert_into.h"
#include "../common/frame.h"
#include "../common/nibbles.h"
#include "tavik.h"

namespace tavik {
namespace {

constexpr NibbleOrder kOkiOrder = NibbleOrder::kHighFirst;

// Both loops take the two codes of a byte in one step. The OKI coder is
// short enough per sample that the bit layer's bookkeeping shows; a byte
// per step keeps them as fast as packing the bytes by hand.

void EncodeOki(OkiState& s, const std::int16_t* in, std::uint32_t samples, std::uint8_t* out,
               std::uint32_t& outBytes) noexcept {
    NibbleWriter<kOkiOrder> w(out, (std::size_t{samples} + 1) / 2);
    oki::Encoder e(s);
    std::uint32_t i = 0;
    for (; i + 1 < samples; i += 2) {
        const int first = e.Encode(in[i] >> 4);
        const int second = e.Encode(in[i + 1] >> 4);
        w.put(static_cast<std::uint32_t>(first), kNibbleBits);
        w.put(static_cast<std::uint32_t>(second), kNibbleBits);
    }
    // An odd last sample stands alone in the high nibble; the low nibble is 0
    // and codes no sample, so the state does not advance for it.
    if (i < samples) w.put(static_cast<std::uint32_t>(e.Encode(in[i] >> 4)), kNibbleBits);
    w.flush();
    e.Store(s);
    outBytes += static_cast<std::uint32_t>(w.bytes());
}

void DecodeOki(OkiState& s, const std::uint8_t* in, std::uint32_t bytes, std::int16_t* out,
               std::uint32_t& outSamples) noexcept {
    NibbleReader<kOkiOrder> r(in, bytes);
    oki::Decoder d(s);
    for (std::uint32_t i = 0; i < bytes; ++i) {
        const int first = static_cast<int>(r.get(kNibbleBits));
        const int second = static_cast<int>(r.get(kNibbleBits));
        out[outSamples++] = static_cast<std::int16_t>(d.Decode(first) * 16);
        out[outSamples++] = static_cast<std::int16_t>(d.Decode(second) * 16);
    }
    d.Store();
}

// The step order shared by both directions. The pointers that a call would
// use are checked where it first needs them, so a null one is refused with
// TAVIK_E_NULL_POINTER instead of being dereferenced.
template <class Reset, class Convert>
TavikResult RunOki(OkiState* state, const void* in, std::int64_t inCount, std::int64_t need, const void* out,
                   std::uint32_t* outCount, std::int32_t reset, Reset&& doReset, Convert&& convert) noexcept {
    if (outCount == nullptr) return TAVIK_E_NULL_POINTER;
    if (const auto answer = AnswerSizeQuery(need, *outCount)) return *answer;
    if (state == nullptr || (inCount > 0 && (in == nullptr || out == nullptr))) return TAVIK_E_NULL_POINTER;
    if (reset == 1) {
        doReset(*state);
    } else if (state->ready != 1) {
        *outCount = 0;
        return TAVIK_E_NOT_INITIALISED;
    }
    *outCount = 0;
    convert(*state);
    return TAVIK_OK;
}

}  // namespace
}  // namespace tavik

using namespace tavik;

extern "C" TAVIK_API TavikResult TavikIffToOki(OkiState* state, const std::int16_t* in, std::int32_t inSamples,
                                               std::uint8_t* out, std::uint32_t* outBytes,
                                               std::int32_t reset) noexcept {
    return Guarded([&] {
        // Exact in 64 bits: a negative count needs a negative size and is refused.
        const std::int64_t need = inSamples < 0 ? -1 : (std::int64_t{inSamples} + 1) / 2;
        return RunOki(
            state, in, inSamples, need, out, outBytes, reset, [](OkiState& s) { OkiEncoderReset(s); },
            [&](OkiState& s) { EncodeOki(s, in, static_cast<std::uint32_t>(inSamples), out, *outBytes); });
    });
}

extern "C" TAVIK_API TavikResult TavikOkiToIff(OkiState* state, const std::uint8_t* in, std::int32_t inBytes,
                                               std::int16_t* out, std::uint32_t* outSamples,
                                               std::int32_t reset) noexcept {
    return Guarded([&] {
        const std::int64_t need = std::int64_t{inBytes} * 2;
        return RunOki(
            state, in, inBytes, need, out, outSamples, reset, [](OkiState& s) { OkiDecoderReset(s); },
            [&](OkiState& s) { DecodeOki(s, in, static_cast<std::uint32_t>(inBytes), out, *outSamples); });
    });
}
