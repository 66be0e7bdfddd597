// What the tool does to the file an output name leads to: a regular file is
// replaced only by a successful conversion (and a failed one leaves it and
// no temporary file behind), a symbolic link stays a link, a device or a
// FIFO is written where it is and never removed, and an output that is the
// input under any name is refused before anything is written.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tool_harness.h"

namespace tavik::tool {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One page of one all-white line, 86 bytes of fax blocks (packed layout);
// `type` is the block type word, which must be 0x00F0.
Bytes WhitePage(std::uint8_t type = 0xF0) {
    const std::uint8_t head[] = {0x56, 0,    0,    0,    0,    0,    type, 0,    0,    0,
                                 0x02, 0xE0, 0x00, 0x28, 0x9B, 0x15, 0xBE, 0xBA, 0xCE, 0xFA};
    Bytes b(86, 0);
    std::copy(std::begin(head), std::end(head), b.begin());
    return b;
}

// Sets an environment variable for the tests' runs of the tool and puts the
// old value back afterwards.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old, had_ = true;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (had_) {
            setenv(name_, old_.c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::string old_;
    bool had_ = false;
};

// The tests run in a private folder from mkdtemp, with TMPDIR pointing at a
// folder of its own inside, so that every file the tool leaves is seen.
class OutputSafety : public ToolTest {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        fs::remove_all(dir_);
        std::string t = (fs::path(::testing::TempDir()) / "tavik_output_XXXXXX").string();
        ASSERT_NE(mkdtemp(t.data()), nullptr);
        dir_ = t;
        fs::create_directory(At("tmp"));
        tmpdir_.emplace("TMPDIR", At("tmp"));
        WriteBytes(At("odd.iff"), {1, 2, 3});
        WriteBytes(At("page.fax"), WhitePage());
        WriteBytes(At("bad.fax"), WhitePage(0xF1));
    }
    void TearDown() override {
        tmpdir_.reset();
        ToolTest::TearDown();
    }

    std::set<std::string> Names(const std::string& dir) const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) {
            const std::string name = e.path().filename().string();
            if (name != ".stdout" && name != ".stderr") names.insert(name);  // the harness's
        }
        return names;
    }

    std::optional<ScopedEnv> tmpdir_;
};

enum class Kind {
    kNew,            // a name that does not exist yet
    kRegular,        // an existing regular file
    kLinkToRegular,  // a symbolic link to an existing regular file
    kLinkToFull,     // a symbolic link to /dev/full
    kDeviceNode,     // a character device made with mknod: 1,7 (/dev/full)
    kLinkToStdout,   // a symbolic link to /dev/stdout, which the harness sends to a file
    kFifo,           // a FIFO with a reader waiting
    kDevNull,        // /dev/null itself
};

enum class Conversion {
    kPumped,  // IFF to G.721 through the tool's own reader and writer
    kDirect,  // fax blocks to TIFF by a library export that takes the output's name
};

struct OutputCase {
    const char* name;
    Kind kind;
    Conversion conversion;
    bool goodInput;  // false: an input that the conversion refuses
    bool succeeds;
};

void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

class OutputKinds : public OutputSafety, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(OutputKinds, WhatTheNameLeadsToSurvivesAsItShould) {
    const OutputCase& c = GetParam();
    const bool device = c.kind == Kind::kDeviceNode;
    if (device && geteuid() != 0) GTEST_SKIP() << "mknod needs root";

    const bool pumped = c.conversion == Conversion::kPumped;
    const std::string input =
        pumped ? (c.goodInput ? sample_ : At("odd.iff")) : At(c.goodInput ? "page.fax" : "bad.fax");
    const std::string type = pumped ? "g721" : "tiff";
    // What the conversion writes to a fresh name.
    Bytes expected;
    if (c.goodInput) {
        Ok({input, "-t", type, At("reference")});
        expected = ReadBytes(At("reference"));
    }

