// Voice blocks to IFF and WAV buffers, WAV files to voice-block files and
// back. Each conversion is held against the same work done with the
// library's parts (the unpacker, the SBC coder in its own calls, the packer
// on the whole stream, TavikWavToIff and TavikIffToWav), byte for byte, at
// and around the chunk boundaries; then the codes, the temporary files and
// the output rules.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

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

// The IFF of voice blocks: the unpacker, then one whole-stream decoding.
std::vector<std::int16_t> Decode(const Bytes& vb, std::uint8_t pad) {
    std::uint32_t words = 0;
    EXPECT_EQ(TavikVoiceblkToSbc(vb.data(), static_cast<std::uint32_t>(vb.size()), nullptr, &words, pad), TAVIK_OK);
    std::vector<std::uint16_t> sbc(words);
    EXPECT_EQ(TavikVoiceblkToSbc(vb.data(), static_cast<std::uint32_t>(vb.size()), sbc.data(), &words, pad), TAVIK_OK);
    SbcDecoderState st{};
    std::uint32_t n = 0;
    EXPECT_EQ(TavikSbcToIff(&st, sbc.data(), words, nullptr, &n, TAVIK_SBC_MODE_WHOLE), TAVIK_OK);
    std::vector<std::int16_t> iff(n);
    EXPECT_EQ(TavikSbcToIff(&st, sbc.data(), words, iff.data(), &n, TAVIK_SBC_MODE_WHOLE), TAVIK_OK);
    iff.resize(n);
    return iff;
}

// Voice blocks of the first `frames` frames coded from speech.
Bytes VoiceBlocks(std::size_t frames, std::uint8_t pad) {
    std::vector<std::uint16_t> sbc = Encode(Speech(240 + 128 * frames));
    sbc.resize(frames * 18);
    return Pack(sbc, pad);
}

// Points TMP at a private folder for the test's lifetime.
class VbWav : public testing::Test {
protected:
    // What TavikIffToWav makes of `iff`.
    Bytes WavOf(const std::vector<std::int16_t>& iff, std::uint32_t note1 = 0, std::uint32_t note2 = 0) {
        WriteBytes(dir_ / "oracle.iff", Samples16(iff));
        EXPECT_EQ(TavikIffToWav((dir_ / "oracle.iff").c_str(), (dir_ / "oracle.wav").c_str(), note1, note2), TAVIK_OK);
        return ReadBytes(dir_ / "oracle.wav");
    }

    ScratchDir tmp_;  // what TMP names
    ScratchDir dir_;  // inputs and outputs
    // Last: the folders above are made before TMP names one of them.
    TmpOverride useTmp_{tmp_.path()};
};

// Voice blocks of 1 frame (shorter than the first call's pair), 2, 3, around
// the 64-frame steps (2 + 64, 2 + 128) and a block and a frame: all three
// decoders give the samples of one whole-stream decoding, and the WAV
// outputs those in TavikIffToWav's layout.
TEST_F(VbWav, DecodersEqualTheUnpackerAndOneWholeStreamDecoding) {
    for (const std::size_t frames : {1, 2, 3, 64, 65, 66, 67, 130, 131, 217}) {
        for (const std::uint8_t pad : {0, 1}) {
            SCOPED_TRACE(testing::Message() << frames << " frames, pad " << int{pad});
            const Bytes vb = VoiceBlocks(frames, pad);
            const auto n = static_cast<std::uint32_t>(vb.size());
            const std::vector<std::int16_t> iff = Decode(vb, pad);
            ASSERT_EQ(iff.size(), 256 * ((frames + 1) / 2));

            std::uint32_t bytes = 0;
            ASSERT_EQ(TavikVBToIffBuf(vb.data(), n, nullptr, &bytes, pad), TAVIK_OK);
            Bytes got(bytes);
            ASSERT_EQ(TavikVBToIffBuf(vb.data(), n, got.data(), &bytes, pad), TAVIK_OK);
            // The query answers the decoder's need, a pair more than it gives.
            EXPECT_EQ(got.size(), bytes + 512);
            got.resize(bytes);
            EXPECT_EQ(got, Samples16(iff));

            const Bytes wav = WavOf(iff);
            bytes = 0;
            ASSERT_EQ(TavikVBToWavBuf(vb.data(), n, nullptr, &bytes, pad), TAVIK_OK);
            EXPECT_EQ(bytes, wav.size());
            // An odd address: the samples are stored bytewise.
            Bytes buf(bytes + 1);
            ASSERT_EQ(TavikVBToWavBuf(vb.data(), n, buf.data() + 1, &bytes, pad), TAVIK_OK);
            EXPECT_EQ(Bytes(buf.begin() + 1, buf.end()), wav);

            WriteBytes(dir_ / "in.vbk", vb);
            const std::uint32_t note1 = frames % 2 ? 7 : 0;
            ASSERT_EQ(TavikVoiceblkToWav((dir_ / "in.vbk").c_str(), (dir_ / "out.wav").c_str(), pad, note1, 9),
                      TAVIK_OK);
            EXPECT_EQ(ReadBytes(dir_ / "out.wav"), WavOf(iff, note1, 9));
        }
    }
    EXPECT_TRUE(fs::is_empty(tmp_.path()));
}

