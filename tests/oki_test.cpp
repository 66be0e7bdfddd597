// OKI ADPCM: worked values of the coder and the decoder (limit, leak and
// warm-up), and the step order of the buffer exports. Interworking with other
// OKI decoders and coders is in peer/.
#include "codec/oki.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "tavik.h"

namespace tavik {
namespace {

std::vector<int> Decode(std::initializer_list<int> codes) {
    OkiState s;
    OkiDecoderReset(s);
    std::vector<int> out;
    for (int c : codes) {
        OkiDecodeSample(s, c);
        out.push_back(s.last);
    }
    return out;
}

TEST(OkiCodec, SilenceTracksByTwoAroundZero) {
    OkiState s;
    OkiEncoderReset(s);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(OkiEncodeSample(s, 0), i % 2 ? 8 : 0) << i;
}

TEST(OkiCodec, WarmUpLeavesTheDocumentedState) {
    OkiState s;
    OkiDecoderReset(s);
    EXPECT_EQ(s.ready, 1u);
    EXPECT_EQ(s.last, -1);
    EXPECT_EQ(s.index, 0);
    EXPECT_EQ(s.sum, 0);
    EXPECT_EQ(s.pos, 48);
    for (int i = 0; i < 48; ++i) EXPECT_EQ(s.hist[i], i % 2 ? -1 : 1) << i;
    EXPECT_EQ(s.hist[48], 0);
}

TEST(OkiCodec, DecoderWorkedValues) {
    EXPECT_EQ(Decode({0, 0, 0}), (std::vector<int>{1, 3, 5}));
    EXPECT_EQ(Decode({8, 8, 8}), (std::vector<int>{-3, -5, -7}));
    // Code 7 climbs to the limit of 2047, then the leak of 1/49 holds it lower.
    std::vector<int> climb = Decode({7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7});
    EXPECT_EQ(std::vector<int>(climb.begin(), climb.begin() + 6), (std::vector<int>{29, 92, 227, 516, 1137, 2024}));
    for (std::size_t i = 6; i < climb.size(); ++i) {
        EXPECT_GE(climb[i], 2005) << i;
        EXPECT_LE(climb[i], 2007) << i;
    }
}

TEST(OkiCodec, IndexStaysInTheStepTable) {
    for (int code : {7, 15, 0, 8}) {
        OkiState e, d;
        OkiEncoderReset(e);
        OkiDecoderReset(d);
        for (int i = 0; i < 200; ++i) {
            OkiDecodeSample(d, code);
            ASSERT_GE(d.index, 0);
            ASSERT_LE(d.index, 48);
        }
        for (int i = 0; i < 200; ++i) {
            OkiEncodeSample(e, static_cast<std::int16_t>(i % 2 ? 2047 : -2048));
            ASSERT_GE(e.index, 0);
            ASSERT_LE(e.index, 48);
        }
    }
}

TEST(OkiCodec, GarbageRecordsStayInBounds) {
    std::mt19937 rng(7);
    for (int round = 0; round < 2000; ++round) {
        OkiState s;
        auto* p = reinterpret_cast<unsigned char*>(&s);
        for (std::size_t i = 0; i < sizeof s; ++i) p[i] = static_cast<unsigned char>(rng());
        for (int i = 0; i < 8; ++i) {
            OkiDecodeSample(s, static_cast<int>(rng()));
            ASSERT_LE(OkiEncodeSample(s, static_cast<std::int16_t>(rng())), 15);
        }
    }
}

// ---------------------------------------------------------------------------
// The buffer exports.

TEST(OkiBuffers, SizeQueryCapacityAndReadyChecks) {
    OkiState s{};
    std::int16_t samples[6] = {};
    std::uint8_t bytes[3] = {0xAA, 0xAA, 0xAA};
    std::uint32_t count = 0;

    EXPECT_EQ(TavikIffToOki(nullptr, nullptr, 5, nullptr, &count, 0), TAVIK_OK);
    EXPECT_EQ(count, 3u);
    count = 0;
    EXPECT_EQ(TavikOkiToIff(nullptr, nullptr, 3, nullptr, &count, 0), TAVIK_OK);
    EXPECT_EQ(count, 6u);

    count = 2;
    EXPECT_EQ(TavikIffToOki(&s, samples, 5, bytes, &count, 1), TAVIK_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(s.ready, 0u) << "a refused call must not reset the record";

    // A record that was never reset is refused, and the count cleared.
    count = 3;
    EXPECT_EQ(TavikIffToOki(&s, samples, 5, bytes, &count, 0), TAVIK_E_NOT_INITIALISED);
    EXPECT_EQ(count, 0u);
    count = 6;
    EXPECT_EQ(TavikOkiToIff(&s, bytes, 3, samples, &count, 2), TAVIK_E_NOT_INITIALISED);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(bytes[0], 0xAA);

    // The reset comes before the input count is looked at.
    count = 4;
    EXPECT_EQ(TavikOkiToIff(&s, bytes, 0, samples, &count, 1), TAVIK_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(s.ready, 1u);
    EXPECT_EQ(s.pos, 48) << "the decoder reset runs its warm-up";

    // Null pointers that the call would use are refused, not dereferenced.
    count = 3;
    EXPECT_EQ(TavikIffToOki(&s, samples, 5, bytes, nullptr, 1), TAVIK_E_NULL_POINTER);
    EXPECT_EQ(TavikIffToOki(nullptr, samples, 5, bytes, &count, 1), TAVIK_E_NULL_POINTER);
    EXPECT_EQ(TavikIffToOki(&s, nullptr, 5, bytes, &count, 1), TAVIK_E_NULL_POINTER);
    EXPECT_EQ(TavikOkiToIff(&s, bytes, 3, nullptr, &count, 1), TAVIK_E_BUFFER_TOO_SMALL);
    count = 6;
    EXPECT_EQ(TavikOkiToIff(&s, bytes, 3, nullptr, &count, 1), TAVIK_E_NULL_POINTER);
}

TEST(OkiBuffers, WorkedBytesAndSamples) {
    OkiState s;
    const std::int16_t silence[4] = {};
    std::uint8_t bytes[2];
    std::uint32_t count = 2;
    ASSERT_EQ(TavikIffToOki(&s, silence, 4, bytes, &count, 1), TAVIK_OK);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(bytes[0], 0x08);
    EXPECT_EQ(bytes[1], 0x08);

    const std::uint8_t zeros[2] = {0x00, 0x00};
    std::int16_t out[4];
    count = 4;
    ASSERT_EQ(TavikOkiToIff(&s, zeros, 2, out, &count, 1), TAVIK_OK);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(std::vector<std::int16_t>(out, out + 4), (std::vector<std::int16_t>{16, 48, 80, 112}));

    // Reset 2 continues the stream like 0.
    count = 4;
    ASSERT_EQ(TavikOkiToIff(&s, zeros, 2, out, &count, 2), TAVIK_OK);
    EXPECT_EQ(out[0], 16 * 9);
}

// The odd last sample is coded in the high nibble; the low nibble is 0 and
// nothing past the input is read (the input vector is exactly n long).
TEST(OkiBuffers, OddCountCodesTheLastSampleAlone) {
    std::mt19937 rng(3);
    std::vector<std::int16_t> x(7);
    for (auto& v : x) v = static_cast<std::int16_t>(rng());
    OkiState whole, ref;
    std::vector<std::uint8_t> bytes(4);
    std::uint32_t count = 4;
    ASSERT_EQ(TavikIffToOki(&whole, x.data(), 7, bytes.data(), &count, 1), TAVIK_OK);
    ASSERT_EQ(count, 4u);
    EXPECT_EQ(bytes[3] & 0x0F, 0);

    OkiEncoderReset(ref);
    std::vector<int> codes;
    for (std::int16_t v : x) codes.push_back(OkiEncodeSample(ref, static_cast<std::int16_t>(v >> 4)));
    EXPECT_EQ(bytes[3] >> 4, codes[6]);
    EXPECT_EQ(bytes[0], (codes[0] << 4) | codes[1]);
    EXPECT_EQ(std::memcmp(&whole, &ref, sizeof ref), 0) << "the padding nibble must not advance the state";
}

}  // namespace
}  // namespace tavik
