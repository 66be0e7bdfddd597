// Batch conversion (-d OUTDIR --to FORMAT): a mixed archive with broken files
// gives the same outputs and failure lines with one thread as with eight,
// each output and each line that of the file's single conversion; a signal
// leaves no temporary file; --shard splits the sorted list exactly, K from
// 0; outputs that exist are skipped unless --overwrite; --keep-tree and
// --files-from name the outputs; the progress lines; the usage errors.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tavik.h"
#include "tool_harness.h"

namespace tavik::tool {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Ran {
    int status = -1;  // the exit status; -1 when ended by a signal
    int signal = 0;   // the signal that ended it
    std::string err;
};

// Runs the tool in the folder `cwd`, with standard input from `input`
// (/dev/null if empty) and `env` added to its environment.
Ran RunIn(const fs::path& cwd, const std::vector<std::string>& args, const std::string& input = "",
          const std::vector<std::pair<std::string, std::string>>& env = {}) {
    const std::string err = (cwd / ".stderr").string();
    std::vector<char*> argv{const_cast<char*>(TAVIK_CLI)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open(input.empty() ? "/dev/null" : input.c_str(), O_RDONLY);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || e < 0 || dup2(in, 0) < 0 || dup2(e, 2) < 0 || chdir(cwd.c_str()) != 0) _exit(127);
        for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
        alarm(60);
        execv(TAVIK_CLI, argv.data());
        _exit(127);
    }
    Ran r;
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid) {
        if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    }
    r.err = ReadText(err);
    fs::remove(err);
    return r;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The files under `root` (not its folders), by their path below it, with their bytes.
std::map<std::string, Bytes> Tree(const fs::path& root) {
    std::map<std::string, Bytes> files;
    if (!fs::exists(root)) return files;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.is_regular_file()) files[fs::relative(e.path(), root).string()] = ReadBytes(e.path());
    }
    return files;
}

// The counts of a summary line: converted, failed, skipped, bytes in, bytes out.
struct Summary {
    unsigned long files = 0, converted = 0, failed = 0, skipped = 0;
    std::uint64_t in = 0, out = 0;
    bool operator==(const Summary&) const = default;
};

std::optional<Summary> ParseSummary(const std::string& line) {
    Summary s;
    if (std::sscanf(line.c_str(),
                    "tavik: %lu file%*[s]: %lu converted, %lu failed, %lu skipped; %" SCNu64 " bytes in, %" SCNu64
                    " bytes out;",
                    &s.files, &s.converted, &s.failed, &s.skipped, &s.in, &s.out) != 6 &&
        std::sscanf(line.c_str(),
                    "tavik: %lu file: %lu converted, %lu failed, %lu skipped; %" SCNu64 " bytes in, %" SCNu64
                    " bytes out;",
                    &s.files, &s.converted, &s.failed, &s.skipped, &s.in, &s.out) != 6)
        return std::nullopt;
    return s;
}

// A single conversion's failure line as a batch prints it: without the
// pointer to --help that a usage error adds.
std::string AsInBatch(std::string line) {
    const std::string help = " (see tavik --help)";
    if (line.ends_with(help)) line.resize(line.size() - help.size());
    return line;
}

class Batch : public ToolTest {
protected:
    // IFF samples of the sample speech: `count` from `from` on, wrapped.
    Bytes Speech(std::size_t from, std::size_t count) const {
        std::vector<std::int16_t> s(count);
        for (std::size_t i = 0; i < count; ++i) s[i] = samples_[(from + i) % samples_.size()];
        return ToBytes(s);
    }

    void Write(const std::string& name, const Bytes& bytes) const {
        fs::create_directories(fs::path(At(name)).parent_path());
        WriteBytes(At(name), bytes);
    }

