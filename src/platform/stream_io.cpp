// Memory and file streams of the fax and TIFF conversions.
#include "platform/stream_io.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace tavik::platform {

// ----- memory ----------------------------------------------------------------

std::size_t MemoryInStream::Read(void* dst, std::size_t n) noexcept {
    const std::size_t k = pos_ < size_ ? std::min(n, size_ - pos_) : 0;
    if (k > 0) std::memcpy(dst, data_ + pos_, k);
    pos_ += k;
    return k;
}

bool MemoryInStream::Seek(std::uint64_t pos) noexcept {
    if (pos > size_) return false;
    pos_ = static_cast<std::size_t>(pos);
    return true;
}

bool BoundedOutStream::Write(const void* src, std::size_t n) noexcept {
    if (n > capacity_ - pos_) return false;
    if (n > 0) std::memcpy(data_ + pos_, src, n);
    pos_ += n;
    if (pos_ > end_) end_ = pos_;
    return true;
}

bool BoundedOutStream::Seek(std::uint64_t pos) noexcept {
    if (pos > end_) return false;
    pos_ = static_cast<std::size_t>(pos);
    return true;
}

// ----- files -----------------------------------------------------------------

namespace {

bool SeekFile(std::FILE* f, std::uint64_t pos) noexcept {
    if (pos > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return false;
    return fseeko(f, static_cast<off_t>(pos), SEEK_SET) == 0;
}

}  // namespace

FileInStream::~FileInStream() {
    if (f_ != nullptr) std::fclose(f_);
}

bool FileInStream::Open(const char* path) noexcept {
    f_ = std::fopen(path, "rb");
    return f_ != nullptr;
}

FileId FileInStream::id() const noexcept {
    struct stat st {};
    if (f_ == nullptr || fstat(fileno(f_), &st) != 0) return FileId{};
    return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), true};
}

std::uint64_t FileInStream::Length() noexcept {
    struct stat st {};
    if (fstat(fileno(f_), &st) != 0 || st.st_size < 0) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

std::size_t FileInStream::Read(void* dst, std::size_t n) noexcept {
    const std::size_t k = std::fread(dst, 1, n, f_);
    if (k < n && std::ferror(f_)) failed_ = true;
    pos_ += k;
    return k;
}

bool FileInStream::Seek(std::uint64_t pos) noexcept {
    if (!SeekFile(f_, pos)) return false;
    pos_ = pos;
    return true;
}

FileOutStream::~FileOutStream() {
    if (f_ != nullptr) std::fclose(f_);
}

bool FileOutStream::Create(const char* path, const FileId& input) noexcept {
    File file = File::CreateOutput(path, input);
    if (!file.ok()) return false;
    f_ = fdopen(file.descriptor(), "wb");
    if (f_ == nullptr) return false;  // `file` still owns the descriptor and closes it
    (void)file.Release();
    return true;
}

bool FileOutStream::Close() noexcept {
    if (f_ == nullptr) return true;
    const bool ok = std::fclose(f_) == 0;
    f_ = nullptr;
    return ok;
}

bool FileOutStream::Write(const void* src, std::size_t n) noexcept {
    if (n == 0) return true;
    if (n > limit_ || pos_ > limit_ - n) return false;
    if (std::fwrite(src, 1, n, f_) != n) return false;
    pos_ += n;
    if (pos_ > end_) end_ = pos_;
    return true;
}

bool FileOutStream::Seek(std::uint64_t pos) noexcept {
    if (pos > end_ || !SeekFile(f_, pos)) return false;
    pos_ = pos;
    return true;
}

}  // namespace tavik::platform
