// SBC: the frame layout, the scale-index rule, the filter stages against a
// plain reference written from the filter equations, the codec's worked
// values, the buffer exports' step order and modes, and the round trip of
// real speech.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "codec/taviksbc.h"
#include "speech_sample.h"
#include "tavik.h"

namespace tavik {
namespace {

// Round trip of the bundled speech sample (see the test at the end).
constexpr double kSpeechSnr = 12.10;
// Both figures are in dB, kept to two decimals; the last test holds its results to them within
// 0.01.
constexpr double kSpeechSegSnr = 8.59;

// ----- Frame layout and tables ----------------------------------------------------

TEST(SbcLayout, StateRecordHasThePublicLayout) {
    // 4 * 9 * 64 * 2 = 4608 bytes, which is the offset of pos below; with the 36 bytes of pos that
    // gives 4644, so the record holds no padding. Callers allocate this record themselves, so a
    // change of any of these numbers breaks their binary layout.
    EXPECT_EQ(sizeof(SbcEncoderState::delay), 4u * 9u * 64u * 2u);
    EXPECT_EQ(offsetof(SbcEncoderState, delay), 0u);
    EXPECT_EQ(offsetof(SbcEncoderState, pos), 4608u);
    EXPECT_EQ(sizeof(SbcEncoderState::pos), 36u);
    EXPECT_EQ(sizeof(SbcEncoderState), 4644u);
    // Two-byte alignment lets a caller place the record at any even address.
    EXPECT_EQ(alignof(SbcEncoderState), 2u);
}

// The word map of a frame, transcribed field by field: band, first and last
// time of a run of codes, or time -1 for the band's scale index.
struct FieldRun {
    int band, first, last;
};

// Reads the hand-written map word by word from the top bit down and checks that the computed
// layout puts the same field at the same shift. Word 0, for example, holds the scale index of band
// 0 at shift 12, then six 2-bit codes at shifts 10, 8, 6, 4, 2 and 0.
TEST(SbcLayout, FieldsStandWhereTheWordMapPutsThem) {
    // One inner list is one 16-bit word, its runs in order from the high bits to the low. A band's
    // codes may go on in the next word, as times 6 and 7 of band 0 do, but no single field is
    // split between two words.
    const std::vector<std::vector<FieldRun>> map = {
        {{0, -1, -1}, {0, 0, 5}},
        {{0, 6, 7}, {4, -1, -1}, {4, 0, 3}},
        {{4, 4, 7}, {12, -1, -1}, {12, 0, 1}},
        {{12, 2, 7}, {2, -1, -1}},
        {{2, 0, 3}},
        {{2, 4, 7}},
        {{6, -1, -1}, {6, 0, 5}},
        {{6, 6, 7}, {14, -1, -1}, {14, 0, 3}},
        {{14, 4, 7}, {1, -1, -1}, {1, 0, 0}},
        {{1, 1, 4}},
        {{1, 5, 7}, {5, -1, -1}},
        {{5, 0, 7}},
        {{13, -1, -1}, {13, 0, 5}},
        {{13, 6, 7}, {3, -1, -1}, {3, 0, 1}},
        {{3, 2, 5}},
        {{3, 6, 7}, {7, -1, -1}, {7, 0, 1}},
        {{7, 2, 7}, {15, -1, -1}},
        {{15, 0, 7}},
    };
    // Code width in bits by band number; bands 8 to 11 have no field in the frame. The widths add
    // up to 30 bits for one time, so 8 times take 240 bits and 12 scale indices 48 more: 288 bits,
    // exactly 18 words.
    constexpr int kWidth[16] = {2, 4, 4, 4, 2, 2, 2, 2, 0, 0, 0, 0, 2, 2, 2, 2};
    ASSERT_EQ(map.size(), 18u);
    int fields = 0;
    for (int word = 0; word < 18; ++word) {
        int bit = 16;
        for (const FieldRun& r : map[word]) {
            // The layout is indexed by a band's place in the packing order, not by its number. A
            // band that is not among the first 12 places stops the test here, before the field
            // table is read with it.
            const int j = static_cast<int>(std::find(sbc::kPackOrder.begin(), sbc::kPackOrder.end(), r.band) -
                                           sbc::kPackOrder.begin());
            ASSERT_LT(j, 12);
            for (int t = r.first; t <= r.last; ++t) {
                const int width = t < 0 ? 4 : kWidth[r.band];
                // Subtracting first makes bit the position of the field's lowest bit, which is
                // what shift means.
                bit -= width;
                // Column 0 holds the scale index and column t + 1 the code of time t, so the map's
                // time -1 lands on column 0.
                const sbc::Field& f = sbc::kLayout.field[j][t + 1];
                EXPECT_EQ(f.word, word) << "band " << r.band << " time " << t;
                EXPECT_EQ(f.shift, bit) << "band " << r.band << " time " << t;
                EXPECT_EQ(f.width, width);
                ++fields;
            }
        }
        EXPECT_EQ(bit, 0) << "word " << word << " is not filled exactly";
    }
    // 12 bands with one scale index and 8 codes each make 108 fields. Together with the check that
    // words are filled exactly, this catches a run left out of the map or entered twice.
    EXPECT_EQ(fields, 12 * 9);
}

// Checks the scale-index rule over the full range 0 to 32767 against a table, then the lower part
// again against a formula.
TEST(SbcTables, StepsAndScaleIndexBoundaries) {
    constexpr int kSteps[16] = {32, 64, 128, 192, 320, 448, 704, 960, 1472, 1984, 3008, 4032, 6080, 8128, 12224, 16320};
    for (int s = 0; s < 16; ++s) EXPECT_EQ(sbc::kStep[s], kSteps[s]);
    // Upper end of each row of the rule's table, and the index it gives.
    struct Row {
        int last, scale;
    };
    // Up to 16317 a row ends at its step less 3, as 29 = 32 - 3. Above that the index alternates
    // between 14 and 15, so it does not grow steadily with the magnitude: 16317 gives 15 and 16318
    // gives 14.
    constexpr Row kRows[] = {{29, 0},     {61, 1},     {125, 2},    {189, 3},    {317, 4},    {445, 5},   {701, 6},
                             {957, 7},    {1469, 8},   {1981, 9},   {3005, 10},  {4029, 11},  {6077, 12}, {8125, 13},
                             {12221, 14}, {16317, 15}, {20413, 14}, {24509, 15}, {28605, 14}, {32767, 15}};
    // The counter is not reset between rows: a row starts right after the last value of the row
    // before, so no magnitude is skipped.
    int m = 0;
    for (const Row& r : kRows) {
        for (; m <= r.last; ++m) ASSERT_EQ(sbc::ScaleIndex(m), r.scale) << m;
    }
    // Up to 16317: the smallest s with m <= step[s] - 3.
    for (m = 0; m <= 16317; ++m) {
        // The search ends by s = 15 at the latest, because the outer loop stops at 16317 = 16320 -
        // 3.
        int s = 0;
        while (m > kSteps[s] - 3) ++s;
        ASSERT_EQ(sbc::ScaleIndex(m), s) << m;
    }
}

// ----- Filter stages against a plain reference -------------------------------------

// The split and merge written from their equations over the whole history
// of each channel (newest last), with no delay-line tricks.
struct ReferenceSplit {
    // The 32 leading zeros stand for the silent delay line after a reset. They also keep the
    // oldest index valid: after the first pair the last index is 33, and the filter reaches back
    // 31 places to index 2.
    std::vector<std::vector<int>> history;
    explicit ReferenceSplit(int channels) : history(channels, std::vector<int>(32, 0)) {}
    void Run(const std::int16_t* in, std::int16_t* out, int n, int channels) {
        for (int c = 0; c < channels; ++c) {
            auto& x = history[c];
            for (int k = 0; k < n; k += 2) {
                // Channels are interleaved: sample k of channel c stands at c + channels * k, here
                // and in the merge.
                x.push_back(in[c + channels * k]);
                x.push_back(in[c + channels * (k + 1)]);
                const std::size_t last = x.size() - 1;
                std::int32_t a = 0, b = 0;
                for (int m = 0; m < 16; ++m) {
                    // The newest sample of the pair and every second one before it meet the
                    // coefficients in forward order; the samples between them meet the same
                    // coefficients in reverse. The coefficients come from the codec's own table,
                    // so this reference checks the filter's structure and not the table's values.
                    a += x[last - 2 * m] * sbc::kCoef[m];
                    b += x[last - 2 * m - 1] * sbc::kCoef[15 - m];
                }
                // Both sums are shifted before they are added, and the order matters for
                // bit-exactness. With a = b = 0x8000 the shifted parts give 0 + 0 = 0, while
                // shifting the sum would give 1. Channel c turns into channels 2c (sum) and 2c + 1
                // (difference) at half the rate.
                out[2 * c + 2 * channels * (k / 2)] = static_cast<std::int16_t>((a >> 16) + (b >> 16));
                out[2 * c + 1 + 2 * channels * (k / 2)] = static_cast<std::int16_t>((a >> 16) - (b >> 16));
            }
        }
    }
};

// The inverse of the split: channels c and c + 1 are joined into channel c / 2 at twice the rate.
// The 16 leading zeros are again the silent history, enough for a filter that reaches back 15
// places.
struct ReferenceMerge {
    std::vector<std::vector<int>> diff, sum;
    explicit ReferenceMerge(int channels)
        : diff(channels / 2, std::vector<int>(16, 0)), sum(channels / 2, std::vector<int>(16, 0)) {}
    void Run(const std::int16_t* in, std::int16_t* out, int n, int channels) {
        for (int c = 0; c < channels; c += 2) {
            auto& d = diff[c / 2];
            auto& u = sum[c / 2];
            for (int k = 0; k < n; ++k) {
                const int l = in[c + channels * k], h = in[c + 1 + channels * k];
                // Doubling and limiting happen before the value enters the history, so a limited
                // value stays limited for all 16 outputs it takes part in. For l = 20000 and h =
                // -20000 the doubled difference is 80000, stored as 32767.
                d.push_back(std::clamp(2 * (l - h), -32768, 32767));
                u.push_back(std::clamp(2 * (l + h), -32768, 32767));
                std::int32_t p = 0, q = 0;
                for (int m = 0; m < 16; ++m) {
                    p += d[d.size() - 1 - m] * sbc::kCoef[m];
                    q += u[u.size() - 1 - m] * sbc::kCoef[15 - m];
                }
                // One input time gives two output times: the difference filter supplies the even
                // one and the sum filter the odd one.
                out[c / 2 + channels / 2 * (2 * k)] = static_cast<std::int16_t>(p >> 16);
                out[c / 2 + channels / 2 * (2 * k + 1)] = static_cast<std::int16_t>(q >> 16);
            }
        }
    }
};

// Values run from -amplitude - 1 to amplitude, so the default covers the full 16-bit range
// including -32768. A fixed seed repeats the values from run to run, but the standard leaves the
// distribution's algorithm open, so another standard library may give others.
std::vector<std::int16_t> Noise(std::size_t n, std::uint32_t seed, int amplitude = 32767) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(-amplitude - 1, amplitude);
    std::vector<std::int16_t> v(n);
    for (auto& x : v) x = static_cast<std::int16_t>(d(rng));
    return v;
}

// State and reference both live through the eight calls of a stage, so a delay line that is not
// carried over correctly from one call to the next shows up as a mismatch in a later call.
TEST(SbcStages, SplitAndMergeMatchTheirEquationsAcrossCalls) {
    for (int stage = 0; stage < 4; ++stage) {
        // The split works on 1, 2, 4 and 8 channels as the stage goes up, the merge on 16, 8, 4
        // and 2.
        const int channels = 1 << stage;
        SbcEncoderState enc;
        SbcEncoderReset(enc);
        ReferenceSplit split(channels);
        SbcDecoderState dec;
        SbcDecoderReset(dec);
        ReferenceMerge merge(16 >> stage);
        // Calls of varying length wrap the delay lines at every phase.
        int call = 0;
        // Lengths are per channel and must be even, because the split consumes samples in pairs.
        for (int n : {2, 6, 32, 30, 64, 2, 40, 18}) {
            // Stage and call both enter the seed, so the calls get different noise; the merge's
            // seeds start at 7000 to keep them apart from these.
            const auto in = Noise(static_cast<std::size_t>(n * channels), 100u * stage + call);
            std::vector<std::int16_t> got(in.size()), want(in.size());
            SbcAnalysisStage(in.data(), got.data(), n, channels, stage, enc);
            split.Run(in.data(), want.data(), n, channels);
            ASSERT_EQ(got, want) << "split stage " << stage << " call " << call;

            const int mc = 16 >> stage;
            const auto min = Noise(static_cast<std::size_t>(n * mc), 7000u + 100u * stage + call);
            std::vector<std::int16_t> mgot(min.size() * 1), mwant(min.size());
            SbcSynthesisStage(min.data(), mgot.data(), n, mc, stage, dec);
            merge.Run(min.data(), mwant.data(), n, mc);
            ASSERT_EQ(mgot, mwant) << "merge stage " << stage << " call " << call;
            ++call;
        }
    }
}

// The analysis tree followed by the synthesis tree, with no quantization in
// between, rebuilds its input 450 samples later (the 240 samples of priming
// plus the decoder's 225, less the codec's 15): the filters, the stage
// order and the channel interleaving of both trees fit together.
TEST(SbcStages, TreesRebuildTheirInputAtTheCodecDelay) {
    const auto speech = LoadSpeechSample();
    // The slice below takes 256 * 30 = 7680 samples, so the length has to be checked before it.
    ASSERT_GT(speech.size(), 8000u) << TAVIK_SAMPLE_SPEECH;
    std::vector<std::int16_t> in(speech.begin(), speech.begin() + 256 * 30);
    // Halves the samples as TavikIffToSbc does before coding, so the trees run at the level they
    // see in the codec.
    for (auto& v : in) v = static_cast<std::int16_t>(v >> 1);
    SbcEncoderState enc;
    SbcEncoderReset(enc);
    SbcDecoderState dec;
    SbcDecoderReset(dec);
    std::vector<std::int16_t> out(in.size());
    for (std::size_t at = 0; at < in.size(); at += 256) {
        std::int16_t a[256], b[256];
        // The two arrays take turns as input and output. The 256 values stay 256 throughout: 256
        // times of 1 channel become 128 of 2, 64 of 4, 32 of 8 and at last 16 times of 16 bands,
        // and the synthesis calls go back the same way. The order of the calls fixes which delay
        // lines a stage uses.
        SbcAnalysisStage(in.data() + at, a, 256, 1, 0, enc);
        SbcAnalysisStage(a, b, 128, 2, 1, enc);
        SbcAnalysisStage(b, a, 64, 4, 2, enc);
        SbcAnalysisStage(a, b, 32, 8, 3, enc);
        SbcSynthesisStage(b, a, 16, 16, 0, dec);
        SbcSynthesisStage(a, b, 32, 8, 1, dec);
        SbcSynthesisStage(b, a, 64, 4, 2, dec);
        SbcSynthesisStage(a, out.data() + at, 128, 2, 3, dec);
    }
    // Compares output i with input i - lag. Starting at i = lag keeps the index from going below
    // zero, and the floor of 1.0 under the noise avoids a division by zero on an exact match.
    auto snrAt = [&](std::size_t lag) {
        double signal = 0, noise = 0;
        for (std::size_t i = lag; i < out.size(); ++i) {
            const double x = in[i - lag], e = out[i] - x;
            signal += x * x;
            noise += e * e;
        }
        return 10 * std::log10(signal / std::max(noise, 1.0));
    };
    // Searching lags up to 599 leaves room on both sides of the expected 450, so a shifted delay
    // is reported as a number. On a tie the smaller lag stays.
    std::size_t best = 0;
    for (std::size_t lag = 0; lag < 600; ++lag) {
        if (snrAt(lag) > snrAt(best)) best = lag;
    }
    EXPECT_EQ(best, 450u);
    EXPECT_GT(snrAt(450), 30.0);
    std::printf("SBC filter trees alone: SNR %.2f dB at a delay of %zu samples\n", snrAt(best), best);
}

// ----- Encoder worked values --------------------------------------------------------

TEST(SbcEncoder, SilenceAfterSilentPrimingCodesAllZero) {
    SbcEncoderState s;
    SbcEncoderReset(s);
    const std::vector<std::int16_t> silence(256, 0);
    SbcEncoderPrime(s, silence.data());
    for (int pair = 0; pair < 3; ++pair) {
        std::uint16_t out[36];
        // The words start as all ones, so a word the encoder leaves unwritten fails the test like
        // a wrong one.
        std::fill(out, out + 36, 0xFFFF);
        SbcEncodePair(s, silence.data(), out);
        for (int w = 0; w < 36; ++w) ASSERT_EQ(out[w], 0) << "pair " << pair << " word " << w;
    }
}

// The scale index of the j-th band of the packing order in frame `half`.
int ScaleOf(const std::uint16_t* pair, int half, int band) {
    // Scale indices sit in column 0 of the layout, found through the band's place in the packing
    // order.
    const int j =
        static_cast<int>(std::find(sbc::kPackOrder.begin(), sbc::kPackOrder.end(), band) - sbc::kPackOrder.begin());
    const sbc::Field& f = sbc::kLayout.field[j][0];
    // Frame 0 takes words 0 to 17 of the pair and frame 1 words 18 to 35; the mask keeps the 4
    // bits of the index.
    return (pair[18 * half + f.word] >> f.shift) & 15;
}

// The cases give sub-band samples before the band's shift; the comments beside them show the
// magnitude after it, which is what the rule sees. Band 5 shifts by 2: 7 becomes 28, within the
// row that ends at 29, while 8 becomes 32 and falls in the next.
TEST(SbcEncoder, ScaleIndexAtTheLimits) {
    struct Case {
        int band;
        std::int16_t value;
        int scale;
    };
    // Band 0 shifts by 2, band 1 by 1, band 13 by 4.
    const Case cases[] = {
        {0, -8192, 15},                          // -32768 after the shift: magnitude 32767
        {0, -32768, 15},                         // far below: still limited to 32767
        {13, 2047, 15},                          // 32752
        {1, 8159, 14},                           // 16318: the rule's 14 above 16317
        {1, 8158, 15},                           // 16316
        {1, -8159, 14},  {13, 0, 0}, {5, 7, 0},  // 28
        {5, 8, 1},                               // 32
    };
    for (const Case& c : cases) {
        std::vector<std::int16_t> sub(256, 0);
        // Sub-band samples are stored as band + 16 * time. With all other samples zero, this one
        // alone sets the band's maximum in the first frame.
        sub[c.band + 16 * 3] = c.value;  // time 3 of the first frame
        std::uint16_t out[36];
        SbcPackPair(sub.data(), out);
        EXPECT_EQ(ScaleOf(out, 0, c.band), c.scale) << c.band << " " << c.value;
        // The value must not leak into the second frame, which has a scale index of its own.
        EXPECT_EQ(ScaleOf(out, 1, c.band), 0);
    }
}

TEST(SbcEncoder, CodesOfBothQuantizers) {
    // Band 0 (2 bits, shift 2) and band 1 (4 bits, shift 1); the largest
    // magnitude 960 gives scale index 8, step 1472.
    std::vector<std::int16_t> sub(256, 0);
    // The low bit of a code is the sign, 1 for negative, and the bits above it give the magnitude.
    // A threshold has to be exceeded, not just reached: 184 * 4 = 736 gives code 0, and 185 * 4 =
    // 740 gives code 2.
    const std::int16_t band0[8] = {240, -240, 184, 185, -185, 0, -1, 1};       // magnitudes x4
    const std::int16_t band1[8] = {480, -480, 184, 185, 368, 369, -552, 553};  // magnitudes x2
    for (int t = 0; t < 8; ++t) {
        sub[0 + 16 * t] = band0[t];
        sub[1 + 16 * t] = band1[t];
    }
    std::uint16_t out[36];
    SbcPackPair(sub.data(), out);
    auto code = [&](int band, int t) {
        // Codes start at column 1 of the layout, and the mask follows the field's width: 3 for 2
        // bits, 15 for 4 bits.
        const int j =
            static_cast<int>(std::find(sbc::kPackOrder.begin(), sbc::kPackOrder.end(), band) - sbc::kPackOrder.begin());
        const sbc::Field& f = sbc::kLayout.field[j][1 + t];
        return (out[f.word] >> f.shift) & ((1 << f.width) - 1);
    };
    // The largest magnitudes, 960 in band 0 and 553 * 2 = 1106 in band 1, both fall in the row 958
    // to 1469. Both bands therefore get index 8 and share the step 1472.
    EXPECT_EQ(ScaleOf(out, 0, 0), 8);
    EXPECT_EQ(ScaleOf(out, 0, 1), 8);
    // 2 bits: magnitude bit when q > 736. q: 960, 960, 736, 740, 740, 0, 4, 4.
    const int want0[8] = {2, 3, 0, 2, 3, 0, 1, 0};
    // 4 bits, step 1472: 736, then 368 or 1104, then 184 or 552 below 736, 920 or 1288 above.
    // q: 960, 960, 368, 370, 736, 738, 1104, 1106.
    const int want1[8] = {0b1010, 0b1011, 0b0010, 0b0100, 0b0110, 0b1000, 0b1011, 0b1100};
    // Trace for -552 in band 1: magnitude 1104 is above 736 (bit 8), not above 1104 (no bit 4),
    // above 920 (bit 2), and negative (bit 1), which makes 0b1011. One unit more, 553, exceeds
    // 1104 but not 1288 and gives 0b1100.
    for (int t = 0; t < 8; ++t) {
        EXPECT_EQ(code(0, t), want0[t]) << t;
        EXPECT_EQ(code(1, t), want1[t]) << t;
    }
}

// Packs the same sub-bands twice with other noise in bands 8 to 11 the second time. The
// replacement goes up to full scale while the rest stays near 4000, so a leak into scale indices
// or codes would change the words.
TEST(SbcEncoder, BandsEightToElevenNeverReachTheFrame) {
    auto sub = Noise(256, 11, 4000);
    std::uint16_t a[36], b[36];
    SbcPackPair(sub.data(), a);
    const auto other = Noise(256, 12);
    // 16 times cover both frames of the pair.
    for (int t = 0; t < 16; ++t) {
        for (int band = 8; band < 12; ++band) sub[band + 16 * t] = other[band + 16 * t];
    }
    SbcPackPair(sub.data(), b);
    EXPECT_TRUE(std::equal(a, a + 36, b));
}

// ----- Decoder worked values --------------------------------------------------------

TEST(SbcDecoder, ZeroPairDecodesToOneUnitPerBand) {
    const std::uint16_t zeros[36] = {};
    std::int16_t sub[256];
    SbcUnpackPair(zeros, sub);
    // Code 0 means plus one unit, not zero. At scale index 0 the step is 32, so a unit is 32 / 4 =
    // 8 for 2-bit codes and 32 / 16 = 2 for 4-bit codes. The band's shift is then undone: band 0
    // gives 8 >> 2 = 2, band 1 gives 2 >> 1 = 1, and band 13 gives 8 >> 4 = 0.
    constexpr int kWant[16] = {2, 1, 1, 1, 1, 2, 2, 2, 0, 0, 0, 0, 1, 0, 0, 0};
    for (int t = 0; t < 16; ++t) {
        for (int b = 0; b < 16; ++b) ASSERT_EQ(sub[b + 16 * t], kWant[b]) << "band " << b << " time " << t;
    }
}

TEST(SbcDecoder, SignedCodesDecodeToOddUnits) {
    // Scale index 15 (step 16320) for band 0 (2 bits: unit 4080, shift 2) and
    // band 1 (4 bits: unit 1020, shift 1); set by hand in words 0 and 8.
    std::uint16_t pair[36] = {};
    // The scale index fills bits 15 to 12 of word 0, and the 2-bit codes of times 0 and 1 follow
    // at shifts 10 and 8.
    pair[0] = 0xF000 | (1 << 10) | (3 << 8);  // S0 = 15, 0.0 = 1, 0.1 = 3
    // Word 8 starts with four codes of band 14; band 1 has its scale index at shift 4 and its code
    // of time 0 at shift 0.
    pair[8] = 0x00F0 | 0x000F;                // S1 = 15, 1.0 = 15
    std::int16_t sub[256];
    SbcUnpackPair(pair, sub);
    // The minus binds before the shift, so this is an arithmetic shift of -4080 and gives -1020.
    // The products here divide evenly, so rounding plays no part.
    EXPECT_EQ(sub[0 + 16 * 0], -4080 >> 2);       // -1 unit
    EXPECT_EQ(sub[0 + 16 * 1], -3 * 4080 >> 2);   // -3 units
    EXPECT_EQ(sub[0 + 16 * 2], 4080 >> 2);        // code 0: +1 unit
    EXPECT_EQ(sub[1 + 16 * 0], -15 * 1020 >> 1);  // -15 units
    EXPECT_EQ(sub[1 + 16 * 1], 1020 >> 1);
    // The second frame is all zero codes at scale index 0.
    EXPECT_EQ(sub[0 + 16 * 8], 2);
    // Times 8 to 15 of the output belong to the second frame.
    EXPECT_EQ(sub[1 + 16 * 8], 1);
}

TEST(SbcDecoder, FlushAfterResetIsSilence) {
    SbcDecoderState s;
    // Filling the record with a pattern first makes the reset do the work; a field it left alone
    // could make the flush audible.
    std::memset(&s, 0x5A, sizeof s);
    SbcDecoderReset(s);
    // One element more than the 225 samples of a flush serves as a guard: it must keep its 77.
    std::vector<std::int16_t> out(226, 77);
    SbcDecodeFlush(s, out.data());
    for (int i = 0; i < 225; ++i) ASSERT_EQ(out[i], 0) << i;
    EXPECT_EQ(out[225], 77);
}

// Noise serves as coded words, since any bit pattern can be unpacked as a pair.
TEST(SbcDecoder, WindowsAreSlicesOfTheFullPair) {
    const auto noise = Noise(36, 5);
    std::uint16_t words[36];
    std::memcpy(words, noise.data(), sizeof words);
    SbcDecoderState a, b;
    SbcDecoderReset(a);
    SbcDecoderReset(b);
    // A first pair gives the samples from 225 on, 256 - 225 = 31 of them.
    std::int16_t full[256], first[31];
    SbcDecodePair(a, words, full);
    // This call must leave the delay lines of b as the full decode leaves those of a; the flush
    // comparison below depends on it.
    SbcDecodeFirstPair(b, words, first);
    EXPECT_TRUE(std::equal(first, first + 31, full + 225));

    // The flush is silent sub-bands through the four merges, first 225 samples.
    std::int16_t flush[225];
    SbcDecodeFlush(b, flush);
    // These are zero sub-band samples, not a pair of zero words: zero words would decode to one
    // unit per band and not to silence.
    const std::int16_t silent[256] = {};
    std::int16_t s1[256], s2[256], merged[256];
    SbcSynthesisStage(silent, s1, 16, 16, 0, a);
    SbcSynthesisStage(s1, s2, 32, 8, 1, a);
    SbcSynthesisStage(s2, s1, 64, 4, 2, a);
    SbcSynthesisStage(s1, merged, 128, 2, 3, a);
    EXPECT_TRUE(std::equal(flush, flush + 225, merged));
}

// ----- Buffer exports ----------------------------------------------------------------

// Encodes a copy of `pcm` (the export halves its input) in one call.
TavikResult Encode(SbcEncoderState& s, std::vector<std::int16_t> pcm, std::uint8_t mode,
                   std::vector<std::uint16_t>& out) {
    pcm.reserve(1);  // a valid pointer also for no samples
    std::uint32_t count = 0;
    // A null output with a count of 0 asks for the capacity needed, which goes into count.
    TavikResult r = TavikIffToSbc(&s, pcm.data(), static_cast<std::uint32_t>(pcm.size()), nullptr, &count, mode);
    if (r != TAVIK_OK) return r;
    out.assign(count, 0xEEEE);
    r = TavikIffToSbc(&s, pcm.data(), static_cast<std::uint32_t>(pcm.size()), out.data(), &count, mode);
    // On return count holds the words written, which may be fewer than the capacity: 240 samples
    // in mode 3 ask for 72 words and write 36.
    out.resize(count);
    return r;
}

// Decodes `words` from an input buffer of exactly their size.
TavikResult Decode(SbcDecoderState& s, const std::vector<std::uint16_t>& words, std::uint8_t mode,
                   std::vector<std::int16_t>& out) {
    // A heap array of the exact size lets a memory checker see a read past the last word, which
    // spare capacity in a vector could hide. For no words, new still gives a pointer that is not
    // null, so the null check of the export is not triggered.
    const std::unique_ptr<std::uint16_t[]> exact(new std::uint16_t[words.size()]);
    std::copy(words.begin(), words.end(), exact.get());
    std::uint32_t count = 0;
    TavikResult r = TavikSbcToIff(&s, exact.get(), static_cast<std::uint32_t>(words.size()), nullptr, &count, mode);
    if (r != TAVIK_OK) return r;
    out.assign(count, 0x4444);
    r = TavikSbcToIff(&s, exact.get(), static_cast<std::uint32_t>(words.size()), out.data(), &count, mode);
    out.resize(count);
    return r;
}

// The encoder needs (samples / 256 + 2) * 36 words, so 255 samples ask for 72 and 256 for 108. The
// decoder needs (pairs + 1) * 256 samples with a partial pair counted as one, so 36 words ask for
// 512 and 37 for 768.
TEST(SbcBuffers, SizeQueries) {
    struct Case {
        bool encoder;
        std::uint32_t in;
        std::uint32_t need;
    };
    const Case cases[] = {
        {true, 0, 72},   {true, 240, 72}, {true, 255, 72},  {true, 256, 108}, {true, 0xFFFFFFFFu, (0xFFFFFFu + 2) * 36},
        {false, 0, 256}, {false, 1, 512}, {false, 36, 512}, {false, 37, 768}, {false, 72, 768},
    };
    std::int16_t pcm[1] = {};
    std::uint16_t words[1] = {};
    for (const Case& c : cases) {
        std::uint32_t count = 0;
        // A query is answered with a null record and the invalid mode 9, and the one-element
        // arrays stand for inputs of up to 0xFFFFFFFF elements: record, mode and samples play no
        // part in it.
        const TavikResult r = c.encoder ? TavikIffToSbc(nullptr, pcm, c.in, nullptr, &count, 9)
                                        : TavikSbcToIff(nullptr, words, c.in, nullptr, &count, 9);
        EXPECT_EQ(r, TAVIK_OK) << c.in;
        EXPECT_EQ(count, c.need) << c.encoder << " " << c.in;
    }
    // (P + 1) * 256 is computed in 64 bits: a need above 32 bits is refused.
    std::uint32_t count = 0;
    EXPECT_EQ(TavikSbcToIff(nullptr, words, 0xFFFFFFFFu, nullptr, &count, 2), TAVIK_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 0u);
    count = 0xFFFFFFFFu;
    // The smallest refused need: 16777215 pairs plus one are 2^24, times 256 exactly 2^32, which
    // 32-bit arithmetic would turn into 0. The count goes in at its maximum here to show that no
    // capacity is enough.
    EXPECT_EQ(TavikSbcToIff(nullptr, words, 36u * 16777215u, nullptr, &count, 2), TAVIK_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 0u);
}

// Makes one refused call per case and checks both the code and what happens to the count, which
// together show how far the call got before it stopped.
TEST(SbcBuffers, ArgumentChecksInStepOrder) {
    SbcEncoderState es{};
    SbcDecoderState ds{};
    // 496 = 240 + 256 samples is a valid length for mode 0, so a case fails for just the reason it
    // names. The encoder's need for it is (1 + 2) * 36 = 108 words, and the decoder's for 72 words
    // is (2 + 1) * 256 = 768 samples.
    std::vector<std::int16_t> pcm(496, 100);
    std::vector<std::uint16_t> words(72, 0);
    std::vector<std::uint16_t> sbcOut(108);
    std::vector<std::int16_t> pcmOut(768);
    struct Case {
        const char* what;
        TavikResult want;
        // A value of 1234 means the call stopped before touching the count; 0 means it had already
        // taken the capacity and cleared it.
        std::uint32_t countAfter;
        TavikResult (*call)(Case&, SbcEncoderState&, SbcDecoderState&, std::int16_t*, std::uint16_t*, std::uint16_t*,
                            std::int16_t*, std::uint32_t&);
    };
    // Each call starts with the count at 1234.
    Case cases[] = {
        {"encoder null input: count untouched", TAVIK_E_NULL_POINTER, 1234,
         [](Case&, SbcEncoderState& e, SbcDecoderState&, std::int16_t*, std::uint16_t*, std::uint16_t* o, std::int16_t*,
            std::uint32_t& n) { return TavikIffToSbc(&e, nullptr, 496, o, &n, 0); }},
        {"encoder null output after the size check", TAVIK_E_NULL_POINTER, 0,
         [](Case&, SbcEncoderState& e, SbcDecoderState&, std::int16_t* p, std::uint16_t*, std::uint16_t*, std::int16_t*,
            std::uint32_t& n) { return TavikIffToSbc(&e, p, 496, nullptr, &n, 0); }},
        {"encoder capacity below the need", TAVIK_E_BUFFER_TOO_SMALL, 0,
         [](Case&, SbcEncoderState& e, SbcDecoderState&, std::int16_t* p, std::uint16_t*, std::uint16_t* o,
            std::int16_t*, std::uint32_t& n) {
             // One word short of the need of 108.
             n = 107;
             return TavikIffToSbc(&e, p, 496, o, &n, 0);
         }},
        {"encoder no input outside mode 2", TAVIK_E_NO_INPUT, 0,
         [](Case&, SbcEncoderState& e, SbcDecoderState&, std::int16_t* p, std::uint16_t*, std::uint16_t* o,
            std::int16_t*, std::uint32_t& n) { return TavikIffToSbc(&e, p, 0, o, &n, 3); }},
        {"encoder mode 0 off the grid", TAVIK_E_FRAME_COUNT, 0,
         [](Case&, SbcEncoderState& e, SbcDecoderState&, std::int16_t* p, std::uint16_t*, std::uint16_t* o,
            std::int16_t*, std::uint32_t& n) { return TavikIffToSbc(&e, p, 495, o, &n, 0); }},
        {"encoder mode 0 below 240", TAVIK_E_FRAME_COUNT, 0,
         [](Case&, SbcEncoderState& e, SbcDecoderState&, std::int16_t* p, std::uint16_t*, std::uint16_t* o,
            std::int16_t*, std::uint32_t& n) { return TavikIffToSbc(&e, p, 16, o, &n, 0); }},
        {"encoder mode 1 off the grid", TAVIK_E_FRAME_COUNT, 0,
         [](Case&, SbcEncoderState& e, SbcDecoderState&, std::int16_t* p, std::uint16_t*, std::uint16_t* o,
            std::int16_t*, std::uint32_t& n) { return TavikIffToSbc(&e, p, 240, o, &n, 1); }},
        {"encoder mode 3 below 240", TAVIK_E_FRAME_COUNT, 0,
         [](Case&, SbcEncoderState& e, SbcDecoderState&, std::int16_t* p, std::uint16_t*, std::uint16_t* o,
            std::int16_t*, std::uint32_t& n) { return TavikIffToSbc(&e, p, 239, o, &n, 3); }},
        {"encoder mode 4", TAVIK_E_BAD_OPTION, 0,
         [](Case&, SbcEncoderState& e, SbcDecoderState&, std::int16_t* p, std::uint16_t*, std::uint16_t* o,
            std::int16_t*, std::uint32_t& n) { return TavikIffToSbc(&e, p, 496, o, &n, 4); }},
        {"decoder null input: count untouched", TAVIK_E_NULL_POINTER, 1234,
         [](Case&, SbcEncoderState&, SbcDecoderState& d, std::int16_t*, std::uint16_t*, std::uint16_t*, std::int16_t* o,
            std::uint32_t& n) { return TavikSbcToIff(&d, nullptr, 72, o, &n, 0); }},
        {"decoder capacity below the need", TAVIK_E_BUFFER_TOO_SMALL, 0,
         [](Case&, SbcEncoderState&, SbcDecoderState& d, std::int16_t*, std::uint16_t* w, std::uint16_t*,
            std::int16_t* o, std::uint32_t& n) {
             n = 767;
             return TavikSbcToIff(&d, w, 72, o, &n, 0);
         }},
        {"decoder null output", TAVIK_E_NULL_POINTER, 0,
         [](Case&, SbcEncoderState&, SbcDecoderState& d, std::int16_t*, std::uint16_t* w, std::uint16_t*, std::int16_t*,
            std::uint32_t& n) { return TavikSbcToIff(&d, w, 72, nullptr, &n, 0); }},
        {"decoder no input outside mode 2", TAVIK_E_NO_INPUT, 0,
         [](Case&, SbcEncoderState&, SbcDecoderState& d, std::int16_t*, std::uint16_t* w, std::uint16_t*,
            std::int16_t* o, std::uint32_t& n) { return TavikSbcToIff(&d, w, 0, o, &n, 3); }},
        {"decoder mode 0 partial pair", TAVIK_E_FRAME_COUNT, 0,
         [](Case&, SbcEncoderState&, SbcDecoderState& d, std::int16_t*, std::uint16_t* w, std::uint16_t*,
            std::int16_t* o, std::uint32_t& n) { return TavikSbcToIff(&d, w, 54, o, &n, 0); }},
        {"decoder mode 1 partial pair", TAVIK_E_FRAME_COUNT, 0,
         [](Case&, SbcEncoderState&, SbcDecoderState& d, std::int16_t*, std::uint16_t* w, std::uint16_t*,
            std::int16_t* o, std::uint32_t& n) { return TavikSbcToIff(&d, w, 18, o, &n, 1); }},
        {"decoder mode 4", TAVIK_E_BAD_OPTION, 0,
         [](Case&, SbcEncoderState&, SbcDecoderState& d, std::int16_t*, std::uint16_t* w, std::uint16_t*,
            std::int16_t* o, std::uint32_t& n) { return TavikSbcToIff(&d, w, 72, o, &n, 4); }},
    };
    for (Case& c : cases) {
        // 1234 lies above both needs, 108 and 768, so a case that does not set its own capacity
        // gets past that check. It also makes a null output an error: with a count of 0 the same
        // call would be a size query.
        std::uint32_t count = 1234;
        EXPECT_EQ(c.call(c, es, ds, pcm.data(), words.data(), sbcOut.data(), pcmOut.data(), count), c.want) << c.what;
        EXPECT_EQ(count, c.countAfter) << c.what;
    }
}

// The export works in the caller's buffer, so a caller who still needs the samples has to keep a
// copy. Halving rounds down: -3 becomes -2, -1 stays -1, and 3 becomes 1.
TEST(SbcBuffers, EncoderHalvesTheCallersSamplesInPlace) {
    SbcEncoderState s{};
    std::vector<std::int16_t> pcm = {-32768, -3, -1, 0, 1, 3, 32767};
    pcm.resize(240, -5);
    std::vector<std::uint16_t> out(72);
    std::uint32_t count = 72;
    ASSERT_EQ(TavikIffToSbc(&s, pcm.data(), 240, out.data(), &count, 3), TAVIK_OK);
    EXPECT_EQ(count, 36u);  // only the closing pair
    const std::vector<std::int16_t> halved = {-16384, -2, -1, 0, 0, 1, 16383};
    EXPECT_TRUE(std::equal(halved.begin(), halved.end(), pcm.begin()));
    EXPECT_EQ(pcm[239], -3);
    // Also when the mode is refused afterwards.
    std::vector<std::int16_t> again(256, 9);
    count = 108;
    // The samples are halved although the call fails, so repeating it with the same buffer would
    // halve them a second time.
    EXPECT_EQ(TavikIffToSbc(&s, again.data(), 256, out.data(), &count, 7), TAVIK_E_BAD_OPTION);
    EXPECT_EQ(again[0], 4);
}

// Mode 0 writes a pair per 256 samples after the first 240, mode 1 a pair per 256 samples. Mode 2
// writes one closing pair for up to 16 samples and one more for each further 256 begun: 16 give 1
// pair, 17 and 272 give 2, 273 give 3. Mode 3 follows the same rule after taking off 240, so 256
// samples give 1 pair and 257 give 2.
TEST(SbcBuffers, PairsWrittenPerModeAndCount) {
    struct Case {
        std::uint8_t mode;
        std::uint32_t samples;
        std::uint32_t words;
    };
    const Case cases[] = {
        {0, 240, 0},  {0, 496, 36}, {0, 752, 72}, {1, 0 + 256, 36}, {1, 512, 72},  {2, 0, 36},
        {2, 16, 36},  {2, 17, 72},  {2, 256, 72}, {2, 272, 72},     {2, 273, 108}, {3, 240, 36},
        {3, 256, 36}, {3, 257, 72}, {3, 496, 72}, {3, 513, 108},
    };
    for (const Case& c : cases) {
        SbcEncoderState s{};
        SbcEncoderReset(s);
        std::vector<std::uint16_t> out;
        ASSERT_EQ(Encode(s, Noise(c.samples, c.samples), c.mode, out), TAVIK_OK) << int{c.mode} << " " << c.samples;
        EXPECT_EQ(out.size(), c.words) << int{c.mode} << " " << c.samples;
    }
}

TEST(SbcBuffers, SilenceOnAZeroedRecordCodesZeroWords) {
    // Mode 2 alone on a record that was never reset: its zero positions are
    // taken as the reset ones.
    SbcEncoderState s;
    std::memset(&s, 0, sizeof s);
    std::vector<std::uint16_t> out;
    ASSERT_EQ(Encode(s, {}, 2, out), TAVIK_OK);
    ASSERT_EQ(out.size(), 36u);
    for (std::uint16_t w : out) EXPECT_EQ(w, 0);
    SbcEncoderState reset;
    SbcEncoderReset(reset);
    // Silence leaves the delay lines as a reset has them. The comparison covers just these, as the
    // positions were zero in one record and set by the reset in the other.
    EXPECT_EQ(std::memcmp(s.delay, reset.delay, sizeof s.delay), 0);
}

TEST(SbcBuffers, GarbageRecordsStayInsideThemselves) {
    // Positions far outside 32..63 (and 16..31) are taken into range; under
    // ASan any access outside the records would be reported.
    SbcEncoderState es;
    std::memset(&es, 0xFF, sizeof es);
    std::vector<std::uint16_t> words;
    ASSERT_EQ(Encode(es, Noise(512, 3), 1, words), TAVIK_OK);
    EXPECT_EQ(words.size(), 72u);
    // Stage s uses 1 << s delay lines, so just those positions have to be in range after the call.
    for (int stage = 0; stage < 4; ++stage) {
        for (int c = 0; c < 1 << stage; ++c) {
            EXPECT_GE(es.pos[stage][c], 32);
            EXPECT_LT(es.pos[stage][c], 64);
        }
    }
    SbcDecoderState ds;
    std::memset(&ds, 0xC7, sizeof ds);
    std::vector<std::int16_t> pcm;
    ASSERT_EQ(Decode(ds, words, 1, pcm), TAVIK_OK);
    EXPECT_EQ(pcm.size(), 512u);
}

// Mode 0 drops the 225 samples of decoder delay from the first pair, mode 1 gives 256 a pair, and
// mode 2 adds the 225 of the flush. Mode 3 does both, so they cancel out: 37 words are two pairs
// and give 512 samples. Modes 2 and 3 count a partial pair as a whole one.
TEST(SbcBuffers, DecoderCountsPerMode) {
    struct Case {
        std::uint8_t mode;
        std::uint32_t words;
        std::uint32_t samples;
    };
    const Case cases[] = {
        {0, 36, 31},  {0, 72, 287}, {1, 36, 256}, {1, 108, 768}, {2, 0, 225},  {2, 1, 481},  {2, 36, 481},
        {2, 37, 737}, {3, 1, 256},  {3, 35, 256}, {3, 36, 256},  {3, 37, 512}, {3, 72, 512}, {3, 73, 768},
    };
    for (const Case& c : cases) {
        SbcDecoderState s;
        SbcDecoderReset(s);
        std::vector<std::uint16_t> words(c.words);
        for (std::size_t i = 0; i < words.size(); ++i) words[i] = static_cast<std::uint16_t>(i * 40503u);
        std::vector<std::int16_t> pcm;
        ASSERT_EQ(Decode(s, words, c.mode, pcm), TAVIK_OK) << int{c.mode} << " " << c.words;
        EXPECT_EQ(pcm.size(), c.samples) << int{c.mode} << " " << c.words;
    }
}

TEST(SbcBuffers, FlushAloneIsSilenceAndPartialPairsArePadded) {
    SbcDecoderState s;
    SbcDecoderReset(s);
    std::vector<std::int16_t> pcm;
    ASSERT_EQ(Decode(s, {}, 2, pcm), TAVIK_OK);
    ASSERT_EQ(pcm.size(), 225u);
    EXPECT_TRUE(std::all_of(pcm.begin(), pcm.end(), [](std::int16_t v) { return v == 0; }));

    // 1..35 words in mode 3 decode as the pair padded with zero words.
    for (std::uint32_t n : {1u, 18u, 35u}) {
        // The record is not reset between the calls, so equal outputs also show that mode 3 starts
        // from a clean state of its own.
        std::vector<std::uint16_t> words(n, 0x9C3A);
        std::vector<std::uint16_t> padded(36, 0);
        std::copy(words.begin(), words.end(), padded.begin());
        std::vector<std::int16_t> a, b;
        ASSERT_EQ(Decode(s, words, 3, a), TAVIK_OK);
        ASSERT_EQ(Decode(s, padded, 3, b), TAVIK_OK);
        EXPECT_EQ(a, b) << n;
    }
}

// A stream cut into calls: mode 0, some mode 1 calls, mode 2.
std::vector<std::uint16_t> EncodeInCalls(const std::vector<std::int16_t>& pcm, std::size_t pairsPerCall) {
    SbcEncoderState s;
    // The record starts with a pattern, so the stream comes out right only if mode 0 sets it up.
    std::memset(&s, 0x33, sizeof s);
    std::vector<std::uint16_t> all, part;
    // The input must hold at least 240 samples, or the subtraction below would wrap around.
    const std::size_t first = std::min<std::size_t>(pcm.size(), 240 + 256 * pairsPerCall);
    // Rounds the first call down to 240 plus whole pairs, the lengths mode 0 accepts. With 3156
    // samples and 20 pairs a call, first is 3156 and at becomes 240 + 11 * 256 = 3056, which
    // leaves 100 for mode 2.
    std::size_t at = 240 + (first - 240) / 256 * 256;
    EXPECT_EQ(Encode(s, {pcm.begin(), pcm.begin() + static_cast<std::ptrdiff_t>(at)}, 0, all), TAVIK_OK);
    // What is left may still hold whole pairs, fewer than pairsPerCall, and mode 2 takes them all.
    // For 3156 samples at 3 pairs a call, the last call gets 612 samples and writes 4 pairs.
    while (pcm.size() - at >= 256 * pairsPerCall) {
        const auto from = pcm.begin() + static_cast<std::ptrdiff_t>(at);
        EXPECT_EQ(Encode(s, {from, from + static_cast<std::ptrdiff_t>(256 * pairsPerCall)}, 1, part), TAVIK_OK);
        all.insert(all.end(), part.begin(), part.end());
        at += 256 * pairsPerCall;
    }
    EXPECT_EQ(Encode(s, {pcm.begin() + static_cast<std::ptrdiff_t>(at), pcm.end()}, 2, part), TAVIK_OK);
    all.insert(all.end(), part.begin(), part.end());
    return all;
}

std::vector<std::int16_t> DecodeInCalls(const std::vector<std::uint16_t>& words, std::size_t pairsPerCall) {
    SbcDecoderState s;
    std::memset(&s, 0x33, sizeof s);
    std::vector<std::int16_t> all, part;
    // Mode 0 gets a single pair here whatever pairsPerCall is, so the words must hold at least
    // one.
    std::size_t at = 36;
    EXPECT_EQ(Decode(s, {words.begin(), words.begin() + 36}, 0, all), TAVIK_OK);
    while (words.size() - at >= 36 * pairsPerCall) {
        const auto from = words.begin() + static_cast<std::ptrdiff_t>(at);
        EXPECT_EQ(Decode(s, {from, from + static_cast<std::ptrdiff_t>(36 * pairsPerCall)}, 1, part), TAVIK_OK);
        all.insert(all.end(), part.begin(), part.end());
        at += 36 * pairsPerCall;
    }
    // This call is needed even when no words are left, because it flushes the last 225 samples.
    // With p pairs the total is 31 + 256 * (p - 1) + 225 = 256 * p.
    EXPECT_EQ(Decode(s, {words.begin() + static_cast<std::ptrdiff_t>(at), words.end()}, 2, part), TAVIK_OK);
    all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST(SbcBuffers, DecoderDoublesWithSaturation) {
    // Coded speech stays well inside half scale, but a record of random
    // histories drives the first outputs beyond it. The export's output is
    // the decoder's doubled and limited to 16 bits.
    std::mt19937 rng(2024);
    SbcDecoderState s;
    auto* bytes = reinterpret_cast<unsigned char*>(&s);
    for (std::size_t i = 0; i < sizeof s; ++i) bytes[i] = static_cast<unsigned char>(rng());
    // The copy has to be taken before the export runs, as decoding changes the record.
    SbcDecoderState raw = s;
    const auto noise = Noise(72, 78);
    const std::vector<std::uint16_t> words(noise.begin(), noise.end());
    std::vector<std::int16_t> pcm;
    // Mode 1 keeps the record's histories; a mode that resets them would remove the large values
    // this test needs.
    ASSERT_EQ(Decode(s, words, 1, pcm), TAVIK_OK);
    std::int16_t half[512];
    for (int p = 0; p < 2; ++p) SbcDecodePair(raw, words.data() + 36 * p, half + 256 * p);
    int saturated = 0;
    for (int i = 0; i < 512; ++i) {
        ASSERT_EQ(pcm[i], std::clamp(2 * half[i], -32768, 32767)) << i;
        // Twice 16384 is 32768, one above the limit, while twice -16384 is -32768 and still fits.
        // Hence the sign-dependent comparison.
        saturated += half[i] >= 16384 || half[i] < -16384;
    }
    EXPECT_GT(saturated, 0) << "no sample reached the limit; the check proves nothing";
}

TEST(SbcBuffers, StreamCutIntoCallsEqualsOneWholeCall) {
    const auto speech = LoadSpeechSample();
    ASSERT_GT(speech.size(), 8000u) << TAVIK_SAMPLE_SPEECH;
    // Short enough for the 5 ms pauses of mode 3 (12 pairs), with a
    // remainder of more than 16 samples.
    const std::vector<std::int16_t> pcm(speech.begin() + 3000, speech.begin() + 3000 + 240 + 256 * 11 + 100);
    SbcEncoderState s;
    std::vector<std::uint16_t> whole;
    ASSERT_EQ(Encode(s, pcm, 3, whole), TAVIK_OK);
    // After the 240 priming samples come 2916 more: 11 whole pairs and 100 samples. As 100 is
    // above 16, the end takes two pairs, 13 in all.
    ASSERT_EQ(whole.size(), 13u * 36u);
    // With 20 pairs a call, mode 0 takes all whole pairs and no mode 1 call is made, so the
    // shortest sequence of calls is covered too.
    for (std::size_t perCall : {1u, 3u, 20u}) EXPECT_EQ(EncodeInCalls(pcm, perCall), whole) << perCall;

    SbcDecoderState d;
    std::vector<std::int16_t> decoded;
    ASSERT_EQ(Decode(d, whole, 3, decoded), TAVIK_OK);
    ASSERT_EQ(decoded.size(), 13u * 256u);
    // Twelve pairs follow the first. At 4 a call they use up the words, and mode 2 does nothing
    // but flush; at 20 a call all twelve go through mode 2.
    for (std::size_t perCall : {1u, 4u, 20u}) EXPECT_EQ(DecodeInCalls(whole, perCall), decoded) << perCall;
}

// SNR and segmental SNR (segments of 256, each clamped to -10..35 dB,
// silent reference segments left out) of `test` against `ref`.
struct Snr {
    double snr, segSnr;
};

// Sums signal and noise over whole segments of 256; a shorter rest at the end counts in neither
// figure. At least one segment must not be silent, since the segmental value is divided by their
// number.
Snr Measure(const std::int16_t* ref, const std::int16_t* test, std::size_t n) {
    double signal = 0, noise = 0, segSum = 0;
    int segments = 0;
    for (std::size_t at = 0; at + 256 <= n; at += 256) {
        double s = 0, e = 0;
        for (std::size_t i = at; i < at + 256; ++i) {
            const double d = static_cast<double>(ref[i]) - test[i];
            s += static_cast<double>(ref[i]) * ref[i];
            e += d * d;
        }
        signal += s;
        noise += e;
        if (s > 0) {
            // The floor under the noise keeps an exact segment from dividing by zero, and the
            // limits keep very good or very bad segments from outweighing the others in the mean.
            segSum += std::clamp(10 * std::log10(s / std::max(e, 1e-9)), -10.0, 35.0);
            ++segments;
        }
    }
    return {10 * std::log10(signal / noise), segSum / segments};
}

TEST(SbcBuffers, SpeechRoundTripIsTheInputFifteenSamplesLater) {
    const auto pcm = LoadSpeechSample();
    ASSERT_GT(pcm.size(), 8000u) << TAVIK_SAMPLE_SPEECH;
    // Cutting the stream into calls avoids the pause per pair that mode 3 makes, which would add
    // up over the whole sample.
    const auto words = EncodeInCalls(pcm, 64);
    const auto out = DecodeInCalls(words, 64);
    const std::size_t pairs = words.size() / 36;
    // The whole pairs after priming, one closing pair, and a second one if more than 16 samples
    // remain, as in the counts for mode 2.
    EXPECT_EQ(pairs, (pcm.size() - 240) / 256 + 1 + ((pcm.size() - 240) % 256 > 16 ? 1 : 0));
    ASSERT_EQ(out.size(), 256 * pairs);

    // Output n against input n + 15 over the whole sample, and with any other
    // lag the match is far worse.
    const std::size_t n = pcm.size() - 15;
    const Snr aligned = Measure(pcm.data() + 15, out.data(), n);
    for (int lag : {13, 14, 16, 17}) {
        // The largest lag, 17, starts two samples further in than 15, so two samples fewer are
        // compared to stay within the input.
        EXPECT_LT(Measure(pcm.data() + lag, out.data(), n - 2).snr, aligned.snr - 3) << lag;
    }
    std::printf("SBC round trip of the speech sample: SNR %.2f dB, segmental SNR %.2f dB\n", aligned.snr,
                aligned.segSnr);
    // The coder is bit-exact, so the figures are fixed; a change to either is
    // a change of the codec.
    EXPECT_NEAR(aligned.snr, kSpeechSnr, 0.01);
    // A change that moves this figure but not the one above affects the quiet and the loud
    // segments differently, since here they have equal weight.
    EXPECT_NEAR(aligned.segSnr, kSpeechSegSnr, 0.01);
}

}  // namespace
}  // namespace tavik
