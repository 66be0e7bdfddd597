// G.721: the derived tables, the codec's worked values and invariants, and
// the step order of the buffer exports. Bit-exactness against an independent
// implementation is in peer/.
#include "codec/g721.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <random>
#include <vector>

#include "speech_sample.h"
#include "tavik.h"

namespace tavik {
namespace {

// The tables against the Recommendation's bit-level definitions, written
// independently with std::bit_width.
TEST(G721Tables, MatchTheRecommendationsNormalisation) {
    for (int m = 0; m < 32768; ++m) {
        const int e = std::bit_width(static_cast<unsigned>(m));
        const int mant = m == 0 ? 32 : (m << 6) >> e;
        ASSERT_EQ(g721::kFloat[m], (e << 6) | mant) << m;
        const int le = std::bit_width(static_cast<unsigned>(m >> 1));
        ASSERT_EQ(g721::kLog[m], (le << 7) + (((m << 7) >> le) & 127)) << m;
        ASSERT_EQ(g721::FloatOf(m), g721::kFloat[m]) << m;
        ASSERT_EQ(g721::LogOf(m), g721::kLog[m]) << m;
    }
    // Worked by hand: 0.75 * (32 << 0), 0.75 * (63 << 9).
    EXPECT_EQ(g721::kThreshold[0], 24);
    EXPECT_EQ(g721::kThreshold[319], 24192);
    EXPECT_EQ(g721::kProduct[63][63], (63 * 63 + 48) >> 4);
    EXPECT_EQ(g721::kW[7], 1122 * 32);
    EXPECT_EQ(g721::kF[8], 7 * 512);
}

TEST(G721Codec, SilenceFromResetCodesFifteen) {
    G721State s;
    G721InitState(s);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(G721EncodeSample(0, s), 15) << i;
}

TEST(G721Codec, FirstDecodedSampleOfEachCode) {
    constexpr int kExpected[16] = {0, 8, 16, 24, 36, 48, 60, 88, -88, -60, -48, -36, -24, -16, -8, 0};
    for (int code = 0; code < 16; ++code) {
        G721State s;
        G721InitState(s);
        EXPECT_EQ(G721DecodeSample(code, s), kExpected[code]) << code;
    }
}

TEST(G721Codec, CodesDependOnlyOnTheUpper14Bits) {
    std::mt19937 rng(721);
    G721State a, b;
    G721InitState(a);
    G721InitState(b);
    for (int i = 0; i < 20000; ++i) {
        const auto x = static_cast<std::int16_t>(rng());
        ASSERT_EQ(G721EncodeSample(x, a), G721EncodeSample(static_cast<std::int16_t>((x & ~3) | (rng() & 3)), b));
    }
}

// The decoder runs the encoder's own reconstruction, so after the same codes
// both records agree field for field, also where the decoder's output is
// clamped (the state keeps the unclamped 16-bit sr).
TEST(G721Codec, DecoderTracksTheEncoderStateAndClampsItsOutput) {
    std::mt19937 rng(4);
    std::vector<std::int16_t> x(40000);
    for (std::size_t i = 0; i < x.size(); ++i) {
        // Full-scale square wave, then full-scale noise.
        x[i] = i < 20000 ? ((i / 20) % 2 ? 32767 : -32768) : static_cast<std::int16_t>(rng());
    }
    G721State enc, dec;
    G721InitState(enc);
    G721InitState(dec);
    int clamped = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const int code = G721EncodeSample(x[i], enc);
        const std::int16_t y = G721DecodeSample(code, dec);
        clamped += (y == 32767 || y == -32768);
        ASSERT_EQ(std::memcmp(&enc, &dec, offsetof(G721State, td) + 1), 0) << "sample " << i;
    }
    EXPECT_GT(clamped, 0);
}

TEST(G721Codec, GarbageRecordsStayInBounds) {
    std::mt19937 rng(99);
    for (int round = 0; round < 2000; ++round) {
        G721State s;
        auto* p = reinterpret_cast<unsigned char*>(&s);
        for (std::size_t i = 0; i < sizeof s; ++i) p[i] = static_cast<unsigned char>(rng());
        for (int i = 0; i < 8; ++i) {
            const int code = G721EncodeSample(static_cast<std::int16_t>(rng()), s);
            ASSERT_GE(code, 0);
            ASSERT_LE(code, 15);
            G721DecodeSample(static_cast<int>(rng()), s);
        }
    }
}

// The vector predictor against the table form of FMULT and ACCUM, on records
// of random bytes (every coefficient and every history value).
TEST(G721Codec, PredictorEqualsTableFmult) {
    std::mt19937 rng(7);
    for (int round = 0; round < 20000; ++round) {
        G721State s;
        auto* p = reinterpret_cast<unsigned char*>(&s);
        for (std::size_t i = 0; i < sizeof s; ++i) p[i] = static_cast<unsigned char>(rng());
        int sezi = 0;
        for (int k = 0; k < 6; ++k) sezi += g721::Fmult(s.b[k] >> 2, s.dq[k]);
        sezi = static_cast<std::int16_t>(sezi);
        const int sei =
            static_cast<std::int16_t>(sezi + g721::Fmult(s.a[1] >> 2, s.sr[1]) + g721::Fmult(s.a[0] >> 2, s.sr[0]));
        const auto got = g721::Engine(s).Predict();
        ASSERT_EQ(got.sez, sezi >> 1) << round;
        ASSERT_EQ(got.se, sei >> 1) << round;
    }
}

// ---------------------------------------------------------------------------
// The buffer exports.

TEST(G721Buffers, ArgumentChecksInTheirOrder) {
    G721State s;
    G721InitState(s);
    const G721State fresh = s;
    std::int16_t samples[5] = {1, 2, 3, 4, 5};
    std::uint8_t bytes[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    std::uint32_t count = 3;

    EXPECT_EQ(TavikIffToG721(&s, nullptr, 5, bytes, &count, 0, 1), TAVIK_E_NULL_POINTER);
    EXPECT_EQ(TavikIffToG721(&s, samples, 5, bytes, nullptr, 0, 1), TAVIK_E_NULL_POINTER);
    EXPECT_EQ(TavikG721ToIff(&s, nullptr, 4, samples, &count, 0, 1), TAVIK_E_NULL_POINTER);

    // A size query needs neither an output buffer nor a state.
    count = 0;
    EXPECT_EQ(TavikIffToG721(nullptr, samples, 5, nullptr, &count, 0, 9), TAVIK_OK);
    EXPECT_EQ(count, 3u);
    count = 0;
    EXPECT_EQ(TavikG721ToIff(nullptr, bytes, 4, nullptr, &count, 0, 9), TAVIK_OK);
    EXPECT_EQ(count, 8u);

    // N - 1 is too small and leaves the count; the capacity is checked before `out`.
    count = 2;
    EXPECT_EQ(TavikIffToG721(&s, samples, 5, nullptr, &count, 0, 1), TAVIK_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 2u);
    count = 3;
    EXPECT_EQ(TavikIffToG721(&s, samples, 5, nullptr, &count, 0, 1), TAVIK_E_NULL_POINTER);

    // No input: success, count 0, any reset value, state untouched.
    count = 5;
    EXPECT_EQ(TavikIffToG721(&s, samples, 0, bytes, &count, 0, 7), TAVIK_OK);
    EXPECT_EQ(count, 0u);

    // A bad reset is seen only with input, after the count is cleared.
    count = 3;
    EXPECT_EQ(TavikIffToG721(&s, samples, 5, bytes, &count, 0, 2), TAVIK_E_BAD_OPTION);
    EXPECT_EQ(count, 0u);
    count = 8;
    EXPECT_EQ(TavikG721ToIff(&s, bytes, 4, samples, &count, 0, 255), TAVIK_E_BAD_OPTION);
    EXPECT_EQ(count, 0u);

    // A null state is refused rather than dereferenced.
    count = 3;
    EXPECT_EQ(TavikIffToG721(nullptr, samples, 5, bytes, &count, 0, 1), TAVIK_E_NULL_POINTER);

    EXPECT_EQ(std::memcmp(&s, &fresh, sizeof s), 0) << "no failed or empty call may touch the state";
    EXPECT_EQ(bytes[0], 0xAA) << "no failed call may write";

    // A capacity equal to N converts everything.
    count = 3;
    EXPECT_EQ(TavikIffToG721(&s, samples, 5, bytes, &count, 0, 1), TAVIK_OK);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(bytes[3], 0xAA);
}

TEST(G721Buffers, OddSampleStandsInTheFirstNibble) {
    G721State s;
    const std::int16_t one[1] = {1000};
    std::uint8_t byte = 0xFF;
    std::uint32_t count = 1;
    ASSERT_EQ(TavikIffToG721(&s, one, 1, &byte, &count, 0, 1), TAVIK_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(byte & 0xF0, 0);
    EXPECT_NE(byte & 0x0F, 0);
    const std::uint8_t low = byte;
    ASSERT_EQ(TavikIffToG721(&s, one, 1, &byte, &count, 1, 1), TAVIK_OK);
    EXPECT_EQ(byte, (low & 0x0F) << 4);
}

TEST(G721Buffers, SilenceEncodesToFFAndDecodesToZero) {
    G721State s;
    const std::int16_t silence[8] = {};
    std::uint8_t bytes[4];
    std::uint32_t count = 4;
    ASSERT_EQ(TavikIffToG721(&s, silence, 8, bytes, &count, 0, 1), TAVIK_OK);
    for (std::uint8_t b : bytes) EXPECT_EQ(b, 0xFF);
    std::int16_t out[8];
    count = 8;
    ASSERT_EQ(TavikG721ToIff(&s, bytes, 4, out, &count, 0, 1), TAVIK_OK);
    EXPECT_EQ(count, 8u);
    for (std::int16_t v : out) EXPECT_EQ(v, 0);
}

TEST(G721Buffers, NibbleOrdersAgreeOnlyOnSymmetricBytes) {
    const std::uint8_t symmetric[3] = {0x11, 0x77, 0xCC};
    const std::uint8_t asymmetric[3] = {0x12, 0x77, 0xCC};
    for (const auto* in : {symmetric, asymmetric}) {
        G721State s;
        std::int16_t lo[6], hi[6];
        std::uint32_t count = 6;
        ASSERT_EQ(TavikG721ToIff(&s, in, 3, lo, &count, 0, 1), TAVIK_OK);
        count = 6;
        ASSERT_EQ(TavikG721ToIff(&s, in, 3, hi, &count, 1, 1), TAVIK_OK);
        EXPECT_EQ(std::memcmp(lo, hi, sizeof lo) == 0, in == symmetric);
    }
}

// A stream cut into calls of even sizes, then an odd last one, gives the
// bytes of one call; decoding cut into calls gives the samples of one call.
TEST(G721Buffers, StreamCutIntoCallsEqualsOneCall) {
    const std::vector<std::int16_t> speech = LoadSpeechSample();
    ASSERT_GT(speech.size(), 20000u);
    const std::uint32_t n = static_cast<std::uint32_t>(speech.size()) | 1;  // odd total
    std::vector<std::int16_t> x(speech.begin(), speech.begin() + (n - 1));
    x.push_back(1234);
    for (std::uint8_t order : {0, 1}) {
        G721State s;
        std::vector<std::uint8_t> whole((n + 1) / 2);
        std::uint32_t count = static_cast<std::uint32_t>(whole.size());
        ASSERT_EQ(TavikIffToG721(&s, x.data(), n, whole.data(), &count, order, 1), TAVIK_OK);
        ASSERT_EQ(count, whole.size());

        std::vector<std::uint8_t> cut;
        std::mt19937 rng(order);
        std::uint32_t done = 0;
        while (done < n) {
            std::uint32_t piece = std::min<std::uint32_t>(2 * (rng() % 700), n - done);
            std::vector<std::uint8_t> buf(piece / 2 + 1);
            count = static_cast<std::uint32_t>(buf.size());
            ASSERT_EQ(TavikIffToG721(&s, x.data() + done, piece, buf.data(), &count, order, done == 0), TAVIK_OK);
            cut.insert(cut.end(), buf.begin(), buf.begin() + count);
            done += piece;
        }
        EXPECT_EQ(cut, whole) << "order " << int(order);

        std::vector<std::int16_t> decodedWhole(2 * whole.size());
        count = static_cast<std::uint32_t>(decodedWhole.size());
        ASSERT_EQ(TavikG721ToIff(&s, whole.data(), static_cast<std::int32_t>(whole.size()), decodedWhole.data(), &count,
                                 order, 1),
                  TAVIK_OK);
        std::vector<std::int16_t> decodedCut;
        for (std::size_t at = 0; at < whole.size(); at += 333) {
            const auto piece = static_cast<std::int32_t>(std::min<std::size_t>(333, whole.size() - at));
            std::vector<std::int16_t> buf(2 * piece);
            count = static_cast<std::uint32_t>(buf.size());
            ASSERT_EQ(TavikG721ToIff(&s, whole.data() + at, piece, buf.data(), &count, order, at == 0), TAVIK_OK);
            decodedCut.insert(decodedCut.end(), buf.begin(), buf.end());
        }
        EXPECT_EQ(decodedCut, decodedWhole);
    }
}

}  // namespace
}  // namespace tavik
