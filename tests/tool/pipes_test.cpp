// The tool in pipelines: "-" as standard input and output for every format,
// byte for byte the result of the same conversion between files; inputs
// given as pipes by name (/dev/stdin, /dev/fd/N, a FIFO), whose first bytes
// the header detection must not lose; WAV files whose sizes a writer to a
// pipe left open; and the usage errors of a "-" whose format nothing tells.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "pipe_harness.h"
#include "tool_harness.h"

namespace tavik::tool {
namespace {

// A 1-bit BMP of 1728 x 40 pixels, bottom-up, with black bars of several
// lengths, so that its lines code to different lengths.
Bytes BarsBmp() {
    return FaxWidthBmp(
        40, [](std::uint32_t y, std::uint32_t i) -> std::uint8_t { return i >= 3 * y && i < 5 * y + 7 ? 0x00 : 0xFF; });
}

// One file of every format, made from the bundled sample (and a BMP) by
// the tool itself, once for the suite.
class Pipes : public ToolTest {
protected:
    static void SetUpTestSuite() {
        fixtures_ = (fs::path(::testing::TempDir()) / ("tavik_pipes_" + std::to_string(getpid()))).string();
        fs::remove_all(fixtures_);
        fs::create_directories(fixtures_);
        const std::string tool = TAVIK_CLI;
        const std::string sample = TAVIK_SAMPLE_SPEECH;
        WriteBytes(Fixture("page.bmp"), BarsBmp());
        const std::vector<std::string> makes = {
            sample + " " + Fixture("speech.g721"),
            sample + " " + Fixture("speech.vox"),
            sample + " " + Fixture("speech.sbc"),
            sample + " " + Fixture("speech.vbk"),
            sample + " " + Fixture("speech.gsm"),
            sample + " -t msgsm " + Fixture("speech_gsm.wav"),
            sample + " " + Fixture("speech.wav"),
            Fixture("page.bmp") + " " + Fixture("page.fax"),
            Fixture("page.fax") + " " + Fixture("page.tif"),
        };
        for (const std::string& m : makes) ASSERT_EQ(std::system((tool + " " + m).c_str()), 0) << m;
        fs::copy_file(sample, Fixture("speech.iff"));
    }
    static void TearDownTestSuite() { fs::remove_all(fixtures_); }

    static std::string Fixture(const std::string& name) { return fixtures_ + "/" + name; }

    Piped Run(const std::vector<std::string>& args, const PipeSetup& setup) const {
        return RunPiped(args, setup, At(".stderr"));
    }

    static inline std::string fixtures_;
};

struct PipeCase {
    const char* name;
    const char* input;   // a fixture
    const char* inType;  // -t before "-"; empty: its header tells
    const char* outType;
    std::vector<std::string> options;
};

void PrintTo(const PipeCase& c, std::ostream* os) { *os << c.name; }

class EveryFormat : public Pipes, public ::testing::WithParamInterface<PipeCase> {};

// The bytes that the tool writes to standard output, reading standard
// input, are those it writes to a file, reading the file.
TEST_P(EveryFormat, ThroughStandardInputAndOutputAsBetweenFiles) {
    const PipeCase& c = GetParam();
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {Fixture(c.input), "-t", c.outType, At("file.out")});
    Ok(args);
    const Bytes expected = ReadBytes(At("file.out"));
    ASSERT_FALSE(expected.empty());

    args = c.options;
    if (*c.inType) args.insert(args.end(), {"-t", c.inType});
    args.insert(args.end(), {"-", "-t", c.outType, "-"});
    const Piped r = Run(args, Feed(ReadBytes(Fixture(c.input))));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.size(), expected.size());
    EXPECT_TRUE(r.out == expected);
    // Nothing is left in the folder (no file called "-").
    EXPECT_FALSE(fs::exists(At("-")));
}

