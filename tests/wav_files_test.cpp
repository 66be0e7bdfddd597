// TavikIffToWav's written layout byte by byte (with and without the "zelm"
// annotation, empty and odd-sized data), the round trip back through
// TavikWavToIff, normalisation through the export, and the failure codes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>

#include "tavik.h"
#include "wav_fixture.h"

namespace tavik {
namespace {

using namespace wavtest;

// The header that TavikIffToWav writes in front of `dataBytes` bytes of IFF.
Bytes ExpectedHeader(std::uint32_t dataBytes, bool annotated, std::uint32_t note1 = 0, std::uint32_t note2 = 0) {
    Bytes b;
    // RIFF chunks start on even offsets, so an odd body takes one more byte: 7 bytes of IFF fill
    // 8.
    const std::uint32_t padded = dataBytes + (dataBytes & 1);
    PutTag(b, "RIFF");
    // The RIFF size leaves out its own tag and size field. It adds "WAVE" (4), the fmt chunk (8 +
    // 18), the optional "zelm" chunk (8 + 40), the data header (8) and the padded body. For 7
    // annotated bytes that is 4 + 26 + 48 + 8 + 8 = 94, in a file of 102.
    Put32(b, 4 + 26 + (annotated ? 48 : 0) + 8 + padded);
    PutTag(b, "WAVE");
    PutTag(b, "fmt ");
    Put32(b, 18);
    for (std::uint16_t v : {1, 1}) Put16(b, v);
    Put32(b, 8000);
    Put32(b, 16000);
    Put16(b, 2);
    Put16(b, 16);
    Put16(b, 0);
    if (annotated) {
        PutTag(b, "zelm");
        Put32(b, 40);
        Put32(b, note1);
        Put32(b, note2);
        Bytes rest(32, 0);
        rest[16] = 0xF0;  // offset 24 of the body
        b.insert(b.end(), rest.begin(), rest.end());
    }
    PutTag(b, "data");
    // Unlike the RIFF size, the data size field leaves out the pad byte, which is how a reader
    // learns the true odd length.
    Put32(b, dataBytes);
    return b;
}

class IffToWav : public testing::Test {
protected:
    ScratchDir dir_;
    std::string in_ = dir_ / "in.iff";
    std::string wav_ = dir_ / "out.wav";
};

TEST_F(IffToWav, WritesTheLayoutWithAndWithoutTheAnnotation) {
    // fileSize is written out as a literal, so it also checks ExpectedHeader: the bare header is 8
    // + 4 + 26 + 8 = 46 bytes, and the annotation's 48 make it 94.
    struct Case {
        std::size_t bytes;
        std::uint32_t note1, note2;
        std::size_t fileSize;
    };
    const Case cases[] = {
        {0, 0, 0, 46},        {0, 1, 5, 94},
        {0, 0, 5, 46},                                           // note1 = 0 writes no "zelm"
        {7, 0, 0, 54},        {7, 0xFFFFFFFF, 0xABCDEF01, 102},  // odd data: one pad byte
        {20000, 3, 4, 20094},
    };
    for (const Case& c : cases) {
        Bytes iff(c.bytes);
        for (std::size_t i = 0; i < iff.size(); ++i) iff[i] = static_cast<std::uint8_t>(i * 13 + 1);
        WriteBytes(in_, iff);
        ASSERT_EQ(TavikIffToWav(in_.c_str(), wav_.c_str(), c.note1, c.note2), TAVIK_OK);
        const Bytes wav = ReadBytes(wav_);
        Bytes expected = ExpectedHeader(static_cast<std::uint32_t>(c.bytes), c.note1 != 0, c.note1, c.note2);
        expected.insert(expected.end(), iff.begin(), iff.end());
        if (c.bytes % 2) expected.push_back(0);
        EXPECT_EQ(wav.size(), c.fileSize) << c.bytes;
        EXPECT_EQ(wav, expected) << c.bytes << " " << c.note1;
    }
}

TEST_F(IffToWav, RoundTripThroughWavToIffIsExact) {
    // The header written is 8000 Hz mono 16-bit, which the way back takes byte for byte. An even
    // length of 24690 bytes keeps padding out of this test.
    Bytes iff(2 * 12345);
    for (std::size_t i = 0; i < iff.size(); ++i) iff[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
    WriteBytes(in_, iff);
    // A note of 9 puts the "zelm" chunk between fmt and data, so the reader has to step over a
    // chunk it has no use for.
    for (const std::uint32_t note : {0u, 9u}) {
        ASSERT_EQ(TavikIffToWav(in_.c_str(), wav_.c_str(), note, 1), TAVIK_OK);
        const std::string back = dir_ / "back.iff";
        ASSERT_EQ(TavikWavToIff(wav_.c_str(), back.c_str(), 0, 0.0), TAVIK_OK);
        EXPECT_EQ(ReadBytes(back), iff);
    }
}

TEST_F(IffToWav, FailuresGiveTheirCodes) {
    // The input is valid, so each failure below comes from the one argument that differs.
    WriteBytes(in_, {1, 2, 3, 4});
    EXPECT_EQ(TavikIffToWav(nullptr, wav_.c_str(), 0, 0), TAVIK_E_NULL_POINTER);
    EXPECT_EQ(TavikIffToWav(in_.c_str(), nullptr, 0, 0), TAVIK_E_NULL_POINTER);
    EXPECT_EQ(TavikIffToWav((dir_ / "missing").c_str(), wav_.c_str(), 0, 0), TAVIK_E_OPEN_READ);
    EXPECT_EQ(TavikIffToWav(in_.c_str(), (dir_ / "no/dir.wav").c_str(), 0, 0), TAVIK_E_OPEN_WRITE);
    // A full disk: the first write fails.
    EXPECT_EQ(TavikIffToWav(in_.c_str(), "/dev/full", 0, 0), TAVIK_E_SYSTEM_CALL);
    // A directory opens for reading nowhere.
    EXPECT_EQ(TavikIffToWav(dir_.path().c_str(), wav_.c_str(), 0, 0), TAVIK_E_OPEN_READ);
}

TEST(WavToIffLevel, NormalisesResampledSpeechToTheTarget) {
    ScratchDir dir;
    // 3 s of a 500 Hz tone at 22050 Hz stereo, one channel at half the level.
    const std::size_t n = 3 * 22050;
    std::vector<std::int16_t> s(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        // Mixed to mono, the peak is (2000 + 1000) / 2 = 1500, an RMS near 1061 or about -29.8 dB.
        // The import must therefore raise the level by almost 12 dB to meet the target.
        const double v = 2000 * std::sin(2 * 3.14159265358979 * 500 * i / 22050.0);
        s[2 * i] = static_cast<std::int16_t>(v);
        s[2 * i + 1] = static_cast<std::int16_t>(v / 2);
    }
    WriteBytes(dir / "in.wav", Riff({Chunk("fmt ", Fmt(1, 2, 22050, 16)), Chunk("data", Samples16(s))}));
    for (const std::uint8_t mode : {1, 2}) {
        ASSERT_EQ(TavikWavToIff((dir / "in.wav").c_str(), (dir / "out.iff").c_str(), mode, -18.0), TAVIK_OK);
        const auto out = ToSamples(ReadBytes(dir / "out.iff"));
        // 66149 * 8000 / 22050 = 23999.6, cut to 23999, plus the output at time zero gives 24000
        // samples.
        ASSERT_EQ(out.size(), (n - 1) * 8000 / 22050 + 1);
        double e = 0;
        // The first 400 samples, 50 ms at 8000 Hz, stay out of the measurement, so the start of
        // the signal does not weigh on the level.
        for (std::size_t i = 400; i < out.size(); ++i) e += double(out[i]) * out[i];
        const double level = 10 * std::log10(e / double(out.size() - 400)) - 20 * std::log10(32767.0);
        EXPECT_NEAR(level, -18.0, 0.5) << int(mode);
    }
}

}  // namespace
}  // namespace tavik
