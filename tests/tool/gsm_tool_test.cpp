// GSM 06.10 in the tavik tool: raw GSM (.gsm) and MS GSM WAV (-t msgsm out,
// any WAV of format tag 0x31 in) against sox's files and decodes, the
// repacking both ways with a half pair, the options that send a repacking
// through IFF instead, the direct SBC and voice-block conversions, `tavik
// info` on both, and failures that leave the outputs as they were.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tavik.h"
#include "tool_harness.h"

namespace tavik::tool {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kFrameBytes = 33;
constexpr std::size_t kPairBytes = 65;

std::uint32_t U16(const Bytes& b, std::size_t at) { return b.at(at) | b.at(at + 1) << 8; }
std::uint32_t U32(const Bytes& b, std::size_t at) { return U16(b, at) | U16(b, at + 2) << 16; }

// The body of the first chunk `id` of a RIFF file, or nothing.
Bytes Chunk(const Bytes& riff, const std::string& id) {
    for (std::size_t at = 12; at + 8 <= riff.size();) {
        const std::uint32_t size = U32(riff, at + 4);
        if (std::string(riff.begin() + at, riff.begin() + at + 4) == id && at + 8 + size <= riff.size())
            return Bytes(riff.begin() + at + 8, riff.begin() + at + 8 + size);
        at += 8 + size + (size & 1);
    }
    return {};
}

// Mean power in dB re full scale.
double LevelDb(const Bytes& iff) {
    double e = 0;
    for (const std::int16_t v : ToSamples(iff)) e += double(v) * v;
    return 10 * std::log10(e / double(iff.size() / 2)) - 20 * std::log10(32767.0);
}

// The tool's temporary files go to a folder of the test's own, and so do
// the library's, so that whatever the tool leaves is seen.
class GsmTool : public ToolTest {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        if (std::system("command -v sox >/dev/null 2>&1") != 0) GTEST_SKIP() << "sox is not on PATH";
        fs::create_directory(At("tmp"));
        fs::create_directory(At("libtmp"));
        setenv("TMPDIR", At("tmp").c_str(), 1);
        setenv("TMP", At("libtmp").c_str(), 1);
    }
    void TearDown() override {
        if (fs::exists(At("tmp"))) {
            EXPECT_TRUE(fs::is_empty(At("tmp"))) << "a scratch file of the tool was left";
        }
        unsetenv("TMPDIR");
        unsetenv("TMP");
        ToolTest::TearDown();
    }

    // Runs sox on the test's files ("@name" is the file's path).
    void Sox(std::string args) const {
        for (std::size_t at; (at = args.find('@')) != std::string::npos;) args.replace(at, 1, dir_.string() + "/");
        ASSERT_EQ(std::system(("sox -V1 " + args + " 2>/dev/null").c_str()), 0) << args;
    }

    // sox's raw GSM and MS GSM files of the sample, and its decodes of them.
    void SoxFiles() const {
        const std::string pcm = "-t raw -r 8000 -e signed -b 16 -c 1 " + sample_;
        ASSERT_NO_FATAL_FAILURE(Sox(pcm + " -t gsm @sox.gsm"));
        ASSERT_NO_FATAL_FAILURE(Sox(pcm + " -t wav -e gsm-full-rate @sox.wav"));
        ASSERT_NO_FATAL_FAILURE(Sox("-t gsm @sox.gsm -t raw -e signed -b 16 @sox_gsm.raw"));
        ASSERT_NO_FATAL_FAILURE(Sox("@sox.wav -t raw -e signed -b 16 @sox_wav.raw"));
    }

    std::set<std::string> Names() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_)) names.insert(e.path().filename().string());
        names.erase(".stdout");
        names.erase(".stderr");
        return names;
    }
};