// WAV files of 240 samples and around one and two chunks after them: the
// voice blocks are those of packing the coder's stream of TavikWavToIff's
// IFF in one piece, so every chunk gave exactly one full block. 240 + 27647
// samples make a last call of 218 frames, a pair more than a block holds.
TEST_F(VbWav, WavToVoiceblkEqualsTheIffOfTavikWavToIffCodedAndPackedWhole) {
    struct Case {
        std::uint32_t samples;
        std::uint8_t mode;
        std::uint32_t rate;  // of the WAV file; 8000 takes the copy path
    };
    const Case cases[] = {
        {240, 0, 8000},
        {241, 0, 8000},
        {240 + kChunk - 1, 0, 8000},
        {240 + kChunk, 0, 8000},
        {240 + kChunk + 1, 0, 8000},
        {240 + 2 * kChunk - 1, 0, 8000},
        {240 + 2 * kChunk, 0, 8000},
        {240 + 2 * kChunk + 1, 0, 8000},
        {240 + kChunk + 300, 1, 8000},
        {240 + kChunk + 300, 2, 8000},
        {2 * (240 + kChunk), 0, 16000},
        {2 * (240 + kChunk), 1, 16000},
    };
    for (const Case& c : cases) {
        for (const std::uint8_t pad : {0, 1}) {
            SCOPED_TRACE(testing::Message()
                         << c.samples << " samples at " << c.rate << ", mode " << int{c.mode} << ", pad " << int{pad});
            WriteBytes(dir_ / "in.wav",
                       Riff({Chunk("fmt ", Fmt(1, 1, c.rate, 16)), Chunk("data", Samples16(Speech(c.samples)))}));
            ASSERT_EQ(TavikWavToIff((dir_ / "in.wav").c_str(), (dir_ / "in.iff").c_str(), c.mode, -20.0), TAVIK_OK);
            const Bytes expected = Pack(Encode(ToSamples(ReadBytes(dir_ / "in.iff"))), pad);
            ASSERT_EQ(TavikWavToVoiceblk((dir_ / "in.wav").c_str(), (dir_ / "out.vbk").c_str(), c.mode, -20.0, pad),
                      TAVIK_OK);
            const Bytes got = ReadBytes(dir_ / "out.vbk");
            EXPECT_EQ(got, expected);
            if (c.samples == 240 + kChunk - 1 && pad == 0) {
                // 218 frames: a full block, then a group of two frames.
                EXPECT_EQ(got.size(), 8176u + 6 + 2 + 2 * 37 + 2 + 70);
            }
            if (c.samples == 240 + kChunk && pad == 1) {
                EXPECT_EQ(got.size(), 2 * 8192u);
            }
        }
    }
    EXPECT_TRUE(fs::is_empty(tmp_.path()));
}

