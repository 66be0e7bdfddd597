#include "io.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "results.h"

namespace tavik::tool {

Status Status::Fail(std::string_view file, std::string_view text) {
    Status s;
    s.line_.append(file).append(": ").append(text);
    return s;
}

Status Status::Library(std::string_view file, TavikResult code) { return Fail(file, DescribeResult(code)); }

Status Status::System(std::string_view file, int error) { return Fail(file, std::strerror(error)); }

Status InputFile::Open(std::string path) {
    path_ = std::move(path);
    file_.reset(std::fopen(path_.c_str(), "rb"));
    if (!file_) return Status::System(path_, errno);
    struct stat st {};
    if (fstat(fileno(file_.get()), &st) != 0) return Status::System(path_, errno);
    // A directory opens for reading but fails on the first read; say so at once.
    if (S_ISDIR(st.st_mode)) return Status::System(path_, EISDIR);
    size_ = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
    consumed_ = 0;
    return {};
}

Status InputFile::Read(std::span<std::uint8_t> out, std::size_t& got) {
    got = std::fread(out.data(), 1, out.size(), file_.get());
    consumed_ += got;
    if (got < out.size() && std::ferror(file_.get())) return Status::System(path_, errno);
    return {};
}

OutputFile::~OutputFile() {
    if (file_) {
        file_.reset();
        std::remove(path_.c_str());
    }
}

Status OutputFile::Create(std::string path) {
    path_ = std::move(path);
    file_.reset(std::fopen(path_.c_str(), "wb"));
    if (!file_) return Status::System(path_, errno);
    return {};
}

Status OutputFile::Write(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return {};
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_.get()) != bytes.size()) return Status::System(path_, errno);
    return {};
}

Status OutputFile::Close() {
    std::FILE* f = file_.release();
    const bool flushed = std::fflush(f) == 0;
    const int flushError = errno;
    const bool closed = std::fclose(f) == 0;
    if (flushed && closed) return {};
    const int error = flushed ? errno : flushError;
    std::remove(path_.c_str());
    return Status::System(path_, error);
}

}  // namespace tavik::tool