// Every format in and every writable format out, through the IFF pump
// (streamed, or read from a copy) and through one library call.
INSTANTIATE_TEST_SUITE_P(
    Cases, EveryFormat,
    ::testing::Values(PipeCase{"IffToG721Streamed", "speech.iff", "iff", "g721", {}},
                      PipeCase{"IffToIffCopy", "speech.iff", "iff", "iff", {}},
                      PipeCase{"G721ToOki", "speech.g721", "g721", "oki", {}},
                      PipeCase{"G721HighNibbleToSbc", "speech.g721", "g721", "sbc", {"-N"}},
                      PipeCase{"OkiToSbc", "speech.vox", "oki", "sbc", {}},
                      PipeCase{"SbcToVbkOneCall", "speech.sbc", "sbc", "vbk", {}},
                      PipeCase{"SbcToVbkPadded", "speech.sbc", "sbc", "vbk", {"-P"}},
                      PipeCase{"VbkToWavOneCall", "speech.vbk", "vbk", "wav", {}},
                      PipeCase{"VbkToG721Pumped", "speech.vbk", "vbk", "g721", {}},
                      PipeCase{"WavToIffOneCall", "speech.wav", "", "iff", {}},
                      PipeCase{"WavToVbkLevelled", "speech.wav", "", "vbk", {"-L", "active"}},
                      PipeCase{"WavToGsmPumped", "speech.wav", "", "gsm", {}},
                      PipeCase{"IffToWavAnnotated", "speech.iff", "iff", "wav", {"--note1", "7", "--note2", "9"}},
                      PipeCase{"GsmToMsGsmOneCall", "speech.gsm", "gsm", "msgsm", {}},
                      PipeCase{"MsGsmToIffOneCall", "speech_gsm.wav", "", "iff", {}},
                      PipeCase{"MsGsmToOkiPumped", "speech_gsm.wav", "", "oki", {}},
                      PipeCase{"BmpToTiff", "page.bmp", "", "tiff", {}},
                      PipeCase{"BmpToFaxFine", "page.bmp", "", "fax", {"-F"}},
                      PipeCase{"FaxToTiff", "page.fax", "fax", "tiff", {}},
                      PipeCase{"TiffToFaxPadded", "page.tif", "", "fax", {"-P"}}),
    [](const auto& test) { return std::string(test.param.name); });

// ----- Pipes by name ---------------------------------------------------------

enum class Named { kDevStdin, kDevFd, kFifo };

struct NamedCase {
    const char* name;
    Named how;
    const char* input;     // a fixture
    const char* fifoName;  // the FIFO's name, whose extension may tell the format
    const char* outType;
};

void PrintTo(const NamedCase& c, std::ostream* os) { *os << c.name; }

class NamedPipe : public Pipes, public ::testing::WithParamInterface<NamedCase> {};