// Our files of the sample are sox's byte for byte (222 pairs: an even count,
// so sox's data size counts no pad byte), and sox's files decode here as sox
// decodes them; a WAV named .wav without -t is PCM.
TEST_F(GsmTool, SpeechToAndFromSoxsFiles) {
    ASSERT_NO_FATAL_FAILURE(SoxFiles());
    ASSERT_NO_FATAL_FAILURE(Ok({sample_, At("ours.gsm")}));
    ASSERT_NO_FATAL_FAILURE(Ok({sample_, "-t", "msgsm", At("ours.wav")}));
    EXPECT_EQ(ReadBytes(At("ours.gsm")), ReadBytes(At("sox.gsm")));
    EXPECT_EQ(ReadBytes(At("ours.wav")), ReadBytes(At("sox.wav")));

    ASSERT_NO_FATAL_FAILURE(Ok({At("sox.gsm"), At("from_gsm.iff")}));
    EXPECT_EQ(ReadBytes(At("from_gsm.iff")), ReadBytes(At("sox_gsm.raw")));
    ASSERT_NO_FATAL_FAILURE(Ok({At("sox.wav"), At("from_wav.iff")}));
    EXPECT_EQ(ReadBytes(At("from_wav.iff")), ReadBytes(At("sox_wav.raw")));

    ASSERT_NO_FATAL_FAILURE(Ok({At("sox.gsm"), At("pcm.wav")}));
    const Bytes pcm = ReadBytes(At("pcm.wav"));
    EXPECT_EQ(U16(Chunk(pcm, "fmt "), 0), 1u) << "PCM";
    EXPECT_EQ(Chunk(pcm, "data"), ReadBytes(At("sox_gsm.raw")));
}

// An MS GSM file is known by its format tag, whatever it is called and
// whatever chunk comes before "fmt "; a PCM WAV stays a PCM WAV.
TEST_F(GsmTool, TheFormatTagMakesAWavMsGsm) {
    ASSERT_NO_FATAL_FAILURE(SoxFiles());
    Bytes listed = ReadBytes(At("sox.wav"));
    const Bytes list = {'L', 'I', 'S', 'T', 12, 0, 0, 0, 'I', 'N', 'F', 'O', 'I', 'S', 'F', 'T', 0, 0, 0, 0};
    listed.insert(listed.begin() + 12, list.begin(), list.end());
    const std::uint32_t riff = U32(listed, 4) + static_cast<std::uint32_t>(list.size());
    for (int i = 0; i < 4; ++i) listed[4 + i] = static_cast<std::uint8_t>(riff >> 8 * i);
    WriteBytes(At("voicemail.msg"), listed);
    ASSERT_NO_FATAL_FAILURE(Ok({At("voicemail.msg"), At("a.iff")}));
    EXPECT_EQ(ReadBytes(At("a.iff")), ReadBytes(At("sox_wav.raw")));

    // The PCM WAV of the same speech goes the WAV way: its samples unchanged.
    ASSERT_NO_FATAL_FAILURE(Ok({At("a.iff"), At("pcm.wav")}));
    ASSERT_NO_FATAL_FAILURE(Ok({At("pcm.wav"), At("b.iff")}));
    EXPECT_EQ(ReadBytes(At("b.iff")), ReadBytes(At("a.iff")));
}

// Frames repack between the packings as they are: an odd count ends the MS
// GSM data with a 33-byte half pair, "fact" counts 160 samples a frame, and
// the way back gives the raw file again. Decoding takes every frame, the
// last of an odd count too, as sox decodes them.
TEST_F(GsmTool, RepackingKeepsEveryFrameAndTheHalfPair) {
    ASSERT_NO_FATAL_FAILURE(SoxFiles());
    Bytes raw = ReadBytes(At("sox.gsm"));
    raw.resize(101 * kFrameBytes);
    WriteBytes(At("odd.gsm"), raw);
    ASSERT_NO_FATAL_FAILURE(Ok({At("odd.gsm"), "-t", "msgsm", At("odd.wav")}));
    const Bytes wav = ReadBytes(At("odd.wav"));
    const Bytes fmt = Chunk(wav, "fmt ");
    ASSERT_EQ(fmt.size(), 20u);
    const std::uint32_t fields[] = {U16(fmt, 0),  U16(fmt, 2),  U32(fmt, 4),  U32(fmt, 8),
                                    U16(fmt, 12), U16(fmt, 14), U16(fmt, 16), U16(fmt, 18)};
    const std::uint32_t expected[] = {0x31, 1, 8000, 1625, 65, 0, 2, 320};
    EXPECT_TRUE(std::equal(std::begin(fields), std::end(fields), std::begin(expected)));
    EXPECT_EQ(U32(Chunk(wav, "fact"), 0), 101u * 160);
    EXPECT_EQ(Chunk(wav, "data").size(), 50 * kPairBytes + kFrameBytes);

    ASSERT_NO_FATAL_FAILURE(Ok({At("odd.wav"), At("back.gsm")}));
    EXPECT_EQ(ReadBytes(At("back.gsm")), raw);

    ASSERT_NO_FATAL_FAILURE(Sox("-t gsm @odd.gsm -t raw -e signed -b 16 @odd.raw"));
    ASSERT_NO_FATAL_FAILURE(Ok({At("odd.gsm"), At("odd.iff")}));
    EXPECT_EQ(ReadBytes(At("odd.iff")), ReadBytes(At("odd.raw")));
    EXPECT_EQ(fs::file_size(At("odd.iff")), 2u * 101 * 160);
}

