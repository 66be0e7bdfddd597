// The tool's outcome type and its file classes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "taviktyp.h"

namespace tavik::tool {

// The outcome of a step: ok, or the one line that the tool prints after
// "tavik: ", naming the file and what went wrong.
class [[nodiscard]] Status {
public:
    Status() = default;
    static Status Fail(std::string_view file, std::string_view text);
    static Status Library(std::string_view file, TavikResult code);  // a code the library returned
    static Status System(std::string_view file, int error);          // an errno value

    bool ok() const noexcept { return line_.empty(); }
    const std::string& line() const noexcept { return line_; }

private:
    std::string line_;
};

struct FileCloser {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};

// Whether two names lead to one file (device and inode, links followed, so
// also through symbolic and hard links).
bool SameFile(const std::string& a, const std::string& b);

// Makes SIGINT, SIGTERM and SIGHUP delete the tool's temporary files before
// the tool ends, and turns SIGPIPE into a write error (EPIPE) that the
// conversions handle like any other.
void CleanUpOnSignals();

// The most conversions that run at once (a batch's threads), and the most
// temporary files that one conversion has at a time (the output's, scratch
// copies, the stages of a GSM coder): the table of names that a signal
// deletes holds that many.
inline constexpr std::size_t kMaxConversions = 1024;
inline constexpr std::size_t kTemporariesPerConversion = 8;

// Deletes every temporary file of the tool that exists now; safe in a
// signal handler, and on a thread while every other that makes temporary
// files is stopped.
void DeleteTemporaries() noexcept;

// How much the tool says on stderr besides its failures: -q nothing more,
// -v also which way a conversion goes.
enum class Verbosity { kQuiet, kNormal, kVerbose };
void SetVerbosity(Verbosity verbosity) noexcept;
Verbosity CurrentVerbosity() noexcept;
// "tavik: FILE: TEXT" on stderr, unless -q.
void Warn(std::string_view file, std::string_view text);
// "tavik: TEXT" on stderr, with -v only.
void Tell(std::string_view text);

// While it lives, Warn and Tell on the calling thread add their lines
// ("tavik: ..." without the line break) to `lines` instead of printing them:
// a batch prints each file's lines in the order of the files.
class MessagesInto {
public:
    explicit MessagesInto(std::vector<std::string>& lines) noexcept;
    ~MessagesInto();
    MessagesInto(const MessagesInto&) = delete;
    MessagesInto& operator=(const MessagesInto&) = delete;

private:
    std::vector<std::string>* saved_;
};

// The name "-" on the command line: standard input or standard output.
inline constexpr std::string_view kStandardStream = "-";

class OutputFile;

// A file read from start to end: a file by name, or standard input ("-").
class InputFile {
public:
    Status Open(std::string path);
    // The first bytes of the file, up to `bytes` (fewer only when it is
    // shorter), without taking them: the reads that follow still begin at
    // the start. So a pipe's head can be looked at and read once. Only
    // before the first Read.
    Status Head(std::size_t bytes, std::span<const std::uint8_t>& head);
    // Reads up to out.size() bytes and stores the count in `got`; fewer only at the end.
    Status Read(std::span<std::uint8_t> out, std::size_t& got);
    // Writes what is left to read into `out`.
    Status CopyTo(OutputFile& out);
    // Whether `output` (as the command line names it; "-" standard output)
    // leads to this file, where writing it would destroy what is read: a
    // regular file or a FIFO. Devices may be both (/dev/null).
    bool IsAlso(const std::string& output) const;

    // As messages name the file: "standard input" for "-".
    const std::string& path() const noexcept { return path_; }
    std::uint64_t size() const noexcept { return size_; }          // 0 when not a regular file
    bool regular() const noexcept { return regular_; }             // false: a pipe, a device, a socket, standard input
    bool standard() const noexcept { return standard_; }           // standard input
    std::uint64_t consumed() const noexcept { return consumed_; }  // bytes read so far

private:
    std::unique_ptr<std::FILE, FileCloser> file_;
    std::string path_;
    std::uint64_t size_ = 0;
    std::uint64_t consumed_ = 0;
    bool regular_ = false;
    bool standard_ = false;
    std::vector<std::uint8_t> head_;  // read ahead by Head, handed out first
    std::size_t headTaken_ = 0;
};

// A temporary file of the tool's own in $TMPDIR (else /tmp), created
// exclusively, empty, and deleted when the object goes out of scope.
class ScratchFile {
public:
    ScratchFile() = default;
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    ~ScratchFile();

    Status Make();
    // Messages that name the scratch file name `name` instead: the file
    // whose copy it is.
    void ShowAs(std::string name);
    // Writes `bytes` at offset `at`, over what is there.
    Status Patch(std::uint64_t at, std::span<const std::uint8_t> bytes);
    const std::string& path() const noexcept { return path_; }

private:
    std::string path_;
    int slot_ = -1;  // its entry among the names deleted on a signal
};

// A file written from start to end, which never deletes or cuts what is not
// the tool's own:
// - a regular file, or a name that does not exist yet, is written to a
//   temporary file ".NAME.XXXXXX" beside it that only a successful Close
//   renames over it, so a failure leaves the old file as it was and no
//   partial output. A new file gets the mode that creating it would give
//   (0666 less the umask), a replaced one keeps its permission bits and, as
//   far as the user may set them, its owner and group;
// - a symbolic link is followed, and its target is the output: the link
//   stays a link;
// - a device, a FIFO, standard output ("-") or an open descriptor
//   (/dev/stdout, /dev/fd/N) is written where it is, never truncated and
//   never removed;
// - an existing file that the user may not write is refused, as opening it
//   for writing would be, though the directory would allow a rename.
class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    Status Create(std::string path);
    // Writes into a scratch file of the tool's own, from its start.
    Status CreateOver(const ScratchFile& scratch);
    Status Write(std::span<const std::uint8_t> bytes);
    // For a library export that writes a file by name: calls write(name)
    // with the name of a regular file that the export may create or empty
    // and fill (the temporary file of a replaced output; for a device or a
    // FIFO a scratch file, whose bytes are then copied to the output). Only
    // on an output that nothing was written to yet.
    Status WriteByName(const std::function<Status(const std::string& name)>& write);
    // Flushes and closes, and puts a replaced output in place; the result
    // says whether everything reached the file.
    Status Close();

    // As messages name the file: "standard output" for "-".
    const std::string& path() const noexcept { return path_; }
    // Whether the output is written in place (a device, a FIFO, standard
    // output) rather than replaced by a temporary file.
    bool inPlace() const noexcept { return temp_.empty(); }

private:
    void DropTemporary() noexcept;

    std::unique_ptr<std::FILE, FileCloser> file_;
    std::string path_;    // as the command line names it
    std::string target_;  // the file that the temporary replaces, links followed
    std::string temp_;    // empty: written in place
    int slot_ = -1;       // the temporary's entry among the names deleted on a signal
};

// Writes `output` with a library export that writes a file by name, as
// OutputFile::WriteByName gives it: `convert(name)` makes the call, and a
// failure of it names `blamed` (the file that its result speaks about).
Status ConvertByName(const std::string& output, const std::string& blamed,
                     const std::function<TavikResult(const char* name)>& convert);

}  // namespace tavik::tool