TEST_F(VbWav, BufferCodesSizeQueriesAndCapacities) {
    const Bytes vb = VoiceBlocks(216, 0);
    const auto n = static_cast<std::uint32_t>(vb.size());
    std::uint32_t bytes = 0;
    for (auto* f : {&TavikVBToIffBuf, &TavikVBToWavBuf}) {
        bytes = 5;
        EXPECT_EQ(f(nullptr, n, nullptr, &bytes, 0), TAVIK_E_NULL_POINTER);
        EXPECT_EQ(f(vb.data(), n, nullptr, nullptr, 0), TAVIK_E_NULL_POINTER);
        EXPECT_EQ(f(vb.data(), 0xFFFFFFFFu, nullptr, &bytes, 0), TAVIK_E_SYSTEM_CALL);
        // Padded reading of packed blocks: the input ends inside a padding.
        bytes = 0;
        EXPECT_EQ(f(vb.data(), n, nullptr, &bytes, 1), TAVIK_E_VB_TRUNCATED);

        // The size, then a call with it; one byte less is refused and
        // nothing is written.
        bytes = 0;
        ASSERT_EQ(f(vb.data(), n, nullptr, &bytes, 0), TAVIK_OK);
        const std::uint32_t need = bytes;
        Bytes out(need, 0x5A);
        bytes = need - 1;
        EXPECT_EQ(f(vb.data(), n, out.data(), &bytes, 0), TAVIK_E_BUFFER_TOO_SMALL);
        EXPECT_EQ(out, Bytes(need, 0x5A));
        bytes = need;
        EXPECT_EQ(f(vb.data(), n, out.data(), &bytes, 0), TAVIK_OK);
        EXPECT_LE(bytes, need);
    }
    // 216 frames: 108 pairs of 256 samples, in a WAV of exactly that size.
    EXPECT_EQ(bytes, 46u + 108 * 512);
    bytes = 512;
    EXPECT_EQ(TavikVBToIffBuf(vb.data(), n, nullptr, &bytes, 0), TAVIK_E_BUFFER_TOO_SMALL);
    bytes = 109 * 512;
    EXPECT_EQ(TavikVBToIffBuf(vb.data(), n, nullptr, &bytes, 0), TAVIK_E_NULL_POINTER);
    // A null wav with a capacity is a size query too.
    bytes = 100;
    EXPECT_EQ(TavikVBToWavBuf(vb.data(), n, nullptr, &bytes, 0), TAVIK_OK);
    EXPECT_EQ(bytes, 46u + 108 * 512);

    // No frames: no IFF, and the 46-byte WAV without samples.
    const std::uint8_t none[1] = {};
    bytes = 0;
    EXPECT_EQ(TavikVBToIffBuf(none, 0, nullptr, &bytes, 0), TAVIK_E_VB_EMPTY);
    ASSERT_EQ(TavikVBToWavBuf(none, 0, nullptr, &bytes, 0), TAVIK_OK);
    ASSERT_EQ(bytes, 46u);
    Bytes empty(46);
    ASSERT_EQ(TavikVBToWavBuf(none, 0, empty.data(), &bytes, 0), TAVIK_OK);
    EXPECT_EQ(empty, WavOf({}));
}

TEST_F(VbWav, FileCodesAndWhatStaysAfterAFailure) {
    const std::string wav = dir_ / "in.wav";
    const std::string vbk = dir_ / "in.vbk";
    const std::string out = dir_ / "out";
    WriteBytes(wav, Riff({Chunk("fmt ", Fmt(1, 1, 8000, 16)), Chunk("data", Samples16(Speech(2000)))}));
    WriteBytes(vbk, VoiceBlocks(20, 0));
    // A file in TMP that is not the call's is never touched.
    WriteBytes(tmp_ / "_tavtmp_other", {1, 2, 3});

    EXPECT_EQ(TavikWavToVoiceblk(nullptr, out.c_str(), 0, 0, 0), TAVIK_E_NULL_POINTER);
    EXPECT_EQ(TavikWavToVoiceblk(wav.c_str(), nullptr, 0, 0, 0), TAVIK_E_NULL_POINTER);
    EXPECT_EQ(TavikWavToVoiceblk(wav.c_str(), out.c_str(), 3, 0, 0), TAVIK_E_BAD_OPTION);
    EXPECT_EQ(TavikWavToVoiceblk(wav.c_str(), out.c_str(), 1, 5.0, 0), TAVIK_E_BAD_OPTION);
    EXPECT_EQ(TavikVoiceblkToWav(nullptr, out.c_str(), 0, 0, 0), TAVIK_E_NULL_POINTER);
    EXPECT_EQ(TavikVoiceblkToWav(vbk.c_str(), nullptr, 0, 0, 0), TAVIK_E_NULL_POINTER);
    EXPECT_EQ(TavikVoiceblkToWav((dir_ / "missing").c_str(), out.c_str(), 0, 0, 0), TAVIK_E_OPEN_READ);
    EXPECT_EQ(TavikWavToVoiceblk(vbk.c_str(), out.c_str(), 0, 0, 0), TAVIK_E_WAV_HEADER);
    EXPECT_EQ(TavikVoiceblkToWav(vbk.c_str(), out.c_str(), 1, 0, 0), TAVIK_E_VB_TRUNCATED);
    EXPECT_FALSE(fs::exists(out));

    // Blocks without frames: no WAV file.
    WriteBytes(dir_ / "empty.vbk", {});
    EXPECT_EQ(TavikVoiceblkToWav((dir_ / "empty.vbk").c_str(), out.c_str(), 0, 0, 0), TAVIK_E_VB_EMPTY);
    EXPECT_FALSE(fs::exists(out));
    // An IFF of fewer than 240 samples cannot start the coder.
    WriteBytes(dir_ / "short.wav", Riff({Chunk("fmt ", Fmt(1, 1, 8000, 16)), Chunk("data", Samples16(Speech(239)))}));
    EXPECT_EQ(TavikWavToVoiceblk((dir_ / "short.wav").c_str(), out.c_str(), 0, 0, 0), TAVIK_E_READ);
    for (const auto& e : fs::directory_iterator(tmp_.path()))
        if (e.path().filename() != "_tavtmp_other") fs::remove(e.path());

    // An output that cannot be made, or whose writes fail: the temporary
    // IFF stays; it holds the whole IFF.
    const std::string nowhere = dir_ / "no/such/dir";
    EXPECT_EQ(TavikWavToVoiceblk(wav.c_str(), nowhere.c_str(), 0, 0, 0), TAVIK_E_OPEN_WRITE);
    EXPECT_EQ(TavikVoiceblkToWav(vbk.c_str(), nowhere.c_str(), 0, 0, 0), TAVIK_E_OPEN_WRITE);
    if (fs::exists("/dev/full")) {
        EXPECT_EQ(TavikWavToVoiceblk(wav.c_str(), "/dev/full", 0, 0, 0), TAVIK_E_WRITE);
        EXPECT_NE(TavikVoiceblkToWav(vbk.c_str(), "/dev/full", 0, 0, 0), TAVIK_OK);
    }
    std::vector<std::size_t> sizes;
    for (const auto& e : fs::directory_iterator(tmp_.path()))
        if (e.path().filename() != "_tavtmp_other") sizes.push_back(fs::file_size(e.path()));
    std::sort(sizes.begin(), sizes.end());
    const std::vector<std::size_t> leftSizes = fs::exists("/dev/full")
                                                   ? std::vector<std::size_t>{4000, 4000, 20 / 2 * 512, 20 / 2 * 512}
                                                   : std::vector<std::size_t>{4000, 20 / 2 * 512};
    EXPECT_EQ(sizes, leftSizes);
    EXPECT_EQ(ReadBytes(tmp_ / "_tavtmp_other"), (Bytes{1, 2, 3}));
}

