#include "file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

namespace tavik::platform {
namespace {

// The most one read or write call is asked to move.
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;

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
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        created_ = other.created_;
        id_ = other.id_;
        other.fd_ = -1;
        other.created_ = false;
    }
    return *this;
}

File::~File() {
    if (fd_ >= 0) ::close(fd_);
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

File File::CreateWrite(const char* path) noexcept {
    return File(::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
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

bool File::Discard(const char* path) noexcept {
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

bool File::Seek(std::uint64_t offset) noexcept {
    if (fd_ < 0 || offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return false;
    return ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) >= 0;
}

bool File::Truncate(std::uint64_t bytes) noexcept {
    if (fd_ < 0 || bytes > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return false;
    return ::ftruncate(fd_, static_cast<off_t>(bytes)) == 0;
}

bool File::Read(void* out, std::size_t bytes, std::size_t& got) noexcept {
    got = 0;
    auto* p = static_cast<unsigned char*>(out);
    while (got < bytes) {
        const ssize_t n = ::read(fd_, p + got, Clamp(bytes - got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

bool File::ReadAt(std::uint64_t offset, void* out, std::size_t bytes, std::size_t& got) noexcept {
    got = 0;
    auto* p = static_cast<unsigned char*>(out);
    while (got < bytes) {
        const std::uint64_t at = offset + got;
        if (at > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return true;  // past any end
        const ssize_t n = ::pread(fd_, p + got, Clamp(bytes - got), static_cast<off_t>(at));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

bool File::Write(const void* data, std::size_t bytes) noexcept {
    const auto* p = static_cast<const unsigned char*>(data);
    std::size_t done = 0;
    while (done < bytes) {
        const ssize_t n = ::write(fd_, p + done, Clamp(bytes - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool File::WriteAt(std::uint64_t offset, const void* data, std::size_t bytes) noexcept {
    const auto* p = static_cast<const unsigned char*>(data);
    std::size_t done = 0;
    while (done < bytes) {
        const std::uint64_t at = offset + done;
        if (at > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return false;
        const ssize_t n = ::pwrite(fd_, p + done, Clamp(bytes - done), static_cast<off_t>(at));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool File::Size(std::uint64_t& bytes) const noexcept {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0 || st.st_size < 0) return false;
    bytes = static_cast<std::uint64_t>(st.st_size);
    return true;
}

bool File::IsRegular() const noexcept {
    struct stat st {};
    return fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
}

bool File::Close() noexcept {
    if (fd_ < 0) return false;
    const int fd = fd_;
    fd_ = -1;
    // The descriptor is released even when close reports an error (EINTR
    // included), so it is never closed twice.
    return ::close(fd) == 0;
}

bool DeleteFile(const char* path) noexcept { return ::unlink(path) == 0; }

}  // namespace tavik::platform
