// The tool's options as a conversion sees them: one that does nothing in
// the conversion asked for is a usage error, before anything is written;
// -q silences the progress line, -v says which way a conversion goes; and
// --help fits 80 columns while naming every format and option.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "tool_harness.h"

namespace tavik::tool {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Inputs for the tests below, one per kind of conversion, are made afresh before each test. The
// speech files come from running the tool itself on the bundled sample, so a broken export to wav,
// g721 or vbk shows up here as well as in its own tests.
class Options : public ToolTest {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        Ok({sample_, At("in.wav")});
        Ok({sample_, At("in.g721")});
        Ok({sample_, At("in.vbk")});
        // The callback ignores its arguments and gives 0xF0 every time: the tests that use this
        // picture check options and messages, not its content.
        WriteBytes(At("in.bmp"), FaxWidthBmp(4, [](std::uint32_t, std::uint32_t) -> std::uint8_t { return 0xF0; }));
    }
};

// A command line the tool must refuse. An argument that is exactly "$" stands for the bundled
// sample, and `says` is matched as a substring of stderr, so a case may quote just the start of a
// message.
struct Useless {
    std::vector<std::string> args;  // "@name": a file of the test's folder
    const char* says;
};

// Options given where they do nothing: each named as given, with what it is for.
TEST_F(Options, OneThatDoesNothingIsAUsageError) {
    // In a conversion the output must come last, because the loop takes the last argument as the
    // file that must not appear. Short, long and --name=value spellings are mixed since the
    // message has to repeat the option as it was typed.
    const Useless cases[] = {
        {{"--target", "-20", "@in.wav", "@out.iff"}, "--target is the level that -L active or -L threshold"},
        {{"-L", "none", "--target=-20", "@in.wav", "@out.iff"}, "--target is the level"},
        {{"-L", "active", "@in.g721", "@out.iff"}, "-L does nothing in a conversion from g721 to iff"},
        {{"--level=active", "$", "@out.vbk"}, "--level does nothing in a conversion from iff to vbk"},
        {{"-N", "$", "@out.vox"}, "-N does nothing in a conversion from iff to oki: it is for G.721 files"},
        {{"-P", "@in.bmp", "@out.tif"}, "-P does nothing in a conversion from bmp to tiff"},
        {{"--padded", "@in.wav", "@out.g721"}, "--padded does nothing in a conversion from wav to g721"},
        {{"--no-end-of-page", "@in.bmp", "@out.tif"}, "--no-end-of-page does nothing in a conversion from bmp to tiff"},
        {{"-F", "$", "@out.g721"}, "-F does nothing in a conversion from iff to g721"},
        {{"--note1", "5", "$", "@out.gsm"}, "--note1 does nothing in a conversion from iff to gsm"},
        {{"--note1", "5", "@in.wav", "@out.iff"}, "--note1 does nothing in a conversion from wav to iff"},
        {{"--note2", "5", "$", "@out.wav"}, "--note2 is the second value of an annotation"},
        {{"-q", "-v", "$", "@out.g721"}, "-q and -v ask for opposite things"},
        {{"compare", "-N", "$", "@in.wav"}, "-N does nothing in a comparison of iff and wav"},
        {{"compare", "--target", "-3", "$", "@in.wav"}, "--target is the level"},
    };
    for (const Useless& c : cases) {
        std::vector<std::string> args;
        // "@out.vbk" becomes the path of out.vbk in the test's folder, while option values such as
        // "-20" pass through unchanged.
        for (const std::string& a : c.args) args.push_back(a == "$" ? sample_ : a[0] == '@' ? At(a.substr(1)) : a);
        SCOPED_TRACE(args[0] + " " + args[1]);
        const Exit r = Tavik(args);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // Exactly one newline: the refusal is a single line, with no usage text or second message
        // after it.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        const std::string& out = args.back();
        // The compare cases end in in.wav, which exists already, so the check is limited to names
        // starting "out.". The cases share one folder, so a file left by one would also fail later
        // cases with the same output name.
        if (out.find("/out.") != std::string::npos) {
            EXPECT_FALSE(fs::exists(out)) << out;
        }
    }
}

// The same options where they do something.
TEST_F(Options, OneThatDoesSomethingIsTaken) {
    // Some outputs recur, such as out.iff in the first and third cases, so the later run also has
    // to succeed over an existing file.
    const std::vector<std::vector<std::string>> cases = {
        {"-N", At("in.g721"), At("out.iff")},
        {"-N", sample_, At("out.g721")},
        {"-L", "active", "--target", "-20", At("in.wav"), At("out.iff")},
        {"-L", "threshold", At("in.wav"), At("out.g721")},
        {"-P", At("in.wav"), At("out.vbk")},
        {"-F", "--no-end-of-page", At("in.bmp"), At("out.fax")},
        {"-F", At("in.bmp"), At("out.tif")},
        {"--note1", "1", "--note2", "2", At("in.vbk"), At("out.wav")},
        {"--note1", "1", sample_, "-t", "msgsm", At("out.msgsm")},
        {"-q", sample_, At("out2.g721")},
        {"compare", "-L", "active", At("in.wav"), sample_},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        const Exit r = Tavik(args);
        EXPECT_EQ(r.status, 0) << r.err;
    }
}