// The output is never the input, by the same path, a symbolic link or a hard
// link: refused as an output that cannot be made, the input intact.
TEST_F(VbWav, OutputThatIsTheInputIsRefused) {
    const std::string wav = dir_ / "in.wav";
    const std::string vbk = dir_ / "in.vbk";
    const Bytes wavBytes = Riff({Chunk("fmt ", Fmt(1, 1, 8000, 16)), Chunk("data", Samples16(Speech(1000)))});
    const Bytes vbBytes = VoiceBlocks(10, 0);
    WriteBytes(wav, wavBytes);
    WriteBytes(vbk, vbBytes);
    fs::create_symlink(wav, dir_ / "wav.lnk");
    fs::create_symlink(vbk, dir_ / "vbk.lnk");
    fs::create_hard_link(wav, dir_ / "wav.hard");
    fs::create_hard_link(vbk, dir_ / "vbk.hard");
    for (const char* name : {"in.wav", "wav.lnk", "wav.hard"})
        EXPECT_EQ(TavikWavToVoiceblk(wav.c_str(), (dir_ / name).c_str(), 0, 0, 0), TAVIK_E_OPEN_WRITE) << name;
    for (const char* name : {"in.vbk", "vbk.lnk", "vbk.hard"})
        EXPECT_EQ(TavikVoiceblkToWav(vbk.c_str(), (dir_ / name).c_str(), 0, 0, 0), TAVIK_E_OPEN_WRITE) << name;
    EXPECT_EQ(ReadBytes(wav), wavBytes);
    EXPECT_EQ(ReadBytes(vbk), vbBytes);
    // Refused before anything is made: no temporary file either.
    EXPECT_TRUE(fs::is_empty(tmp_.path()));
    // A final symbolic link to another file is not followed either.
    WriteBytes(dir_ / "target", {7});
    fs::create_symlink(dir_ / "target", dir_ / "out.lnk");
    EXPECT_EQ(TavikWavToVoiceblk(wav.c_str(), (dir_ / "out.lnk").c_str(), 0, 0, 0), TAVIK_E_OPEN_WRITE);
    EXPECT_EQ(TavikVoiceblkToWav(vbk.c_str(), (dir_ / "out.lnk").c_str(), 0, 0, 0), TAVIK_E_OPEN_WRITE);
    EXPECT_EQ(ReadBytes(dir_ / "target"), (Bytes{7}));
}

}  // namespace
}  // namespace tavik