// The header detection looks at the first 4096 bytes of the input; a pipe
// given by name is read once, so the conversion still gets those bytes.
TEST_P(NamedPipe, LosesNoBytesToTheHeaderDetection) {
    const NamedCase& c = GetParam();
    Ok({Fixture(c.input), "-t", c.outType, At("file.out")});
    const Bytes input = ReadBytes(Fixture(c.input));
    ASSERT_GT(input.size(), 4096u);

    PipeSetup setup;
    std::string name;
    pid_t writer = -1;  // a process, which is killed should the tool never read it all
    switch (c.how) {
        case Named::kDevStdin:
            name = "/dev/stdin";
            setup.input = input;
            break;
        case Named::kDevFd:  // as `<(...)` gives it
            name = "/dev/fd/5";
            setup.input = input;
            setup.inputFd = 5;
            break;
        case Named::kFifo:
            name = At(c.fifoName);
            ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
            writer = fork();
            if (writer == 0) {
                const int fd = open(name.c_str(), O_WRONLY | O_CLOEXEC);
                if (fd >= 0) WriteAll(fd, input);
                _exit(0);
            }
            ASSERT_GT(writer, 0);
            break;
    }
    const Piped r = Run({name, "-t", c.outType, "-"}, setup);
    if (writer > 0) {
        kill(writer, SIGKILL);
        waitpid(writer, nullptr, 0);
    }
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == ReadBytes(At("file.out"))) << r.out.size();
    if (c.how == Named::kFifo) {
        struct stat st {};
        ASSERT_EQ(lstat(name.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NamedPipe,
    ::testing::Values(NamedCase{"DevStdinWav", Named::kDevStdin, "speech.wav", "", "iff"},
                      NamedCase{"DevFdWav", Named::kDevFd, "speech.wav", "", "g721"},
                      NamedCase{"DevFdBmp", Named::kDevFd, "page.bmp", "", "tiff"},
                      NamedCase{"FifoWav", Named::kFifo, "speech.wav", "in.wav", "vbk"},
                      // No header: the format comes from the FIFO's name, after the detection read its head.
                      NamedCase{"FifoIffByExtension", Named::kFifo, "speech.iff", "in.iff", "g721"},
                      NamedCase{"FifoVbkByExtension", Named::kFifo, "speech.vbk", "in.vbk", "sbc"}),
    [](const auto& test) { return std::string(test.param.name); });

// ----- WAV sizes left open ---------------------------------------------------

// A 16-bit PCM WAV of `frames` frames of `channels` channels at `rate`,
// with a LIST chunk before its data (as ffmpeg writes one), and the RIFF
// and data sizes given (nullopt: the true ones).
Bytes MakeWav(std::uint32_t rate, std::uint16_t channels, std::uint32_t frames, std::optional<std::uint32_t> riff,
              std::optional<std::uint32_t> data) {
    Bytes samples;
    for (std::uint32_t i = 0; i < frames; ++i) {
        for (std::uint16_t ch = 0; ch < channels; ++ch) {
            const double hz = ch == 0 ? 440.0 : 1000.0;
            const auto v = static_cast<std::int16_t>(std::lround(8000.0 * std::sin(2 * M_PI * hz * i / rate)));
            samples.push_back(static_cast<std::uint8_t>(v & 0xFF));
            samples.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
        }
    }
    const Bytes list = {'L', 'I', 'S', 'T', 10, 0, 0, 0, 'I', 'N', 'F', 'O', 'I', 'S', 'F', 'T', 0, 0};
    Bytes b;
    auto tag = [&](const char* t) { b.insert(b.end(), t, t + 4); };
    auto le = [&](std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    const std::uint32_t dataBytes = static_cast<std::uint32_t>(samples.size());
    tag("RIFF");
    le(riff.value_or(4 + 24 + static_cast<std::uint32_t>(list.size()) + 8 + dataBytes), 4);
    tag("WAVE");
    tag("fmt ");
    le(16, 4);
    le(1, 2);
    le(channels, 2);
    le(rate, 4);
    le(rate * channels * 2, 4);
    le(channels * 2u, 2);
    le(16, 2);
    b.insert(b.end(), list.begin(), list.end());
    tag("data");
    le(data.value_or(dataBytes), 4);
    b.insert(b.end(), samples.begin(), samples.end());
    return b;
}

// A WAV written to a pipe (ffmpeg: both sizes 0xFFFFFFFF; some writers: 0)
// is read to its end, at any rate, as the same WAV with its sizes set: from
// a pipe, and also as a file.
TEST_F(Pipes, WavWithOpenSizesIsReadToItsEnd) {
    constexpr std::uint32_t kRate = 44100, kFrames = 66150;  // 1.5 s of stereo
    WriteBytes(At("set.wav"), MakeWav(kRate, 2, kFrames, std::nullopt, std::nullopt));
    Ok({At("set.wav"), At("set.iff")});
    const Bytes expected = ReadBytes(At("set.iff"));
    // The speech of 1.5 s at 8000 Hz.
    EXPECT_NEAR(static_cast<double>(expected.size()), 2 * 12000.0, 2 * 10.0);

    for (const std::uint32_t open : {0xFFFFFFFFu, 0u}) {
        SCOPED_TRACE(open);
        const Bytes wav = MakeWav(kRate, 2, kFrames, open, open);
        Piped r = Run({"-", "-t", "iff", "-"}, Feed(wav));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out == expected) << r.out.size();
        // As a file, and into a WAV through the pump.
        WriteBytes(At("open.wav"), wav);
        Ok({At("open.wav"), At("open.iff")});
        EXPECT_EQ(ReadBytes(At("open.iff")), expected);
        EXPECT_EQ(ReadBytes(At("open.wav")), wav) << "the input itself is left as it is";
        r = Run({"-", "-t", "g721", "-"}, Feed(wav));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.size(), expected.size() / 4);
    }
    // The RIFF size open alone.
    const Bytes riffOnly = MakeWav(kRate, 2, kFrames, 0xFFFFFFFFu, std::nullopt);
    const Piped r = Run({"-", "-t", "iff", "-"}, Feed(riffOnly));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == expected);
}

