// Codec-to-codec conversions: the output of every export against the same
// conversion made with the buffer exports in one piece, at the chunk
// thresholds and across several chunks; size rules, argument checks and the
// inner results that are passed on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "speech_sample.h"
#include "tavik.h"

namespace tavik {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Words = std::vector<std::uint16_t>;
using Samples = std::vector<std::int16_t>;

// ----- One-piece results made with the buffer exports ---------------------------------

Samples DecodeG721(const Bytes& in, std::uint8_t high) {
    G721State s{};
    // Two samples come out of a byte, one from a nibble, so the buffer is twice the input length.
    // An empty input skips the call and returns no samples, as in the other ADPCM helpers here.
    Samples out(2 * in.size());
    std::uint32_t n = static_cast<std::uint32_t>(out.size());
    if (!in.empty()) {
        EXPECT_EQ(TavikG721ToIff(&s, in.data(), static_cast<std::int32_t>(in.size()), out.data(), &n, high, 1),
                  TAVIK_OK);
    }
    return out;
}

Samples DecodeOki(const Bytes& in) {
    OkiState s{};
    Samples out(2 * in.size());
    std::uint32_t n = static_cast<std::uint32_t>(out.size());
    if (!in.empty()) {
        EXPECT_EQ(TavikOkiToIff(&s, in.data(), static_cast<std::int32_t>(in.size()), out.data(), &n, 1), TAVIK_OK);
    }
    return out;
}

Samples DecodeSbc(const Words& in) {
    SbcDecoderState s{};
    std::uint32_t n = 0;
    // This call passes a null output and a count of 0, so it only puts the need in n. The second
    // call takes n as the room it has and leaves the number of samples written there, which the
    // resize then cuts to.
    EXPECT_EQ(TavikSbcToIff(&s, in.data(), static_cast<std::uint32_t>(in.size()), nullptr, &n, 3), TAVIK_OK);
    Samples out(n);
    EXPECT_EQ(TavikSbcToIff(&s, in.data(), static_cast<std::uint32_t>(in.size()), out.data(), &n, 3), TAVIK_OK);
    out.resize(n);
    return out;
}

Bytes EncodeG721(const Samples& in, std::uint8_t high) {
    G721State s{};
    // Two samples share a byte and an odd last one still takes a whole byte: 5 samples give (5 +
    // 1) / 2 = 3 bytes.
    Bytes out((in.size() + 1) / 2);
    std::uint32_t n = static_cast<std::uint32_t>(out.size());
    if (!in.empty()) {
        EXPECT_EQ(TavikIffToG721(&s, in.data(), static_cast<std::uint32_t>(in.size()), out.data(), &n, high, 1),
                  TAVIK_OK);
    }
    return out;
}

Bytes EncodeOki(const Samples& in) {
    OkiState s{};
    Bytes out((in.size() + 1) / 2);
    std::uint32_t n = static_cast<std::uint32_t>(out.size());
    if (!in.empty()) {
        EXPECT_EQ(TavikIffToOki(&s, in.data(), static_cast<std::int32_t>(in.size()), out.data(), &n, 1), TAVIK_OK);
    }
    return out;
}

// The whole stream as mode 0 and mode 2 calls, which code like one call in
// mode 3 without its pauses.
Words EncodeSbc(Samples in) {
    SbcEncoderState s{};
    // The mode 0 call gets the largest length of the form 240 + 256k that fits, and the mode 2
    // call the remaining 0 to 255 samples. For 36864 samples, 36624 / 256 is 143, so first is
    // 36848 and 16 are left. The input must hold at least 240 samples, or the unsigned subtraction
    // wraps round.
    const std::size_t first = 240 + (in.size() - 240) / 256 * 256;
    Words out(((in.size() >> 8) + 4) * 36);
    std::uint32_t a = static_cast<std::uint32_t>(out.size());
    EXPECT_EQ(TavikIffToSbc(&s, in.data(), static_cast<std::uint32_t>(first), out.data(), &a, 0), TAVIK_OK);
    // On entry the count is the room left after the first call's a words; on return it is what was
    // added. Both calls must share s, since the second carries on the first one's stream.
    std::uint32_t b = static_cast<std::uint32_t>(out.size() - a);
    EXPECT_EQ(
        TavikIffToSbc(&s, in.data() + first, static_cast<std::uint32_t>(in.size() - first), out.data() + a, &b, 2),
        TAVIK_OK);
    out.resize(a + b);
    return out;
}

// ----- Inputs ----------------------------------------------------------------------------

struct Inputs {
    Bytes g721Low, g721High, oki;  // the speech sample twice over
    Words sbc;                     // the speech sample four times over
};

// Built once, on the first call, and then shared, so the slow encoding isn't repeated for every
// test. The result is const and tests take copies of its front through Prefix, so none can alter
// another's input.
const Inputs& Speech() {
    static const Inputs inputs = [] {
        const Samples speech = LoadSpeechSample();
        Samples twice(speech);
        twice.insert(twice.end(), speech.begin(), speech.end());
        Samples four(twice);
        // Joined from a second vector because inserting a vector's own range into itself is
        // undefined.
        four.insert(four.end(), twice.begin(), twice.end());
        return Inputs{EncodeG721(twice, 0), EncodeG721(twice, 1), EncodeOki(twice), EncodeSbc(four)};
    }();
    return inputs;
}

template <class T>
std::vector<T> Prefix(const std::vector<T>& v, std::size_t n) {
    // A prefix longer than the data is reported as a failure, and the min below keeps the end
    // iterator in range while the test runs on. ASSERT_LE can't be used here, as it returns
    // without a value.
    EXPECT_LE(n, v.size());
    return {v.begin(), v.begin() + static_cast<std::ptrdiff_t>(std::min(n, v.size()))};
}

// Calls `convert(in, n, out, &count)` with an output of exactly the need
// that a size query gives, followed by guard elements that must survive.
template <class Out, class In, class Call>
std::vector<Out> Convert(const std::vector<In>& in, Call&& convert, TavikResult want = TAVIK_OK) {
    // The copy is allocated at exactly the input's length, with no spare capacity as a vector may
    // have, so a memory checker can catch a read past the last element.
    const std::unique_ptr<In[]> exact(new In[in.size()]);
    std::copy(in.begin(), in.end(), exact.get());
    const auto n = static_cast<std::uint32_t>(in.size());
    // The need must start at 0: a null output with another count is an error, not a size query, as
    // ArgumentChecks shows.
    std::uint32_t need = 0;
    EXPECT_EQ(convert(exact.get(), n, nullptr, &need), TAVIK_OK);
    constexpr std::size_t kGuard = 64;
    // The guard is counted in elements, not bytes, and the cast fits the fill to the type: 0x5A
    // for bytes, 0x5A5A for words.
    std::vector<Out> out(need + kGuard, static_cast<Out>(0x5A5A));
    std::uint32_t count = need;
    EXPECT_EQ(convert(exact.get(), n, out.data(), &count), want) << n;
    EXPECT_LE(count, need);
    // The check starts at need, not at count, because the need may be an upper bound: 256 bytes of
    // G.721 ask for 90 words and yield 72. Elements between the two may hold anything.
    EXPECT_TRUE(std::all_of(out.begin() + need, out.end(), [](Out v) { return v == static_cast<Out>(0x5A5A); }))
        << "written past the need for " << n;
    out.resize(count);
    return out;
}

// ----- Chunked against one piece ---------------------------------------------------------

TEST(CrossCodec, G721AndOkiChunksGiveTheOnePieceBytes) {
    const Inputs& in = Speech();
    // Sizes lie on 16384 and one to either side of it, on its double and one above, and one above
    // its triple (49153).
    for (std::size_t n : {100u, 16383u, 16384u, 16385u, 32768u, 32769u, 49153u}) {
        for (std::uint8_t high : {0, 1}) {
            const Bytes oki = Prefix(in.oki, n);
            // The pack stands for the four arguments Convert passes (input, length, output,
            // count); the lambda adds the nibble order after them.
            EXPECT_EQ(Convert<std::uint8_t>(oki, [&](auto... a) { return TavikOkiToG721(a..., high); }),
                      EncodeG721(DecodeOki(oki), high))
                << "OKI to G.721, " << n << " bytes, order " << int{high};
            // The input has to be the stream encoded with this same order, or its nibbles would be
            // decoded in swapped pairs.
            const Bytes g721 = Prefix(high ? in.g721High : in.g721Low, n);
            EXPECT_EQ(Convert<std::uint8_t>(g721, [&](auto... a) { return TavikG721ToOki(a..., high); }),
                      EncodeOki(DecodeG721(g721, high)))
                << "G.721 to OKI, " << n << " bytes, order " << int{high};
        }
    }
}

TEST(CrossCodec, SbcToAdpcmChunksGiveTheOnePieceBytes) {
    const Inputs& in = Speech();
    // At and around 18432 words, a chunk of 9216 words less one, and two
    // whole chunks with a partial pair after them.
    for (std::size_t n : {18431u, 18432u, 18433u, 18432u + 9215u, 36 + 2 * 9216u + 17u}) {
        // The last size is 18485 words, or 513 pairs of 36 and 17 words over. Export and one-piece
        // decoder get the same cut stream, so they must also agree on what to do with the tail.
        const Words sbc = Prefix(in.sbc, n);
        const Samples pcm = DecodeSbc(sbc);
        EXPECT_EQ(Convert<std::uint8_t>(sbc, [](auto... a) { return TavikSbcToG721(a..., 1); }), EncodeG721(pcm, 1))
            << "SBC to G.721, " << n << " words";
        EXPECT_EQ(Convert<std::uint8_t>(sbc, [](auto... a) { return TavikSbcToOki(a...); }), EncodeOki(pcm))
            << "SBC to OKI, " << n << " words";
    }
}

TEST(CrossCodec, AdpcmToSbcChunksGiveTheOnePieceWords) {
    const Inputs& in = Speech();
    // Up to 18432 bytes in one piece (with 5 ms per pair); 18433 uses 18432;
    // above, chunked: one unit more, and two whole chunks with a partial
    // unit ignored at the end.
    for (std::size_t n : {18431u, 18432u, 18496u, 120 + 2 * 18432u + 64 * 3 + 5}) {
        // Input counts in whole units of 64 bytes: 18431 gives 287 * 64 = 18368, and the last
        // size, 37181, gives 37120 with 61 bytes ignored. The export still gets all n bytes, while
        // the expected words come from the used ones alone, so a tail that leaked into the output
        // would show.
        const std::size_t used = n / 64 * 64;
        const Bytes g721 = Prefix(in.g721Low, n);
        EXPECT_EQ(Convert<std::uint16_t>(g721, [](auto... a) { return TavikG721ToSbc(a..., 0); }),
                  EncodeSbc(DecodeG721(Prefix(g721, used), 0)))
            << "G.721 to SBC, " << n << " bytes";
        if (n == 18432u) continue;  // one slow one-piece call for OKI is enough
        const Bytes oki = Prefix(in.oki, n);
        EXPECT_EQ(Convert<std::uint16_t>(oki, [](auto... a) { return TavikOkiToSbc(a...); }),
                  EncodeSbc(DecodeOki(Prefix(oki, used))))
            << "OKI to SBC, " << n << " bytes";
    }
}

// ----- Sizes, checks and inner results -----------------------------------------------------

TEST(CrossCodec, SizeQueries) {
    // One element is enough because a query has to go by the length alone; the lengths below claim
    // up to 0xFFFFFFFF elements that don't exist.
    const std::uint16_t words[1] = {};
    const std::uint8_t bytes[1] = {};
    struct Case {
        const char* what;
        std::uint32_t in;
        std::uint32_t need;
        // Takes both pointer types so that all conversions fit one table; each lambda ignores the
        // one it has no use for.
        TavikResult (*query)(const std::uint16_t*, const std::uint8_t*, std::uint32_t, std::uint32_t*);
    };
    // The SBC needs follow (F + 1) * 64 with F the words over 18, rounded up: 37 words make F = 3
    // and 256 bytes. Towards SBC the need is 18 * (n / 64 + 1), rounded down: 100 bytes make 18 *
    // 2 = 36 words. Between G.721 and OKI it equals the input length.
    const Case cases[] = {
        {"SBC to G.721", 36, 192, [](auto w, auto, auto n, auto c) { return TavikSbcToG721(w, n, nullptr, c, 0); }},
        {"SBC to G.721", 18, 128, [](auto w, auto, auto n, auto c) { return TavikSbcToG721(w, n, nullptr, c, 0); }},
        {"SBC to G.721", 37, 256, [](auto w, auto, auto n, auto c) { return TavikSbcToG721(w, n, nullptr, c, 0); }},
        {"SBC to OKI", 0, 64, [](auto w, auto, auto n, auto c) { return TavikSbcToOki(w, n, nullptr, c); }},
        {"G.721 to SBC", 100, 36, [](auto, auto b, auto n, auto c) { return TavikG721ToSbc(b, n, nullptr, c, 0); }},
        {"G.721 to SBC", 256, 90, [](auto, auto b, auto n, auto c) { return TavikG721ToSbc(b, n, nullptr, c, 0); }},
        {"OKI to SBC", 63, 18, [](auto, auto b, auto n, auto c) { return TavikOkiToSbc(b, n, nullptr, c); }},
        {"OKI to G.721", 5, 5, [](auto, auto b, auto n, auto c) { return TavikOkiToG721(b, n, nullptr, c, 0); }},
        {"G.721 to OKI", 0xFFFFFFFFu, 0xFFFFFFFFu,
         [](auto, auto b, auto n, auto c) { return TavikG721ToOki(b, n, nullptr, c, 0); }},
    };
    for (const Case& c : cases) {
        std::uint32_t count = 0;
        EXPECT_EQ(c.query(words, bytes, c.in, &count), TAVIK_OK) << c.what << " " << c.in;
        EXPECT_EQ(count, c.need) << c.what << " " << c.in;
    }
    // (F + 1) * 64 above 32 bits is refused, not wrapped.
    std::uint32_t count = 0;
    // Here F is 238609295, so the need would be about 15.3 billion bytes.
    EXPECT_EQ(TavikSbcToOki(words, 0xFFFFFFFFu, nullptr, &count), TAVIK_E_BUFFER_TOO_SMALL);
}

TEST(CrossCodec, ArgumentChecks) {
    const Bytes bytes(256, 0x77);
    const Words words(72, 0);
    Bytes out(1024);
    Words outWords(256);
    std::uint32_t count = 1024;
    EXPECT_EQ(TavikOkiToG721(nullptr, 256, out.data(), &count, 0), TAVIK_E_NULL_POINTER);
    EXPECT_EQ(TavikG721ToOki(bytes.data(), 256, out.data(), nullptr, 0), TAVIK_E_NULL_POINTER);
    // The count is still 1024, so the null output is an error here and not a size query.
    EXPECT_EQ(TavikSbcToG721(words.data(), 72, nullptr, &count, 0), TAVIK_E_NULL_POINTER);
    EXPECT_EQ(TavikSbcToOki(words.data(), 72, nullptr, &count), TAVIK_E_NULL_POINTER);
    EXPECT_EQ(TavikOkiToSbc(bytes.data(), 256, nullptr, &count), TAVIK_E_NULL_POINTER);
    EXPECT_EQ(count, 1024u);  // untouched by the checks
    // This count and the two after it are one below the need: 256 bytes for 256, (4 + 1) * 64 =
    // 320 for 72 words, and 18 * 5 = 90 for 256 bytes.
    count = 255;
    EXPECT_EQ(TavikOkiToG721(bytes.data(), 256, out.data(), &count, 0), TAVIK_E_BUFFER_TOO_SMALL);
    count = 319;
    EXPECT_EQ(TavikSbcToG721(words.data(), 72, out.data(), &count, 0), TAVIK_E_BUFFER_TOO_SMALL);
    count = 89;
    EXPECT_EQ(TavikG721ToSbc(bytes.data(), 256, outWords.data(), &count, 0), TAVIK_E_BUFFER_TOO_SMALL);
}

TEST(CrossCodec, InnerResultsArePassedOn) {
    const Bytes bytes(256, 0x77);
    Words out(256);
    // 100 bytes use 64: 128 samples, fewer than the SBC encoder's 240.
    std::uint32_t count = 36;
    // The count of 36 is exactly the need for 100 bytes, so the size check passes and the
    // encoder's own result comes through. The count must then read 0, as nothing was produced.
    EXPECT_EQ(TavikG721ToSbc(bytes.data(), 100, out.data(), &count, 0), TAVIK_E_FRAME_COUNT);
    EXPECT_EQ(count, 0u);
    count = 18;
    // 40 bytes don't fill one unit of 64, so no sample reaches the encoder and the result differs
    // from the one above.
    EXPECT_EQ(TavikOkiToSbc(bytes.data(), 40, out.data(), &count), TAVIK_E_NO_INPUT);
    EXPECT_EQ(count, 0u);
    // No SBC input: the decoder in mode 3 has nothing to decode.
    const std::uint16_t none[1] = {};
    Bytes pcm(64);
    count = 64;
    // The array is there only to give a non-null pointer, so that the call gets past the null
    // check with a length of 0.
    EXPECT_EQ(TavikSbcToOki(none, 0, pcm.data(), &count), TAVIK_E_NO_INPUT);
    // 256 bytes are 512 samples: two pairs within the need of 90 words.
    count = 90;
    EXPECT_EQ(TavikG721ToSbc(bytes.data(), 256, out.data(), &count, 1), TAVIK_OK);
    EXPECT_EQ(count, 72u);
}

TEST(CrossCodec, NibbleOrderOfTheG721Side) {
    const Bytes oki = Prefix(Speech().oki, 1000);
    const Bytes low = Convert<std::uint8_t>(oki, [](auto... a) { return TavikOkiToG721(a..., 0); });
    // The chunk test compares with TavikIffToG721 and would still pass if both exports ignored the
    // order; comparing the two outputs with each other shows that it has an effect.
    const Bytes high = Convert<std::uint8_t>(oki, [](auto... a) { return TavikOkiToG721(a..., 1); });
    ASSERT_EQ(low.size(), 1000u);
    ASSERT_EQ(high.size(), 1000u);
    for (std::size_t i = 0; i < low.size(); ++i) {
        // Swapping the nibbles turns 0x3A into 0xA3. The shift is done in int and gives 0x3A3, so
        // the cast is needed to drop the upper bits.
        ASSERT_EQ(high[i], static_cast<std::uint8_t>((low[i] << 4) | (low[i] >> 4))) << i;
    }
}

}  // namespace
}  // namespace tavik