    // Writes `iff` (a file in the test's folder) in the format of `ext`
    // to `name`, with the library's exports.
    void Encode(const std::string& iff, const std::string& ext, const std::string& name) const {
        const std::string path = At(name);
        const std::vector<std::int16_t> s = ToSamples(ReadBytes(At(iff)));
        const auto n = static_cast<std::uint32_t>(s.size());
        if (ext == "wav") {
            ASSERT_EQ(TavikIffToWav(At(iff).c_str(), path.c_str(), 0, 0), TAVIK_OK);
        } else if (ext == "vbk") {
            const std::string wav = path + ".tmp.wav";
            ASSERT_EQ(TavikIffToWav(At(iff).c_str(), wav.c_str(), 0, 0), TAVIK_OK);
            ASSERT_EQ(TavikWavToVoiceblk(wav.c_str(), path.c_str(), 0, -26.0, 0), TAVIK_OK);
            fs::remove(wav);
        } else if (ext == "msgsm") {
            ASSERT_EQ(TavikIffToMSGsm(At(iff).c_str(), path.c_str(), 0, 0), TAVIK_OK);
        } else if (ext == "gsm") {
            const std::string ms = path + ".tmp.wav";
            ASSERT_EQ(TavikIffToMSGsm(At(iff).c_str(), ms.c_str(), 0, 0), TAVIK_OK);
            ASSERT_EQ(TavikGsmMSToRaw(ms.c_str(), path.c_str()), TAVIK_OK);
            fs::remove(ms);
        } else if (ext == "g721") {
            G721State st{};
            WriteBytes(path, Convert<std::uint8_t>([&](std::uint8_t* out, std::uint32_t* count) {
                           return TavikIffToG721(&st, s.data(), n, out, count, 0, 1);
                       }));
        } else if (ext == "vox") {
            OkiState st{};
            WriteBytes(path, Convert<std::uint8_t>([&](std::uint8_t* out, std::uint32_t* count) {
                           return TavikIffToOki(&st, s.data(), static_cast<std::int32_t>(n), out, count, 1);
                       }));
        } else {
            FAIL() << ext;
        }
    }

    // Starts the tool in the test's folder; its stderr goes to .stderr.
    pid_t Start(const std::vector<std::string>& args,
                const std::vector<std::pair<std::string, std::string>>& env) const {
        const std::string err = At(".stderr");
        std::vector<char*> argv{const_cast<char*>(TAVIK_CLI)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            if (!std::freopen(err.c_str(), "w", stderr) || chdir(dir_.c_str()) != 0) _exit(127);
            for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
            signal(SIGINT, SIG_DFL);  // whatever the test runner ignores
            alarm(60);
            execv(TAVIK_CLI, argv.data());
            _exit(127);
        }
        return pid;
    }
};

// ----- A mixed archive -------------------------------------------------------

struct Input {
    std::string name;
    std::string output;  // what a batch to WAV in "out" names its output
};

class Archive : public Batch {
protected:
    std::vector<Input> Make();
};

