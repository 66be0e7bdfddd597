#include "file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

namespace tavik::platform {
namespace {

// The most one read or write call is asked to move.
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;
// The buffer of Buffer(): large enough that a strip or a block is one call.
constexpr std::size_t kBufferBytes = 64 * 1024;
constexpr std::uint64_t kMaxOffset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());

std::size_t Clamp(std::size_t n) noexcept { return n < kMaxTransfer ? n : kMaxTransfer; }

FileId IdOf(const struct stat& st) noexcept {
    return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), true};
}

}  // namespace

FileId IdentifyPath(const char* path) noexcept {
    struct stat st {};
    if (path == nullptr || ::stat(path, &st) != 0) return FileId{};
    return IdOf(st);
}

bool DeleteIfSame(const char* path, const FileId& id) noexcept {
    struct stat st {};
    if (path == nullptr || ::lstat(path, &st) != 0 || !S_ISREG(st.st_mode) || !IdOf(st).Same(id)) return false;
    return ::unlink(path) == 0;
}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            (void)Flush();
            ::close(fd_);
        }
        fd_ = other.fd_;
        created_ = other.created_;
        id_ = other.id_;
        pos_ = other.pos_;
        limit_ = other.limit_;
        failed_ = other.failed_;
        buffer_ = static_cast<HeapArray<std::uint8_t>&&>(other.buffer_);
        next_ = other.next_;
        end_ = other.end_;
        writing_ = other.writing_;
        other.fd_ = -1;
        other.created_ = false;
        other.next_ = other.end_ = 0;
        other.writing_ = false;
    }
    return *this;
}

File::~File() {
    if (fd_ >= 0) {
        (void)Flush();  // as a stdio stream would on fclose
        ::close(fd_);
    }
}

File File::OpenRead(const char* path) noexcept {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return File();
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return File();
    }
    return File(fd);
}

File File::CreateOutput(const char* path, const FileId& input) noexcept {
    if (path == nullptr) return File();
    // A name that vanishes between the two opens is tried again, a few times.
    for (int attempt = 0; attempt < 4; ++attempt) {
        int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        const bool created = fd >= 0;
        if (!created) {
            if (errno != EEXIST) return File();
            // O_NOFOLLOW refuses a final symbolic link (ELOOP).
            fd = ::open(path, O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) {
                if (errno == ENOENT) continue;
                return File();
            }
        }
        File f(fd);
        struct stat st {};
        if (::fstat(fd, &st) != 0) return File();
        f.id_ = IdOf(st);
        f.created_ = created && S_ISREG(st.st_mode);
        if (input.Same(f.id_) || S_ISDIR(st.st_mode)) {
            (void)f.Discard(path);
            return File();
        }
        if (!created && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0) return File();
        return f;
    }
    return File();
}

FileId File::id() const noexcept {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return FileId{};
    return IdOf(st);
}

bool File::Buffer() noexcept {
    if (buffer_.ok()) return true;
    buffer_ = HeapArray<std::uint8_t>::Allocate(kBufferBytes);
    next_ = end_ = 0;
    return buffer_.ok();
}

// ----- the buffer ------------------------------------------------------------

bool File::Flush() noexcept {
    if (!writing_) return true;
    const std::size_t n = end_;
    writing_ = false;
    next_ = end_ = 0;
    return n == 0 || WriteDirect(buffer_.data(), n);
}

bool File::Unread() noexcept {
    if (writing_) return true;
    if (next_ == end_) {
        next_ = end_ = 0;
        return true;
    }
    next_ = end_ = 0;
    return pos_ <= kMaxOffset && ::lseek(fd_, static_cast<off_t>(pos_), SEEK_SET) >= 0;
}

