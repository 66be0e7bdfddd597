#include "io.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "results.h"

namespace tavik::tool {
namespace {

// ----- Names deleted on a signal ---------------------------------------------

// The temporary files that exist at a time, for every conversion that runs
// at once: each slot holds the name of one (the string of the object that
// made it, which stays as it is until the slot is given back) or nullptr.
// A name is complete before it is put in a slot, so the handler reads only
// finished names; a slot is claimed by one thread alone.
using Slot = std::atomic<const char*>;
static_assert(Slot::is_always_lock_free, "the signal handler reads the slots");
std::array<Slot, kTemporariesPerConversion * kMaxConversions> slots;

extern "C" void DeleteTemporariesAndDie(int signal) {
    DeleteTemporaries();
    ::signal(signal, SIG_DFL);
    raise(signal);
}

// The slot holding `path`, or -1 when every slot is taken.
int Remember(const std::string& path) noexcept {
    for (std::size_t i = 0; i < slots.size(); ++i) {
        const char* free = nullptr;
        if (slots[i].compare_exchange_strong(free, path.c_str())) return static_cast<int>(i);
    }
    return -1;
}

// Holds back every signal that can be held while a file is made and its
// name put in a slot: one that deletes the temporaries would leave the file,
// and one that stops the thread for a batch's clean-up would too.
class SignalsHeld {
public:
    SignalsHeld() noexcept {
        sigset_t held;
        sigfillset(&held);
        pthread_sigmask(SIG_BLOCK, &held, &saved_);
    }
    ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t saved_;
};

// Gives the slot back; the name it held may change or go from then on.
void Forget(int& slot) noexcept {
    if (slot >= 0) slots[static_cast<std::size_t>(slot)].store(nullptr);
    slot = -1;
}

// ----- Names in messages ------------------------------------------------------

// Scratch copies of inputs, and the names of the inputs that messages give
// them. Each thread has its own: a conversion makes and names its copies on
// the thread that runs it.
thread_local std::vector<std::pair<std::string, std::string>> shownAs;

std::string Shown(std::string_view path) {
    for (const auto& [scratch, shown] : shownAs) {
        if (scratch == path) return shown;
    }
    return std::string(path);
}

// Where the calling thread's messages go instead of stderr (a batch's
// conversion), or nullptr.
thread_local std::vector<std::string>* collected = nullptr;

// Prints "tavik: TEXT", or adds it to the lines collected.
void Say(std::string_view text) {
    if (collected) {
        collected->push_back("tavik: " + std::string(text));
        return;
    }
    std::fprintf(stderr, "tavik: %.*s\n", static_cast<int>(text.size()), text.data());
}

Verbosity verbosity = Verbosity::kNormal;

constexpr const char* kStandardInput = "standard input";
constexpr const char* kStandardOutput = "standard output";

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

// The process's umask, read once as the tool starts: reading it means
// setting it, which threads converting at once must not see.
mode_t ReadUmask() noexcept {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}
const mode_t processUmask = ReadUmask();

mode_t CurrentUmask() { return processUmask; }

// Makes `fd` the stream of `file`, or closes it again when no stream can be
// made over it.
Status Adopt(std::unique_ptr<std::FILE, FileCloser>& file, int fd, const std::string& path) {
    file.reset(fdopen(fd, "wb"));
    if (file) return {};
    const int error = errno;
    close(fd);
    return Status::System(path, error);
}

// The text of an errno value; strerror's buffer may be shared between
// threads, this one is the caller's.
std::string ErrorText(int error) {
    char text[256];
    return strerror_r(error, text, sizeof text);
}

}  // namespace

Status Status::Fail(std::string_view file, std::string_view text) {
    Status s;
    s.line_.append(Shown(file)).append(": ").append(text);
    return s;
}

Status Status::Library(std::string_view file, TavikResult code) { return Fail(file, DescribeResult(code)); }

Status Status::System(std::string_view file, int error) { return Fail(file, ErrorText(error)); }

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa {};
    struct stat sb {};
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void SetVerbosity(Verbosity v) noexcept { verbosity = v; }
Verbosity CurrentVerbosity() noexcept { return verbosity; }

void Warn(std::string_view file, std::string_view text) {
    if (verbosity == Verbosity::kQuiet) return;
    Say(Shown(file) + ": " + std::string(text));
}

void Tell(std::string_view text) {
    if (verbosity == Verbosity::kVerbose) Say(text);
}

MessagesInto::MessagesInto(std::vector<std::string>& lines) noexcept : saved_(collected) { collected = &lines; }
MessagesInto::~MessagesInto() { collected = saved_; }

void DeleteTemporaries() noexcept {
    for (const Slot& s : slots) {
        if (const char* path = s.load()) unlink(path);
    }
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
    standard_ = path == kStandardStream;
    path_ = standard_ ? kStandardInput : std::move(path);
    if (standard_) {
        // A stream of its own over the descriptor, which stays open for the
        // caller when this one is closed.
        const int fd = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) return Status::System(path_, errno);
        file_.reset(fdopen(fd, "rb"));
        if (!file_) {
            const int error = errno;
            close(fd);
            return Status::System(path_, error);
        }
    } else {
        file_.reset(std::fopen(path_.c_str(), "rb"));
        if (!file_) return Status::System(path_, errno);
    }
    struct stat st {};
    if (fstat(fileno(file_.get()), &st) != 0) return Status::System(path_, errno);
    // A directory opens for reading but fails on the first read; say so at once.
    if (S_ISDIR(st.st_mode)) return Status::System(path_, EISDIR);
    // Standard input is read from where it stands, so its size says nothing.
    regular_ = S_ISREG(st.st_mode) && !standard_;
    size_ = regular_ ? static_cast<std::uint64_t>(st.st_size) : 0;
    consumed_ = 0;
    head_.clear();
    headTaken_ = 0;
    return {};
}

