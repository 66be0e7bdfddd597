// MS GSM WAV files to raw SBC and voice-block files and back. Each pipeline
// is held against the same work done with the library's parts
// (TavikMSGsmToIff into a file, the SBC coder in its own calls, the packer
// and the unpacker on the whole stream, TavikIffToMSGsm), byte for byte, at
// and around the chunk boundaries; then the codes, the temporary files and
// the output rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "sbc_speech_fixture.h"
#include "speech_sample.h"
#include "tavik.h"
#include "wav_fixture.h"

namespace tavik {
namespace {

using namespace wavtest;
using sbctest::Encode;
using sbctest::Pack;
using sbctest::Speech;
namespace fs = std::filesystem;

constexpr std::uint32_t kChunk = 27648;

// The bytes of a raw SBC file: every word little-endian.
Bytes RawSbc(const std::vector<std::uint16_t>& sbc) {
    Bytes b;
    for (const std::uint16_t w : sbc) Put16(b, w);
    return b;
}

std::vector<std::uint16_t> Unpack(const Bytes& vb, std::uint8_t pad) {
    std::uint32_t words = 0;
    EXPECT_EQ(TavikVoiceblkToSbc(vb.data(), static_cast<std::uint32_t>(vb.size()), nullptr, &words, pad), TAVIK_OK);
    std::vector<std::uint16_t> sbc(words);
    EXPECT_EQ(TavikVoiceblkToSbc(vb.data(), static_cast<std::uint32_t>(vb.size()), sbc.data(), &words, pad), TAVIK_OK);
    sbc.resize(words);
    return sbc;
}

// One whole-stream decoding of `sbc` with an odd frame count made even by an
// all-zero frame, as a stream's last pair is closed.
std::vector<std::int16_t> Decode(std::vector<std::uint16_t> sbc) {
    if (sbc.size() % 36 != 0) sbc.resize(sbc.size() + 18, 0);
    SbcDecoderState st{};
    const auto words = static_cast<std::uint32_t>(sbc.size());
    std::uint32_t n = 0;
    EXPECT_EQ(TavikSbcToIff(&st, sbc.data(), words, nullptr, &n, TAVIK_SBC_MODE_WHOLE), TAVIK_OK);
    std::vector<std::int16_t> iff(n);
    EXPECT_EQ(TavikSbcToIff(&st, sbc.data(), words, iff.data(), &n, TAVIK_SBC_MODE_WHOLE), TAVIK_OK);
    iff.resize(n);
    return iff;
}

// The first `frames` frames coded from speech.
std::vector<std::uint16_t> Frames(std::size_t frames) {
    std::vector<std::uint16_t> sbc = Encode(Speech(240 + 128 * frames));
    sbc.resize(frames * 18);
    return sbc;
}

// Points TMP at a private folder for the test's lifetime.
class MsGsmSbc : public testing::Test {
protected:
    // What TavikIffToMSGsm makes of `iff`.
    Bytes MsGsmOf(const std::vector<std::int16_t>& iff, std::uint32_t note1 = 0, std::uint32_t note2 = 0) {
        WriteBytes(dir_ / "oracle.iff", Samples16(iff));
        EXPECT_EQ(TavikIffToMSGsm((dir_ / "oracle.iff").c_str(), (dir_ / "oracle.wav").c_str(), note1, note2),
                  TAVIK_OK);
        return ReadBytes(dir_ / "oracle.wav");
    }

    // What TavikMSGsmToIff makes of the file `ms`.
    std::vector<std::int16_t> IffOf(const std::string& ms, std::uint8_t mode, double level) {
        EXPECT_EQ(TavikMSGsmToIff(ms.c_str(), (dir_ / "oracle.iff").c_str(), mode, level), TAVIK_OK);
        return ToSamples(ReadBytes(dir_ / "oracle.iff"));
    }

    // Files left in TMP other than `keep`, by size.
    std::vector<std::size_t> LeftSizes(const char* keep = "") {
        std::vector<std::size_t> sizes;
        for (const auto& e : fs::directory_iterator(tmp_.path()))
            if (e.path().filename() != keep) sizes.push_back(fs::file_size(e.path()));
        std::sort(sizes.begin(), sizes.end());
        return sizes;
    }

