#include "batch.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "io.h"

namespace tavik::tool {
namespace {

static_assert(kMaxJobs <= kMaxConversions, "the names that a signal deletes have room for every thread's");

constexpr int kExitUsage = 1;
constexpr int kExitFailed = 2;

// ----- Names -----------------------------------------------------------------

// The components of `path` joined by '/', without empty ones and "." (so
// without a leading '/'); `up` tells whether one of them is "..".
std::string Components(std::string_view path, bool& up) {
    std::string joined;
    up = false;
    std::size_t at = 0;
    while (at <= path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view part = path.substr(at, end - at);
        up |= part == "..";
        if (!part.empty() && part != ".") joined.append(joined.empty() ? "" : "/").append(part);
        at = end + 1;
    }
    return joined;
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The name of an input's output, or the failure that keeps it from having one.
struct Named {
    std::string output;
    std::string problem;  // the line after "tavik: "; empty: named
};

Named NameOutput(const std::string& outDir, const BatchSettings& settings, const BatchJob& job,
                 const std::string& input) {
    if (input == kStandardStream)
        return {{},
                "-: standard input has no name to name an output after (a list of names on standard input is "
                "--files-from -)"};
    bool up = false;
    const std::string tree = Components(input, up);
    const std::size_t slash = tree.rfind('/');
    const std::string base = slash == std::string::npos ? tree : tree.substr(slash + 1);
    if (base.empty() || base == "..") return {{}, input + ": has no file name to name an output after"};
    if (settings.keepTree && up)
        return {{}, input + ": a name with '..' has no place under " + outDir + " with --keep-tree"};
    const std::size_t dot = base.rfind('.');
    const bool replace = dot != std::string::npos && dot > 0 && job.knownExtension(base.substr(dot + 1));
    std::string name = outDir + "/";
    if (settings.keepTree && slash != std::string::npos) name.append(tree, 0, slash + 1);
    name.append(base, 0, replace ? dot : base.size()).append(".").append(job.extension);
    return {std::move(name), {}};
}

// Makes the folder `path` and those above it that do not exist yet.
Status MakeFolders(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    for (std::size_t at = 1;; ++at) {
        at = path.find('/', at);
        const std::string prefix = path.substr(0, at);
        if (mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) return Status::System(prefix, errno);
        if (at == std::string::npos) break;
    }
    if (stat(path.c_str(), &st) != 0) return Status::System(path, errno);
    if (!S_ISDIR(st.st_mode)) return Status::System(path, ENOTDIR);
    return {};
}

std::uint64_t SizeOf(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// Adds the names of the list file `list` ("-": standard input), one a
// line; empty lines are left out.
Status ReadList(const std::string& list, std::vector<BatchInput>& inputs) {
    InputFile file;
    if (Status s = file.Open(list); !s.ok()) return s;
    std::vector<std::uint8_t> buffer(1 << 16);
    std::string line;
    for (;;) {
        std::size_t got = 0;
        if (Status s = file.Read(buffer, got); !s.ok()) return s;
        for (std::size_t i = 0; i < got; ++i) {
            if (buffer[i] != '\n') {
                line.push_back(static_cast<char>(buffer[i]));
            } else if (!line.empty()) {
                inputs.push_back({std::move(line), BatchInput::kListed});
                line.clear();
            }
        }
        if (got == 0) break;
    }
    if (!line.empty()) inputs.push_back({std::move(line), BatchInput::kListed});
    return {};
}

// The processors that the tool may run on (its affinity, as a Slurm or
// container cpuset sets it), at least 1.
unsigned Processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? n : 1;
}

// ----- The library's temporary files -------------------------------------------

// Deletes what the folder open as `fd` holds (no subfolders expected),
// calling nothing that allocates: also for a signal, while the other
// threads are stopped anywhere.
void EmptyFolder(int fd) noexcept {
    alignas(dirent64) char buffer[4096];
    for (;;) {
        const ssize_t n = getdents64(fd, buffer, sizeof buffer);
        if (n <= 0) return;
        for (ssize_t at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            const char* name = entry->d_name;
            if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) unlinkat(fd, name, 0);
            at += entry->d_reclen;
        }
    }
}

// While a batch runs, the library makes its temporary files (it takes their
// folder from TMP) in a folder of the batch's own in $TMP, else /tmp, which
// goes with the batch, and with it what the library leaves there: it
// deletes them after success only, and a signal stops it anywhere. TMP is
// set before the threads start and put back after they end.
class LibraryFolder {
public:
    LibraryFolder() {
        const char* tmp = std::getenv("TMP");
        struct stat st {};
        const bool folder = tmp && *tmp && stat(tmp, &st) == 0 && S_ISDIR(st.st_mode);
        if (tmp) old_ = tmp;
        std::string name = std::string(folder ? tmp : "/tmp") + "/tavik-batch-XXXXXX";
        if (!mkdtemp(name.data())) return;  // the library's own folder then
        path_ = std::move(name);
        setenv("TMP", path_.c_str(), 1);
    }
    ~LibraryFolder() {
        if (path_.empty()) return;
        Remove();
        if (old_) {
            setenv("TMP", old_->c_str(), 1);
        } else {
            unsetenv("TMP");
        }
    }
    LibraryFolder(const LibraryFolder&) = delete;
    LibraryFolder& operator=(const LibraryFolder&) = delete;