// 200 inputs: pieces of speech of 0.1 to 2 s in seven formats (IFF, PCM WAV,
// voice blocks, MS GSM WAV, raw GSM, G.721, OKI), and every eighth broken in
// one of eight ways; then a name of no file.
std::vector<Input> Archive::Make() {
    const auto write = [&](const std::string& n, const Bytes& b) { Write(n, b); };
    const auto speech = [&](std::size_t from, std::size_t count) { return Speech(from, count); };
    const auto encode = [&](const std::string& iff, const std::string& ext, const std::string& n) {
        Encode(iff, ext, n);
    };
    std::mt19937 random(15);
    std::vector<Input> inputs;
    for (int i = 0; i < 200; ++i) {
        char stem[16];
        std::snprintf(stem, sizeof stem, "m%03d", i);
        const std::size_t count = 800 + random() % 15200;
        write("pcm.iff", speech(random() % 70000, count));
        const std::string in = std::string("in/") + stem, out = std::string("out/") + stem + ".wav";
        switch (i % 8) {
            case 0:
                write(in + ".iff", speech(random() % 70000, count));
                inputs.push_back({in + ".iff", out});
                break;
            case 1:
            case 2:
            case 3:
            case 4:
            case 5:
            case 6: {
                static const char* const kExt[] = {"wav", "vbk", "msgsm", "gsm", "g721", "vox"};
                const std::string ext = kExt[i % 8 - 1];
                const std::string name = in + "." + (ext == "msgsm" ? "wav" : ext);
                encode("pcm.iff", ext, name);
                inputs.push_back({name, out});
                break;
            }
            default:
                switch (i / 8 % 8) {
                    case 0: {  // a WAV cut inside its header
                        encode("pcm.iff", "wav", in + ".wav");
                        Bytes b = ReadBytes(dir_ / (in + ".wav"));
                        b.resize(30);
                        write(in + ".wav", b);
                        inputs.push_back({in + ".wav", out});
                        break;
                    }
                    case 1: {  // voice blocks of noise
                        Bytes noise(3000);
                        for (auto& b : noise) b = static_cast<std::uint8_t>(random());
                        write(in + ".vbk", noise);
                        inputs.push_back({in + ".vbk", out});
                        break;
                    }
                    case 2:  // an empty raw GSM file
                        write(in + ".gsm", {});
                        inputs.push_back({in + ".gsm", out});
                        break;
                    case 3:  // a fax page, no speech
                        write(in + ".bmp", ReadBytes(fs::path(TAVIK_SAMPLE_SPEECH).parent_path() / "page.bmp"));
                        inputs.push_back({in + ".bmp", out});
                        break;
                    case 4:  // no known extension and no header
                        write(in + ".xyz", speech(0, 800));
                        inputs.push_back({in + ".xyz", "out/" + std::string(stem) + ".xyz.wav"});
                        break;
                    case 5:  // a folder
                        fs::create_directories(dir_ / (in + ".vbk"));
                        inputs.push_back({in + ".vbk", out});
                        break;
                    case 6: {  // raw SBC with a partial frame
                        write(in + ".sbc", Bytes(35, 0x11));
                        inputs.push_back({in + ".sbc", out});
                        break;
                    }
                    default: {  // voice blocks cut inside a block
                        encode("pcm.iff", "vbk", in + ".vbk");
                        Bytes b = ReadBytes(dir_ / (in + ".vbk"));
                        b.resize(b.size() / 2);
                        write(in + ".vbk", b);
                        inputs.push_back({in + ".vbk", out});
                        break;
                    }
                }
        }
    }
    inputs.push_back({"in/gone.vbk", "out/gone.wav"});
    fs::remove(dir_ / "pcm.iff");
    return inputs;
}

TEST_F(Archive, OneThreadAndEightGiveEachFileItsSingleConversion) {
    const std::vector<Input> inputs = Make();
    ASSERT_FALSE(HasFailure());
    std::vector<std::string> args = {"-d", "out", "--to", "wav"};
    for (const Input& in : inputs) args.push_back(in.name);

    std::vector<std::string> jobs[2] = {{"-j", "1"}, {"-j", "8"}};
    std::vector<std::string> lines[2];
    std::map<std::string, Bytes> outputs[2];
    for (int k = 0; k < 2; ++k) {
        jobs[k].insert(jobs[k].end(), args.begin(), args.end());
        const Ran r = RunIn(dir_, jobs[k]);
        EXPECT_EQ(r.status, 2) << r.err;
        lines[k] = Lines(r.err);
        outputs[k] = Tree(dir_ / "out");
        fs::remove_all(dir_ / "out");
    }
    ASSERT_FALSE(lines[0].empty());
    ASSERT_FALSE(lines[1].empty());
    // The summaries (the last lines) differ in the time only.
    EXPECT_EQ(std::vector(lines[0].begin(), lines[0].end() - 1), std::vector(lines[1].begin(), lines[1].end() - 1));
    EXPECT_EQ(ParseSummary(lines[0].back()), ParseSummary(lines[1].back()));
    EXPECT_TRUE(outputs[0] == outputs[1]);

    // Each file converted alone, into the name that the batch gave its output.
    fs::create_directories(dir_ / "out");
    std::vector<std::string> expected;
    Summary sum{inputs.size(), 0, 0, 0, 0, 0};
    for (const Input& in : inputs) {
        SCOPED_TRACE(in.name);
        const Ran r = RunIn(dir_, {in.name, in.output});
        const std::string key = in.output.substr(4);
        if (r.status == 0) {
            ++sum.converted;
            sum.in += fs::file_size(dir_ / in.name);
            sum.out += fs::file_size(dir_ / in.output);
            ASSERT_TRUE(outputs[1].contains(key));
            EXPECT_TRUE(outputs[1][key] == ReadBytes(dir_ / in.output));
            outputs[1].erase(key);
        } else {
            ++sum.failed;
            EXPECT_FALSE(fs::exists(dir_ / in.output));
            const std::vector<std::string> said = Lines(r.err);
            ASSERT_EQ(said.size(), 1u) << r.err;
            expected.push_back(AsInBatch(said[0]));
        }
    }
    EXPECT_TRUE(outputs[1].empty()) << outputs[1].size() << " outputs of no single conversion";
    EXPECT_GE(sum.failed, 20u);
    EXPECT_GE(sum.converted, 170u);
    expected.push_back(lines[1].back());
    EXPECT_EQ(lines[1], expected);
    EXPECT_EQ(ParseSummary(lines[1].back()), sum) << lines[1].back();
}

