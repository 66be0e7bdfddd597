// What the tool shows of work in progress on stderr: the share of a long
// input read, and a batch's files done, rate and time left.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tavik::tool {

// How far the conversion on a batch's worker thread has read its input,
// shared with the thread that shows the batch's progress.
struct FileProgress {
    std::atomic<std::size_t> item{0};    // the file converted, counted from 1; 0: none
    std::atomic<std::uint64_t> done{0};  // bytes read
    std::atomic<std::uint64_t> size{0};  // the input's size; 0: not told
    std::atomic<std::int64_t> began{0};  // when it was told, in steady-clock nanoseconds
};

// While it lives, the conversions on the calling thread tell `progress`
// how far they have read instead of showing a line of their own.
class ProgressInto {
public:
    explicit ProgressInto(FileProgress& progress) noexcept;
    ~ProgressInto();
    ProgressInto(const ProgressInto&) = delete;
    ProgressInto& operator=(const ProgressInto&) = delete;

private:
    FileProgress* saved_;
};

// The reading of one conversion's input of `total` bytes: in a batch told
// to it; else, when stderr is a terminal, the input is over 1 MiB and -q is
// not given, shown as a line with the share read, cleared at the end.
class InputProgress {
public:
    explicit InputProgress(std::uint64_t total);
    ~InputProgress();
    InputProgress(const InputProgress&) = delete;
    InputProgress& operator=(const InputProgress&) = delete;

    void Update(std::uint64_t done);

private:
    std::uint64_t total_;
    FileProgress* batch_;
    bool shown_;
    int percent_ = -1;
};

// --progress: a line on a terminal (the default: only where stderr is
// one), key=value lines for scripts, or nothing.
enum class ProgressMode { kAuto, kPlain, kNone };

// A batch's counts at a moment.
struct BatchCounts {
    std::size_t total = 0;
    std::size_t converted = 0;
    std::size_t failed = 0;
    std::size_t skipped = 0;
    std::uint64_t bytesIn = 0;   // of the inputs converted
    std::uint64_t bytesOut = 0;  // of their outputs
    double seconds = 0;          // since the batch began
    // The running conversion with the most bytes left to read, where one
    // over 1 MiB tells its bytes: its input, bytes read and size.
    std::string longFile;
    std::uint64_t longDone = 0;
    std::uint64_t longSize = 0;
    // Seconds left by that file's rate of reading, where it is the last
    // work that keeps the batch; negative: by the rate of files.
    double longLeft = -1;

    std::size_t done() const noexcept { return converted + failed + skipped; }
};

// Shows a batch's progress on stderr, from one thread.
class BatchProgress {
public:
    // `quiet`: -q, which shows nothing.
    BatchProgress(ProgressMode mode, bool quiet);
    ~BatchProgress();
    BatchProgress(const BatchProgress&) = delete;
    BatchProgress& operator=(const BatchProgress&) = delete;

    // Shows `counts` when it is time to again (at once with `now`).
    void Show(const BatchCounts& counts, bool now = false);
    // Takes the terminal's line away, so that other lines can be printed;
    // the next Show puts it back.
    void Clear();
    // The last key=value line; the terminal's line taken away.
    void End(const BatchCounts& counts);
    // Ends the terminal's line with a line break, writing only: for a
    // signal that ends the tool while other threads are stopped anywhere.
    void Abandon() noexcept;

private:
    bool line_ = false;   // a line rewritten in place
    bool plain_ = false;  // key=value lines
    bool lineShown_ = false;
    std::size_t shownWidth_ = 0;
    std::chrono::steady_clock::time_point last_{};
    bool any_ = false;
};

// The line that ends a batch: files converted, failed and skipped, bytes in
// and out, the wall time and the files converted or failed per second.
std::string Summary(const BatchCounts& counts);

}  // namespace tavik::tool