    // Deletes the folder and its files; for a signal too.
    void Remove() noexcept {
        if (path_.empty()) return;
        const int fd = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            EmptyFolder(fd);
            close(fd);
        }
        rmdir(path_.c_str());
    }

private:
    std::string path_;
    std::optional<std::string> old_;
};

// ----- Threads and signals -----------------------------------------------------

// A worker's state, which the thread that shows the progress reads.
enum : int { kRunning, kStopped, kFinished };

// A cache line each, so that one worker's counters do not slow another's.
struct alignas(64) Worker {
    std::thread thread;
    FileProgress progress;
    std::atomic<int> state{kRunning};
};

// The signal that stops a worker where it is, for a batch's clean-up.
int StopSignal() { return SIGRTMIN; }

thread_local std::atomic<int>* workerState = nullptr;

// Stops the thread for good: it makes and deletes no file any more.
extern "C" void StopHere(int) {
    if (workerState) workerState->store(kStopped);
    sigset_t all;
    sigfillset(&all);
    for (;;) sigsuspend(&all);
}

// While a batch runs, SIGINT, SIGTERM and SIGHUP (those not ignored) are
// held on every thread and taken by the thread that shows the progress,
// which stops the workers, deletes the temporary files and ends the tool by
// the signal. The workers take the stop signal.
class BatchSignals {
public:
    BatchSignals() {
        sigemptyset(&stops_);
        for (const int s : {SIGINT, SIGTERM, SIGHUP}) {
            struct sigaction old {};
            // An ignored signal stays ignored (nohup, background jobs): held,
            // it would be queued instead.
            if (sigaction(s, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) sigaddset(&stops_, s);
        }
        sigset_t held = stops_;
        sigaddset(&held, StopSignal());
        pthread_sigmask(SIG_BLOCK, &held, &saved_);
        struct sigaction stop {};
        stop.sa_handler = StopHere;
        sigfillset(&stop.sa_mask);
        sigaction(StopSignal(), &stop, &savedStop_);
    }
    ~BatchSignals() {
        sigaction(StopSignal(), &savedStop_, nullptr);
        pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
    }
    BatchSignals(const BatchSignals&) = delete;
    BatchSignals& operator=(const BatchSignals&) = delete;

    // Waits up to `ms` milliseconds for a signal that ends the batch: its number, or 0.
    int Wait(long ms) const {
        const timespec wait{0, ms * 1'000'000L};
        const int s = sigtimedwait(&stops_, nullptr, &wait);
        return s > 0 ? s : 0;
    }

    // On a worker: lets the stop signal in.
    static void TakeStops() {
        sigset_t stop;
        sigemptyset(&stop);
        sigaddset(&stop, StopSignal());
        pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
    }

private:
    sigset_t stops_;
    sigset_t saved_;
    struct sigaction savedStop_ {};
};

// ----- The batch ---------------------------------------------------------------

struct Item {
    BatchInput input;
    std::string output;
    std::string problem;  // a failure known before converting: the line after "tavik: "
    // Set by the worker that takes the item, before `finished`.
    enum class End { kConverted, kFailed, kSkipped };
    End end = End::kFailed;
    std::vector<std::string> lines;  // its messages, each "tavik: ..."
    std::atomic<bool> finished{false};
};

struct Counters {
    std::atomic<std::size_t> converted{0};
    std::atomic<std::size_t> failed{0};
    std::atomic<std::size_t> skipped{0};
    std::atomic<std::uint64_t> bytesIn{0};
    std::atomic<std::uint64_t> bytesOut{0};
};

class Batch {
public:
    Batch(const BatchSettings& settings, const BatchJob& job, std::vector<Item>& items)
        : settings_(settings), job_(job), items_(items) {}

    // Converts the items on `threads` workers; the exit status.
    int Run(unsigned threads);

private:
    void Work(Worker& worker);
    void Convert(Item& item);
    void ConvertOrSkip(Item& item);
    BatchCounts Counts() const;
    // Prints the lines of the items finished in a row from `printed` on.
    std::size_t Print(std::size_t printed, BatchProgress& progress);
    [[noreturn]] void Stop(int signal, BatchProgress& progress, LibraryFolder& library);

