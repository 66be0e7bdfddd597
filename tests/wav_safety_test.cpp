// The WAV and IFF file conversions against hostile or mistaken arguments: an
// output that is the input by some name, an endless input, a temporary folder
// that others can write to, and target levels that no output can reach.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/riff.h"
#include "tavik.h"
#include "voice/taviknrm.h"
#include "wav_fixture.h"

namespace tavik {
namespace {

using namespace wavtest;
namespace fs = std::filesystem;

// The end of the largest WAV file: the RIFF size counts 0xFFFFFFFF bytes at most.
constexpr std::uint64_t kRiffEnd = 8 + std::uint64_t{0xFFFFFFFF};

// Runs `f` in a child process: its result, or nothing when it has not
// returned within `seconds` (the child is then killed), so that a
// conversion that never ends fails the test instead of hanging it.
std::optional<TavikResult> RunBounded(int seconds, const std::function<TavikResult()>& f) {
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const TavikResult r = f();
        const ssize_t n = ::write(fds[1], &r, sizeof r);
        ::_exit(n == sizeof r ? 0 : 1);
    }
    ::close(fds[1]);
    std::optional<TavikResult> result;
    pollfd p{fds[0], POLLIN, 0};
    if (pid > 0 && ::poll(&p, 1, seconds * 1000) == 1) {
        TavikResult r = 0;
        if (::read(fds[0], &r, sizeof r) == sizeof r) result = r;
    }
    if (pid > 0) {
        if (!result) ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    ::close(fds[0]);
    return result;
}

// A tone of `seconds` at `rate`, 16-bit mono, as a WAV file.
Bytes ToneWav(std::uint32_t rate, double seconds = 0.25) {
    std::vector<std::int16_t> s(static_cast<std::size_t>(rate * seconds));
    for (std::size_t i = 0; i < s.size(); ++i) {
        s[i] = static_cast<std::int16_t>(6000 * std::sin(2 * 3.14159265358979 * 440 * double(i) / rate) + 300);
    }
    return Riff({Chunk("fmt ", Fmt(1, 1, rate, 16)), Chunk("data", Samples16(s))});
}

// Points TMP at a scratch folder for the test's lifetime.
class TmpFolder {
public:
    explicit TmpFolder(const std::string& path) {
        if (const char* old = ::getenv("TMP")) saved_ = old, had_ = true;
        ::setenv("TMP", path.c_str(), 1);
    }
    ~TmpFolder() {
        if (had_) {
            ::setenv("TMP", saved_.c_str(), 1);
        } else {
            ::unsetenv("TMP");
        }
    }
    TmpFolder(const TmpFolder&) = delete;
    TmpFolder& operator=(const TmpFolder&) = delete;

private:
    std::string saved_;
    bool had_ = false;
};

// ----- The output is never the input ------------------------------------------

// Every export and mode with each name of its input as the output: the same
// path, another spelling of it, a symbolic link, a hard link. Each is refused
// with the code of an output that cannot be created, returns at once, and
// leaves the input as it was; a symbolic link to another file is not written
// through either, and a plain second file still converts.
TEST(SameFile, EveryExportRefusesToWriteOverItsInput) {
    ScratchDir dir;
    ScratchDir tmp;
    TmpFolder tmpFolder(tmp.path());
    Bytes iff(3000);
    for (std::size_t i = 0; i < iff.size(); ++i) iff[i] = static_cast<std::uint8_t>(i * 7 + 3);
    auto wavToIff = [](std::uint8_t mode) {
        return [mode](const char* in, const char* out) { return TavikWavToIff(in, out, mode, -20.0); };
    };
    struct Case {
        std::string name;
        Bytes input;
        std::function<TavikResult(const char*, const char*)> convert;
        TavikResult code;
    };
    const Case cases[] = {
        // 8000 Hz 16-bit mono is copied; 16000 Hz is resampled.
        {"WavToIff copy, mode 0", ToneWav(8000), wavToIff(0), TAVIK_E_OPEN_WORK},
        {"WavToIff resampled, mode 0", ToneWav(16000), wavToIff(0), TAVIK_E_OPEN_WRITE},
        {"WavToIff copy, mode 1", ToneWav(8000), wavToIff(1), TAVIK_E_LEVEL_CREATE},
        {"WavToIff resampled, mode 1", ToneWav(16000), wavToIff(1), TAVIK_E_LEVEL_CREATE},
        {"WavToIff copy, mode 2", ToneWav(8000), wavToIff(2), TAVIK_E_LEVEL_CREATE},
        {"WavToIff resampled, mode 2", ToneWav(16000), wavToIff(2), TAVIK_E_LEVEL_CREATE},
        {"IffToWav", iff, [](const char* in, const char* out) { return TavikIffToWav(in, out, 0, 0); },
         TAVIK_E_OPEN_WRITE},
        {"IffToWav annotated", iff, [](const char* in, const char* out) { return TavikIffToWav(in, out, 1, 2); },
         TAVIK_E_OPEN_WRITE},
    };
    const Bytes kOther = {'o', 't', 'h', 'e', 'r'};
    fs::create_directory(dir.path() / "sub");
    for (const Case& c : cases) {
        const std::string in = dir / "input";
        WriteBytes(in, c.input);
        fs::create_symlink(in, dir / "symlink");
        fs::create_hard_link(in, dir / "hardlink");
        const std::string other = dir / "other";
        WriteBytes(other, kOther);
        fs::create_symlink(other, dir / "link-to-other");
        for (const char* name : {"input", "sub/../input", "symlink", "hardlink", "link-to-other"}) {
            SCOPED_TRACE(c.name + " over " + name);
            const std::string out = dir / name;
            const std::optional<TavikResult> r = RunBounded(10, [&] { return c.convert(in.c_str(), out.c_str()); });
            ASSERT_TRUE(r.has_value()) << "did not return";
            EXPECT_EQ(*r, c.code);
            EXPECT_EQ(ReadBytes(in), c.input);
            EXPECT_EQ(ReadBytes(other), kOther);
            EXPECT_TRUE(fs::is_symlink(dir / "symlink"));
            EXPECT_TRUE(tmp.List().empty());
        }
        fs::remove(dir / "symlink");
        fs::remove(dir / "hardlink");
        fs::remove(dir / "link-to-other");
        SCOPED_TRACE(c.name + " to another file");
        EXPECT_EQ(c.convert(in.c_str(), other.c_str()), TAVIK_OK);
        EXPECT_NE(ReadBytes(other), kOther);
        EXPECT_EQ(ReadBytes(in), c.input);
    }
}

// ----- WAV files stop at the RIFF size limit -------------------------------------

// The RIFF form's size field counts at most 0xFFFFFFFF bytes after it, and
// every chunk inside keeps its pad byte: a write that would pass that end, or
// leave an odd chunk no room for its pad byte, is refused with nothing
// written, and the largest data chunk that fits makes a whole file. The
// 4 GiB of data are skipped over, not written (a sparse file).
TEST(RiffLimit, WriterStopsAtTheLargestSizeTheHeaderCanHold) {
    ScratchDir dir;
    const std::string path = dir / "big.wav";
    platform::File file = platform::File::CreateOutput(path.c_str());
    ASSERT_TRUE(file.ok());
    platform::RiffWriter w(file);
    platform::Chunk riff, fmt, data;
    ASSERT_TRUE(w.CreateRiff(Tag4("WAVE"), riff));
    ASSERT_TRUE(w.CreateChunk(Tag4("fmt "), fmt));
    const std::uint8_t bytes[18] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
    ASSERT_TRUE(w.Write(bytes, sizeof bytes));
    ASSERT_TRUE(w.Ascend(fmt));
    ASSERT_TRUE(w.CreateChunk(Tag4("data"), data));
    // 46 bytes so far. The RIFF body (from offset 8) holds 4 + 26 + 8 bytes
    // and the data: at most 0xFFFFFFFF - 38 = 0xFFFFFFD9 of them, or one
    // fewer, 0xFFFFFFD8, as an odd size needs its pad byte.
    EXPECT_FALSE(w.Write(bytes, std::numeric_limits<std::size_t>::max()));  // no wrap-around
    EXPECT_FALSE(w.Skip(0xFFFFFFDAu));
    ASSERT_TRUE(w.Skip(0xFFFFFFD8u - 8));
    EXPECT_FALSE(w.Write(bytes, 10));  // past the end
    EXPECT_FALSE(w.Write(bytes, 9));   // at the end, but odd: no room for the pad byte
    EXPECT_TRUE(w.Fits(8));
    EXPECT_FALSE(w.Fits(9));
    ASSERT_TRUE(w.Write(bytes, 8));
    EXPECT_FALSE(w.Write(bytes, 1));
    EXPECT_FALSE(w.Skip(1));
    ASSERT_TRUE(w.Ascend(data));
    ASSERT_TRUE(w.Ascend(riff));
    ASSERT_TRUE(file.Close());

    EXPECT_EQ(fs::file_size(path), kRiffEnd - 1);
    platform::File f = platform::File::OpenRead(path.c_str());
    std::uint8_t h[4];
    std::size_t got = 0;
    auto u32 = [&](std::uint64_t at) {
        EXPECT_TRUE(f.ReadAt(at, h, 4, got) && got == 4);
        return std::uint32_t{h[0]} | std::uint32_t{h[1]} << 8 | std::uint32_t{h[2]} << 16 | std::uint32_t{h[3]} << 24;
    };
    EXPECT_EQ(u32(4), 0xFFFFFFFEu);             // RIFF size
    EXPECT_EQ(u32(42), 0xFFFFFFD8u);            // data size
    EXPECT_EQ(u32(kRiffEnd - 5), 0x08070605u);  // the last bytes written
}

// An input without end: the WAV stops at the limit with the chunk code
// instead of filling the disk. This writes 4 GiB, so it runs only where
// there is room for them.
TEST(RiffLimit, IffToWavFromAnEndlessInputStopsAt4GiB) {
    ScratchDir dir;
    struct statvfs vfs {};
    if (::statvfs(dir.path().c_str(), &vfs) != 0 ||
        static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize < (std::uint64_t{6} << 30)) {
        GTEST_SKIP() << "less than 6 GiB free for a 4 GiB file";
    }
    const std::string out = dir / "endless.wav";
    const std::optional<TavikResult> r = RunBounded(120, [&] { return TavikIffToWav("/dev/zero", out.c_str(), 0, 0); });
    ASSERT_TRUE(r.has_value()) << "did not stop";
    EXPECT_EQ(*r, TAVIK_E_SYSTEM_CALL);
    const std::uint64_t size = fs::file_size(out);
    EXPECT_LE(size, kRiffEnd);
    EXPECT_GT(size, kRiffEnd - 8192);  // stopped at the last block that fitted
    fs::remove(out);
}

// ----- Temporary files in a folder that others can write to ---------------------

// TMP is a folder that everyone may write to, without the sticky bit, so
// anyone can replace the conversion's temporary file by a symbolic link to a
// file of the caller's. A second thread does so to every "_tavtmp" entry it
// sees while the normalising conversion runs again and again: nothing is
// written through the links, nothing is read through them (every output is
// the one made without the intruder), and each result is success or the
// code of a temporary file that could not be deleted (its name now belongs
// to the link).
TEST(TempFileRace, ReplacedTemporaryNameIsNeverWrittenOrReadThrough) {
    ScratchDir dir;
    const std::string tmp = dir / "tmp";
    ASSERT_EQ(::mkdir(tmp.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(tmp.c_str(), 0777), 0);  // no sticky bit
    TmpFolder tmpFolder(tmp);
    const std::string victim = dir / "victim";
    const Bytes kVictim = Samples16(std::vector<std::int16_t>(4000, 12345));
    WriteBytes(victim, kVictim);

    struct Job {
        std::string wav;
        std::uint8_t mode;
        Bytes expected;
    };
    std::vector<Job> jobs;
    for (const std::uint32_t rate : {8000u, 16000u}) {
        const std::string wav = dir / ("in" + std::to_string(rate) + ".wav");
        WriteBytes(wav, ToneWav(rate));
        for (const std::uint8_t mode : {1, 2}) {
            const std::string out = dir / "reference.iff";
            ASSERT_EQ(TavikWavToIff(wav.c_str(), out.c_str(), mode, -16.0), TAVIK_OK);
            jobs.push_back({wav, mode, ReadBytes(out)});
        }
    }

    std::atomic<bool> stop{false};
    std::atomic<int> swapped{0};
    std::thread intruder([&] {
        const std::string link = tmp + "/.link";
        DIR* d = ::opendir(tmp.c_str());
        if (d == nullptr) return;
        while (!stop.load()) {
            ::rewinddir(d);
            while (const dirent* e = ::readdir(d)) {
                if (std::string(e->d_name).rfind("_tavtmp", 0) != 0) continue;
                const std::string entry = tmp + "/" + e->d_name;
                struct stat st {};
                if (::lstat(entry.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
                ::unlink(link.c_str());
                if (::symlink(victim.c_str(), link.c_str()) == 0 && ::rename(link.c_str(), entry.c_str()) == 0) {
                    ++swapped;
                }
            }
        }
        ::closedir(d);
    });
    int failures = 0;
    for (int i = 0; i < 400 && failures < 5; ++i) {
        const Job& job = jobs[static_cast<std::size_t>(i) % jobs.size()];
        const std::string out = dir / "out.iff";
        const TavikResult r = TavikWavToIff(job.wav.c_str(), out.c_str(), job.mode, -16.0);
        const bool ok = (r == TAVIK_OK || r == TAVIK_E_DELETE_TEMP) && ReadBytes(out) == job.expected;
        EXPECT_TRUE(ok) << "call " << i << ": 0x" << std::hex << r;
        if (!ok) ++failures;
    }
    stop = true;
    intruder.join();
    EXPECT_EQ(ReadBytes(victim), kVictim);
    EXPECT_GT(swapped.load(), 0) << "the intruder never got in: the test proves nothing";
    // What is left in TMP is the intruder's links, never a file of ours.
    for (const fs::directory_entry& e : fs::directory_iterator(tmp)) EXPECT_TRUE(e.is_symlink()) << e.path();
}

// ----- Target levels ----------------------------------------------------------------

// A target that is not a number, infinite, or outside the levels an output
// can have (-100 to 0 dB re full scale) is refused before anything is read or
// made, in the modes that use it; mode 0 ignores it. The ends themselves are
// accepted.
TEST(TargetLevel, OnlyReachableTargetsAreAccepted) {
    ScratchDir dir;
    ScratchDir tmp;
    TmpFolder tmpFolder(tmp.path());
    const std::string out = dir / "out.iff";
    const double inf = std::numeric_limits<double>::infinity();
    const double refused[] = {std::numeric_limits<double>::quiet_NaN(),
                              -std::numeric_limits<double>::quiet_NaN(),
                              inf,
                              -inf,
                              1e308,
                              -1e308,
                              std::nextafter(0.0, 1.0),
                              std::nextafter(-100.0, -inf),
                              6.0};
    const double accepted[] = {0.0, -0.0, -100.0, -26.0};
    for (const std::uint32_t rate : {8000u, 16000u}) {
        const std::string in = dir / "in.wav";
        WriteBytes(in, ToneWav(rate));
        for (const std::uint8_t mode : {1, 2}) {
            for (const double target : refused) {
                SCOPED_TRACE(testing::Message() << rate << " Hz, mode " << int{mode} << ", target " << target);
                fs::remove(out);
                EXPECT_EQ(TavikWavToIff(in.c_str(), out.c_str(), mode, target), TAVIK_E_BAD_OPTION);
                EXPECT_FALSE(fs::exists(out));
                EXPECT_TRUE(tmp.List().empty());
            }
            for (const double target : accepted) {
                SCOPED_TRACE(testing::Message() << rate << " Hz, mode " << int{mode} << ", target " << target);
                ASSERT_EQ(TavikWavToIff(in.c_str(), out.c_str(), mode, target), TAVIK_OK);
                const auto s = ToSamples(ReadBytes(out));
                ASSERT_FALSE(s.empty());
                double e = 0;
                for (const std::int16_t v : s) e += double(v) * v;
                const double level = 10 * std::log10(e / double(s.size())) - 20 * std::log10(32767.0);
                // The tone's peaks clip at 0 dB; -100 dB truncates to a few units.
                if (target == -26.0) {
                    EXPECT_NEAR(level, -26.0, 0.5);
                } else if (target == 0.0) {
                    EXPECT_GT(level, -3.0);  // a sine clipped to its RMS
                } else if (target == -100.0) {
                    EXPECT_LT(level, -85.0);
                }
            }
        }
        for (const double target : refused) {
            EXPECT_EQ(TavikWavToIff(in.c_str(), out.c_str(), 0, target), TAVIK_OK) << target;
        }
    }
}

// NormaliseLevel itself takes any gain the record leads to: the samples stay
// within +-ceiling (NaN gives 0), with no undefined conversion on the way.
TEST(TargetLevel, NormaliseLevelClampsAnyGainToTheCeiling) {
    ScratchDir dir;
    std::vector<std::int16_t> s(4000);
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::int16_t>(i % 8 < 4 ? 2000 : -2000);
    s[7] = 0;
    const std::string in = dir / "in.iff";
    const std::string out = dir / "out.iff";
    WriteBytes(in, Samples16(s));
    const double inf = std::numeric_limits<double>::infinity();
    for (const double target : {std::numeric_limits<double>::quiet_NaN(), inf, -inf, 1e308, -1e308}) {
        for (const std::uint8_t mode : {kLevelActive, kLevelThreshold}) {
            SCOPED_TRACE(testing::Message() << "mode " << int{mode} << ", target " << target);
            LevelParams p;
            p.target = target;
            ASSERT_EQ(NormaliseLevel(in.c_str(), out.c_str(), mode, &p), TAVIK_OK);
            const auto o = ToSamples(ReadBytes(out));
            ASSERT_EQ(o.size(), s.size());
            for (const std::int16_t v : o) ASSERT_TRUE(v >= -32767 && v <= 32767) << v;
            const bool loud = target == inf || target == 1e308;
            EXPECT_EQ(o[0], loud ? 32767 : 0);
            EXPECT_EQ(o[4], loud ? -32767 : 0);
        }
    }
}

}  // namespace
}  // namespace tavik
