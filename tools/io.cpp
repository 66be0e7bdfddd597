#include "io.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "results.h"

namespace tavik::tool {
namespace {

// ----- Names deleted on a signal ---------------------------------------------

// The temporary files that exist at a time: the output's and a scratch file
// or two. A slot's name is complete before the slot is marked used, so the
// handler reads only finished names.
struct Slot {
    volatile sig_atomic_t used = 0;
    char path[PATH_MAX] = {};
};
std::array<Slot, 8> slots;

extern "C" void DeleteTemporariesAndDie(int signal) {
    for (Slot& s : slots) {
        if (s.used) unlink(s.path);
    }
    ::signal(signal, SIG_DFL);
    raise(signal);
}

// The slot holding `path`, or -1 when every slot is taken or the name is too long.
int Remember(const std::string& path) noexcept {
    if (path.size() >= PATH_MAX) return -1;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (slots[i].used) continue;
        std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
        slots[i].used = 1;
        return static_cast<int>(i);
    }
    return -1;
}

void Forget(int& slot) noexcept {
    if (slot >= 0) slots[static_cast<std::size_t>(slot)].used = 0;
    slot = -1;
}

// ----- Names -----------------------------------------------------------------

std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The descriptor that a name of the form /dev/fd/N or /proc/self/fd/N
// stands for (/dev/stdout is a link to such a name), or -1.
int DescriptorNamed(const std::string& path) {
    for (std::string_view prefix : {"/dev/fd/", "/proc/self/fd/", "/proc/thread-self/fd/"}) {
        if (!path.starts_with(prefix) || path.size() == prefix.size() || path.size() > prefix.size() + 9) continue;
        int fd = 0;
        for (std::size_t i = prefix.size(); i < path.size(); ++i) {
            if (path[i] < '0' || path[i] > '9') return -1;
            fd = fd * 10 + (path[i] - '0');
        }
        return fd;
    }
    return -1;
}

// Follows the symbolic links at the end of `path` one by one: `target` is
// the name they end at, which need not exist yet. Stops early, with
// `descriptor` set, at a name of an open descriptor, whose link names no
// file that could be replaced (a pipe's, a terminal's, or a file opened by
// the shell, maybe for appending).
Status FollowLinks(const std::string& path, std::string& target, int& descriptor) {
    target = path;
    descriptor = -1;
    for (int hops = 0; hops < 40; ++hops) {
        descriptor = DescriptorNamed(target);
        if (descriptor >= 0) return {};
        struct stat st {};
        if (lstat(target.c_str(), &st) != 0) {
            if (errno == ENOENT) return {};
            return Status::System(path, errno);
        }
        if (!S_ISLNK(st.st_mode)) return {};
        std::vector<char> link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
        const ssize_t n = readlink(target.c_str(), link.data(), link.size());
        if (n < 0) return Status::System(path, errno);
        if (static_cast<std::size_t>(n) >= link.size()) return Status::System(path, ENAMETOOLONG);
        const std::string next(link.data(), static_cast<std::size_t>(n));
        target = next.starts_with('/') ? next : DirectoryOf(target) + "/" + next;
    }
    return Status::System(path, ELOOP);
}

mode_t CurrentUmask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// Makes `fd` the stream of `file`, or closes it again when no stream can be
// made over it.
Status Adopt(std::unique_ptr<std::FILE, FileCloser>& file, int fd, const std::string& path) {
    file.reset(fdopen(fd, "wb"));
    if (file) return {};
    const int error = errno;
    close(fd);
    return Status::System(path, error);
}

}  // namespace

Status Status::Fail(std::string_view file, std::string_view text) {
    Status s;
    s.line_.append(file).append(": ").append(text);
    return s;
}

Status Status::Library(std::string_view file, TavikResult code) { return Fail(file, DescribeResult(code)); }

Status Status::System(std::string_view file, int error) { return Fail(file, std::strerror(error)); }

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa {};
    struct stat sb {};
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void CleanUpOnSignals() {
    struct sigaction action {};
    action.sa_handler = DeleteTemporariesAndDie;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        // A signal that the caller ignores stays ignored (nohup, background jobs).
        if (sigaction(s, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) sigaction(s, &action, nullptr);
    }
    signal(SIGPIPE, SIG_IGN);
}

// ----- InputFile -------------------------------------------------------------

Status InputFile::Open(std::string path) {
    path_ = std::move(path);
    file_.reset(std::fopen(path_.c_str(), "rb"));
    if (!file_) return Status::System(path_, errno);
    struct stat st {};
    if (fstat(fileno(file_.get()), &st) != 0) return Status::System(path_, errno);
    // A directory opens for reading but fails on the first read; say so at once.
    if (S_ISDIR(st.st_mode)) return Status::System(path_, EISDIR);
    regular_ = S_ISREG(st.st_mode);
    size_ = regular_ ? static_cast<std::uint64_t>(st.st_size) : 0;
    consumed_ = 0;
    return {};
}

