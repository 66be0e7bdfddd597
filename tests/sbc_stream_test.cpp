// The pipelines' SBC stream: pieces of any size give the words and samples
// of one whole-stream call on the same input.
#include "buffer/sbc_stream.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "speech_sample.h"
#include "tavik.h"

namespace tavik::sbc {
namespace {

std::vector<std::uint16_t> EncodeWhole(std::vector<std::int16_t> in) {
    SbcEncoderState st{};
    std::uint32_t n = 0;
    EXPECT_EQ(TavikIffToSbc(&st, in.data(), static_cast<std::uint32_t>(in.size()), nullptr, &n, 3), TAVIK_OK);
    std::vector<std::uint16_t> out(n);
    EXPECT_EQ(TavikIffToSbc(&st, in.data(), static_cast<std::uint32_t>(in.size()), out.data(), &n, 3), TAVIK_OK);
    out.resize(n);
    return out;
}

std::vector<std::int16_t> DecodeWhole(const std::vector<std::uint16_t>& in) {
    SbcDecoderState st{};
    std::uint32_t n = 0;
    EXPECT_EQ(TavikSbcToIff(&st, in.data(), static_cast<std::uint32_t>(in.size()), nullptr, &n, 3), TAVIK_OK);
    std::vector<std::int16_t> out(n);
    EXPECT_EQ(TavikSbcToIff(&st, in.data(), static_cast<std::uint32_t>(in.size()), out.data(), &n, 3), TAVIK_OK);
    out.resize(n);
    return out;
}

// Lengths around the batch and pair boundaries and the whole speech sample
// (over two batches),
// each fed in random pieces.
TEST(SbcStream, PiecesGiveTheWholeStreamCall) {
    const std::vector<std::int16_t> speech = LoadSpeechSample();
    const std::size_t batch = TAVIK_SBC_PRIME_SAMPLES + kStreamBatchPairs * TAVIK_SBC_PAIR_SAMPLES;
    std::mt19937 rng(7);
    // (The whole-stream encoder pauses 5 ms a pair: the lengths are few.)
    ASSERT_GT(speech.size(), 2 * batch);
    for (const std::size_t length :
         {std::size_t{240}, std::size_t{241}, std::size_t{496}, batch, batch + 1, speech.size()}) {
        SCOPED_TRACE(length);
        const std::vector<std::int16_t> in(speech.begin(), speech.begin() + static_cast<std::ptrdiff_t>(length));
        std::vector<std::uint16_t> words;
        StreamEncoder enc;
        auto keepWords = [&](const std::uint16_t* w, std::uint32_t n) {
            words.insert(words.end(), w, w + n);
            return TAVIK_OK;
        };
        for (std::size_t at = 0; at < in.size();) {
            const std::size_t n = std::min<std::size_t>(rng() % 9000, in.size() - at);
            ASSERT_EQ(enc.Put(in.data() + at, n, keepWords), TAVIK_OK);
            at += n;
        }
        ASSERT_EQ(enc.Finish(keepWords), TAVIK_OK);
        ASSERT_EQ(words, EncodeWhole(in));

        std::vector<std::int16_t> samples;
        StreamDecoder dec;
        auto keepSamples = [&](const std::int16_t* s, std::uint32_t n) {
            samples.insert(samples.end(), s, s + n);
            return TAVIK_OK;
        };
        // Words cut anywhere, also inside a pair.
        for (std::size_t at = 0; at < words.size();) {
            const std::size_t n = std::min<std::size_t>(rng() % 5000, words.size() - at);
            ASSERT_EQ(dec.Put(words.data() + at, n, keepSamples), TAVIK_OK);
            at += n;
        }
        ASSERT_EQ(dec.Finish(keepSamples), TAVIK_OK);
        EXPECT_EQ(samples, DecodeWhole(words));
    }
}

TEST(SbcStream, RefusesWhatTheWholeStreamCallRefuses) {
    const std::vector<std::int16_t> few(239, 100);
    StreamEncoder enc;
    auto ignore = [](const auto*, std::uint32_t) { return TAVIK_OK; };
    ASSERT_EQ(enc.Put(few.data(), few.size(), ignore), TAVIK_OK);
    EXPECT_EQ(enc.Finish(ignore), TAVIK_E_FRAME_COUNT);
    StreamDecoder dec;
    EXPECT_EQ(dec.Finish(ignore), TAVIK_E_NO_INPUT);
    // A sink's failure ends the stream with its code.
    const std::vector<std::int16_t> many(40000, 100);
    StreamEncoder failing;
    EXPECT_EQ(failing.Put(many.data(), many.size(), [](const std::uint16_t*, std::uint32_t) { return TAVIK_E_WRITE; }),
              TAVIK_E_WRITE);
}

}  // namespace
}  // namespace tavik::sbc
