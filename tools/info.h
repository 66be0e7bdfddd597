// `tavik info` and the checks made before a conversion: what a file holds,
// read from its own bytes (headers, directories, blocks), and whether and
// how the tool converts it.
//
// A listing is "key value" lines (and tables where a format has rows), with
// a last line "converts yes" or "converts no: why"; with -s it is one line,
// the file's name, its format and "key=value" figures, the verdict last. A
// check runs the same reading before a conversion: a file that the tool
// would refuse is refused with what was found and what to do, and what the
// conversion will change on the page is said on standard error.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "io.h"
#include "streams.h"

namespace tavik::tool {

// printf into a string.
std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A level of 16-bit samples in dB relative to full scale (32768), "-inf" for 0.
std::string Dbfs(double level);

struct InfoOptions {
    CodecOptions codec;
    std::optional<bool> padded;  // -P or --packed as given; empty: the block layout found from the data
    std::string name;            // the file as the command line names it
};

class Listing {
public:
    // A line "key      value": the key in the first 9 columns.
    void Add(std::string_view key, std::string value);
    // A line as it is (a table row).
    void AddLine(std::string line);
    // A figure of the -s line: "key=value", or a word.
    void Brief(std::string part);
    // The last line. `why` says why not, or (when it converts) how, or nothing.
    void Converts(bool yes, std::string why = {});

    bool converts() const noexcept { return converts_; }
    const std::string& why() const noexcept { return why_; }
    // Prints the listing of the file `name`, or its -s line.
    void Print(const std::string& name, bool brief) const;

private:
    std::vector<std::string> lines_;
    std::vector<std::string> brief_;
    bool judged_ = false;
    bool converts_ = false;
    std::string why_;
};

// Lists the file at `path` (the command line's name in options.name). A
// failure is a file that cannot be read at all or is not of the format.
using ListFunction = Status (*)(const std::string& path, const InfoOptions& options, Listing& listing);

Status ListIff(const std::string& path, const InfoOptions& options, Listing& listing);
Status ListG721(const std::string& path, const InfoOptions& options, Listing& listing);
Status ListOki(const std::string& path, const InfoOptions& options, Listing& listing);
Status ListSbc(const std::string& path, const InfoOptions& options, Listing& listing);
Status ListGsm(const std::string& path, const InfoOptions& options, Listing& listing);
Status ListWav(const std::string& path, const InfoOptions& options, Listing& listing);  // PCM and MS GSM
Status ListVoiceblocks(const std::string& path, const InfoOptions& options, Listing& listing);
Status ListFax(const std::string& path, const InfoOptions& options, Listing& listing);
Status ListBmp(const std::string& path, const InfoOptions& options, Listing& listing);
Status ListTiff(const std::string& path, const InfoOptions& options, Listing& listing);

// What a check found out about an input before it is converted.
class InputCheck {
public:
    InputCheck(std::string path, std::optional<bool> given) : path_(std::move(path)), given_(given) {}

    // The file to convert: the input, or a rewrite of it in a scratch file.
    const std::string& path() const noexcept { return rewrite_.path().empty() ? path_ : rewrite_.path(); }
    const std::string& input() const noexcept { return path_; }
    std::optional<bool> given() const noexcept { return given_; }

    // The block layout of the input, found from its data.
    std::optional<bool> padded;
    // What the conversion changes, one line each ("FILE: ..."), for standard error.
    std::vector<std::string> notes;
    // A scratch file for a rewrite of the input that the library reads as it should.
    ScratchFile& rewrite() noexcept { return rewrite_; }

private:
    std::string path_;
    std::optional<bool> given_;
    ScratchFile rewrite_;
};

// Checks an input before a conversion; a failure is the refusal.
using CheckFunction = Status (*)(InputCheck& check);

Status CheckWav(InputCheck& check);
Status CheckMsGsm(InputCheck& check);
Status CheckVoiceblocks(InputCheck& check);
Status CheckFax(InputCheck& check);
Status CheckBmp(InputCheck& check);
Status CheckTiff(InputCheck& check);

// A file read at any offset by the listings and checks. Only a regular file
// opens: a pipe's bytes are copied to a scratch file first (SpoolInput).
class ProbeFile {
public:
    ProbeFile() = default;
    ProbeFile(const ProbeFile&) = delete;
    ProbeFile& operator=(const ProbeFile&) = delete;
    ~ProbeFile();

    Status Open(const std::string& path);
    // Fills `out` from `at`; false when the file ends first or a read fails.
    [[nodiscard]] bool ReadAt(std::uint64_t at, std::span<std::uint8_t> out) const;
    std::uint64_t size() const noexcept { return size_; }
    const std::string& path() const noexcept { return path_; }

private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::string path_;
};

// Whether `path` names a regular file (links followed).
bool IsRegularFile(const std::string& path);

// For a name that is not a regular file ("-" for standard input, a FIFO, a
// device), copies what it holds into `copy`; `path` then names the copy.
Status SpoolInput(std::string& path, ScratchFile& copy);

}  // namespace tavik::tool