Status InputFile::Head(std::size_t bytes, std::span<const std::uint8_t>& head) {
    if (head_.size() < bytes && consumed_ == 0) {
        const std::size_t had = head_.size();
        head_.resize(bytes);
        const std::size_t got = std::fread(head_.data() + had, 1, bytes - had, file_.get());
        head_.resize(had + got);
        if (had + got < bytes && std::ferror(file_.get())) return Status::System(path_, errno);
    }
    head = std::span(head_).first(std::min(bytes, head_.size()));
    return {};
}

Status InputFile::Read(std::span<std::uint8_t> out, std::size_t& got) {
    got = std::min(out.size(), head_.size() - headTaken_);
    std::copy_n(head_.begin() + static_cast<std::ptrdiff_t>(headTaken_), got, out.begin());
    headTaken_ += got;
    if (got < out.size()) got += std::fread(out.data() + got, 1, out.size() - got, file_.get());
    consumed_ += got;
    if (got < out.size() && std::ferror(file_.get())) return Status::System(path_, errno);
    return {};
}

Status InputFile::CopyTo(OutputFile& out) {
    std::vector<std::uint8_t> buffer(1 << 16);
    for (;;) {
        std::size_t got = 0;
        if (Status s = Read(buffer, got); !s.ok()) return s;
        if (got == 0) return {};
        if (Status s = out.Write(std::span(buffer).first(got)); !s.ok()) return s;
    }
}

bool InputFile::IsAlso(const std::string& output) const {
    struct stat in {};
    struct stat out {};
    if (!file_ || fstat(fileno(file_.get()), &in) != 0) return false;
    const bool found = output == kStandardStream ? fstat(STDOUT_FILENO, &out) == 0 : stat(output.c_str(), &out) == 0;
    return found && (S_ISREG(in.st_mode) || S_ISFIFO(in.st_mode)) && in.st_dev == out.st_dev && in.st_ino == out.st_ino;
}

// ----- ScratchFile -----------------------------------------------------------

ScratchFile::~ScratchFile() {
    if (!path_.empty()) unlink(path_.c_str());
    Forget(slot_);
    std::erase_if(shownAs, [&](const auto& entry) { return entry.first == path_; });
}

void ScratchFile::ShowAs(std::string name) {
    if (!path_.empty()) shownAs.emplace_back(path_, std::move(name));
}

Status ScratchFile::Patch(std::uint64_t at, std::span<const std::uint8_t> bytes) {
    const int fd = open(path_.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return Status::System(path_, errno);
    const ssize_t n = at <= static_cast<std::uint64_t>(INT64_MAX - bytes.size())
                          ? pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at))
                          : -1;
    const int error = n < 0 ? errno : EIO;
    const bool closed = close(fd) == 0;
    if (n != static_cast<ssize_t>(bytes.size())) return Status::System(path_, error);
    if (!closed) return Status::System(path_, errno);
    return {};
}

Status ScratchFile::Make() {
    const char* dir = std::getenv("TMPDIR");
    std::string name = std::string(dir && *dir ? dir : "/tmp") + "/tavik_XXXXXX";
    const SignalsHeld held;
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
    Forget(slot_);
    temp_.clear();
}

Status OutputFile::Create(std::string path) {
    if (path == kStandardStream) {
        path_ = kStandardOutput;
        target_ = path_;
        const int fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) return Status::System(path_, errno);
        Tell(path_ + ": written where it is, never replaced");
        return Adopt(file_, fd, path_);
    }
    path_ = std::move(path);
    int descriptor = -1;
    if (Status s = FollowLinks(path_, target_, descriptor); !s.ok()) return s;
    if (descriptor >= 0) {
        const int fd = fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) return Status::System(path_, errno);
        Tell(path_ + ": an open descriptor, written where it is");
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
        Tell(path_ + ": " + (S_ISFIFO(st.st_mode) ? "a FIFO" : "a device") + ", written where it is");
        return Adopt(file_, fd, path_);
    }
    if (exists) {
        // The rename would replace a file that the user may not write (the
        // directory allows it); refuse it as writing it in place would be.
        // Opening a regular file for writing, without truncating, changes nothing.
        const int probe = open(target_.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (probe < 0) return Status::System(path_, errno);
        close(probe);
    }

    // The base name cut short enough that the temporary's name stays within NAME_MAX.
    std::string temp = DirectoryOf(target_) + "/." + BaseOf(target_).substr(0, 200) + ".XXXXXX";
    const SignalsHeld held;
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == EACCES || error == EPERM || error == EROFS)
            return Status::Fail(path_,
                                ErrorText(error) + " (creating a temporary file in " + DirectoryOf(target_) + ")");
        return Status::System(path_, error);
    }
    temp_ = std::move(temp);
    slot_ = Remember(temp_);
    Tell(path_ + ": written to " + temp_ + ", renamed into place at the end");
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
    Tell(path_ + ": made whole in the scratch file " + scratch.path() + ", then copied");
    if (Status s = write(scratch.path()); !s.ok()) return s;
    InputFile in;
    if (Status s = in.Open(scratch.path()); !s.ok()) return s;
    return in.CopyTo(*this);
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
    Forget(slot_);
    temp_.clear();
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
