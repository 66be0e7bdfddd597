// The tool on voice blocks and on BMP pages: speech through voice blocks in
// both layouts (streamed block by block, against the library's one-call
// SBC and packing), raw SBC to voice blocks and back, the block listing of
// `tavik info`, and BMP files to fax blocks and TIFF.
#include "tavik.h"
#include "tool_harness.h"

namespace tavik::tool {
namespace {

using Bytes = std::vector<std::uint8_t>;

class VoiceblockTool : public ToolTest {};

// The sample through voice blocks and back equals the library's own
// encode-pack-unpack-decode of the whole sample in single calls.
TEST_F(VoiceblockTool, SpeechRoundTripEqualsOneCallPerStep) {
    std::vector<std::int16_t> in = samples_;
    SbcEncoderState enc{};
    std::vector<std::uint16_t> sbc;
    std::uint32_t n = 0;
    // One call in mode 0 over the priming samples and all whole pairs, then mode 2.
    const std::uint32_t first = 240 + (static_cast<std::uint32_t>(in.size()) - 240) / 256 * 256;
    for (const auto& [from, count, mode] :
         {std::tuple{0u, first, 0}, std::tuple{first, static_cast<std::uint32_t>(in.size()) - first, 2}}) {
        n = 0;
        ASSERT_EQ(TavikIffToSbc(&enc, in.data() + from, count, nullptr, &n, static_cast<std::uint8_t>(mode)), TAVIK_OK);
        std::vector<std::uint16_t> words(n);
        ASSERT_EQ(TavikIffToSbc(&enc, in.data() + from, count, words.data(), &n, static_cast<std::uint8_t>(mode)),
                  TAVIK_OK);
        sbc.insert(sbc.end(), words.begin(), words.begin() + n);
    }
    for (const std::uint8_t pad : {0, 1}) {
        n = 0;
        ASSERT_EQ(TavikSbcToVoiceblk(sbc.data(), static_cast<std::uint32_t>(sbc.size()), nullptr, &n, pad), TAVIK_OK);
        Bytes vb(n);
        ASSERT_EQ(TavikSbcToVoiceblk(sbc.data(), static_cast<std::uint32_t>(sbc.size()), vb.data(), &n, pad), TAVIK_OK);

        std::vector<std::string> args = {sample_, At("speech.vbk")};
        if (pad) args.insert(args.begin(), "-P");
        Ok(args);
        EXPECT_EQ(ReadBytes(At("speech.vbk")), vb) << "padded " << int{pad};

        // Back to IFF: the whole stream decoded in one call.
        SbcDecoderState dec{};
        n = 0;
        ASSERT_EQ(TavikSbcToIff(&dec, sbc.data(), static_cast<std::uint32_t>(sbc.size()), nullptr, &n, 3), TAVIK_OK);
        std::vector<std::int16_t> pcm(n);
        ASSERT_EQ(TavikSbcToIff(&dec, sbc.data(), static_cast<std::uint32_t>(sbc.size()), pcm.data(), &n, 3), TAVIK_OK);
        pcm.resize(n);
        args = {At("speech.vbk"), At("back.iff")};
        if (pad) args.insert(args.begin(), "-P");
        Ok(args);
        EXPECT_EQ(ToSamples(ReadBytes(At("back.iff"))), pcm) << "padded " << int{pad};
    }
}

// Streams at the edges of the SBC grid (the priming alone, a sample more,
// whole pairs, a partial pair): raw SBC files and voice blocks carry the
// frames of one whole-stream call, and both decode to that call's samples.
TEST_F(VoiceblockTool, ShortStreamsMatchTheWholeStreamCallInBothFormats) {
    for (const std::uint32_t count : {240u, 241u, 256u, 496u, 497u, 513u, 1000u}) {
        SCOPED_TRACE(count);
        WriteBytes(At("in.iff"), Bytes(sampleBytes_.begin(), sampleBytes_.begin() + 2 * count));
        std::vector<std::int16_t> in(samples_.begin(), samples_.begin() + count);
        SbcEncoderState enc{};
        const auto words = Convert<std::uint16_t>(
            [&](std::uint16_t* out, std::uint32_t* n) { return TavikIffToSbc(&enc, in.data(), count, out, n, 3); });
        SbcDecoderState dec{};
        const auto decoded = Convert<std::int16_t>([&](std::int16_t* out, std::uint32_t* n) {
            return TavikSbcToIff(&dec, words.data(), static_cast<std::uint32_t>(words.size()), out, n, 3);
        });

        Ok({At("in.iff"), At("out.sbc")});
        EXPECT_EQ(ReadBytes(At("out.sbc")), ToBytes(words));
        Ok({At("in.iff"), At("out.vbk")});
        Ok({At("out.vbk"), At("unpacked.sbc")});
        EXPECT_EQ(ReadBytes(At("unpacked.sbc")), ReadBytes(At("out.sbc")));
        Ok({At("out.sbc"), At("sbc.iff")});
        EXPECT_EQ(ToSamples(ReadBytes(At("sbc.iff"))), decoded);
        Ok({At("out.vbk"), At("vbk.iff")});
        EXPECT_EQ(ToSamples(ReadBytes(At("vbk.iff"))), decoded);
    }
}

TEST_F(VoiceblockTool, RawSbcToVoiceblocksAndBackAndInfo) {
    Bytes sbc(36 * 300);
    for (std::size_t i = 0; i < sbc.size(); ++i) sbc[i] = static_cast<std::uint8_t>(i * 7 + i / 36);
    WriteBytes(At("in.sbc"), sbc);
    Ok({At("in.sbc"), At("blocks.vbk")});
    Ok({At("blocks.vbk"), At("out.sbc")});
    EXPECT_EQ(ReadBytes(At("out.sbc")), sbc);

    const Exit info = Tavik({"info", At("blocks.vbk")});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("         0    8176 0x00000000      54       0     216"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("2 blocks, 300 frames"), std::string::npos) << info.out;

    // A layout given that the data contradicts is refused, saying what the data holds.
    const Exit wrong = Tavik({"info", "-P", At("blocks.vbk")});
    EXPECT_EQ(wrong.status, 2);
    EXPECT_NE(wrong.err.find("the file holds packed voice blocks"), std::string::npos) << wrong.err;
}

// A 1-bit BMP of 30 rows with a black bar, bottom-up.
Bytes SmallBmp() {
    return FaxWidthBmp(30, [](std::uint32_t y, std::uint32_t i) -> std::uint8_t {
        return y % 10 < 3 && i > 20 && i < 60 ? 0x00 : 0xFF;
    });
}

TEST_F(VoiceblockTool, BmpToFaxBlocksAndTiff) {
    WriteBytes(At("page.bmp"), SmallBmp());
    Ok({"-F", "-P", At("page.bmp"), At("page.fax")});
    // The same bytes as the library's own file output.
    ASSERT_EQ(TavikBmpToFax(nullptr, At("page.bmp").c_str(), 0, 0, 1, 1, 1, At("lib.fax").c_str(),
                            TAVIK_FAX_IN_BMP | TAVIK_FAX_OUT_FILE, nullptr),
              TAVIK_OK);
    EXPECT_EQ(ReadBytes(At("page.fax")), ReadBytes(At("lib.fax")));
    Ok({"--no-end-of-page", At("page.bmp"), At("open.fax")});
    ASSERT_EQ(TavikBmpToFax(nullptr, At("page.bmp").c_str(), 0, 0, 0, 0, 0, At("lib-open.fax").c_str(),
                            TAVIK_FAX_IN_BMP | TAVIK_FAX_OUT_FILE, nullptr),
              TAVIK_OK);
    EXPECT_EQ(ReadBytes(At("open.fax")), ReadBytes(At("lib-open.fax")));

    // Straight to TIFF: the TIFF of the library's own fax blocks.
    Ok({"-F", At("page.bmp"), At("page.tif")});
    ASSERT_EQ(TavikBmpToFax(nullptr, At("page.bmp").c_str(), 0, 0, 1, 0, 1, At("fine.fax").c_str(),
                            TAVIK_FAX_IN_BMP | TAVIK_FAX_OUT_FILE, nullptr),
              TAVIK_OK);
    ASSERT_EQ(TavikFaxblk2Tiff(At("fine.fax").c_str(), At("lib.tif").c_str(), 0), TAVIK_OK);
    const Bytes ours = ReadBytes(At("page.tif")), lib = ReadBytes(At("lib.tif"));
    ASSERT_GE(ours.size(), lib.size());
    EXPECT_TRUE(std::equal(lib.begin(), lib.end(), ours.begin()));

    const Exit bad = Tavik({At("page.fax"), At("x.bmp")});
    EXPECT_EQ(bad.status, 1) << bad.err;
}

}  // namespace
}  // namespace tavik::tool
