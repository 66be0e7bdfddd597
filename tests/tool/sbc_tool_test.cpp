// The tool with raw SBC files: its chunked streaming against one library
// call over the whole input (a whole-stream buffer call, or a codec-to-codec
// export), and its refusals.
#include <string>
#include <vector>

#include "tavik.h"
#include "tool_harness.h"

namespace tavik::tool {
namespace {

using Bytes = std::vector<std::uint8_t>;

class SbcTool : public ToolTest {};

TEST_F(SbcTool, IffToSbcAndBackMatchWholeStreamCalls) {
    ASSERT_GT(samples_.size(), 2 * 32768u) << "the sample must span several chunks";
    ASSERT_NO_FATAL_FAILURE(Ok({TAVIK_SAMPLE_SPEECH, At("speech.sbc")}));
    // One call in mode 3 over the whole sample (it pauses 5 ms a pair).
    std::vector<std::int16_t> pcm = samples_;
    SbcEncoderState es{};
    const auto words = Convert<std::uint16_t>([&](std::uint16_t* out, std::uint32_t* n) {
        return TavikIffToSbc(&es, pcm.data(), static_cast<std::uint32_t>(pcm.size()), out, n, 3);
    });
    const Bytes sbc = ReadBytes(At("speech.sbc"));
    EXPECT_EQ(sbc, ToBytes(words));

    ASSERT_NO_FATAL_FAILURE(Ok({At("speech.sbc"), At("back.iff")}));
    SbcDecoderState ds{};
    const auto decoded = Convert<std::int16_t>([&](std::int16_t* out, std::uint32_t* n) {
        return TavikSbcToIff(&ds, words.data(), static_cast<std::uint32_t>(words.size()), out, n, 3);
    });
    EXPECT_EQ(ReadBytes(At("back.iff")), ToBytes(decoded));
    EXPECT_EQ(decoded.size(), words.size() / 36 * 256);
}

TEST_F(SbcTool, CodecToCodecMatchesTheLibrarysExports) {
    // A G.721 and an OKI file of whole 64-byte units (the exports into SBC
    // ignore a partial one), long enough for their chunked paths.
    ASSERT_NO_FATAL_FAILURE(Ok({TAVIK_SAMPLE_SPEECH, At("speech.g721")}));
    ASSERT_NO_FATAL_FAILURE(Ok({TAVIK_SAMPLE_SPEECH, At("speech.vox")}));
    for (const char* name : {"speech.g721", "speech.vox"}) {
        Bytes b = ReadBytes(At(name));
        b.resize(b.size() / 64 * 64);
        WriteBytes(At(name), b);
    }
    const Bytes g721 = ReadBytes(At("speech.g721"));
    const Bytes oki = ReadBytes(At("speech.vox"));
    const auto n = [](const Bytes& b) { return static_cast<std::uint32_t>(b.size()); };

    ASSERT_NO_FATAL_FAILURE(Ok({"-N", At("speech.g721"), At("g.sbc")}));
    EXPECT_EQ(ReadBytes(At("g.sbc")), ToBytes(Convert<std::uint16_t>([&](std::uint16_t* o, std::uint32_t* c) {
                  return TavikG721ToSbc(g721.data(), n(g721), o, c, 1);
              })));
    ASSERT_NO_FATAL_FAILURE(Ok({At("speech.vox"), At("o.sbc")}));
    const Bytes sbcBytes = ReadBytes(At("o.sbc"));
    EXPECT_EQ(sbcBytes, ToBytes(Convert<std::uint16_t>([&](std::uint16_t* o, std::uint32_t* c) {
                  return TavikOkiToSbc(oki.data(), n(oki), o, c);
              })));

    const auto words = ToSamples<std::uint16_t>(sbcBytes);
    const auto w = static_cast<std::uint32_t>(words.size());
    ASSERT_NO_FATAL_FAILURE(Ok({At("o.sbc"), At("back.g721")}));
    EXPECT_EQ(ReadBytes(At("back.g721")), Convert<std::uint8_t>([&](std::uint8_t* o, std::uint32_t* c) {
                  return TavikSbcToG721(words.data(), w, o, c, 0);
              }));
    ASSERT_NO_FATAL_FAILURE(Ok({At("o.sbc"), At("back.vox")}));
    EXPECT_EQ(ReadBytes(At("back.vox")), Convert<std::uint8_t>([&](std::uint8_t* o, std::uint32_t* c) {
                  return TavikSbcToOki(words.data(), w, o, c);
              }));
}

TEST_F(SbcTool, ShortAndBrokenInputsAreRefused) {
    // 100 samples make no SBC stream.
    WriteBytes(At("short.iff"), Bytes(sampleBytes_.begin(), sampleBytes_.begin() + 200));
    {
        const Exit r = Tavik({At("short.iff"), At("short.sbc")});
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("0xAB19"), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fs::exists(At("short.sbc")));
    // A frame cut short.
    WriteBytes(At("cut.sbc"), Bytes(36 * 3 + 10, 0));
    {
        const Exit r = Tavik({At("cut.sbc"), At("cut.iff")});
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("36 bytes"), std::string::npos) << r.err;
    }
    // One frame alone is a partial pair: decoded padded, 256 samples.
    WriteBytes(At("one.sbc"), Bytes(36, 0));
    EXPECT_NO_FATAL_FAILURE(Ok({At("one.sbc"), At("one.iff")}));
    EXPECT_EQ(fs::file_size(At("one.iff")), 512u);
}

}  // namespace
}  // namespace tavik::tool