// ----- Options -------------------------------------------------------------

// The options of a single conversion apply to each file that they concern:
// -N to the G.721 inputs, -L to the WAV ones, --note1 to every output.
TEST_F(Batch, OptionsApplyToTheFilesTheyConcern) {
    Write("a.iff", Speech(0, 24000));
    Encode("a.iff", "g721", "b.g721");
    Encode("a.iff", "wav", "c.wav");
    const Ran r =
        RunIn(dir_, {"-N", "-L", "active", "--note1", "7", "-d", "out", "--to", "wav", "a.iff", "b.g721", "c.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    fs::create_directories(dir_ / "one");
    for (const auto& [in, options] :
         std::vector<std::pair<std::string, std::vector<std::string>>>{{"a.iff", {"--note1", "7"}},
                                                                       {"b.g721", {"-N", "--note1", "7"}},
                                                                       {"c.wav", {"-L", "active", "--note1", "7"}}}) {
        SCOPED_TRACE(in);
        const std::string out = "one/" + in.substr(0, 1) + ".wav";
        std::vector<std::string> args = options;
        args.insert(args.end(), {in, out});
        const Ran single = RunIn(dir_, args);
        ASSERT_EQ(single.status, 0) << single.err;
        EXPECT_TRUE(ReadBytes(dir_ / ("out/" + in.substr(0, 1) + ".wav")) == ReadBytes(dir_ / out));
    }

    // MS GSM, which has no extension of its own, is written as .wav.
    const Ran ms = RunIn(dir_, {"-d", "gsm", "--to", "msgsm", "a.iff"});
    ASSERT_EQ(ms.status, 0) << ms.err;
    const Bytes b = ReadBytes(dir_ / "gsm/a.wav");
    ASSERT_GT(b.size(), 22u);
    EXPECT_EQ(b[20] | b[21] << 8, 0x31);
}

// ----- A signal ------------------------------------------------------------

// SIGINT ends a batch at once, by the signal, and leaves every output whole
// or absent: no temporary file beside the outputs, in $TMPDIR or in the
// library's folder ($TMP). Three FIFOs that the test holds open and never
// writes keep three workers waiting with their temporaries made, while the
// others convert WAV files to voice blocks (one library call each, with a
// temporary file of the library's own) until the signal comes.
TEST_F(Batch, ASignalLeavesNoTemporaryAndNoPartialFile) {
    constexpr int kWavs = 150;
    Write("speech.iff", Speech(0, samples_.size()));
    Encode("speech.iff", "wav", "speech.wav");
    fs::create_directories(dir_ / "tmp");
    fs::create_directories(dir_ / "scratch");
    const std::vector<std::pair<std::string, std::string>> env = {{"TMP", At("tmp")}, {"TMPDIR", At("scratch")}};
    const Ran single = RunIn(dir_, {"speech.wav", "speech.vbk"}, "", env);
    ASSERT_EQ(single.status, 0) << single.err;
    const Bytes whole = ReadBytes(dir_ / "speech.vbk");

    std::vector<std::string> args = {"-j", "8", "-d", "out", "--to", "vbk"};
    std::vector<int> held;
    for (int i = 0; i < 3; ++i) {
        const std::string fifo = "fifo" + std::to_string(i);
        ASSERT_EQ(mkfifo(At(fifo).c_str(), 0600), 0);
        held.push_back(open(At(fifo).c_str(), O_RDWR));
        ASSERT_GE(held.back(), 0);
        args.insert(args.end(), {"-t", "iff", fifo});
    }
    fs::create_directories(dir_ / "in");
    for (int i = 0; i < kWavs; ++i) {
        const std::string name = "in/w" + std::to_string(i) + ".wav";
        fs::copy_file(dir_ / "speech.wav", dir_ / name);
        args.push_back(name);
    }
    const pid_t pid = Start(args, env);
    ASSERT_GT(pid, 0);
    // Until the three FIFOs' temporaries and a few outputs are there.
    const auto count = [&] {
        int temporaries = 0, outputs = 0;
        if (fs::exists(dir_ / "out")) {
            for (const auto& e : fs::directory_iterator(dir_ / "out")) {
                const std::string n = e.path().filename().string();
                temporaries += n.starts_with(".fifo");
                outputs += !n.starts_with(".");
            }
        }
        return std::pair(temporaries, outputs);
    };
    for (int i = 0; i < 20000 && (count().first < 3 || count().second < 5); ++i) usleep(500);
    EXPECT_EQ(count().first, 3);
    kill(pid, SIGINT);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    for (const int fd : held) close(fd);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status << "\n" << ReadText(At(".stderr"));

    int outputs = 0;
    for (const auto& [name, bytes] : Tree(dir_ / "out")) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(name.starts_with(".")) << "a temporary file is left";
        EXPECT_TRUE(bytes == whole) << "a partial output";
        ++outputs;
    }
    EXPECT_LT(outputs, kWavs) << "the signal came after the last conversion";
    EXPECT_TRUE(fs::is_empty(dir_ / "tmp")) << "the library's folder or a file in it is left";
    EXPECT_TRUE(fs::is_empty(dir_ / "scratch"));
}

// ----- Shards ----------------------------------------------------------------

// --shard K/N takes the K-th file (from 0) and every N-th after it of the
// list sorted by bytes; the shards of a list make it up exactly, each file
// once, however the list is ordered. Two inputs of one output name fail the
// later one in whichever shard it falls, though the earlier is in another.
TEST_F(Batch, ShardsSplitTheSortedListExactly) {
    std::vector<std::string> names;
    for (const char* n : {"b", "a", "B", "_z", "c0", "c10", "c9", "a.", "Zz", "e", "d", "f"}) names.push_back(n);
    for (std::string& n : names) {
        n += ".iff";
        Write(n, Speech(names.size() * 100, 400));
    }
    Write("x/dup.iff", Speech(7, 400));
    Write("y/dup.iff", Speech(9, 400));
    names.insert(names.begin() + 3, "y/dup.iff");
    names.push_back("x/dup.iff");
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());  // std::string orders by bytes, as LC_ALL=C sort

    constexpr int kShards = 4;
    std::map<std::string, int> seen;
    for (int k = 0; k < kShards; ++k) {
        SCOPED_TRACE(k);
        std::vector<std::string> args = {
            "--shard", std::to_string(k) + "/" + std::to_string(kShards), "-d", "out", "--to", "g721"};
        args.insert(args.end(), names.begin(), names.end());
        const Ran r = RunIn(dir_, args);
        std::set<std::string> expected, made;
        for (std::size_t i = static_cast<std::size_t>(k); i < sorted.size(); i += kShards) {
            if (sorted[i] != "y/dup.iff") expected.insert(fs::path(sorted[i]).stem().string() + ".g721");
        }
        for (const auto& [name, bytes] : Tree(dir_ / "out")) made.insert(name);
        fs::remove_all(dir_ / "out");
        EXPECT_EQ(made, expected);
        for (const std::string& n : made) ++seen[n];
        const bool dupHere = (std::find(sorted.begin(), sorted.end(), "y/dup.iff") - sorted.begin()) % kShards == k;
        EXPECT_EQ(r.status, dupHere ? 2 : 0) << r.err;
        EXPECT_EQ(r.err.find("y/dup.iff: its output out/dup.g721 is that of x/dup.iff") != std::string::npos, dupHere)
            << r.err;
    }
    EXPECT_EQ(seen.size(), names.size() - 1);
    for (const auto& [name, times] : seen) EXPECT_EQ(times, 1) << name;

    // A shard past the end of the list is empty, and no failure.
    const Ran empty = RunIn(dir_, {"--shard", "20/30", "-d", "out", "--to", "g721", "a.iff", "b.iff"});
    EXPECT_EQ(empty.status, 0) << empty.err;
    EXPECT_NE(empty.err.find("tavik: 0 files: 0 converted"), std::string::npos) << empty.err;
}