// -v names each file's format and where it came from, and the way taken:
// one library call, the IFF pump, a copy of a pipe. Without it the tool
// says nothing on success.
TEST_F(Options, VerboseSaysWhichWayTheConversionGoes) {
    // `args` leaves out -v, which the loop adds; every fragment in `says` must appear in the
    // stderr of that one run.
    struct Case {
        std::vector<std::string> args;
        std::vector<const char*> says;
    };
    // Together the cases cover the three sources of a format: header, extension and -t. A -t
    // applies to the file after it, which is how "out" and /dev/null, having no extension, get
    // theirs.
    const Case cases[] = {
        {{At("in.wav"), At("out.vbk")},
         {": wav, from its header", "out.vbk: vbk, from its extension",
          "wav to vbk: in one library call, TavikWavToVoiceblk", "renamed into place at the end"}},
        {{At("in.g721"), "-t", "oki", At("out")},
         {"in.g721: g721, from its extension", "out: oki, from -t", "g721 to oki: through IFF samples"}},
        {{"-t", "vbk", At("in.vbk"), "-t", "iff", "/dev/null"},
         {"in.vbk: vbk, from -t", "vbk to iff: through IFF samples", "/dev/null: a device, written where it is"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        std::vector<std::string> args = {"-v"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Exit r = Tavik(args);
        ASSERT_EQ(r.status, 0) << r.err;
        for (const char* s : c.says) EXPECT_NE(r.err.find(s), std::string::npos) << s << "\n" << r.err;
        // The same command without -v, run over the output just made, must leave stderr empty.
        args.erase(args.begin());
        EXPECT_EQ(Tavik(args).err, "");
    }
    // A FIFO input is copied for the export that reads it by name.
    const std::string fifo = At("pipe.wav");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for writing blocks until a reader opens it, so the writer needs its own
    // process while the tool reads. It leaves through _exit so that it never returns into the test
    // framework.
    const pid_t writer = fork();
    if (writer == 0) {
        const Bytes wav = ReadBytes(At("in.wav"));
        const int fd = open(fifo.c_str(), O_WRONLY);
        if (fd >= 0 && write(fd, wav.data(), wav.size()) < 0) _exit(1);
        _exit(0);
    }
    const Exit r = Tavik({"-v", fifo, At("pipe.iff")});
    // If the tool never opened the FIFO, the writer is still blocked in open and waitpid would
    // hang without the kill. Both calls come before the assertions, so a failure leaves no child
    // behind.
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("pipe.wav: copied (" + std::to_string(ReadBytes(At("in.wav")).size()) + " bytes)"),
              std::string::npos)
        << r.err;
    // The wav was made from the sample, so converting it back must give the same bytes.
    EXPECT_EQ(ReadBytes(At("pipe.iff")), sampleBytes_);
}

// The progress line shows when stderr is a terminal and the input is long;
// -q silences it.
TEST_F(Options, QuietSilencesTheProgressLine) {
    // Whole copies of the sample are appended until there are at least 3 << 20 = 3,145,728 bytes,
    // or 1,572,864 samples of 2 bytes. The sample must not be empty, or the loop would not end.
    Bytes longer;
    while (longer.size() < (3u << 20)) longer.insert(longer.end(), sampleBytes_.begin(), sampleBytes_.end());
    WriteBytes(At("long.iff"), longer);
    // The run without -q comes first and proves that this input does bring up the line, so the
    // silence of the second run means something.
    for (const bool quiet : {false, true}) {
        SCOPED_TRACE(quiet);
        int master = -1, slave = -1;
        // A pseudo-terminal stands in for the user's terminal: the tool gets the slave end as
        // stderr and the test reads the master end.
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        std::vector<std::string> args = {TAVIK_CLI};
        if (quiet) args.push_back("-q");
        args.insert(args.end(), {At("long.iff"), At("long.g721")});
        std::vector<char*> argv;
        // argv points into the strings of `args`, so `args` must not change from here until execv.
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            close(master);
            if (dup2(slave, STDERR_FILENO) < 0) _exit(127);
            // The alarm survives execv, so a tool that hangs is killed after 60 seconds and the
            // waitpid below returns with a status that fails the test.
            alarm(60);
            execv(TAVIK_CLI, argv.data());
            _exit(127);
        }
        // While the parent held the slave open, the master would not report a hang-up when the
        // tool exits, and the loop would sit out its full poll timeout.
        close(slave);
        std::string seen;
        char buffer[256];
        // Output is drained before waitpid, since a tool blocked on a full terminal buffer would
        // never exit. Thirty seconds of silence also ends the loop.
        for (;;) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 30000) <= 0) break;
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0) break;  // EIO once the tool has closed its side
            seen.append(buffer, static_cast<std::size_t>(n));
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        close(master);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        if (quiet) {
            EXPECT_EQ(seen, "");
        } else {
            EXPECT_NE(seen.find("tavik: 100%"), std::string::npos) << seen;
        }
    }
}

TEST_F(Options, HelpFitsEightyColumnsAndNamesSpeechAndFax) {
    const Exit help = Tavik({"--help"});
    ASSERT_EQ(help.status, 0);
    std::istringstream lines(help.out);
    std::size_t count = 0;
    // getline drops the newline, so the limit applies to the text alone.
    for (std::string line; std::getline(lines, line); ++count) EXPECT_LE(line.size(), 80u) << line;
    // Without a minimum number of lines, empty help would pass the width check.
    EXPECT_GT(count, 40u);
    for (const char* word : {"speech", "fax pages", "bmp", "fax, faxblk", "tiff, tif", "wav, wave", "msgsm", "gsm",
                             "vbk", "sbc", "standard input", "--quiet", "--verbose", "--no-end-of-page", "--note2",
                             "tavik info", "tavik compare", "usage error"}) {
        EXPECT_NE(help.out.find(word), std::string::npos) << word;
    }
}

}  // namespace
}  // namespace tavik::tool
