// Batch conversion: every input into a folder, each as a file of one format,
// converted in worker threads of the one process. The conversion of a file
// is the caller's; the batch makes the list (the command line's names, a
// list file's, a shard of them), names the outputs, skips those that exist,
// runs the threads, prints each file's lines in the order of the list and
// the progress, and ends with a summary.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "progress.h"

namespace tavik::tool {

// The most threads of a batch (-j).
inline constexpr unsigned kMaxJobs = 1024;

struct BatchSettings {
    std::string outDir;      // -d; empty: no batch
    std::string filesFrom;   // --files-from: a list file, "-" standard input; empty: none
    unsigned jobs = 0;       // -j; 0: one per processor the tool may run on
    bool keepTree = false;   // outputs under their inputs' folders
    bool overwrite = false;  // replace outputs that exist instead of skipping them
    std::size_t shard = 0;   // --shard K/N: K, counted from 0
    std::size_t shards = 1;  // N
    ProgressMode progress = ProgressMode::kAuto;
};

// An input as the command line or the list names it: `arg` is the index of
// the command line's file argument, kListed for a name from the list.
struct BatchInput {
    static constexpr std::size_t kListed = static_cast<std::size_t>(-1);
    std::string path;
    std::size_t arg = kListed;
};

struct BatchJob {
    std::vector<BatchInput> inputs;  // the command line's
    std::string extension;           // the outputs', without the dot
    // Whether an input name's extension is that of a format, which the
    // output's then replaces (otherwise it is added: "msg.0001.wav").
    std::function<bool(std::string_view extension)> knownExtension;
    // Converts one input into the output named; on failure returns the line
    // to print after "tavik: " (naming the file), else an empty string.
    std::function<std::string(const BatchInput& input, const std::string& output)> convert;
};

// The exit status and, where the batch could not start, the line to print
// after "tavik: " (usage: a usage error).
struct BatchEnd {
    int status = 0;  // 0 every file converted or skipped, 1 usage error, 2 a file failed
    std::string line;
};

// Runs the batch; prints the failures (one line each), the progress and the
// summary itself. SIGINT, SIGTERM and SIGHUP stop it, every temporary file
// deleted, and end the tool by the signal.
BatchEnd RunBatch(const BatchSettings& settings, const BatchJob& job);

}  // namespace tavik::tool
