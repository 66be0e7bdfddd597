// Voice blocks whose silence groups expand a few bytes into hours of speech:
// the tool decodes them piece by piece with bounded memory, streams any
// output that has no size limit, and refuses at once a WAV that could not
// hold them. The pieces decode exactly like one library call over the
// whole stream.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tavik.h"
#include "tool_harness.h"

#if defined(__SANITIZE_ADDRESS__)
#define TAVIK_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVIK_TEST_ASAN 1
#endif
#endif

namespace tavik::tool {
namespace {

using Bytes = std::vector<std::uint8_t>;

void Put16(Bytes& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}

// One block in the packed layout around `groups`: length, a zero stamp,
// the groups and the end marker (AD DE EF BE and 66 zero bytes).
Bytes Block(const Bytes& groups) {
    Bytes b;
    Put16(b, static_cast<std::uint32_t>(6 + groups.size() + 70));
    Put16(b, 0);
    Put16(b, 0);
    b.insert(b.end(), groups.begin(), groups.end());
    b.insert(b.end(), {0xAD, 0xDE, 0xEF, 0xBE});
    b.resize(b.size() + 66, 0);
    return b;
}

// A silence group: type 0xFF, length 4, a count of zero frames.
Bytes Silence(std::uint32_t frames) {
    Bytes g = {0xFF, 4};
    Put16(g, frames);
    return g;
}

// A block of `groups` silence groups of `frames` frames each.
Bytes SilenceBlock(int groups, std::uint32_t frames) {
    Bytes all;
    for (int i = 0; i < groups; ++i) {
        const Bytes g = Silence(frames);
        all.insert(all.end(), g.begin(), g.end());
    }
    return Block(all);
}

struct LimitedExit {
    bool exited = false;  // false: killed at the time limit
    int status = -1;
    long peakKb = 0;  // peak resident set
    double seconds = 0;
    std::string out, err;
};

class VoiceblockStream : public ToolTest {
protected:
    // Runs the tool with a time limit, measuring its peak memory; TMPDIR is
    // a folder of the test's own. Without AddressSanitizer (which reserves
    // vast address space) the address space is also capped at 1 GiB.
    LimitedExit Limited(const std::vector<std::string>& args, double limitSeconds) const {
        const std::string out = At(".stdout"), err = At(".stderr"), tmp = At("tmp");
        fs::create_directories(tmp);
        std::vector<char*> argv{const_cast<char*>(TAVIK_CLI)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const auto start = std::chrono::steady_clock::now();
        const pid_t pid = fork();
        if (pid == 0) {
            if (!std::freopen(out.c_str(), "w", stdout) || !std::freopen(err.c_str(), "w", stderr)) _exit(127);
            setenv("TMPDIR", tmp.c_str(), 1);
#ifndef TAVIK_TEST_ASAN
            const rlimit cap{rlim_t{1} << 30, rlim_t{1} << 30};
            setrlimit(RLIMIT_AS, &cap);
#endif
            execv(TAVIK_CLI, argv.data());
            _exit(127);
        }
        LimitedExit r;
        int status = 0;
        rusage usage{};
        for (;;) {
            const pid_t done = wait4(pid, &status, WNOHANG, &usage);
            if (done == pid || done < 0) {
                r.exited = done == pid && WIFEXITED(status);
                break;
            }
            if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > limitSeconds) {
                kill(pid, SIGKILL);
                wait4(pid, &status, 0, &usage);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (r.exited) r.status = WEXITSTATUS(status);
        r.peakKb = usage.ru_maxrss;
        r.out = ReadText(out);
        r.err = ReadText(err);
        return r;
    }

    std::set<std::string> Names() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_)) {
            const std::string name = e.path().filename().string();
            if (name != ".stdout" && name != ".stderr") names.insert(name);
        }
        return names;
    }

    // The tool's peak memory on a voice-block file of one silent frame.
    long BaselineKb() const {
        WriteBytes(At("one.vbk"), SilenceBlock(1, 1));
        const LimitedExit r = Limited({At("one.vbk"), "-t", "iff", "/dev/null"}, 60);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.peakKb;
    }
};

// 300 groups of 65535 frames: 1276 bytes that decode to 2 516 544 000
// samples, past the 2 147 483 628 that a WAV's 32-bit RIFF size holds.
TEST_F(VoiceblockStream, ExpansionPastWhatAWavHoldsStopsAtOnce) {
    WriteBytes(At("huge.vbk"), SilenceBlock(300, 65535));
    const LimitedExit r = Limited({At("huge.vbk"), At("out.wav")}, 30);
    ASSERT_TRUE(r.exited) << "killed after " << r.seconds << " s";
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(At("out.wav") + ": 2516544000 samples do not fit a WAV file"), std::string::npos) << r.err;
    EXPECT_LT(r.seconds, 5.0);
    EXPECT_LT(r.peakKb, 64 * 1024);
    EXPECT_EQ(Names(), (std::set<std::string>{"huge.vbk", "tmp"})) << "no output, no temporary file";
    EXPECT_TRUE(fs::is_empty(At("tmp")));
}

struct StreamCase {
    const char* name;
    int groups;
    std::uint32_t frames;           // per silence group
    std::vector<std::string> args;  // "@" stands for the voice-block file
    const char* outHas;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class VoiceblockStreams : public VoiceblockStream, public ::testing::WithParamInterface<StreamCase> {};

// Outputs that hold far more than the memory allowed: whole-block decoding
// would keep every sample (or SBC word) of the block at once.
TEST_P(VoiceblockStreams, MemoryStaysBounded) {
    const StreamCase& c = GetParam();
    const long baseline = BaselineKb();
    WriteBytes(At("silence.vbk"), SilenceBlock(c.groups, c.frames));
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(a == "@" ? At("silence.vbk") : a);
    const LimitedExit r = Limited(args, 120);
    ASSERT_TRUE(r.exited) << "killed after " << r.seconds << " s";
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(c.outHas), std::string::npos) << r.out;
    EXPECT_LT(r.peakKb, baseline + 16 * 1024) << "baseline " << baseline << " KB";
}