    ScratchDir tmp_;  // what TMP names
    ScratchDir dir_;  // inputs and outputs
    // Last: the folders above are made before TMP names one of them.
    TmpOverride useTmp_{tmp_.path()};
};

// MS GSM files whose IFF falls below, at and around one and two chunks after
// the first 240 (speech whose last pair of 320 samples is completed with
// zeros): the raw SBC is the coder's stream of TavikMSGsmToIff's IFF in one
// piece, and the voice blocks that stream packed whole, so every middle chunk
// gave exactly one full block. An IFF of 240 + 27648 + 27472 samples makes a
// last call of 218 frames, a pair more than a block holds.
TEST_F(MsGsmSbc, EncoderSideEqualsTavikMSGsmToIffCodedAndPackedWhole) {
    struct Case {
        std::uint32_t speech;  // samples encoded into the MS GSM file
        std::uint8_t mode;
        bool at16k;  // the file's pairs declared at 16000 Hz: resampled to half
    };
    const Case cases[] = {
        {240, 0, false},                   // one pair: the first call, a last call on 80
        {240 + kChunk - 48, 0, false},     // no middle call
        {240 + kChunk, 0, false},          // one full block, then the last call's on 272
        {240 + kChunk + 27400, 0, false},  // one full block, then 218 frames
        {240 + 2 * kChunk, 0, false},      // two full blocks
        {240 + kChunk, 1, false},
        {240 + kChunk, 2, false},
        {2 * (240 + kChunk), 0, true},
        {2 * (240 + kChunk), 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.speech << " samples, mode " << int{c.mode} << ", 16 kHz " << c.at16k);
        const std::string ms = dir_ / "in.wav";
        Bytes wav = MsGsmOf(Speech(c.speech));
        if (c.at16k) {
            StoreU32le(wav.data() + 24, 16000);
            StoreU32le(wav.data() + 28, 3250);
        }
        WriteBytes(ms, wav);
        const std::vector<std::int16_t> iff = IffOf(ms, c.mode, -20.0);
        const std::uint32_t decoded = (c.speech + 319) / 320 * 320;
        ASSERT_EQ(iff.size(), c.at16k ? decoded / 2 : decoded);
        const std::vector<std::uint16_t> sbc = Encode(iff);

        ASSERT_EQ(TavikMSGsmToSbc(ms.c_str(), (dir_ / "out.sbc").c_str(), c.mode, -20.0), TAVIK_OK);
        EXPECT_EQ(ReadBytes(dir_ / "out.sbc"), RawSbc(sbc));
        for (const std::uint8_t pad : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "pad " << int{pad});
            ASSERT_EQ(TavikMSGsmToVoiceblk(ms.c_str(), (dir_ / "out.vbk").c_str(), c.mode, -20.0, pad), TAVIK_OK);
            const Bytes got = ReadBytes(dir_ / "out.vbk");
            EXPECT_EQ(got, Pack(sbc, pad));
            if (iff.size() == 240 + kChunk + 27472) {
                // A full block, then 218 frames: another, and one of 2 frames.
                EXPECT_EQ(sbc.size(), (216u + 218) * 18);
                if (pad == 1) {
                    EXPECT_EQ(got.size(), 3 * 8192u);
                }
            }
            if (iff.size() == 240 + kChunk + 272 && pad == 1) {
                EXPECT_EQ(got.size(), 2 * 8192u);
            }
        }
    }
    EXPECT_TRUE(tmp_.List().empty());
}

// Raw SBC files of 1 frame (shorter than the first call's pair), 2, 3 (the
// last call gets 1 frame and an all-zero one), around the 64-frame steps,
// and a block and a frame, each also with a trailing partial frame: the MS
// GSM file TavikIffToMSGsm makes of one whole-stream decoding. Voice blocks
// of the same frames: that of the unpacker's stream decoded whole.
TEST_F(MsGsmSbc, DecoderSideEqualsOneWholeStreamDecodingEncodedByTavikIffToMSGsm) {
    for (const std::size_t frames : {1, 2, 3, 64, 65, 66, 67, 130, 131, 217}) {
        SCOPED_TRACE(testing::Message() << frames << " frames");
        const std::vector<std::uint16_t> sbc = Frames(frames);
        const std::vector<std::int16_t> iff = Decode(sbc);
        ASSERT_EQ(iff.size(), 256 * ((frames + 1) / 2));
        const Bytes expected = MsGsmOf(iff);

        for (const std::size_t extra : {0, 1, 35}) {
            Bytes raw = RawSbc(sbc);
            raw.resize(raw.size() + extra, 0x5A);
            WriteBytes(dir_ / "in.sbc", raw);
            ASSERT_EQ(TavikSbcToMSGsm((dir_ / "in.sbc").c_str(), (dir_ / "out.wav").c_str()), TAVIK_OK) << extra;
            EXPECT_EQ(ReadBytes(dir_ / "out.wav"), expected) << extra << " bytes after the frames";
        }
        for (const std::uint8_t pad : {0, 1}) {
            const Bytes vb = Pack(sbc, pad);
            WriteBytes(dir_ / "in.vbk", vb);
            const std::uint32_t note1 = frames % 2 ? 7 : 0;
            ASSERT_EQ(TavikVoiceblkToMSGsm((dir_ / "in.vbk").c_str(), (dir_ / "out.wav").c_str(), pad, note1, 9),
                      TAVIK_OK);
            EXPECT_EQ(ReadBytes(dir_ / "out.wav"), MsGsmOf(Decode(Unpack(vb, pad)), note1, 9)) << "pad " << int{pad};
        }
    }
    EXPECT_TRUE(tmp_.List().empty());
}

// MS GSM speech to voice blocks and back gives the MS GSM file of the
// decoded IFF, whichever layout both sides are given.
TEST_F(MsGsmSbc, RoundTripThroughVoiceBlocksAndRawSbc) {
    const std::string ms = dir_ / "in.wav";
    WriteBytes(ms, MsGsmOf(Speech(240 + kChunk + 1000)));
    const std::vector<std::uint16_t> sbc = Encode(IffOf(ms, 0, 0.0));
    const Bytes expected = MsGsmOf(Decode(sbc));
    ASSERT_EQ(TavikMSGsmToSbc(ms.c_str(), (dir_ / "x.sbc").c_str(), 0, 0.0), TAVIK_OK);
    ASSERT_EQ(TavikSbcToMSGsm((dir_ / "x.sbc").c_str(), (dir_ / "back.wav").c_str()), TAVIK_OK);
    EXPECT_EQ(ReadBytes(dir_ / "back.wav"), expected);
    for (const std::uint8_t pad : {0, 1}) {
        ASSERT_EQ(TavikMSGsmToVoiceblk(ms.c_str(), (dir_ / "x.vbk").c_str(), 0, 0.0, pad), TAVIK_OK);
        ASSERT_EQ(TavikVoiceblkToMSGsm((dir_ / "x.vbk").c_str(), (dir_ / "back.wav").c_str(), pad, 0, 0), TAVIK_OK);
        EXPECT_EQ(ReadBytes(dir_ / "back.wav"), expected) << "pad " << int{pad};
    }
    EXPECT_TRUE(tmp_.List().empty());
}

TEST_F(MsGsmSbc, CodesAndWhatStaysAfterAFailure) {
    const std::string ms = dir_ / "in.wav";
    const std::string sbc = dir_ / "in.sbc";
    const std::string vbk = dir_ / "in.vbk";
    const std::string out = dir_ / "out";
    const std::string missing = dir_ / "missing";
    WriteBytes(ms, MsGsmOf(Speech(2000)));  // 7 pairs: 2240 samples
    WriteBytes(sbc, RawSbc(Frames(20)));
    WriteBytes(vbk, Pack(Frames(20), 0));
    WriteBytes(dir_ / "pcm.wav", Riff({Chunk("fmt ", Fmt(2, 1, 8000, 4)), Chunk("data", Bytes(100))}));
    WriteBytes(dir_ / "empty.wav", MsGsmOf({}));
    WriteBytes(dir_ / "empty", {});
    WriteBytes(dir_ / "35", Bytes(35, 1));
    // A file in TMP that is not the call's is never touched.
    WriteBytes(tmp_ / "_tavtmp_other", {1, 2, 3});

    using Encoder = TavikResult (*)(const std::string&, const std::string&, std::uint8_t, double);
    const Encoder toSbc = [](const std::string& in, const std::string& o, std::uint8_t mode, double level) {
        return TavikMSGsmToSbc(in.c_str(), o.c_str(), mode, level);
    };
    const Encoder toVb = [](const std::string& in, const std::string& o, std::uint8_t mode, double level) {
        return TavikMSGsmToVoiceblk(in.c_str(), o.c_str(), mode, level, 0);
    };
    // Refused before anything is made.
    EXPECT_EQ(TavikMSGsmToSbc(nullptr, out.c_str(), 0, 0), TAVIK_E_NULL_POINTER);
    EXPECT_EQ(TavikMSGsmToSbc(ms.c_str(), nullptr, 0, 0), TAVIK_E_NULL_POINTER);
    EXPECT_EQ(TavikMSGsmToVoiceblk(nullptr, out.c_str(), 0, 0, 0), TAVIK_E_NULL_POINTER);
    EXPECT_EQ(TavikMSGsmToVoiceblk(ms.c_str(), nullptr, 0, 0, 0), TAVIK_E_NULL_POINTER);
    EXPECT_EQ(TavikSbcToMSGsm(nullptr, out.c_str()), TAVIK_E_NULL_POINTER);
    EXPECT_EQ(TavikSbcToMSGsm(sbc.c_str(), nullptr), TAVIK_E_NULL_POINTER);
    EXPECT_EQ(TavikVoiceblkToMSGsm(nullptr, out.c_str(), 0, 0, 0), TAVIK_E_NULL_POINTER);
    EXPECT_EQ(TavikVoiceblkToMSGsm(vbk.c_str(), nullptr, 0, 0, 0), TAVIK_E_NULL_POINTER);
    for (const auto& encode : {toSbc, toVb}) {
        EXPECT_EQ(encode(ms, out, 3, 0.0), TAVIK_E_BAD_OPTION);
        EXPECT_EQ(encode(ms, out, 1, 5.0), TAVIK_E_BAD_OPTION);
    }
    EXPECT_EQ(TavikSbcToMSGsm(missing.c_str(), out.c_str()), TAVIK_E_OPEN_READ);
    EXPECT_EQ(TavikVoiceblkToMSGsm(missing.c_str(), out.c_str(), 0, 0, 0), TAVIK_E_OPEN_READ);
    // No whole frame: no output and no temporary file.
    EXPECT_EQ(TavikSbcToMSGsm((dir_ / "empty").c_str(), out.c_str()), TAVIK_E_NO_INPUT);
    EXPECT_EQ(TavikSbcToMSGsm((dir_ / "35").c_str(), out.c_str()), TAVIK_E_NO_INPUT);
    EXPECT_EQ(TavikVoiceblkToMSGsm((dir_ / "empty").c_str(), out.c_str(), 0, 0, 0), TAVIK_E_VB_EMPTY);
    EXPECT_EQ(TavikVoiceblkToMSGsm(vbk.c_str(), out.c_str(), 1, 0, 0), TAVIK_E_VB_TRUNCATED);
    EXPECT_EQ(LeftSizes("_tavtmp_other"), std::vector<std::size_t>{});
    EXPECT_FALSE(fs::exists(out));

    // The conversion to IFF fails after the temporary file is drawn: its
    // code, and the (empty) temporary IFF stays.
    for (const auto& encode : {toSbc, toVb}) {
        EXPECT_EQ(encode(missing, out, 0, 0.0), TAVIK_E_OPEN_READ);
        EXPECT_EQ(encode(sbc, out, 0, 0.0), TAVIK_E_WAV_HEADER);
        EXPECT_EQ(encode(dir_ / "pcm.wav", out, 0, 0.0), TAVIK_E_NO_SUGGESTED_FORMAT);
        // An IFF of fewer than 240 samples cannot start the coder.
        EXPECT_EQ(encode(dir_ / "empty.wav", out, 0, 0.0), TAVIK_E_READ);
    }
    EXPECT_EQ(LeftSizes("_tavtmp_other"), std::vector<std::size_t>(8, 0));
    for (const auto& e : fs::directory_iterator(tmp_.path()))
        if (e.path().filename() != "_tavtmp_other") fs::remove(e.path());

    // An output that cannot be made, or whose writes fail: the temporary
    // IFF stays and holds the whole IFF (2240 samples coded, 20 frames
    // decoded); the MS GSM conversion leaves none of its own.
    const std::string nowhere = dir_ / "no/such/dir";
    EXPECT_EQ(toSbc(ms, nowhere, 0, 0.0), TAVIK_E_OPEN_WRITE);
    EXPECT_EQ(toVb(ms, nowhere, 0, 0.0), TAVIK_E_OPEN_WRITE);
    EXPECT_EQ(TavikSbcToMSGsm(sbc.c_str(), nowhere.c_str()), TAVIK_E_OPEN_WRITE);
    EXPECT_EQ(TavikVoiceblkToMSGsm(vbk.c_str(), nowhere.c_str(), 0, 0, 0), TAVIK_E_OPEN_WRITE);
    std::vector<std::size_t> expected = {4480, 4480, 20 / 2 * 512, 20 / 2 * 512};
    if (fs::exists("/dev/full")) {
        EXPECT_EQ(toSbc(ms, "/dev/full", 0, 0.0), TAVIK_E_WRITE);
        EXPECT_EQ(toVb(ms, "/dev/full", 0, 0.0), TAVIK_E_WRITE);
        EXPECT_NE(TavikSbcToMSGsm(sbc.c_str(), "/dev/full"), TAVIK_OK);
        EXPECT_NE(TavikVoiceblkToMSGsm(vbk.c_str(), "/dev/full", 0, 0, 0), TAVIK_OK);
        expected = {4480, 4480, 4480, 4480, 5120, 5120, 5120, 5120};
    }
    EXPECT_EQ(LeftSizes("_tavtmp_other"), expected);
    EXPECT_EQ(ReadBytes(tmp_ / "_tavtmp_other"), (Bytes{1, 2, 3}));
}

// The output is never the input, by the same path, a symbolic link or a hard
// link: refused as an output that cannot be made, the input intact, and no
// temporary file made.
TEST_F(MsGsmSbc, OutputThatIsTheInputIsRefused) {
    const std::string ms = dir_ / "in.wav";
    const std::string sbc = dir_ / "in.sbc";
    const std::string vbk = dir_ / "in.vbk";
    const Bytes msBytes = MsGsmOf(Speech(1000));
    const Bytes sbcBytes = RawSbc(Frames(10));
    const Bytes vbBytes = Pack(Frames(10), 0);
    WriteBytes(ms, msBytes);
    WriteBytes(sbc, sbcBytes);
    WriteBytes(vbk, vbBytes);
    for (const char* name : {"in.wav", "in.sbc", "in.vbk"}) {
        fs::create_symlink(dir_ / name, dir_ / (std::string(name) + ".lnk"));
        fs::create_hard_link(dir_ / name, dir_ / (std::string(name) + ".hard"));
    }
    for (const std::string suffix : {"", ".lnk", ".hard"}) {
        SCOPED_TRACE(suffix);
        EXPECT_EQ(TavikMSGsmToSbc(ms.c_str(), (ms + suffix).c_str(), 0, 0), TAVIK_E_OPEN_WRITE);
        EXPECT_EQ(TavikMSGsmToVoiceblk(ms.c_str(), (ms + suffix).c_str(), 0, 0, 0), TAVIK_E_OPEN_WRITE);
        EXPECT_EQ(TavikSbcToMSGsm(sbc.c_str(), (sbc + suffix).c_str()), TAVIK_E_OPEN_WRITE);
        EXPECT_EQ(TavikVoiceblkToMSGsm(vbk.c_str(), (vbk + suffix).c_str(), 0, 0, 0), TAVIK_E_OPEN_WRITE);
    }
    EXPECT_EQ(ReadBytes(ms), msBytes);
    EXPECT_EQ(ReadBytes(sbc), sbcBytes);
    EXPECT_EQ(ReadBytes(vbk), vbBytes);
    EXPECT_TRUE(tmp_.List().empty());
    // A final symbolic link to another file is not followed either.
    WriteBytes(dir_ / "target", {7});
    fs::create_symlink(dir_ / "target", dir_ / "out.lnk");
    const std::string lnk = dir_ / "out.lnk";
    EXPECT_EQ(TavikMSGsmToSbc(ms.c_str(), lnk.c_str(), 0, 0), TAVIK_E_OPEN_WRITE);
    EXPECT_EQ(TavikSbcToMSGsm(sbc.c_str(), lnk.c_str()), TAVIK_E_OPEN_WRITE);
    EXPECT_EQ(ReadBytes(dir_ / "target"), (Bytes{7}));
}

}  // namespace
}  // namespace tavik