// ----- Outputs that exist, names, lists -------------------------------------

TEST_F(Batch, AnOutputThatExistsIsSkippedUnlessOverwrite) {
    Write("a.iff", Speech(0, 4000));
    Write("b.iff", Speech(4000, 4000));
    Write("out/a.g721", {'o', 'l', 'd'});
    Ran r = RunIn(dir_, {"-v", "-d", "out", "--to", "g721", "a.iff", "b.iff"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("tavik: out/a.g721: exists, skipped (--overwrite replaces it)\n"), std::string::npos) << r.err;
    EXPECT_TRUE(ReadBytes(dir_ / "out/a.g721") == Bytes({'o', 'l', 'd'}));
    EXPECT_TRUE(fs::exists(dir_ / "out/b.g721"));
    EXPECT_EQ(ParseSummary(Lines(r.err).back()), (Summary{2, 1, 0, 1, 8000, fs::file_size(dir_ / "out/b.g721")}));

    r = RunIn(dir_, {"--overwrite", "-d", "out", "--to", "g721", "a.iff", "b.iff"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(RunIn(dir_, {"a.iff", "a.g721"}).status, 0);
    EXPECT_TRUE(ReadBytes(dir_ / "out/a.g721") == ReadBytes(dir_ / "a.g721"));
    EXPECT_EQ(ParseSummary(Lines(r.err).back())->converted, 2u);

    // An output that is the input: skipped as one that exists, refused with --overwrite.
    const Bytes a = ReadBytes(dir_ / "a.iff");
    r = RunIn(dir_, {"-d", ".", "--to", "iff", "a.iff"});
    EXPECT_EQ(r.status, 0) << r.err;
    r = RunIn(dir_, {"--overwrite", "-d", ".", "--to", "iff", "a.iff"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(Lines(r.err).front(), "tavik: ./a.iff: is the input file as well");
    EXPECT_TRUE(ReadBytes(dir_ / "a.iff") == a);
}

// --keep-tree puts each output in its input's folders under OUTDIR, taken
// from the name as given ('.' and empty parts dropped, a leading '/' too;
// '..' refused). A format's extension (in any case) is replaced, another
// kept. Names come from the command line and from --files-from, a file or
// standard input.
TEST_F(Batch, KeepTreeAndFilesFromNameTheOutputs) {
    for (const char* n : {"a/b/c.iff", "a/d.iff", "e.iff", "UP.IFF", "msg.0001", "a2/c.iff"}) Write(n, Speech(0, 800));
    const std::string absolute = At("e.iff");
    Write("list", [&] {
        const std::string text = "a/b/c.iff\n\n.//a/./d.iff\n" + absolute + "\n../outside.iff\nUP.IFF";
        return Bytes(text.begin(), text.end());
    }());
    Ran r = RunIn(dir_, {"--keep-tree", "-d", "out/", "--to", "g721", "-t", "iff", "msg.0001", "--files-from", "list"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(Lines(r.err).front(), "tavik: ../outside.iff: a name with '..' has no place under out with --keep-tree");
    std::set<std::string> made;
    for (const auto& [name, bytes] : Tree(dir_ / "out")) made.insert(name);
    EXPECT_EQ(made,
              (std::set<std::string>{"msg.0001.g721", "a/b/c.g721", "a/d.g721",
                                     fs::path(absolute.substr(1)).replace_extension(".g721").string(), "UP.g721"}));
    ASSERT_EQ(RunIn(dir_, {"a/d.iff", "d.g721"}).status, 0);
    EXPECT_TRUE(ReadBytes(dir_ / "out/a/b/c.g721") == ReadBytes(dir_ / "d.g721"));

    // The same list on standard input: every output there, so skipped.
    r = RunIn(dir_, {"--keep-tree", "-d", "out", "--to", "g721", "--files-from", "-"}, At("list"));
    EXPECT_EQ(ParseSummary(Lines(r.err).back()), (Summary{5, 0, 1, 4, 0, 0})) << r.err;

    // Without --keep-tree, two inputs of one name in different folders meet.
    r = RunIn(dir_, {"-d", "flat", "--to", "g721", "a/b/c.iff", "a2/c.iff"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(Lines(r.err).front(),
              "tavik: a2/c.iff: its output flat/c.g721 is that of a/b/c.iff before it (--keep-tree keeps apart "
              "files of one name in different folders)");
}

// ----- Progress --------------------------------------------------------------

TEST_F(Batch, ProgressLinesForScriptsAndNothingWithQuiet) {
    std::vector<std::string> args = {"-d", "out", "--to", "g721"};
    for (const char* name : {"p0.iff", "p1.iff", "p2.iff", "p3.iff", "p4.iff"}) {
        Write(name, Speech(0, 800));
        args.push_back(name);
    }
    Write("q.xyz", Speech(0, 800));
    args.push_back("q.xyz");
    const std::string failure = "tavik: q.xyz: unknown file format; name it with -t";

    std::vector<std::string> plain = args;
    plain.push_back("--progress=plain");
    Ran r = RunIn(dir_, plain);
    EXPECT_EQ(r.status, 2);
    std::vector<std::string> lines = Lines(r.err);
    // A slow run may show more key=value lines in between.
    ASSERT_GE(lines.size(), 4u) << r.err;
    EXPECT_TRUE(lines[0].starts_with("done=0 total=6 converted=0 failed=0 skipped=0 rate=")) << lines[0];
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(failure); }),
              1);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with("done="); }),
              static_cast<long>(lines.size()) - 2);
    const std::string& last = lines[lines.size() - 2];
    EXPECT_TRUE(last.starts_with("done=6 total=6 converted=5 failed=1 skipped=0 rate=")) << last;
    EXPECT_NE(last.find(" bytes_in=8000 bytes_out=2000"), std::string::npos) << last;
    EXPECT_TRUE(lines.back().starts_with("tavik: 6 files: 5 converted, 1 failed, 0 skipped;")) << lines.back();
    fs::remove_all(dir_ / "out");

    // Not on a terminal: the failures and the summary.
    r = RunIn(dir_, args);
    lines = Lines(r.err);
    ASSERT_EQ(lines.size(), 2u) << r.err;
    EXPECT_TRUE(lines[0].starts_with(failure));
    fs::remove_all(dir_ / "out");

    // -q: the failures only, --progress=plain or not.
    plain.push_back("-q");
    r = RunIn(dir_, plain);
    EXPECT_EQ(r.status, 2);
    lines = Lines(r.err);
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_TRUE(lines[0].starts_with(failure));
}

// On a terminal, one line is rewritten in place ("\r") and taken away before
// the summary, which stands on a line of its own.
TEST_F(Batch, OnATerminalOneLineIsRewrittenInPlace) {
    Write("a.iff", Speech(0, 800));
    Write("b.iff", Speech(0, 800));
    int terminal = -1;
    winsize size{};
    size.ws_col = 100;
    size.ws_row = 24;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, &size);
    if (pid == 0) {
        if (chdir(dir_.c_str()) != 0) _exit(127);
        execl(TAVIK_CLI, TAVIK_CLI, "-d", "out", "--to", "g721", "a.iff", "b.iff", static_cast<char*>(nullptr));
        _exit(127);
    }
    if (pid < 0) GTEST_SKIP() << "no pseudo-terminal to be had";
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(terminal, buffer, sizeof buffer);
        if (n <= 0) break;  // EIO once the tool has gone
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(terminal);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
    const std::size_t line = text.find("\rtavik: 0/2 files, 0 failed, 0.0 files/s, -:-- left");
    const std::size_t summary = text.find("\rtavik: 2 files: 2 converted, 0 failed, 0 skipped;");
    EXPECT_NE(line, std::string::npos) << text;
    ASSERT_NE(summary, std::string::npos) << text;
    EXPECT_LT(line, summary);
    EXPECT_EQ(text.find("done="), std::string::npos);
    EXPECT_EQ(text.find('\n'), text.size() - 1) << "the summary is the one line with a break";
}

// ----- Usage errors ------------------------------------------------------------

struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    std::string says;
};

class BatchUsage : public Batch, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(BatchUsage, IsRefusedBeforeAnythingIsMade) {
    Write("a.iff", Speech(0, 800));
    const Ran r = RunIn(dir_, GetParam().args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(GetParam().says), std::string::npos) << r.err;
    EXPECT_TRUE(r.err.ends_with(" (see tavik --help)\n")) << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "out"));
}

