// G.721: the derived tables, the codec's worked values and invariants, the
// engine against the plain step, and the step order of the buffer exports.
// Bit-exactness against an independent implementation is in peer/.
#include "codec/g721.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <numbers>
#include <ostream>
#include <random>
#include <string>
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
    // Worked by hand: 0.75 * (32 << 0), 0.75 * (63 << 9), 0.75 * (31 << 10).
    EXPECT_EQ(g721::kThreshold[0], 24);
    EXPECT_EQ(g721::kThreshold[319], 24192);
    EXPECT_EQ(g721::kThreshold[320], 23808);
    EXPECT_EQ(g721::kProduct[63][63], (63 * 63 + 48) >> 4);
    EXPECT_EQ(g721::kW[7], 1122 * 32);
    EXPECT_EQ(g721::kF[8], 7 * 512);
}

// The engine's tables against the blocks they stand for.
TEST(G721Tables, EngineTablesFollowTheBlocks) {
    // LogAtLeast inverts LOG: the smallest magnitude of a LOG at least l.
    for (int l = 1; l < 1920; ++l) {
        const int m = g721::LogAtLeast(l);
        ASSERT_GE(g721::kLog[m], l) << l;
        ASSERT_LT(g721::kLog[m - 1], l) << l;
    }
    // QUAN with DQLN, and ANTILOG with FLOAT, against Quantize and Reconstruct.
    for (int y = 544; y <= 5120; y += 7) {
        for (int m = 0; m < 32768; m += 5) {
            const int q = g721::kQuantizerDqln[g721::LogOf(m) - (y >> 2) + g721::kQuantizerBias];
            const int code = g721::Quantize(m, y);
            ASSERT_EQ(g721::kInfoOfMagnitude[q & 7].code, code) << y << " " << m;
            ASSERT_EQ(g721::kInfoOfMagnitude[(q & 7) | 8].code, g721::Quantize(-m, y)) << y << " " << m;
            const int dql = (q >> 3) - 2048 + (y >> 2);
            const auto antilog = g721::kAntilog[dql < 0 ? 0 : dql + 1];
            const int dq = g721::Reconstruct(code, y);
            ASSERT_EQ(static_cast<int>(antilog & 0xFFFF), dq & 0x7FFF) << y << " " << m;
            ASSERT_EQ(static_cast<int>(antilog >> 16), g721::FloatOf(dq & 0x7FFF)) << y << " " << m;
            // Magnitude 0 exactly below the first level, which moves no b.
            ASSERT_EQ(m < g721::kZeroBelow[y >> 2], (dq & 0x7FFF) == 0) << y << " " << m;
        }
    }
    // The decoder's view of each code: the Recommendation's tables and b's move.
    for (int code = 0; code < 16; ++code) {
        const auto& c = g721::kInfoOfCode[code];
        EXPECT_EQ(c.code, code);
        EXPECT_EQ(c.dqln, g721::kDqln[code]);
        EXPECT_EQ(c.w * 32, g721::kW[code]);
        EXPECT_EQ(c.f, g721::kF[code]);
        EXPECT_EQ(c.negative, code >= 8 ? -1 : 0);
        EXPECT_EQ(c.move, code == 0 || code == 15 ? 0 : code < 8 ? 128 : -128) << code;
    }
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

// ---------------------------------------------------------------------------
// The engine: both compilations against the plain step.

// A record of random bytes.
void RandomRecord(std::mt19937& rng, G721State& s) {
    auto* p = reinterpret_cast<unsigned char*>(&s);
    for (std::size_t i = 0; i < sizeof s; ++i) p[i] = static_cast<unsigned char>(rng());
}

// Random values, within the ranges the engine relies on, for the fields
// those ranges bound; the rest of the record is left as it is.
void BringWithinRanges(std::mt19937& rng, G721State& s) {
    s.yu = static_cast<std::int16_t>(544 + rng() % 4577);
    s.yl = static_cast<std::int32_t>(544 * 64 + rng() % (4576 * 64 + 64));
    s.ap = static_cast<std::int16_t>(rng() % 513);
    s.a[1] = static_cast<std::int16_t>(static_cast<int>(rng() % 24577) - 12288);
    const int a1ul = 15360 - s.a[1];
    s.a[0] = static_cast<std::int16_t>(static_cast<int>(rng() % (2 * a1ul + 1)) - a1ul);
    s.pk[0] = static_cast<std::int16_t>(rng() & 1);
    s.pk[1] = static_cast<std::int16_t>(rng() & 1);
    s.td = static_cast<std::int8_t>(rng() & 1);
}

// The ranges the engine relies on hold from a reset and are kept by every
// step, from records of random contents within them.
TEST(G721Engine, RangesHoldFromResetAndAreKept) {
    G721State s;
    G721InitState(s);
    EXPECT_TRUE(g721::base::Engine::Takes(s));
    std::mt19937 rng(16);
    int kept = 0;
    for (int round = 0; round < 20000; ++round) {
        RandomRecord(rng, s);
        BringWithinRanges(rng, s);
        ASSERT_TRUE(g721::base::Engine::Takes(s));
        if (round % 2) {
            G721EncodeSample(static_cast<std::int16_t>(rng() >> (rng() % 16)), s);
        } else {
            G721DecodeSample(static_cast<int>(rng()), s);
        }
        ASSERT_TRUE(g721::base::Engine::Takes(s)) << "round " << round;
        ++kept;
    }
    EXPECT_EQ(kept, 20000);
}

// The signals that drive the engine through its paths: speech, at full level
// too; noise loud and faint; tones at low, middle and full level (tones set
// the tone detector, and the noise after each DTMF burst makes a transition
// that resets the predictor); a square wave at full scale (clamped output,
// magnitudes near 2^14); silence (dqsez of 0); bursts of every level.
std::vector<std::pair<std::string, std::vector<std::int16_t>>> EngineSignals() {
    std::vector<std::pair<std::string, std::vector<std::int16_t>>> signals;
    std::mt19937 rng(721);
    const std::vector<std::int16_t> speech = LoadSpeechSample();
    signals.emplace_back("speech", speech);
    std::vector<std::int16_t> loud(speech.size());
    for (std::size_t i = 0; i < loud.size(); ++i)
        loud[i] = static_cast<std::int16_t>(std::clamp(speech[i] * 8, -32768, 32767));
    signals.emplace_back("loud speech", loud);
    std::vector<std::int16_t> noise(40000), faint(40000);
    for (auto& v : noise) v = static_cast<std::int16_t>(rng());
    for (auto& v : faint) v = static_cast<std::int16_t>(static_cast<int>(rng() % 9) - 4);
    signals.emplace_back("noise", noise);
    signals.emplace_back("faint noise", faint);
    for (const double f : {300.0, 1209.0, 3900.0}) {
        for (const double amplitude : {100.0, 3000.0, 32767.0}) {
            std::vector<std::int16_t> tone(12000);
            for (std::size_t i = 0; i < tone.size(); ++i) {
                tone[i] =
                    static_cast<std::int16_t>(std::lround(amplitude * std::sin(2 * std::numbers::pi * f * i / 8000)));
            }
            signals.emplace_back("tone " + std::to_string(f) + " Hz at " + std::to_string(amplitude), tone);
        }
    }
    std::vector<std::int16_t> dtmf;
    for (int k = 0; k < 30; ++k) {
        for (int i = 0; i < 400; ++i) {
            const double t = i / 8000.0;
            dtmf.push_back(static_cast<std::int16_t>(
                8000 * (std::sin(2 * std::numbers::pi * 697 * t) + std::sin(2 * std::numbers::pi * 1209 * t))));
        }
        for (int i = 0; i < 300; ++i)
            dtmf.push_back(static_cast<std::int16_t>(static_cast<int>(rng() % 20001) - 10000));
    }
    signals.emplace_back("dtmf and noise", dtmf);
    std::vector<std::int16_t> square(20000);
    for (std::size_t i = 0; i < square.size(); ++i) square[i] = (i / 20) % 2 ? 32767 : -32768;
    signals.emplace_back("square", square);
    signals.emplace_back("silence", std::vector<std::int16_t>(4000, 0));
    std::vector<std::int16_t> bursts;
    for (int k = 0; k < 200; ++k) {
        const int length = static_cast<int>(rng() % 400);
        const int level = 1 << (rng() % 16);
        for (int i = 0; i < length; ++i) {
            bursts.push_back(static_cast<std::int16_t>(static_cast<int>(rng() % (2 * level + 1)) - level));
        }
    }
    signals.emplace_back("bursts", bursts);
    return signals;
}

// Codes and decoded samples of one engine compilation, and its records after
// the run, from the given record: what EncodeRun and DecodeRun give.
struct EngineRun {
    std::vector<std::uint8_t> codes;
    std::vector<std::int16_t> decoded;
    G721State encoder, decoder;
};

// The plain step over the signal, counting the transitions from a tone (the
// predictor reset: td 1 before, both pole coefficients, every b and td 0
// after, ap 256).
EngineRun RunPlain(const std::vector<std::int16_t>& x, const G721State& start, int* transitions = nullptr) {
    EngineRun r{{}, {}, start, start};
    for (const auto v : x) {
        const bool tone = r.encoder.td == 1;
        r.codes.push_back(static_cast<std::uint8_t>(G721EncodeSample(v, r.encoder)));
        const auto& e = r.encoder;
        if (transitions != nullptr && tone && e.td == 0 && e.ap == 256 && e.a[0] == 0 && e.a[1] == 0 &&
            std::all_of(std::begin(e.b), std::end(e.b), [](std::int16_t b) { return b == 0; })) {
            ++*transitions;
        }
    }
    for (const auto c : r.codes) r.decoded.push_back(G721DecodeSample(c, r.decoder));
    return r;
}

bool SameRecord(const G721State& a, const G721State& b) {
    return std::memcmp(&a, &b, offsetof(G721State, td) + sizeof a.td) == 0;
}

// One compilation's EncodeRun and DecodeRun over the signal.
#define TAVIK_G721_RUN(ns)                                                                                   \
    EngineRun r{{}, std::vector<std::int16_t>(x.size()), start, start};                                      \
    ns::EncodeRun(r.encoder, x.data(), x.size(),                                                             \
                  [&r](int code) { r.codes.push_back(static_cast<std::uint8_t>(code)); });                   \
    std::size_t at = 0;                                                                                      \
    ns::DecodeRun(                                                                                           \
        r.decoder, r.codes.size(), [&r, &at] { return static_cast<int>(r.codes[at++]); }, r.decoded.data()); \
    return r

EngineRun RunBase(const std::vector<std::int16_t>& x, const G721State& start) { TAVIK_G721_RUN(g721::base); }
#if TAVIK_G721_HAS_AVX2
EngineRun RunAvx2(const std::vector<std::int16_t>& x, const G721State& start) { TAVIK_G721_RUN(g721::avx2); }
#endif

using Runner = EngineRun (*)(const std::vector<std::int16_t>&, const G721State&);

struct Compilation {
    const char* name;
    Runner run;
    bool usable;
};

std::vector<Compilation> Compilations() {
    std::vector<Compilation> all{{"base", RunBase, true}};
#if TAVIK_G721_HAS_AVX2
    all.push_back({"avx2", RunAvx2, g721::Avx2Usable()});
#endif
    return all;
}

void PrintTo(const Compilation& c, std::ostream* os) { *os << c.name; }

class G721EngineCompilation : public testing::TestWithParam<Compilation> {
protected:
    void SetUp() override {
        if (!GetParam().usable) GTEST_SKIP() << "this processor does not run the " << GetParam().name << " engine";
    }
};

// Every signal from a reset, code for code, sample for sample and record for
// record.
TEST_P(G721EngineCompilation, EqualsThePlainStepOnSignals) {
    G721State reset;
    G721InitState(reset);
    int transitions = 0;
    for (const auto& [name, x] : EngineSignals()) {
        const EngineRun want = RunPlain(x, reset, &transitions);
        const EngineRun got = GetParam().run(x, reset);
        ASSERT_EQ(got.codes, want.codes) << name;
        ASSERT_EQ(got.decoded, want.decoded) << name;
        ASSERT_TRUE(SameRecord(got.encoder, want.encoder)) << name;
        ASSERT_TRUE(SameRecord(got.decoder, want.decoder)) << name;
    }
    EXPECT_GT(transitions, 0) << "the signals should take the predictor through a transition";
}

// Records of random bytes: the plain step until they come within the
// engine's ranges (most never do in a short run), and records of random
// contents within the ranges, where the engine starts at once: every
// coefficient, history value and sign the predictor can meet.
TEST_P(G721EngineCompilation, EqualsThePlainStepFromRandomRecords) {
    std::mt19937 rng(1988);
    for (int round = 0; round < 4000; ++round) {
        G721State s;
        RandomRecord(rng, s);
        if (round % 2) BringWithinRanges(rng, s);
        std::vector<std::int16_t> x(64);
        for (auto& v : x) v = static_cast<std::int16_t>(rng() >> (rng() % 16));
        const EngineRun want = RunPlain(x, s);
        const EngineRun got = GetParam().run(x, s);
        ASSERT_EQ(got.codes, want.codes) << "round " << round;
        ASSERT_EQ(got.decoded, want.decoded) << "round " << round;
        ASSERT_TRUE(SameRecord(got.encoder, want.encoder)) << "round " << round;
        ASSERT_TRUE(SameRecord(got.decoder, want.decoder)) << "round " << round;
    }
}

INSTANTIATE_TEST_SUITE_P(Both, G721EngineCompilation, testing::ValuesIn(Compilations()),
                         [](const testing::TestParamInfo<Compilation>& p) { return std::string(p.param.name); });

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
