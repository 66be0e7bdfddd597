/*
 * Repacks GSM frames by reading each parameter into a record and writing it back in the other bit
 * order. Both directions walk the same width table, so a field keeps its value while its place in
 * the bytes changes.
 */
#include "gsm_pack.h"

#include "../common/bits.h"

namespace tavik::gsm {
namespace {

static_assert([] {
    int total = 0;
    for (const std::uint8_t b : kParameterBits) total += b;
    return total == 260;
}());
// The signature and one frame fill a raw frame; two frames fill a pair.
static_assert(4 + 260 == 8 * kRawFrameBytes && 2 * 260 == 8 * kMsPairBytes);

// Does not flush, so a following frame can start in the middle of a byte.
template <class Writer>
void PutFrame(Writer& w, const GsmParameters& p) noexcept {
    for (int i = 0; i < kParameterCount; ++i) w.put(p.value[i], kParameterBits[i]);
}

template <class Reader>
void GetFrame(Reader& r, GsmParameters& p) noexcept {
    for (int i = 0; i < kParameterCount; ++i) p.value[i] = r.get(kParameterBits[i]);
}

}  // namespace

void UnpackRawGsmFrame(const std::uint8_t* raw, GsmParameters& p) noexcept {
    BitReader<BitOrder::kMsbFirst> r(raw, kRawFrameBytes);
    // The first 6-bit parameter therefore takes the low nibble of byte 0 and the top two bits of
    // byte 1.
    r.skip(4);  // the signature
    GetFrame(r, p);
}

void PackRawGsmFrame(const GsmParameters& p, std::uint8_t* raw) noexcept {
    BitWriter<BitOrder::kMsbFirst, std::uint8_t, std::uint32_t> w(raw, kRawFrameBytes);
    w.put(kRawSignature, 4);
    PutFrame(w, p);
    w.flush();
}

void RawGsmPairToMs(const std::uint8_t* raw, std::uint8_t* ms, GsmParameters& work) noexcept {
    BitWriter<BitOrder::kLsbFirst, std::uint8_t, std::uint32_t> w(ms, kMsPairBytes);
    UnpackRawGsmFrame(raw, work);
    PutFrame(w, work);
    // Overwrites the record, so the first frame must already be written.
    UnpackRawGsmFrame(raw + kRawFrameBytes, work);
    PutFrame(w, work);
    w.flush();
}

void MsGsmToRawGsmPair(const std::uint8_t* ms, std::uint8_t* raw, GsmParameters& work) noexcept {
    // One reader serves both frames: after 260 bits it stands 4 bits into byte 32, where a new
    // reader could not start.
    BitReader<BitOrder::kLsbFirst> r(ms, kMsPairBytes);
    GetFrame(r, work);
    PackRawGsmFrame(work, raw);
    GetFrame(r, work);
    PackRawGsmFrame(work, raw + kRawFrameBytes);
}

}  // namespace tavik::gsm