    const Bytes old = {'o', 'l', 'd', '\n'};
    std::string out = At("out");
    switch (c.kind) {
        case Kind::kNew:
            break;
        case Kind::kRegular:
            WriteBytes(out, old);
            fs::permissions(out, fs::perms(0604));
            break;
        case Kind::kLinkToRegular:
            WriteBytes(At("target"), old);
            fs::permissions(At("target"), fs::perms(0604));
            fs::create_symlink("target", out);
            break;
        case Kind::kLinkToFull:
            fs::create_symlink("/dev/full", out);
            break;
        case Kind::kDeviceNode:
            ASSERT_EQ(mknod(out.c_str(), S_IFCHR | 0600, makedev(1, 7)), 0) << std::strerror(errno);
            break;
        case Kind::kLinkToStdout:
            fs::create_symlink("/dev/stdout", out);
            break;
        case Kind::kFifo:
            ASSERT_EQ(mkfifo(out.c_str(), 0600), 0);
            break;
        case Kind::kDevNull:
            out = "/dev/null";
            break;
    }
    // A FIFO's reader: the outputs here fit in the pipe's buffer, so the
    // tool finishes before anything is read.
    int fifo = -1;
    if (c.kind == Kind::kFifo) {
        fifo = open(out.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(fifo, 0);
        ASSERT_LT(expected.size(), 65536u);
    }
    const std::set<std::string> before = Names(dir_.string());

    const mode_t mask = umask(022);
    const Exit r = Tavik({input, "-t", type, out});
    umask(mask);
    EXPECT_EQ(r.status, c.succeeds ? 0 : 2) << r.err;
    if (!c.succeeds) {
        EXPECT_NE(r.err.find(c.goodInput ? out : input), std::string::npos) << r.err;
    }

    // Nothing left beside the output or in TMPDIR: no temporary file, no
    // partial output.
    std::set<std::string> after = before;
    if (c.kind == Kind::kNew && c.succeeds) after.insert("out");
    EXPECT_EQ(Names(dir_.string()), after);
    EXPECT_TRUE(fs::is_empty(At("tmp")));

    struct stat st {};
    switch (c.kind) {
        case Kind::kNew:
            if (c.succeeds) {
                EXPECT_EQ(ReadBytes(out), expected);
                ASSERT_EQ(lstat(out.c_str(), &st), 0);
                EXPECT_EQ(st.st_mode & 07777, 0644u) << "0666 less the umask, as creating it would give";
            }
            break;
        case Kind::kRegular:
        case Kind::kLinkToRegular: {
            const std::string file = c.kind == Kind::kRegular ? out : At("target");
            if (c.kind == Kind::kLinkToRegular) {
                EXPECT_TRUE(fs::is_symlink(out));
                EXPECT_EQ(fs::read_symlink(out), "target");
            }
            EXPECT_EQ(ReadBytes(file), c.succeeds ? expected : old);
            ASSERT_EQ(lstat(file.c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_mode & 07777, 0604u) << "a replaced file keeps its mode";
            break;
        }
        case Kind::kLinkToFull:
        case Kind::kLinkToStdout:
            EXPECT_TRUE(fs::is_symlink(out));
            EXPECT_EQ(fs::read_symlink(out), c.kind == Kind::kLinkToFull ? "/dev/full" : "/dev/stdout");
            if (c.kind == Kind::kLinkToStdout && c.succeeds) {
                EXPECT_EQ(Bytes(r.out.begin(), r.out.end()), expected);
            }
            break;
        case Kind::kDeviceNode:
            ASSERT_EQ(lstat(out.c_str(), &st), 0) << "the device node is gone";
            EXPECT_TRUE(S_ISCHR(st.st_mode));
            EXPECT_EQ(st.st_rdev, makedev(1, 7));
            break;
        case Kind::kFifo: {
            ASSERT_EQ(lstat(out.c_str(), &st), 0);
            EXPECT_TRUE(S_ISFIFO(st.st_mode));
            Bytes got(65536);
            const ssize_t n = read(fifo, got.data(), got.size());
            close(fifo);
            got.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
            EXPECT_EQ(got, expected);
            break;
        }
        case Kind::kDevNull:
            ASSERT_EQ(stat("/dev/null", &st), 0);
            EXPECT_TRUE(S_ISCHR(st.st_mode));
            break;
    }
}

constexpr Conversion kPumped = Conversion::kPumped;
constexpr Conversion kDirect = Conversion::kDirect;

INSTANTIATE_TEST_SUITE_P(Cases, OutputKinds,
                         ::testing::Values(
                             // Failures: nothing that was there is cut, replaced or removed.
                             OutputCase{"RegularBadInputPumped", Kind::kRegular, kPumped, false, false},
                             OutputCase{"RegularBadInputDirect", Kind::kRegular, kDirect, false, false},
                             OutputCase{"NewBadInputPumped", Kind::kNew, kPumped, false, false},
                             OutputCase{"NewBadInputDirect", Kind::kNew, kDirect, false, false},
                             OutputCase{"LinkToRegularBadInputPumped", Kind::kLinkToRegular, kPumped, false, false},
                             OutputCase{"LinkToRegularBadInputDirect", Kind::kLinkToRegular, kDirect, false, false},
                             OutputCase{"LinkToFullPumped", Kind::kLinkToFull, kPumped, true, false},
                             OutputCase{"LinkToFullDirect", Kind::kLinkToFull, kDirect, true, false},
                             OutputCase{"DeviceNodePumped", Kind::kDeviceNode, kPumped, true, false},
                             OutputCase{"DeviceNodeDirect", Kind::kDeviceNode, kDirect, true, false},
                             OutputCase{"DeviceNodeBadInputPumped", Kind::kDeviceNode, kPumped, false, false},
                             OutputCase{"LinkToStdoutBadInputPumped", Kind::kLinkToStdout, kPumped, false, false},
                             // Successes: the bytes of a fresh output, wherever the name leads.
                             OutputCase{"NewPumped", Kind::kNew, kPumped, true, true},
                             OutputCase{"NewDirect", Kind::kNew, kDirect, true, true},
                             OutputCase{"RegularPumped", Kind::kRegular, kPumped, true, true},
                             OutputCase{"RegularDirect", Kind::kRegular, kDirect, true, true},
                             OutputCase{"LinkToRegularPumped", Kind::kLinkToRegular, kPumped, true, true},
                             OutputCase{"LinkToRegularDirect", Kind::kLinkToRegular, kDirect, true, true},
                             OutputCase{"LinkToStdoutPumped", Kind::kLinkToStdout, kPumped, true, true},
                             OutputCase{"LinkToStdoutDirect", Kind::kLinkToStdout, kDirect, true, true},
                             OutputCase{"FifoPumped", Kind::kFifo, kPumped, true, true},
                             OutputCase{"FifoDirect", Kind::kFifo, kDirect, true, true},
                             OutputCase{"DevNullDirect", Kind::kDevNull, kDirect, true, true}),
                         [](const auto& test) { return std::string(test.param.name); });

// ----- The output is the input --------------------------------------------

struct SameFileCase {
    const char* name;
    Conversion conversion;
    const char* how;  // "path", "symlink" or "hardlink"
};

void PrintTo(const SameFileCase& c, std::ostream* os) { *os << c.name; }

class SameFile : public OutputSafety, public ::testing::WithParamInterface<SameFileCase> {};

TEST_P(SameFile, RefusedBeforeAnythingIsWritten) {
    const SameFileCase& c = GetParam();
    const bool pumped = c.conversion == Conversion::kPumped;
    const std::string input = At(pumped ? "in.iff" : "in.fax");
    const Bytes bytes = pumped ? sampleBytes_ : WhitePage();
    WriteBytes(input, bytes);
    std::string out = input;
    if (c.how == std::string("symlink")) {
        out = At("link");
        fs::create_symlink(fs::path(input).filename(), out);
    } else if (c.how == std::string("hardlink")) {
        out = At("hard");
        fs::create_hard_link(input, out);
    }
    const std::set<std::string> before = Names(dir_.string());
    const Exit r = Tavik({input, "-t", pumped ? "g721" : "tiff", out});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(out + ": is the input file as well"), std::string::npos) << r.err;
    EXPECT_EQ(ReadBytes(input), bytes);
    EXPECT_EQ(Names(dir_.string()), before);
    EXPECT_TRUE(fs::is_empty(At("tmp")));
    if (c.how == std::string("symlink")) {
        EXPECT_TRUE(fs::is_symlink(out));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SameFile,
                         ::testing::Values(SameFileCase{"SamePathPumped", kPumped, "path"},
                                           SameFileCase{"SymlinkPumped", kPumped, "symlink"},
                                           SameFileCase{"HardLinkPumped", kPumped, "hardlink"},
                                           SameFileCase{"SamePathDirect", kDirect, "path"},
                                           SameFileCase{"SymlinkDirect", kDirect, "symlink"},
                                           SameFileCase{"HardLinkDirect", kDirect, "hardlink"}),
                         [](const auto& test) { return std::string(test.param.name); });

// ----- A signal ------------------------------------------------------------

// A conversion ended by SIGTERM or SIGINT takes its temporary file with it
// and leaves the file it was to replace as it was. The input is a FIFO that
// the test holds open and never writes, so the tool waits in its first read
// with the temporary created.
TEST_F(OutputSafety, ASignalTakesTheTemporaryFileWithIt) {
    const Bytes old = {'o', 'l', 'd', '\n'};
    for (const int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        const std::string in = At("in.iff"), out = At("out.g721");
        ASSERT_EQ(mkfifo(in.c_str(), 0600), 0);
        const int hold = open(in.c_str(), O_RDWR);
        ASSERT_GE(hold, 0);
        WriteBytes(out, old);
        const std::set<std::string> before = Names(dir_.string());

        const std::string err = At(".stderr");
        const char* argv[] = {TAVIK_CLI, "-t", "iff", in.c_str(), out.c_str(), nullptr};
        const pid_t pid = fork();
        if (pid == 0) {
            if (!std::freopen(err.c_str(), "w", stderr)) _exit(127);
            signal(sig, SIG_DFL);  // whatever the test runner ignores
            execv(TAVIK_CLI, const_cast<char**>(argv));
            _exit(127);
        }
        ASSERT_GT(pid, 0);
        bool started = false;
        for (int i = 0; i < 2000 && !started; ++i) {
            for (const std::string& name : Names(dir_.string())) started |= name.starts_with(".out.g721.");
            if (!started) usleep(5000);
        }
        EXPECT_TRUE(started) << "no temporary file appeared";
        kill(pid, sig);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        close(hold);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_EQ(Names(dir_.string()), before);
        EXPECT_EQ(ReadBytes(out), old);
        fs::remove(in);
    }
}

}  // namespace
}  // namespace tavik::tool
