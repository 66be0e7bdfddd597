// The two packings of GSM 06.10 frames, against bytes worked out by hand
// from the layouts, and round trips between them.
#include "voice/gsm_pack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>

namespace tavik::gsm {
namespace {

using Raw = std::array<std::uint8_t, kRawFrameBytes>;
using RawPair = std::array<std::uint8_t, 2 * kRawFrameBytes>;
using Pair = std::array<std::uint8_t, kMsPairBytes>;

GsmParameters AllAt(bool maximum) {
    GsmParameters p;
    for (int i = 0; i < kParameterCount; ++i) p.value[i] = maximum ? (1u << kParameterBits[i]) - 1 : 0;
    return p;
}

// All zero, all at their maximum, and LARc(1) = 63 alone in either frame.
TEST(GsmPack, HandWorkedFramesAndPairs) {
    struct Case {
        const char* name;
        GsmParameters first, second;
        Raw raw;  // of the first frame
        Pair pair;
    };
    Raw rawZero{}, rawMax{}, rawLar{};
    rawZero[0] = 0xD0;
    rawMax.fill(0xFF);
    rawMax[0] = 0xDF;
    rawLar[0] = 0xDF;
    rawLar[1] = 0xC0;
    Pair pairZero{}, pairMax{}, pairLarFirst{}, pairLarSecond{};
    pairMax.fill(0xFF);
    pairLarFirst[0] = 0x3F;
    pairLarSecond[32] = 0xF0;
    pairLarSecond[33] = 0x03;
    GsmParameters lar;
    lar.value[0] = 63;
    const Case cases[] = {
        {"zero", AllAt(false), AllAt(false), rawZero, pairZero},
        {"maximum", AllAt(true), AllAt(true), rawMax, pairMax},
        {"LARc(1) in the first frame", lar, AllAt(false), rawLar, pairLarFirst},
        {"LARc(1) in the second frame", AllAt(false), lar, rawZero, pairLarSecond},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Raw raw{};
        PackRawGsmFrame(c.first, raw.data());
        EXPECT_EQ(raw, c.raw);
        RawPair two{};
        PackRawGsmFrame(c.first, two.data());
        PackRawGsmFrame(c.second, two.data() + kRawFrameBytes);
        Pair pair{};
        GsmParameters work;
        RawGsmPairToMs(two.data(), pair.data(), work);
        EXPECT_EQ(pair, c.pair);
        RawPair back{};
        MsGsmToRawGsmPair(pair.data(), back.data(), work);
        EXPECT_EQ(back, two);
    }
}

TEST(GsmPack, SignatureIsNotReadAndIsWrittenAsD) {
    Raw raw{};
    raw[0] = 0x30 | 0x0A;  // signature 3, LARc(1) high bits 10
    raw[5] = 0x5A;
    GsmParameters p;
    UnpackRawGsmFrame(raw.data(), p);
    EXPECT_EQ(p.value[0], 0x0Au << 2);
    Raw again{};
    PackRawGsmFrame(p, again.data());
    raw[0] = static_cast<std::uint8_t>(0xD0 | (raw[0] & 0x0F));
    EXPECT_EQ(again, raw);
}

// Random frames: raw pairs to MS and back come back whole, the reverse
// order too; a pair cut after byte 32 (its second frame all zero) still
// gives the first frame.
TEST(GsmPack, RandomFramesRoundTripBothWays) {
    std::mt19937 rng(11);
    for (int trial = 0; trial < 200; ++trial) {
        RawPair two{};
        for (auto& b : two) b = static_cast<std::uint8_t>(rng());
        two[0] = static_cast<std::uint8_t>(0xD0 | (two[0] & 0x0F));
        two[kRawFrameBytes] = static_cast<std::uint8_t>(0xD0 | (two[kRawFrameBytes] & 0x0F));
        Pair pair{};
        GsmParameters work;
        RawGsmPairToMs(two.data(), pair.data(), work);
        RawPair back{};
        MsGsmToRawGsmPair(pair.data(), back.data(), work);
        ASSERT_EQ(back, two) << trial;

        Pair msIn{};
        for (auto& b : msIn) b = static_cast<std::uint8_t>(rng());
        RawPair raw{};
        MsGsmToRawGsmPair(msIn.data(), raw.data(), work);
        Pair msBack{};
        RawGsmPairToMs(raw.data(), msBack.data(), work);
        ASSERT_EQ(msBack, msIn) << trial;

        Pair cut{};
        std::copy(msIn.begin(), msIn.begin() + 33, cut.begin());
        cut[32] &= 0x0F;
        RawPair fromCut{};
        MsGsmToRawGsmPair(cut.data(), fromCut.data(), work);
        ASSERT_TRUE(std::equal(raw.begin(), raw.begin() + kRawFrameBytes, fromCut.begin())) << trial;
    }
}

}  // namespace
}  // namespace tavik::gsm
