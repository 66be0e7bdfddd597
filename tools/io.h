// The tool's outcome type and its two file classes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <string_view>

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

// A file read from start to end.
class InputFile {
public:
    Status Open(std::string path);
    // Reads up to out.size() bytes and stores the count in `got`; fewer only at the end.
    Status Read(std::span<std::uint8_t> out, std::size_t& got);

    const std::string& path() const noexcept { return path_; }
    std::uint64_t size() const noexcept { return size_; }          // 0 when not a regular file
    std::uint64_t consumed() const noexcept { return consumed_; }  // bytes read so far

private:
    std::unique_ptr<std::FILE, FileCloser> file_;
    std::string path_;
    std::uint64_t size_ = 0;
    std::uint64_t consumed_ = 0;
};

// A file written from start to end. Only a successful Close keeps it: a file
// that is destroyed while open, or whose Close fails, is removed, so a failed
// conversion leaves no partial output behind.
class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    Status Create(std::string path);
    Status Write(std::span<const std::uint8_t> bytes);
    // Flushes and closes; the result says whether everything reached the file.
    Status Close();

    const std::string& path() const noexcept { return path_; }

private:
    std::unique_ptr<std::FILE, FileCloser> file_;
    std::string path_;
};

}  // namespace tavik::tool