const std::vector<std::string> kRest = {"-d", "out", "--to", "wav", "a.iff"};
std::vector<std::string> With(std::vector<std::string> first, const std::vector<std::string>& rest = kRest) {
    first.insert(first.end(), rest.begin(), rest.end());
    return first;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BatchUsage,
    ::testing::Values(
        UsageCase{"JobsZero", With({"-j", "0"}), "-j takes a number of threads from 1 to 1024, not '0'"},
        UsageCase{"JobsTooMany", With({"-j", "1025"}), "-j takes a number of threads from 1 to 1024"},
        UsageCase{"JobsNotANumber", With({"-j", "4x"}), "not '4x'"},
        UsageCase{"ShardPastTheCount", With({"--shard", "4/4"}), "--shard takes K/N, shard K (from 0 to N-1) of N"},
        UsageCase{"ShardOfNone", With({"--shard", "0/0"}), "--shard takes K/N"},
        UsageCase{"ShardWithoutCount", With({"--shard", "1"}), "--shard takes K/N"},
        UsageCase{"NoTo", {"-d", "out", "a.iff"}, "a batch needs --to FORMAT"},
        UsageCase{"NoDirectory", {"--to", "wav", "a.iff", "b.wav"}, "--to is for a batch: give -d OUTDIR as well"},
        UsageCase{"KeepTreeWithoutDirectory", {"--keep-tree", "a.iff", "b.wav"}, "--keep-tree is for a batch"},
        UsageCase{"UnknownTo", {"-d", "out", "--to", "mp3", "a.iff"}, "unknown format 'mp3'"},
        UsageCase{"StandardInput", {"-d", "out", "--to", "wav", "-"}, "give --files-from -"},
        UsageCase{"NoFiles", {"-d", "out", "--to", "wav"}, "a batch needs FILE names, or --files-from LIST"},
        UsageCase{"ProgressMode", With({"--progress=fancy"}), "unknown progress mode 'fancy'"},
        UsageCase{"UselessForEveryInput", With({"--note1", "5"}, {"-d", "out", "--to", "vbk", "a.iff"}),
                  "--note1 does nothing in a batch to vbk: it is for WAV and MS GSM outputs"},
        UsageCase{"FineToSpeech", With({"-F"}), "-F does nothing in a batch to wav"},
        UsageCase{"TargetWithoutLevel", With({"--target", "-20"}), "--target is the level"}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace tavik::tool
