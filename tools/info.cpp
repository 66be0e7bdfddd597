/*
 * Builds and prints the listing of a file, and reaches the bytes it is drawn from. Listing keeps
 * full lines, brief parts and the verdict apart until Print picks one of the two forms. ProbeFile
 * reads a regular file at any offset, while SpoolInput first turns a pipe or the standard input
 * into a scratch file that can be opened by name.
 */
#include "info.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <vector>

namespace tavik::tool {

std::string Printf(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    // The measuring pass uses up args, so the writing pass needs a copy taken before it.
    std::va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string s;
    if (n > 0) {
        // vsnprintf also writes a terminating null: the string has room for it during the call and
        // is then cut back to n.
        s.resize(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(s.data(), s.size(), format, again);
        s.resize(static_cast<std::size_t>(n));
    }
    va_end(again);
    return s;
}

std::string Dbfs(double level) {
    // The negated test catches NaN as well as zero and negative levels, none of which has a
    // logarithm to print.
    if (!(level > 0)) return "-inf dBFS";
    // Full scale is 32768, so a level of 16384 gives 20 * log10(0.5), printed as -6.02 dBFS.
    return Printf("%.2f dBFS", 20 * std::log10(level / 32768));
}

// ----- Listing ---------------------------------------------------------------

void Listing::Add(std::string_view key, std::string value) {
    std::string line(key);
    // Values start at column 9, in line with the "file" and "converts" lines of Print: a key of 4
    // characters gets 5 spaces. A key of 9 or more still gets one.
    line.resize(std::max<std::size_t>(line.size() + 1, 9), ' ');
    lines_.push_back(line + value);
}

void Listing::AddLine(std::string line) { lines_.push_back(std::move(line)); }

void Listing::Brief(std::string part) { brief_.push_back(std::move(part)); }

void Listing::Converts(bool yes, std::string why) {
    judged_ = true;
    converts_ = yes;
    why_ = std::move(why);
}

void Listing::Print(const std::string& name, bool brief) const {
    const std::string verdict = !judged_ ? std::string() : converts_ ? "yes" : "no";
    if (brief) {
        std::string line = name + ":";
        for (const std::string& part : brief_) line.append(" ").append(part);
        if (judged_) {
            line.append(" converts=").append(verdict);
            // The brief form gives the reason only for a "no"; the full form gives it for a "yes"
            // too.
            if (!converts_ && !why_.empty()) line.append(": ").append(why_);
        }
        std::printf("%s\n", line.c_str());
        return;
    }
    std::printf("file     %s\n", name.c_str());
    for (const std::string& line : lines_) std::printf("%s\n", line.c_str());
    if (judged_) std::printf("converts %s%s%s\n", verdict.c_str(), why_.empty() ? "" : ": ", why_.c_str());
}

// ----- Files -----------------------------------------------------------------

ProbeFile::~ProbeFile() {
    if (fd_ >= 0) close(fd_);
}

Status ProbeFile::Open(const std::string& path) {
    path_ = path;
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return Status::System(path, errno);
    struct stat st {};
    if (fstat(fd_, &st) != 0) return Status::System(path, errno);
    if (S_ISDIR(st.st_mode)) return Status::System(path, EISDIR);
    if (!S_ISREG(st.st_mode)) return Status::Fail(path, "is not a regular file, and cannot be read at any offset");
    size_ = static_cast<std::uint64_t>(st.st_size);
    return {};
}

bool ProbeFile::ReadAt(std::uint64_t at, std::span<std::uint8_t> out) const {
    // Subtracting after the first test cannot wrap, as at + out.size() could. With a size of 100,
    // 20 bytes at 90 are refused, since only 10 are left.
    if (at > size_ || out.size() > size_ - at) return false;
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(at + done));
        if (n < 0 && errno == EINTR) continue;
        // Zero bytes here mean that the file has shrunk since Open took its size.
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return path != "-" && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Status SpoolInput(std::string& path, ScratchFile& copy) {
    if (path != "-") {
        struct stat st {};
        if (stat(path.c_str(), &st) != 0) return Status::System(path, errno);
        if (S_ISREG(st.st_mode)) return {};
        if (S_ISDIR(st.st_mode)) return Status::System(path, EISDIR);
    }
    // The stream closes its descriptor at the end, so it gets a duplicate and the standard input
    // itself stays open.
    const int fd = path == "-" ? dup(STDIN_FILENO) : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Status::System(path, errno);
    std::unique_ptr<std::FILE, FileCloser> in(fdopen(fd, "rb"));
    if (!in) {
        close(fd);
        return Status::System(path, errno);
    }
    if (Status s = copy.Make(); !s.ok()) return s;
    OutputFile out;
    if (Status s = out.CreateOver(copy); !s.ok()) return s;
    std::vector<std::uint8_t> buffer(1 << 16);
    for (;;) {
        const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), in.get());
        // A short count means the end or an error, and only ferror tells which.
        if (got < buffer.size() && std::ferror(in.get())) return Status::System(path, errno);
        if (got == 0) break;
        if (Status s = out.Write(std::span(buffer).first(got)); !s.ok()) return s;
    }
    if (Status s = out.Close(); !s.ok()) return s;
    // Replaced only once the copy is complete, so after a failure the caller still has the
    // original name.
    path = copy.path();
    return {};
}

}  // namespace tavik::tool