Status InputFile::Read(std::span<std::uint8_t> out, std::size_t& got) {
    got = std::fread(out.data(), 1, out.size(), file_.get());
    consumed_ += got;
    if (got < out.size() && std::ferror(file_.get())) return Status::System(path_, errno);
    return {};
}

// ----- ScratchFile -----------------------------------------------------------

ScratchFile::~ScratchFile() {
    if (!path_.empty()) unlink(path_.c_str());
    Forget(slot_);
}

Status ScratchFile::Make() {
    const char* dir = std::getenv("TMPDIR");
    std::string name = std::string(dir && *dir ? dir : "/tmp") + "/tavik_XXXXXX";
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return Status::System(name, errno);
    close(fd);
    path_ = std::move(name);
    slot_ = Remember(path_);
    return {};
}

// ----- OutputFile ------------------------------------------------------------

OutputFile::~OutputFile() {
    file_.reset();
    DropTemporary();
}

void OutputFile::DropTemporary() noexcept {
    if (!temp_.empty()) unlink(temp_.c_str());
    temp_.clear();
    Forget(slot_);
}

Status OutputFile::Create(std::string path) {
    path_ = std::move(path);
    int descriptor = -1;
    if (Status s = FollowLinks(path_, target_, descriptor); !s.ok()) return s;
    if (descriptor >= 0) {
        const int fd = fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) return Status::System(path_, errno);
        return Adopt(file_, fd, path_);
    }

    struct stat st {};
    const bool exists = stat(target_.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) return Status::System(path_, errno);
    if (exists && S_ISDIR(st.st_mode)) return Status::System(path_, EISDIR);
    if (exists && !S_ISREG(st.st_mode)) {
        // A device or a FIFO: written where it is, without O_TRUNC.
        const int fd = open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return Status::System(path_, errno);
        return Adopt(file_, fd, path_);
    }

    // The base name cut short enough that the temporary's name stays within NAME_MAX.
    std::string temp = DirectoryOf(target_) + "/." + BaseOf(target_).substr(0, 200) + ".XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == EACCES || error == EPERM || error == EROFS)
            return Status::Fail(path_, std::string(std::strerror(error)) + " (creating a temporary file in " +
                                           DirectoryOf(target_) + ")");
        return Status::System(path_, error);
    }
    temp_ = std::move(temp);
    slot_ = Remember(temp_);
    if (exists) {
        // Owner and group as far as the user may give them (root: always);
        // the mode after them, since a change of owner may clear bits.
        (void)!fchown(fd, st.st_uid, st.st_gid);
        (void)!fchmod(fd, st.st_mode & 0777);
    } else {
        (void)!fchmod(fd, 0666 & ~CurrentUmask());
    }
    Status s = Adopt(file_, fd, path_);
    if (!s.ok()) DropTemporary();
    return s;
}

Status OutputFile::CreateOver(const ScratchFile& scratch) {
    path_ = scratch.path();
    target_ = path_;
    const int fd = open(path_.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return Status::System(path_, errno);
    return Adopt(file_, fd, path_);
}

Status OutputFile::Write(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return {};
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_.get()) != bytes.size()) return Status::System(path_, errno);
    return {};
}

Status OutputFile::WriteByName(const std::function<Status(const std::string& name)>& write) {
    // The export opens the temporary (a regular file that exists) by name and
    // empties it; this object's stream on it holds nothing yet.
    if (!temp_.empty()) return write(temp_);
    ScratchFile scratch;
    if (Status s = scratch.Make(); !s.ok()) return s;
    if (Status s = write(scratch.path()); !s.ok()) return s;
    InputFile in;
    if (Status s = in.Open(scratch.path()); !s.ok()) return s;
    std::vector<std::uint8_t> buffer(1 << 16);
    for (;;) {
        std::size_t got = 0;
        if (Status s = in.Read(buffer, got); !s.ok()) return s;
        if (got == 0) return {};
        if (Status s = Write(std::span(buffer).first(got)); !s.ok()) return s;
    }
}

Status OutputFile::Close() {
    std::FILE* f = file_.release();
    if (f == nullptr) {
        DropTemporary();
        return Status::System(path_, EBADF);
    }
    const bool flushed = std::fflush(f) == 0;
    const int flushError = errno;
    const bool closed = std::fclose(f) == 0;
    const int closeError = errno;
    if (!flushed || !closed) {
        DropTemporary();
        return Status::System(path_, flushed ? closeError : flushError);
    }
    if (temp_.empty()) return {};
    if (rename(temp_.c_str(), target_.c_str()) != 0) {
        const int error = errno;
        DropTemporary();
        return Status::System(path_, error);
    }
    temp_.clear();
    Forget(slot_);
    return {};
}

Status ConvertByName(const std::string& output, const std::string& blamed,
                     const std::function<TavikResult(const char* name)>& convert) {
    OutputFile out;
    if (Status s = out.Create(output); !s.ok()) return s;
    if (Status s = out.WriteByName([&](const std::string& name) {
            const TavikResult r = convert(name.c_str());
            return r == TAVIK_OK ? Status{} : Status::Library(blamed, r);
        });
        !s.ok())
        return s;
    return out.Close();
}

}  // namespace tavik::tool
