// WAV in the tavik tool: WAV to IFF and back with the level and annotation
// options, WAV through the IFF pump to another codec, `tavik info` on a WAV
// with extra chunks, and the usage errors of the new options.
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tavik.h"
#include "tool_harness.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Little-endian, low byte first. Bits above the low 16 are dropped, so callers may pass wider
// values: 0x1234 becomes 34 12.
void Put16(Bytes& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
// The low half goes first, which with Put16's byte order makes all four bytes little-endian.
void Put32(Bytes& b, std::uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}
// Reads exactly four characters, so short tags need their padding, as in "fmt " with its trailing
// space.
void PutTag(Bytes& b, const char* t) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(t[i]));
}

// 16-bit PCM WAV with a LIST chunk before "fmt ": `seconds` of a 600 Hz tone.
Bytes ToneWav(std::uint32_t rate, std::uint16_t channels, double seconds, double amplitude) {
    // The product is cut to whole frames: 22050 Hz for 0.5 s gives 11025.
    const auto frames = static_cast<std::uint32_t>(rate * seconds);
    Bytes data;
    for (std::uint32_t i = 0; i < frames; ++i) {
        const auto v = static_cast<std::int16_t>(amplitude * std::sin(2 * M_PI * 600 * i / rate));
        // Every channel repeats the same sample, so averaging them into mono keeps the tone's
        // level.
        for (int c = 0; c < channels; ++c) Put16(data, static_cast<std::uint16_t>(v));
    }
    Bytes b;
    PutTag(b, "RIFF");
    // The RIFF size leaves out its own tag and size field: 4 for "WAVE", 8 + 4 for LIST, 8 + 16
    // for "fmt " and 8 for the data header, 48 plus the samples. The samples therefore start at
    // byte 56.
    Put32(b, static_cast<std::uint32_t>(4 + 8 + 4 + 8 + 16 + 8 + data.size()));
    PutTag(b, "WAVE");
    PutTag(b, "LIST");
    Put32(b, 4);
    PutTag(b, "INFO");
    PutTag(b, "fmt ");
    Put32(b, 16);
    Put16(b, 1);
    Put16(b, channels);
    Put32(b, rate);
    Put32(b, rate * 2 * channels);
    Put16(b, 2 * channels);
    Put16(b, 16);
    PutTag(b, "data");
    Put32(b, static_cast<std::uint32_t>(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// RMS level of 16-bit little-endian samples in dB, where 0 dB is an RMS of 32767. A sine of
// amplitude 3000 has an RMS of about 2121 and so gives about -23.8. The input must hold at least
// one sample, as the sum is divided by the count.
double LevelDb(const Bytes& iff) {
    double e = 0;
    const std::size_t n = iff.size() / 2;
    for (std::size_t i = 0; i < n; ++i) {
        // The cast restores the sign: bytes FF FF combine to 65535 and become -1.
        const double v = static_cast<std::int16_t>(iff[2 * i] | iff[2 * i + 1] << 8);
        e += v * v;
    }
    return 10 * std::log10(e / double(n)) - 20 * std::log10(32767.0);
}

class WavTool : public tavik::tool::ToolTest {};

TEST_F(WavTool, WavToIffAndBackWithLevelAndAnnotation) {
    tavik::tool::WriteBytes(At("in.wav"), ToneWav(44100, 2, 2.0, 3000));
    tavik::tool::Exit r = Tavik({At("in.wav"), At("plain.iff")});
    ASSERT_EQ(r.status, 0) << r.err;
    // Two seconds are 88200 frames. The integer division 88199 * 8000 / 44100 gives 15999, and the
    // first sample makes 16000, or 32000 bytes.
    EXPECT_EQ(tavik::tool::ReadBytes(At("plain.iff")).size(), 2 * ((88200 - 1) * 8000 / 44100 + 1));
    EXPECT_NEAR(LevelDb(tavik::tool::ReadBytes(At("plain.iff"))), 20 * std::log10(3000 / std::sqrt(2.0) / 32767), 0.3);

    // Level modes are accepted by name and by number. On a steady tone each must reach the target,
    // a gain of nearly 6 dB here that stays well below clipping.
    for (const char* mode : {"active", "threshold", "1", "2"}) {
        r = Tavik({"-L", mode, "--target=-18", At("in.wav"), At("loud.iff")});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NEAR(LevelDb(tavik::tool::ReadBytes(At("loud.iff"))), -18.0, 0.5) << mode;
    }

    // The options cover both spellings, a separate value and one after "=", and both hexadecimal
    // and decimal. loud.iff is the one left by the last pass of the loop.
    r = Tavik({"--note1", "0x12345678", "--note2=9", At("loud.iff"), At("out.wav")});
    ASSERT_EQ(r.status, 0) << r.err;
    const Bytes wav = tavik::tool::ReadBytes(At("out.wav"));
    // The annotated header is 94 bytes against 46 without notes. The extra chunk starts at 38, its
    // body at 46, with the first note in bytes 46 to 49, low byte first, and the second from byte
    // 50.
    ASSERT_EQ(wav.size(), 94 + tavik::tool::ReadBytes(At("loud.iff")).size());
    EXPECT_EQ(std::string(wav.begin() + 38, wav.begin() + 42), "zelm");
    EXPECT_EQ(wav[46], 0x78);
    EXPECT_EQ(wav[49], 0x12);
    EXPECT_EQ(wav[50], 9);
    // Back to IFF: the copy path gives the samples unchanged.
    r = Tavik({At("out.wav"), At("again.iff")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tavik::tool::ReadBytes(At("again.iff")), tavik::tool::ReadBytes(At("loud.iff")));
}

TEST_F(WavTool, WavGoesThroughThePumpToOtherCodecsAndBack) {
    tavik::tool::WriteBytes(At("in.wav"), ToneWav(16000, 1, 1.0, 8000));
    ASSERT_EQ(Tavik({At("in.wav"), At("x.vox")}).status, 0);
    const tavik::tool::Exit r = Tavik({At("x.vox"), At("x.wav")});
    ASSERT_EQ(r.status, 0) << r.err;
    // 8000 samples of OKI decode into a 16-bit mono 8000 Hz WAV.
    EXPECT_EQ(tavik::tool::ReadBytes(At("x.wav")).size(), 46u + 2 * 8000);
    const tavik::tool::Exit c = Tavik({"compare", At("in.wav"), At("x.wav")});
    ASSERT_EQ(c.status, 0) << c.err;
    // One second at 16000 Hz is counted as 8000 samples, so the comparison takes place at 8000 Hz.
    EXPECT_NE(c.out.find("samples  8000"), std::string::npos) << c.out;
}

// WAV to voice blocks and back are one library call each: the tool's files
// are those of TavikWavToVoiceblk and TavikVoiceblkToWav with the options
// given, and nothing but the output is left beside it.
TEST_F(WavTool, WavAndVoiceBlocksConvertInOneLibraryCall) {
    tavik::tool::WriteBytes(At("in.wav"), ToneWav(11025, 2, 4.0, 6000));
    // The arguments 1, -20.0 and 1 match the tool's "-L active", "--target=-20" and "-P" below.
    ASSERT_EQ(TavikWavToVoiceblk(At("in.wav").c_str(), At("lib.vbk").c_str(), 1, -20.0, 1), TAVIK_OK);
    tavik::tool::WriteBytes(At("out.vbk"), {1, 2, 3});  // replaced
    tavik::tool::Exit r = Tavik({"-L", "active", "--target=-20", "-P", At("in.wav"), At("out.vbk")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tavik::tool::ReadBytes(At("out.vbk")), tavik::tool::ReadBytes(At("lib.vbk")));

    ASSERT_EQ(TavikVoiceblkToWav(At("lib.vbk").c_str(), At("lib.wav").c_str(), 1, 5, 6), TAVIK_OK);
    r = Tavik({"-P", "--note1=5", "--note2=6", At("out.vbk"), At("out.wav")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tavik::tool::ReadBytes(At("out.wav")), tavik::tool::ReadBytes(At("lib.wav")));
    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(At(""))) files += e.path().filename().string()[0] != '.';
    // in.wav, lib.vbk, out.vbk, lib.wav and out.wav; a leftover intermediate file would make it
    // six. Names starting with a dot are not counted.
    EXPECT_EQ(files, 5u);
}

TEST_F(WavTool, InfoListsFormatChunksAndDuration) {
    tavik::tool::WriteBytes(At("in.wav"), ToneWav(22050, 2, 0.5, 1000));
    const tavik::tool::Exit r = Tavik({"info", At("in.wav")});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* line : {"format   PCM (tag 0x0001), 2 channels, 22050 Hz, 16 bits", "chunk    \"LIST\" at 12",
                             "chunk    \"fmt \" at 24", "chunk    \"data\" at 48", "duration 0.500 s (11025 frames)"}) {
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    }
    // A cut file says so.
    Bytes cut = tavik::tool::ReadBytes(At("in.wav"));
    // The headers end at byte 56, so 44 of the 44100 data bytes remain while the data chunk still
    // declares them all.
    cut.resize(100);
    tavik::tool::WriteBytes(At("cut.wav"), cut);
    const tavik::tool::Exit c = Tavik({"info", At("cut.wav")});
    ASSERT_EQ(c.status, 0) << c.err;
    EXPECT_NE(c.out.find("cut short"), std::string::npos) << c.out;
}

TEST_F(WavTool, BadOptionValuesAndFilesAreReported) {
    tavik::tool::WriteBytes(At("in.wav"), ToneWav(8000, 1, 0.1, 1000));
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* text;
    };
    // None of these runs creates o.iff, so the note cases also show that a bad value is reported
    // ahead of the missing input. NaN needs its own case because it compares false with both ends
    // of a range, and 4294967296 is one more than 32 bits hold.
    const Case cases[] = {
        {{"-L", "loud", At("in.wav"), At("o.iff")}, 1, "unknown level mode"},
        {{"--target=abc", At("in.wav"), At("o.iff")}, 1, "target level"},
        {{"--target=3", At("in.wav"), At("o.iff")}, 1, "from -100 to 0"},
        {{"--target=nan", At("in.wav"), At("o.iff")}, 1, "target level"},
        {{"--note1=-1", At("o.iff"), At("o.wav")}, 1, "annotation value"},
        {{"--note2=4294967296", At("o.iff"), At("o.wav")}, 1, "annotation value"},
    };
    for (const Case& c : cases) {
        const tavik::tool::Exit r = Tavik(c.args);
        EXPECT_EQ(r.status, c.status) << c.text;
        EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
    }
    // Built like in.wav but at 6000 Hz. The options are fine and the file is what fails, so the
    // status is 2 instead of 1 and the message names the file.
    tavik::tool::WriteBytes(At("low.wav"), ToneWav(6000, 1, 0.1, 1000));
    const tavik::tool::Exit r = Tavik({At("low.wav"), At("o.iff")});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("low.wav"), std::string::npos) << r.err;
}

}  // namespace