namespace {

// Moves `bytes` bytes at p with `step(p, n, done)`: one read or write of at
// most n bytes at p, `done` bytes having moved before it, giving the count or
// -1. Loops over partial transfers and interruptions. A step of 0 ends a read
// early (the end of the file: true) and fails a write (false). `done` is the
// count moved.
template <class Byte, class Step>
bool Transfer(Byte* p, std::size_t bytes, bool zeroEnds, std::size_t& done, Step step) noexcept {
    done = 0;
    while (done < bytes) {
        const ssize_t n = step(p + done, Clamp(bytes - done), done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return zeroEnds;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

bool File::ReadDirect(void* out, std::size_t bytes, std::size_t& got) noexcept {
    return Transfer(static_cast<unsigned char*>(out), bytes, true, got,
                    [this](unsigned char* p, std::size_t n, std::size_t) { return ::read(fd_, p, n); });
}

bool File::WriteDirect(const void* data, std::size_t bytes) noexcept {
    std::size_t done = 0;
    return Transfer(static_cast<const unsigned char*>(data), bytes, false, done,
                    [this](const unsigned char* p, std::size_t n, std::size_t) { return ::write(fd_, p, n); });
}

// ----- reading and writing -----------------------------------------------------

bool File::Read(void* out, std::size_t bytes, std::size_t& got) noexcept {
    got = 0;
    if (fd_ < 0 || !Flush()) return false;
    auto* p = static_cast<unsigned char*>(out);
    if (buffer_.ok()) {
        const std::size_t held = end_ - next_;
        const std::size_t take = held < bytes ? held : bytes;
        if (take > 0) std::memcpy(p, buffer_.data() + next_, take);
        next_ += take;
        got = take;
        if (got < bytes && bytes - got < buffer_.size()) {
            // Read ahead a buffer's worth and serve the rest from it.
            std::size_t filled = 0;
            next_ = end_ = 0;
            if (!ReadDirect(buffer_.data(), buffer_.size(), filled)) {
                pos_ += got;
                return false;
            }
            end_ = filled;
            const std::size_t more = bytes - got < filled ? bytes - got : filled;
            std::memcpy(p + got, buffer_.data(), more);
            next_ = more;
            got += more;
            pos_ += got;
            return true;
        }
    }
    std::size_t direct = 0;
    const bool ok = got == bytes || ReadDirect(p + got, bytes - got, direct);
    got += direct;
    pos_ += got;
    return ok;
}

bool File::Write(const void* data, std::size_t bytes) noexcept {
    if (fd_ < 0) return false;
    if (bytes > limit_ || pos_ > limit_ - bytes) return false;
    if (bytes == 0) return true;
    if (!Unread()) return false;
    if (buffer_.ok() && bytes < buffer_.size()) {
        if (writing_ && bytes > buffer_.size() - end_ && !Flush()) return false;
        std::memcpy(buffer_.data() + end_, data, bytes);
        end_ += bytes;
        writing_ = true;
        pos_ += bytes;
        return true;
    }
    if (!Flush() || !WriteDirect(data, bytes)) return false;
    pos_ += bytes;
    return true;
}

bool File::ReadAt(std::uint64_t offset, void* out, std::size_t bytes, std::size_t& got) noexcept {
    got = 0;
    if (!Flush()) return false;
    return Transfer(static_cast<unsigned char*>(out), bytes, true, got,
                    [this, offset](unsigned char* p, std::size_t n, std::size_t done) -> ssize_t {
                        if (offset + done > kMaxOffset) return 0;  // past any end
                        return ::pread(fd_, p, n, static_cast<off_t>(offset + done));
                    });
}

bool File::WriteAt(std::uint64_t offset, const void* data, std::size_t bytes) noexcept {
    // Bytes read ahead may be the ones written here.
    if (!Settle()) return false;
    std::size_t done = 0;
    return Transfer(static_cast<const unsigned char*>(data), bytes, false, done,
                    [this, offset](const unsigned char* p, std::size_t n, std::size_t at) -> ssize_t {
                        if (offset + at > kMaxOffset) return 0;
                        return ::pwrite(fd_, p, n, static_cast<off_t>(offset + at));
                    });
}

bool File::Seek(std::uint64_t offset) noexcept {
    if (fd_ < 0 || offset > kMaxOffset) return false;
    if (!writing_ && next_ != end_) {
        // Inside the bytes read ahead: no system call.
        const std::uint64_t first = pos_ - next_;
        if (offset >= first && offset <= first + end_) {
            next_ = static_cast<std::size_t>(offset - first);
            pos_ = offset;
            return true;
        }
    }
    if (!Flush()) return false;
    next_ = end_ = 0;
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return false;
    pos_ = offset;
    return true;
}

bool File::Truncate(std::uint64_t bytes) noexcept {
    if (fd_ < 0 || bytes > kMaxOffset || !Settle()) return false;
    return ::ftruncate(fd_, static_cast<off_t>(bytes)) == 0;
}

bool File::Size(std::uint64_t& bytes) const noexcept {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0 || st.st_size < 0) return false;
    bytes = static_cast<std::uint64_t>(st.st_size);
    // Bytes held back count as written.
    if (writing_ && end_ > 0 && pos_ > bytes) bytes = pos_;
    return true;
}

bool File::IsRegular() const noexcept {
    struct stat st {};
    return fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
}

bool File::Close() noexcept {
    if (fd_ < 0) return false;
    const bool flushed = Flush();
    const int fd = fd_;
    fd_ = -1;
    // The descriptor is released even when close reports an error (EINTR
    // included), so it is never closed twice.
    const bool closed = ::close(fd) == 0;
    return flushed && closed;
}

bool File::Discard(const char* path) noexcept {
    writing_ = false;
    next_ = end_ = 0;
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!created_) return true;
    created_ = false;
    struct stat st {};
    // Something else put under the name since is not ours to delete.
    if (path == nullptr || ::lstat(path, &st) != 0 || !S_ISREG(st.st_mode) || !IdOf(st).Same(id_)) return true;
    return ::unlink(path) == 0;
}

// ----- the stream views ------------------------------------------------------------

std::uint64_t File::Length() noexcept {
    std::uint64_t bytes = 0;
    return Size(bytes) ? bytes : 0;
}

std::size_t File::Read(void* dst, std::size_t n) noexcept {
    std::size_t got = 0;
    if (!Read(dst, n, got)) failed_ = true;
    return got;
}

}  // namespace tavik::platform
