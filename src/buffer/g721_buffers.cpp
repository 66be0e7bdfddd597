// TavikIffToG721 and TavikG721ToIff: streaming G.721 conversion between IFF
// samples and packed codes in the caller's buffers.
#include <cstddef>
#include <cstdint>

#include "../codec/g721.h"
#include "../common/convert_into.h"
#include "../common/frame.h"
#include "../common/nibbles.h"
#include "tavik.h"

namespace tavik {
namespace {

// Both directions know their output size: the count check has let the call
// through with room for every byte or sample of the input.
template <NibbleOrder Order>
void EncodeG721(G721State& s, const std::int16_t* in, std::uint32_t samples, std::uint8_t* out,
                std::uint32_t& outBytes) noexcept {
    BitWriter<kNibbleBitOrder<Order>, std::uint8_t, std::uint32_t> w(out, (std::size_t{samples} + 1) / 2);
    const auto put = [&w](int code) { w.putFitting(static_cast<std::uint32_t>(code), kNibbleBits); };
#if TAVIK_G721_HAS_AVX2
    if (g721::Avx2Usable())
        g721::avx2::EncodeRun(s, in, samples, put);
    else
#endif
        g721::base::EncodeRun(s, in, samples, put);
    w.flush();
    outBytes += static_cast<std::uint32_t>(w.bytes());
}

template <NibbleOrder Order>
void DecodeG721(G721State& s, const std::uint8_t* in, std::uint32_t bytes, std::int16_t* out,
                std::uint32_t& outSamples) noexcept {
    NibbleReader<Order> r(in, bytes);
    const auto get = [&r] { return static_cast<int>(r.get(kNibbleBits)); };
    const std::uint32_t samples = 2 * bytes;
#if TAVIK_G721_HAS_AVX2
    if (g721::Avx2Usable())
        g721::avx2::DecodeRun(s, samples, get, out);
    else
#endif
        g721::base::DecodeRun(s, samples, get, out);
    outSamples += samples;
}

// The step order shared by both directions. `need` is the output count that
// the whole input needs; `convert` runs once the checks have passed.
template <class Convert>
TavikResult RunG721(G721State* state, const void* in, std::int64_t inCount, std::int64_t need, const void* out,
                    std::uint32_t* outCount, std::uint8_t reset, Convert&& convert) noexcept {
    if (in == nullptr || outCount == nullptr) return TAVIK_E_NULL_POINTER;
    if (const auto answer = AnswerSizeQuery(need, *outCount)) return *answer;
    if (out == nullptr) return TAVIK_E_NULL_POINTER;
    *outCount = 0;
    if (inCount == 0) return TAVIK_OK;
    if (reset > 1) return TAVIK_E_BAD_OPTION;
    if (state == nullptr) return TAVIK_E_NULL_POINTER;
    if (reset == 1) G721InitState(*state);
    convert(*state);
    return TAVIK_OK;
}

}  // namespace
}  // namespace tavik

using namespace tavik;

extern "C" TAVIK_API TavikResult TavikIffToG721(G721State* state, const std::int16_t* in, std::uint32_t inSamples,
                                                std::uint8_t* out, std::uint32_t* outBytes,
                                                std::uint8_t highNibbleFirst, std::uint8_t reset) noexcept {
    return Guarded([&] {
        const std::int64_t need = (std::int64_t{inSamples} + 1) / 2;
        return RunG721(state, in, inSamples, need, out, outBytes, reset, [&](G721State& s) {
            if (highNibbleFirst)
                EncodeG721<NibbleOrder::kHighFirst>(s, in, inSamples, out, *outBytes);
            else
                EncodeG721<NibbleOrder::kLowFirst>(s, in, inSamples, out, *outBytes);
        });
    });
}

extern "C" TAVIK_API TavikResult TavikG721ToIff(G721State* state, const std::uint8_t* in, std::int32_t inBytes,
                                                std::int16_t* out, std::uint32_t* outSamples,
                                                std::uint8_t highNibbleFirst, std::uint8_t reset) noexcept {
    return Guarded([&] {
        // A negative byte count needs a negative number of samples, which the
        // count check refuses.
        const std::int64_t need = std::int64_t{inBytes} * 2;
        return RunG721(state, in, inBytes, need, out, outSamples, reset, [&](G721State& s) {
            const auto bytes = static_cast<std::uint32_t>(inBytes);
            if (highNibbleFirst)
                DecodeG721<NibbleOrder::kHighFirst>(s, in, bytes, out, *outSamples);
            else
                DecodeG721<NibbleOrder::kLowFirst>(s, in, bytes, out, *outSamples);
        });
    });
}
