// The two GSM 06.10 packings against libgsm's: its raw 33-byte frames
// (gsm_implode, gsm_explode) and, with the WAV49 option, its 65-byte pairs
// (its coder writes a pair's first frame at byte 0 and the second at byte
// 32; its decoder reads the second from byte 33).
#include <gsm.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <random>

#include "voice/gsm_pack.h"

namespace tavik::gsm {
namespace {

struct GsmCloser {
    void operator()(::gsm g) const noexcept { gsm_destroy(g); }
};
using Gsm = std::unique_ptr<std::remove_pointer_t<::gsm>, GsmCloser>;

Gsm Make(bool wav49) {
    Gsm g(gsm_create());
    int on = wav49 ? 1 : 0;
    gsm_option(g.get(), GSM_OPT_WAV49, &on);
    return g;
}

GsmParameters Random(std::mt19937& rng) {
    GsmParameters p;
    for (int i = 0; i < kParameterCount; ++i) p.value[i] = rng() & ((1u << kParameterBits[i]) - 1);
    return p;
}

std::array<gsm_signal, kParameterCount> Signals(const GsmParameters& p) {
    std::array<gsm_signal, kParameterCount> s{};
    for (int i = 0; i < kParameterCount; ++i) s[i] = static_cast<gsm_signal>(p.value[i]);
    return s;
}

TEST(GsmPackPeer, RawFramesAsLibgsmPacksAndUnpacksThem) {
    std::mt19937 rng(5);
    const Gsm g = Make(false);
    for (int trial = 0; trial < 300; ++trial) {
        const GsmParameters p = Random(rng);
        auto s = Signals(p);
        std::array<gsm_byte, kRawFrameBytes> theirs{};
        gsm_implode(g.get(), s.data(), theirs.data());
        std::array<std::uint8_t, kRawFrameBytes> ours{};
        PackRawGsmFrame(p, ours.data());
        ASSERT_TRUE(std::equal(ours.begin(), ours.end(), theirs.begin())) << trial;

        std::array<gsm_signal, kParameterCount> back{};
        ASSERT_EQ(gsm_explode(g.get(), theirs.data(), back.data()), 0);
        GsmParameters mine;
        UnpackRawGsmFrame(theirs.data(), mine);
        for (int i = 0; i < kParameterCount; ++i) ASSERT_EQ(mine.value[i], static_cast<std::uint32_t>(back[i]));
    }
}

// libgsm's WAV49 mode packs inside its coder: the same speech coded by a
// raw coder and by a WAV49 coder gives our pair from our repacking of the
// raw frames, and our raw frames from their pair decode as their pair does.
TEST(GsmPackPeer, PairsAsLibgsmWav49CodesThem) {
    std::mt19937 rng(6);
    const Gsm raw = Make(false), wav49 = Make(true);
    const Gsm rawDecoder = Make(false), wav49Decoder = Make(true);
    for (int trial = 0; trial < 100; ++trial) {
        std::array<gsm_signal, 320> speech{};
        for (std::size_t i = 0; i < speech.size(); ++i) {
            speech[i] = static_cast<gsm_signal>(static_cast<int>(rng() % 16000) - 8000 + (i % 40) * 300);
        }
        std::array<std::uint8_t, 2 * kRawFrameBytes> frames{};
        gsm_encode(raw.get(), speech.data(), frames.data());
        gsm_encode(raw.get(), speech.data() + 160, frames.data() + kRawFrameBytes);
        std::array<gsm_byte, kMsPairBytes + 1> theirs{};
        gsm_encode(wav49.get(), speech.data(), theirs.data());
        gsm_encode(wav49.get(), speech.data() + 160, theirs.data() + 32);

        std::array<std::uint8_t, kMsPairBytes> ours{};
        GsmParameters work;
        RawGsmPairToMs(frames.data(), ours.data(), work);
        ASSERT_TRUE(std::equal(ours.begin(), ours.end(), theirs.begin())) << trial;

        std::array<std::uint8_t, 2 * kRawFrameBytes> back{};
        MsGsmToRawGsmPair(theirs.data(), back.data(), work);
        std::array<gsm_signal, 320> fromRaw{}, fromPair{};
        ASSERT_EQ(gsm_decode(rawDecoder.get(), back.data(), fromRaw.data()), 0);
        ASSERT_EQ(gsm_decode(rawDecoder.get(), back.data() + kRawFrameBytes, fromRaw.data() + 160), 0);
        ASSERT_EQ(gsm_decode(wav49Decoder.get(), theirs.data(), fromPair.data()), 0);
        ASSERT_EQ(gsm_decode(wav49Decoder.get(), theirs.data() + 33, fromPair.data() + 160), 0);
        ASSERT_EQ(fromRaw, fromPair) << trial;
    }
}

}  // namespace
}  // namespace tavik::gsm