// ffmpeg writing a WAV into a pipe leaves its sizes at 0xFFFFFFFF: the
// tool reads it as the WAV that ffmpeg writes into a file. At 8000 Hz mono
// the samples come through unchanged.
TEST_F(Pipes, WavThatFfmpegWritesToAPipe) {
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not on PATH";
    const std::string ffmpeg =
        "ffmpeg -nostdin -v error -f lavfi -i sine=frequency=523:sample_rate=44100:duration=2 "
        "-ac 2 -c:a pcm_s16le ";
    ASSERT_EQ(std::system((ffmpeg + "-y " + At("ff.wav")).c_str()), 0);
    Ok({At("ff.wav"), At("ff.iff")});
    const std::string tool = TAVIK_CLI;
    ASSERT_EQ(std::system((ffmpeg + "-f wav - | " + tool + " - -t iff " + At("piped.iff")).c_str()), 0);
    EXPECT_EQ(ReadBytes(At("piped.iff")), ReadBytes(At("ff.iff")));
    EXPECT_NEAR(static_cast<double>(ReadBytes(At("piped.iff")).size()), 2 * 16000.0, 2 * 10.0);

    const std::string mono = "ffmpeg -nostdin -v error -f s16le -ar 8000 -ac 1 -i " + sample_ + " -f wav - | " + tool +
                             " - -t iff " + At("sample.iff");
    ASSERT_EQ(std::system(mono.c_str()), 0);
    EXPECT_EQ(ReadBytes(At("sample.iff")), sampleBytes_);
}

// ----- What nothing tells ----------------------------------------------------

TEST_F(Pipes, StandardStreamsWithoutAFormatAreUsageErrors) {
    struct Case {
        std::vector<std::string> args;
        bool feed;  // the sample on standard input
        const char* says;
    };
    const Case cases[] = {
        {{sample_, "-"}, false, "standard output has no extension to tell its format: name it with -t"},
        {{"-", At("out.g721")}, true, "standard input: its first bytes are no header of a known format"},
        {{"compare", "-", "-"}, true, "standard input can be one of the files, not both"},
        {{"info", "-"}, true, "standard input: unknown file format; name it with -t"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        PipeSetup setup;
        if (c.feed) setup.input = sampleBytes_;
        const Piped r = Run(c.args, setup);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty());
        EXPECT_FALSE(fs::exists(At("-")));
        EXPECT_FALSE(fs::exists(At("out.g721")));
    }
}

// A comparison reads standard input like a conversion does.
TEST_F(Pipes, CompareReadsStandardInput) {
    const Piped r = Run({"compare", Fixture("speech.wav"), "-"}, Feed(ReadBytes(Fixture("speech.wav"))));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string out(r.out.begin(), r.out.end());
    EXPECT_NE(out.find("samples  " + std::to_string(samples_.size())), std::string::npos) << out;
    EXPECT_NE(out.find("snr      inf"), std::string::npos) << out;
}

}  // namespace
}  // namespace tavik::tool