INSTANTIATE_TEST_SUITE_P(Cases, VoiceblockStreams,
                         ::testing::Values(
                             // 50 000 frames: 6.4 million samples, 12.8 MB of IFF.
                             StreamCase{"IffToDevNull", 100, 500, {"@", "-t", "iff", "/dev/null"}, ""},
                             // 6.5 million frames: 236 MB of SBC.
                             StreamCase{"SbcToDevNull", 100, 65535, {"@", "-t", "sbc", "/dev/null"}, ""},
                             // 19.7 million frames listed without unpacking them at once.
                             StreamCase{"Info", 300, 65535, {"info", "@"}, "1 blocks, 19660500 frames"}),
                         [](const auto& test) { return std::string(test.param.name); });

// Blocks of speech packed by the library around a hand-made block whose
// silence groups are cut into several pieces (1000 frames, then 217) with
// speech groups between them, one of them with empty slots: the tool's
// IFF, SBC and WAV equal one library call over the stream they stand for.
TEST_F(VoiceblockStream, PiecesDecodeLikeOneCallOverTheStream) {
    std::vector<std::int16_t> pcm = samples_;
    SbcEncoderState enc{};
    const auto first = static_cast<std::uint32_t>(240 + (pcm.size() - 240) / 256 * 256);
    std::vector<std::uint16_t> sbc = Convert<std::uint16_t>(
        [&](std::uint16_t* out, std::uint32_t* n) { return TavikIffToSbc(&enc, pcm.data(), first, out, n, 0); });
    ASSERT_GE(sbc.size(), 300u * 18);
    auto frames = [&](std::size_t from, std::size_t count) {
        return std::vector<std::uint16_t>(sbc.begin() + static_cast<std::ptrdiff_t>(18 * from),
                                          sbc.begin() + static_cast<std::ptrdiff_t>(18 * (from + count)));
    };
    auto pack = [](const std::vector<std::uint16_t>& words) {
        return Convert<std::uint8_t>([&](std::uint8_t* out, std::uint32_t* n) {
            return TavikSbcToVoiceblk(words.data(), static_cast<std::uint32_t>(words.size()), out, n, 0);
        });
    };
    const Bytes head = pack(frames(0, 100)), tail = pack(frames(100, 150)), pair = pack(frames(250, 2));
    // The groups of the middle block: the first speech group of `head`
    // (four frames, 150 bytes) and the group of `pair` (two frames and two
    // empty slots, 78 bytes), between silence.
    Bytes groups = Silence(1000);
    groups.insert(groups.end(), head.begin() + 6, head.begin() + 6 + 150);
    for (const Bytes& g : {Silence(0), Silence(217)}) groups.insert(groups.end(), g.begin(), g.end());
    groups.insert(groups.end(), pair.begin() + 6, pair.begin() + 6 + 78);
    const Bytes middle = Block(groups);

    std::vector<std::uint16_t> stream = frames(0, 100);
    const std::vector<std::uint16_t> zeros1000(18 * 1000, 0), zeros217(18 * 217, 0);
    for (const auto& part : {zeros1000, frames(0, 4), zeros217, frames(250, 2), frames(100, 150)})
        stream.insert(stream.end(), part.begin(), part.end());
    SbcDecoderState dec{};
    const std::vector<std::int16_t> expected = Convert<std::int16_t>([&](std::int16_t* out, std::uint32_t* n) {
        return TavikSbcToIff(&dec, stream.data(), static_cast<std::uint32_t>(stream.size()), out, n, 3);
    });
    Bytes expectedSbc;
    for (std::uint16_t w : stream) Put16(expectedSbc, w);

    for (const bool padded : {false, true}) {
        SCOPED_TRACE(padded ? "padded" : "packed");
        Bytes file;
        for (const Bytes* b : {&head, &middle, &tail}) {
            file.insert(file.end(), b->begin(), b->end());
            if (padded) file.resize((file.size() + 8191) / 8192 * 8192, 0);
        }
        WriteBytes(At("mixed.vbk"), file);
        std::vector<std::string> layout;
        if (padded) layout.push_back("-P");
        auto with = [&](std::vector<std::string> a) {
            a.insert(a.begin(), layout.begin(), layout.end());
            return a;
        };
        Ok(with({At("mixed.vbk"), At("out.iff")}));
        EXPECT_EQ(ToSamples(ReadBytes(At("out.iff"))), expected);
        Ok(with({At("mixed.vbk"), At("out.sbc")}));
        EXPECT_EQ(ReadBytes(At("out.sbc")), expectedSbc);
        Ok(with({At("mixed.vbk"), At("out.wav")}));
        const Bytes wav = ReadBytes(At("out.wav"));
        ASSERT_EQ(wav.size(), 46 + 2 * expected.size());
        EXPECT_EQ(ToSamples(Bytes(wav.begin() + 46, wav.end())), expected);
        const Exit info = Tavik({"info", padded ? "-P" : "--", At("mixed.vbk")});
        EXPECT_NE(info.out.find("3 blocks, " + std::to_string(stream.size() / 18) + " frames"), std::string::npos)
            << info.out;
    }
}

}  // namespace
}  // namespace tavik::tool