// What a repacking cannot do (change the level, write an annotation) sends
// the conversion through IFF: decoded, processed and encoded again.
TEST_F(GsmTool, LevelAndAnnotationReencode) {
    ASSERT_NO_FATAL_FAILURE(SoxFiles());
    ASSERT_NO_FATAL_FAILURE(Ok({"--note1=5", "--note2=6", At("sox.gsm"), "-t", "msgsm", At("noted.wav")}));
    const Bytes noted = ReadBytes(At("noted.wav"));
    const Bytes zelm = Chunk(noted, "zelm");
    ASSERT_EQ(zelm.size(), 40u);
    EXPECT_EQ(U32(zelm, 0), 5u);
    EXPECT_EQ(U32(zelm, 4), 6u);
    ASSERT_NO_FATAL_FAILURE(Ok({At("sox.gsm"), "-t", "msgsm", At("plain.wav")}));
    EXPECT_EQ(Chunk(noted, "data").size(), Chunk(ReadBytes(At("plain.wav")), "data").size());
    EXPECT_NE(Chunk(noted, "data"), Chunk(ReadBytes(At("plain.wav")), "data")) << "encoded again";

    // Raw GSM in, with the level brought to two targets 10 dB apart.
    ASSERT_NO_FATAL_FAILURE(Ok({"-L", "active", "--target=-20", At("sox.gsm"), At("l20.iff")}));
    ASSERT_NO_FATAL_FAILURE(Ok({"-L", "active", "--target=-30", At("sox.gsm"), At("l30.iff")}));
    const double l20 = LevelDb(ReadBytes(At("l20.iff"))), l30 = LevelDb(ReadBytes(At("l30.iff")));
    EXPECT_NEAR(l20 - l30, 10.0, 0.1);
    // MS GSM to raw GSM with a level: re-encoded at the new level.
    ASSERT_NO_FATAL_FAILURE(Ok({"-L", "active", "--target=-30", At("sox.wav"), At("l30.gsm")}));
    ASSERT_NO_FATAL_FAILURE(Ok({At("l30.gsm"), At("l30_back.iff")}));
    EXPECT_NEAR(LevelDb(ReadBytes(At("l30_back.iff"))), l30, 0.5);
}