    const BatchSettings& settings_;
    const BatchJob& job_;
    std::vector<Item>& items_;
    std::vector<Worker> workers_;
    std::atomic<std::size_t> next_{0};
    Counters counters_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

void Batch::ConvertOrSkip(Item& item) {
    if (!item.problem.empty()) {
        item.lines.push_back("tavik: " + item.problem);
        return;
    }
    struct stat st {};
    if (!settings_.overwrite && lstat(item.output.c_str(), &st) == 0) {
        item.end = Item::End::kSkipped;
        Tell(item.output + ": exists, skipped (--overwrite replaces it)");
        return;
    }
    std::string line;
    if (settings_.keepTree) {
        if (Status s = MakeFolders(FolderOf(item.output)); !s.ok()) line = s.line();
    }
    const std::uint64_t in = SizeOf(item.input.path);
    if (line.empty()) line = job_.convert(item.input, item.output);
    if (!line.empty()) {
        item.lines.push_back("tavik: " + line);
        return;
    }
    item.end = Item::End::kConverted;
    counters_.bytesIn.fetch_add(in, std::memory_order_relaxed);
    counters_.bytesOut.fetch_add(SizeOf(item.output), std::memory_order_relaxed);
}

void Batch::Convert(Item& item) {
    try {
        const MessagesInto into(item.lines);
        ConvertOrSkip(item);
    } catch (const std::bad_alloc&) {
        item.end = Item::End::kFailed;
        item.lines.push_back("tavik: " + item.input.path + ": out of memory");
    } catch (const std::exception& e) {
        item.end = Item::End::kFailed;
        item.lines.push_back("tavik: " + item.input.path + ": " + e.what());
    }
    std::atomic<std::size_t>& count = item.end == Item::End::kConverted ? counters_.converted
                                      : item.end == Item::End::kSkipped ? counters_.skipped
                                                                        : counters_.failed;
    count.fetch_add(1, std::memory_order_relaxed);
    item.finished.store(true, std::memory_order_release);
}

void Batch::Work(Worker& worker) {
    workerState = &worker.state;
    BatchSignals::TakeStops();
    {
        const ProgressInto into(worker.progress);
        for (;;) {
            const std::size_t i = next_.fetch_add(1, std::memory_order_relaxed);
            if (i >= items_.size()) break;
            worker.progress.item.store(i + 1, std::memory_order_relaxed);
            Convert(items_[i]);
            worker.progress.item.store(0, std::memory_order_relaxed);
        }
    }
    worker.state.store(kFinished);
}

BatchCounts Batch::Counts() const {
    BatchCounts c;
    c.total = items_.size();
    c.converted = counters_.converted.load(std::memory_order_relaxed);
    c.failed = counters_.failed.load(std::memory_order_relaxed);
    c.skipped = counters_.skipped.load(std::memory_order_relaxed);
    c.bytesIn = counters_.bytesIn.load(std::memory_order_relaxed);
    c.bytesOut = counters_.bytesOut.load(std::memory_order_relaxed);
    c.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    constexpr std::uint64_t kLong = 1 << 20;
    std::uint64_t mostLeft = 0;
    const std::int64_t now = std::chrono::steady_clock::now().time_since_epoch().count();
    for (const Worker& w : workers_) {
        const std::size_t item = w.progress.item.load(std::memory_order_relaxed);
        const std::uint64_t size = w.progress.size.load(std::memory_order_relaxed);
        const std::uint64_t done = std::min(w.progress.done.load(std::memory_order_relaxed), size);
        const std::int64_t began = w.progress.began.load(std::memory_order_relaxed);
        if (item == 0 || size <= kLong || size - done <= mostLeft) continue;
        mostLeft = size - done;
        c.longFile = items_[item - 1].input.path;
        c.longDone = done;
        c.longSize = size;
        // Once no file waits for a thread, the longest file left sets the time.
        const double seconds = static_cast<double>(now - began) / 1e9;
        c.longLeft = next_.load(std::memory_order_relaxed) >= items_.size() && done > 0 && seconds > 0
                         ? static_cast<double>(size - done) * seconds / static_cast<double>(done)
                         : -1;
    }
    return c;
}

std::size_t Batch::Print(std::size_t printed, BatchProgress& progress) {
    for (; printed < items_.size() && items_[printed].finished.load(std::memory_order_acquire); ++printed) {
        std::vector<std::string>& lines = items_[printed].lines;
        if (lines.empty()) continue;
        progress.Clear();
        for (const std::string& line : lines) std::fprintf(stderr, "%s\n", line.c_str());
        std::vector<std::string>().swap(lines);
    }
    std::fflush(stderr);
    return printed;
}

void Batch::Stop(int signal, BatchProgress& progress, LibraryFolder& library) {
    for (Worker& w : workers_) {
        if (w.thread.joinable() && w.state.load() == kRunning) pthread_kill(w.thread.native_handle(), StopSignal());
    }
    const auto running = [&] {
        return std::any_of(workers_.begin(), workers_.end(),
                           [](const Worker& w) { return w.thread.joinable() && w.state.load() == kRunning; });
    };
    for (int i = 0; i < 5000 && running(); ++i) {
        const timespec ms{0, 1'000'000L};
        nanosleep(&ms, nullptr);
    }
    DeleteTemporaries();
    library.Remove();
    progress.Abandon();
    ::signal(signal, SIG_DFL);
    raise(signal);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    _exit(128 + signal);
}

int Batch::Run(unsigned threads) {
    const BatchSignals signals;
    LibraryFolder library;
    BatchProgress progress(settings_.progress, CurrentVerbosity() == Verbosity::kQuiet);
    workers_ = std::vector<Worker>(threads);
    // Joins the workers on every path out, stopping them after the files
    // that they have taken where the batch ends early.
    struct Joined {
        Batch& batch;
        ~Joined() {
            batch.next_.store(batch.items_.size());
            for (Worker& w : batch.workers_) {
                if (w.thread.joinable()) w.thread.join();
            }
        }
    } joined{*this};
    progress.Show(Counts(), true);
    std::size_t started = 0;
    for (Worker& w : workers_) {
        try {
            w.thread = std::thread([this, &w] { Work(w); });
            ++started;
        } catch (const std::system_error&) {
            if (started == 0) throw;
            break;  // fewer threads than asked for
        }
    }

    std::size_t printed = 0;
    while (printed < items_.size()) {
        if (const int s = signals.Wait(10); s != 0) Stop(s, progress, library);
        printed = Print(printed, progress);
        progress.Show(Counts());
    }
    for (Worker& w : workers_) {
        if (w.thread.joinable()) w.thread.join();
    }
    const BatchCounts counts = Counts();
    progress.End(counts);
    if (CurrentVerbosity() != Verbosity::kQuiet) std::fprintf(stderr, "tavik: %s\n", Summary(counts).c_str());
    return counts.failed > 0 ? kExitFailed : 0;
}

}  // namespace

BatchEnd RunBatch(const BatchSettings& settings, const BatchJob& job) {
    std::string outDir = settings.outDir;
    while (outDir.size() > 1 && outDir.back() == '/') outDir.pop_back();
    for (const BatchInput& in : job.inputs) {
        if (in.path == kStandardStream)
            return {kExitUsage,
                    "a batch reads its files by name, and standard input has none to name an output after: for a "
                    "list of names on standard input give --files-from -"};
    }
    std::vector<BatchInput> inputs = job.inputs;
    if (!settings.filesFrom.empty()) {
        if (Status s = ReadList(settings.filesFrom, inputs); !s.ok()) return {kExitFailed, s.line()};
    } else if (inputs.empty()) {
        return {kExitUsage, "a batch needs FILE names, or --files-from LIST"};
    }
    // A shard is taken from the list sorted by the bytes of the names (as
    // LC_ALL=C sort sorts), so that every shard sees the same order.
    if (settings.shards > 1)
        std::stable_sort(inputs.begin(), inputs.end(),
                         [](const BatchInput& a, const BatchInput& b) { return a.path < b.path; });

    // Outputs are named for the whole list, so that an input whose output
    // is that of one before it fails in every shard alike.
    std::vector<Item> items((inputs.size() + settings.shards - 1 - settings.shard) / settings.shards);
    std::unordered_map<std::string, std::size_t> firsts;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        Named named = NameOutput(outDir, settings, job, inputs[i].path);
        std::string problem = std::move(named.problem);
        if (problem.empty()) {
            const auto [first, fresh] = firsts.try_emplace(named.output, i);
            if (!fresh)
                problem =
                    inputs[i].path + ": its output " + named.output + " is that of " + inputs[first->second].path +
                    " before it" +
                    (settings.keepTree ? "" : " (--keep-tree keeps apart files of one name in different folders)");
        }
        if (i % settings.shards != settings.shard) continue;
        Item& item = items[i / settings.shards];
        item.input = inputs[i];
        item.output = std::move(named.output);
        item.problem = std::move(problem);
    }
    if (Status s = MakeFolders(outDir); !s.ok()) return {kExitFailed, s.line()};

    const unsigned jobs = settings.jobs > 0 ? settings.jobs : std::min(Processors(), kMaxJobs);
    const auto threads = static_cast<unsigned>(std::min<std::size_t>(jobs, items.size()));
    Tell(std::to_string(items.size()) + " files, " + std::to_string(threads) + " threads (-j " + std::to_string(jobs) +
         (settings.jobs > 0 ? ")" : ": one per processor)"));
    Batch batch(settings, job, items);
    return {batch.Run(threads), {}};
}

}  // namespace tavik::tool
