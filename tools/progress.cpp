/*
 * Shows progress on stderr at two levels that meet in a thread-local pointer. A ProgressInto sets
 * that pointer for its thread, and an InputProgress built there stores its byte counts in the
 * FileProgress it names; without one, the InputProgress may draw a percentage itself.
 * BatchProgress turns the BatchCounts it is handed into a line redrawn in place or into key=value
 * lines. It remembers the width of the last line drawn, so that a shorter line or Clear can blank
 * what is left of it.
 */
#include "progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "io.h"

namespace tavik::tool {
namespace {

// Inputs longer than this show how far they are read.
constexpr std::uint64_t kLong = 1 << 20;

// How often a terminal's line and a key=value line are shown at most.
constexpr auto kLineEvery = std::chrono::milliseconds(100);
constexpr auto kPlainEvery = std::chrono::milliseconds(500);

// Null outside a batch. One pointer per thread lets workers convert at the same time, each telling
// its own FileProgress.
thread_local FileProgress* reporting = nullptr;

bool Terminal() { return isatty(STDERR_FILENO) == 1; }

// The terminal's width, or 80 where it does not say.
std::size_t Columns() {
    winsize ws{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
}

double Rate(const BatchCounts& c) { return c.seconds > 0 ? static_cast<double>(c.done()) / c.seconds : 0.0; }

// Seconds left at the rate so far, or a negative number before it is known.
double Left(const BatchCounts& c) {
    // A time worked out from the long file goes before the rate of files. Otherwise 4 of 10 files
    // done in 2 s give 2 files/s and 3 s left. The min keeps the unsigned subtraction from
    // wrapping if more are done than the total.
    if (c.longLeft >= 0) return c.longLeft;
    const double rate = Rate(c);
    if (rate <= 0) return -1;
    return static_cast<double>(c.total - std::min(c.done(), c.total)) / rate;
}

// "m:ss" or "h:mm:ss".
std::string Clock(double seconds) {
    if (seconds < 0) return "-:--";
    // Rounded to the nearest second before it is split, so 59.6 shows as 1:00 and not 0:60; 3725
    // shows as 1:02:05.
    const auto s = static_cast<std::uint64_t>(seconds + 0.5);
    char text[32];
    if (s >= 3600) {
        std::snprintf(text, sizeof text, "%" PRIu64 ":%02" PRIu64 ":%02" PRIu64, s / 3600, s / 60 % 60, s % 60);
    } else {
        std::snprintf(text, sizeof text, "%" PRIu64 ":%02" PRIu64, s / 60, s % 60);
    }
    return text;
}

std::string Megabytes(std::uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / 1e6);
    return text;
}

}  // namespace

// The earlier pointer is kept and put back, so these objects can nest, provided they end in
// reverse order on the thread that made them.
ProgressInto::ProgressInto(FileProgress& progress) noexcept : saved_(reporting) { reporting = &progress; }
ProgressInto::~ProgressInto() { reporting = saved_; }

// The pointer is read once, here, so a ProgressInto must exist before the InputProgress and its
// FileProgress must outlive it. A line is shown only for totals above kLong, which also keeps
// Update from dividing by zero.
InputProgress::InputProgress(std::uint64_t total)
    : total_(total),
      batch_(reporting),
      shown_(!batch_ && total > kLong && Terminal() && CurrentVerbosity() != Verbosity::kQuiet) {
    if (batch_) {
        batch_->done.store(0, std::memory_order_relaxed);
        batch_->began.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
        batch_->size.store(total, std::memory_order_relaxed);
    }
}

InputProgress::~InputProgress() {
    // Size 0 withdraws the report; the other two fields keep their last values.
    if (batch_) batch_->size.store(0, std::memory_order_relaxed);
    if (shown_ && percent_ >= 0) std::fputs("\r                \r", stderr);
}

void InputProgress::Update(std::uint64_t done) {
    if (batch_) {
        batch_->done.store(done, std::memory_order_relaxed);
        return;
    }
    if (!shown_) return;
    // Capped at 100 even if more than the total is read. Only a changed percentage is drawn, so
    // frequent calls cost little output.
    const int percent = static_cast<int>(std::min(done, total_) * 100 / total_);
    if (percent == percent_) return;
    percent_ = percent;
    std::fprintf(stderr, "\rtavik: %3d%%", percent);
    std::fflush(stderr);
}

BatchProgress::BatchProgress(ProgressMode mode, bool quiet)
    : line_(!quiet && mode == ProgressMode::kAuto && Terminal()), plain_(!quiet && mode == ProgressMode::kPlain) {}

BatchProgress::~BatchProgress() { Clear(); }

void BatchProgress::Show(const BatchCounts& c, bool now) {
    if (!line_ && !plain_) return;
    const auto at = std::chrono::steady_clock::now();
    // The first call is shown whatever the time; later ones are dropped until the interval has
    // passed since the last one shown.
    if (!now && any_ && at - last_ < (plain_ ? kPlainEvery : kLineEvery)) return;
    last_ = at;
    any_ = true;
    if (plain_) {
        std::fprintf(stderr, "done=%zu total=%zu converted=%zu failed=%zu skipped=%zu rate=%.1f", c.done(), c.total,
                     c.converted, c.failed, c.skipped, Rate(c));
        // The time left once a rate is known, in seconds.
        if (Left(c) >= 0) std::fprintf(stderr, " eta=%.1f", Left(c));
        std::fprintf(stderr, " bytes_in=%" PRIu64 " bytes_out=%" PRIu64, c.bytesIn, c.bytesOut);
        if (!c.longFile.empty())
            std::fprintf(stderr, " file_done=%" PRIu64 " file_size=%" PRIu64, c.longDone, c.longSize);
        std::fputc('\n', stderr);
        std::fflush(stderr);
        return;
    }
    char counts[160];
    std::snprintf(counts, sizeof counts, "tavik: %zu/%zu files, %zu failed, %.1f files/s, %s left", c.done(), c.total,
                  c.failed, Rate(c), Clock(Left(c)).c_str());
    std::string text = counts;
    if (!c.longFile.empty())
        text += " | " + c.longFile + " " + Megabytes(c.longDone) + "/" + Megabytes(c.longSize) + " MB";
    // Within the terminal's width, so that the line never wraps.
    const std::size_t width = Columns() - 1;
    if (text.size() > width) text.resize(width);
    // Spaces cover the tail of a longer earlier line: 60 characters followed by 55 need 5. The
    // text is then written again, to leave the cursor at its end.
    const std::size_t pad = shownWidth_ > text.size() ? shownWidth_ - text.size() : 0;
    std::fprintf(stderr, "\r%s%*s", text.c_str(), static_cast<int>(pad), "");
    if (pad > 0) std::fprintf(stderr, "\r%s", text.c_str());
    std::fflush(stderr);
    shownWidth_ = text.size();
    lineShown_ = true;
}

// The time of the last showing stays as it is, so a Show soon after this still waits for its
// interval unless told `now`.
void BatchProgress::Clear() {
    if (!lineShown_) return;
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(shownWidth_), "");
    std::fflush(stderr);
    lineShown_ = false;
    shownWidth_ = 0;
}

// Forced past the interval, so that the final counts are printed even just after another line.
void BatchProgress::End(const BatchCounts& counts) {
    if (plain_) Show(counts, true);
    Clear();
}

// Calls write directly because stdio could wait forever on a lock held by a stopped thread.
void BatchProgress::Abandon() noexcept {
    if (lineShown_) (void)!write(STDERR_FILENO, "\n", 1);
}

// Skipped files are left out of this rate, though the running line counts them: 6 converted, 2
// failed and 4 skipped in 2 s give 4.0 files/s here and 6.0 there.
std::string Summary(const BatchCounts& c) {
    const std::size_t worked = c.converted + c.failed;
    char text[256];
    std::snprintf(text, sizeof text,
                  "%zu file%s: %zu converted, %zu failed, %zu skipped; %" PRIu64 " bytes in, %" PRIu64
                  " bytes out; %.2f s, %.1f files/s",
                  c.total, c.total == 1 ? "" : "s", c.converted, c.failed, c.skipped, c.bytesIn, c.bytesOut, c.seconds,
                  c.seconds > 0 ? static_cast<double>(worked) / c.seconds : 0.0);
    return text;
}

}  // namespace tavik::tool