// MS GSM with raw SBC and voice blocks: one library call each, with the
// options passed on; the files are those of the exports.
TEST_F(GsmTool, SbcAndVoiceBlocksConvertInOneLibraryCall) {
    ASSERT_NO_FATAL_FAILURE(SoxFiles());
    ASSERT_NO_FATAL_FAILURE(Ok({sample_, At("s.sbc")}));
    ASSERT_NO_FATAL_FAILURE(Ok({"-P", sample_, At("s.vbk")}));
    const std::string ms = At("sox.wav"), sbc = At("s.sbc"), vbk = At("s.vbk"), lib = At("lib");
    struct Case {
        std::vector<std::string> args;
        TavikResult (*library)(const std::string& ms, const std::string& sbc, const std::string& vbk,
                               const std::string& out);
    };
    const Case cases[] = {
        {{"-L", "threshold", "--target=-22", ms, At("o.sbc")},
         [](const std::string& m, const std::string&, const std::string&, const std::string& o) {
             return TavikMSGsmToSbc(m.c_str(), o.c_str(), 2, -22.0);
         }},
        {{"-P", ms, At("o.vbk")},
         [](const std::string& m, const std::string&, const std::string&, const std::string& o) {
             return TavikMSGsmToVoiceblk(m.c_str(), o.c_str(), 0, -26.0, 1);
         }},
        {{sbc, "-t", "msgsm", At("o1.wav")},
         [](const std::string&, const std::string& s, const std::string&, const std::string& o) {
             return TavikSbcToMSGsm(s.c_str(), o.c_str());
         }},
        {{"-P", "--note1=9", vbk, "-t", "msgsm", At("o2.wav")},
         [](const std::string&, const std::string&, const std::string& v, const std::string& o) {
             return TavikVoiceblkToMSGsm(v.c_str(), o.c_str(), 1, 9, 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        ASSERT_EQ(c.library(ms, sbc, vbk, lib), TAVIK_OK);
        ASSERT_NO_FATAL_FAILURE(Ok(c.args));
        EXPECT_EQ(ReadBytes(c.args.back()), ReadBytes(lib));
    }
    // The tool takes raw SBC of whole frames only.
    Bytes cut = ReadBytes(sbc);
    cut.resize(cut.size() - 10);
    WriteBytes(At("cut.sbc"), cut);
    const Exit r = Tavik({At("cut.sbc"), "-t", "msgsm", At("cut.wav")});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("whole SBC frames of 36 bytes"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(At("cut.wav")));
}

TEST_F(GsmTool, InfoListsFramesPairsAndTheHeaderFields) {
    ASSERT_NO_FATAL_FAILURE(SoxFiles());
    // Three frames; then the second one's signature nibble 0xC, and 5 bytes more.
    Bytes raw = ReadBytes(At("sox.gsm"));
    raw.resize(3 * kFrameBytes);
    WriteBytes(At("three_whole.gsm"), raw);
    raw[kFrameBytes] = static_cast<std::uint8_t>(0xC0 | (raw[kFrameBytes] & 0x0F));
    raw.resize(3 * kFrameBytes + 5);
    WriteBytes(At("three.gsm"), raw);
    ASSERT_NO_FATAL_FAILURE(Ok({At("three_whole.gsm"), "-t", "msgsm", At("three.wav")}));

    struct Case {
        const char* file;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"three.gsm",
         {"size     104 bytes", "frames   3, and 5 bytes after the last whole frame",
          "nibble   1 frames whose signature nibble is not 0xD", "duration 0.060 s (480 samples)"}},
        {"three_whole.gsm", {"frames   3, a whole number", "nibble   0 frames"}},
        {"sox.wav",
         {"format   GSM 6.10 (tag 0x0031), 1 channel, 8000 Hz, 0 bits, block 65, 1625 bytes/s",
          "extra    2 bytes: 320 samples per block", "fact     70947 samples",
          "data     14430 bytes: 222 pairs of 65 bytes, 71040 samples coded",
          "duration 8.868 s (70947 samples by \"fact\")"}},
        {"three.wav",
         {"fact     480 samples",
          "data     98 bytes: 1 pairs of 65 bytes and a half pair of 33 bytes, 480 samples coded", "duration 0.060 s"}},
    };
    for (const Case& c : cases) {
        const Exit r = Tavik({"info", At(c.file)});
        ASSERT_EQ(r.status, 0) << r.err;
        for (const std::string& line : c.lines) EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    }
}

// A failing conversion leaves an existing output as it was and nothing
// beside it or among the tool's scratch files.
TEST_F(GsmTool, FailuresLeaveTheOutputAsItWas) {
    ASSERT_NO_FATAL_FAILURE(SoxFiles());
    Bytes cut = ReadBytes(At("sox.wav"));
    cut.resize(50);  // "fmt " whole, "fact" cut, no "data"
    WriteBytes(At("cut.wav"), cut);
    WriteBytes(At("odd.iff"), {1, 2, 3});
    ASSERT_NO_FATAL_FAILURE(Ok({At("sox.gsm"), At("pcm.wav")}));
    struct Case {
        std::vector<std::string> args;  // the output "out" follows
        const char* blamed;
        const char* why;
    };
    const Case cases[] = {
        {{At("cut.wav"), "-t", "iff"}, "cut.wav", "TAVIK_E_WAV_HEADER"},   // MS GSM to IFF, direct
        {{At("cut.wav"), "-t", "gsm"}, "cut.wav", "TAVIK_E_WAV_HEADER"},   // to raw GSM, direct
        {{At("cut.wav"), "-t", "g721"}, "cut.wav", "TAVIK_E_WAV_HEADER"},  // the MS GSM reader
        {{At("odd.iff"), "-t", "gsm"}, "odd.iff", "odd number of bytes"},  // the raw GSM writer
        // PCM named MS GSM: refused, saying what the file holds.
        {{"-t", "msgsm", At("pcm.wav"), "-t", "gsm"}, "pcm.wav", "not GSM 6.10 (0x0031): leave out -t msgsm"},
    };
    const Bytes old = {'o', 'l', 'd', '\n'};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.blamed + std::string(" ") + c.args.back());
        WriteBytes(At("out"), old);
        const std::set<std::string> before = Names();
        std::vector<std::string> args = c.args;
        args.push_back(At("out"));
        const Exit r = Tavik(args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(At(c.blamed) + ": "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
        EXPECT_EQ(ReadBytes(At("out")), old);
        EXPECT_EQ(Names(), before);
        EXPECT_TRUE(fs::is_empty(At("tmp")));
    }
}

}  // namespace
}  // namespace tavik::tool
