// The library's one file layer, over POSIX descriptors: open for reading,
// create outputs, read, write, seek, size, close and discard. Reads and
// writes loop over partial transfers, so a short count means the end of the
// file (reads) or a failure (writes). Close is explicit: the destructor
// closes without looking, but a caller that needs to know whether everything
// reached the disk calls Close() and checks it.
//
// A File is also a byte stream (InStream, OutStream) for the format code
// (RIFF, fax blocks, TIFF). Many small reads and writes go through a buffer that
// Buffer() gives the file; every other operation sees the file as if there
// were none (writes held back are written first, bytes read ahead are put
// back).
//
// Outputs of conversions are the caller's files: CreateOutput never follows
// a final symbolic link, truncates only a regular file, refuses the file a
// conversion reads, and remembers whether it created the file, so that
// Discard after a failure deletes only a regular file of the call's own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "../common/heap.h"
#include "streams.h"

namespace tavik::platform {

// A file's identity: its device and inode. Two names (a link, a symbolic
// link, another spelling of the path) of one file have the same identity.
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool valid = false;

    [[nodiscard]] bool Same(const FileId& other) const noexcept {
        return valid && other.valid && device == other.device && inode == other.inode;
    }
};

// The identity of the file that `path` names, following symbolic links;
// not valid when nothing is there.
[[nodiscard]] FileId IdentifyPath(const char* path) noexcept;

class File final : public InStream, public OutStream {
public:
    File() = default;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    File(File&& other) noexcept { *this = static_cast<File&&>(other); }
    File& operator=(File&& other) noexcept;
    ~File() override;

    // An existing file, read only. Not ok() on failure (also for a directory).
    [[nodiscard]] static File OpenRead(const char* path) noexcept;
    // Opens `path` as the output of a conversion, for writing: creates it
    // (mode 0666 less the umask), or opens an existing file and truncates it
    // when it is a regular file (a device or FIFO is written as it is). Not
    // ok() for a final symbolic link, a directory, or the file `input` (when
    // valid) identifies, checked on the opened descriptor before anything is
    // truncated.
    [[nodiscard]] static File CreateOutput(const char* path, const FileId& input = FileId{}) noexcept;
    // Takes over an open descriptor (closed by this object from now on).
    [[nodiscard]] static File Adopt(int fd) noexcept { return File(fd); }

    [[nodiscard]] bool ok() const noexcept { return fd_ >= 0; }
    // The identity of the open file (not valid when closed or unknown).
    [[nodiscard]] FileId id() const noexcept;
    // True when CreateOutput made the file (it did not exist before).
    [[nodiscard]] bool created() const noexcept { return created_; }

    // Gives the file a buffer for many small reads or writes; false when no
    // memory can be had (the file then works unbuffered).
    [[nodiscard]] bool Buffer() noexcept;
    // The most bytes the file may grow to by Write (no limit unless set): a
    // write that would pass it fails and writes nothing.
    void SetLimit(std::uint64_t bytes) noexcept { limit_ = bytes; }

    // Reads up to `bytes` bytes into `out`; `got` is the count read, fewer
    // than asked only at the end of the file. False on a read error.
    [[nodiscard]] bool Read(void* out, std::size_t bytes, std::size_t& got) noexcept;
    // The same at an absolute offset; the file position does not move.
    [[nodiscard]] bool ReadAt(std::uint64_t offset, void* out, std::size_t bytes, std::size_t& got) noexcept;
    // Writes all `bytes` bytes; false on a failed or short write.
    [[nodiscard]] bool Write(const void* data, std::size_t bytes) noexcept override;
    [[nodiscard]] bool WriteAt(std::uint64_t offset, const void* data, std::size_t bytes) noexcept;
    // The file's size in bytes.
    [[nodiscard]] bool Size(std::uint64_t& bytes) const noexcept;
    // True for a regular file (whose size and positions mean something).
    [[nodiscard]] bool IsRegular() const noexcept;
    // Closes the file; false when the system reports that the close failed
    // (for a written file: data may not have reached the disk).
    [[nodiscard]] bool Close() noexcept;
    // Moves the file position to `offset` from the start (also past the end).
    [[nodiscard]] bool Seek(std::uint64_t offset) noexcept override;
    // Cuts the file to `bytes` bytes (the position does not move).
    [[nodiscard]] bool Truncate(std::uint64_t bytes) noexcept;

    // After a failure: closes the file and, when CreateOutput created it as
    // a regular file and `path` still names that file, deletes it. Nothing
    // else (a file that existed before, a device, a FIFO, a file put in
    // its place since) is ever deleted. False when a deletion was due and
    // failed.
    bool Discard(const char* path) noexcept;

    // The stream views. Length is the file's size (0 when unknown),
    // Position the offset of the next byte read or written.
    [[nodiscard]] std::uint64_t Length() noexcept override;
    [[nodiscard]] std::uint64_t Position() const noexcept override { return pos_; }
    [[nodiscard]] std::size_t Read(void* dst, std::size_t n) noexcept override;
    [[nodiscard]] bool Failed() const noexcept override { return failed_; }

private:
    explicit File(int fd) noexcept : fd_(fd) {}
    // Writes what is held back; false when that fails.
    bool Flush() noexcept;
    // Drops bytes read ahead, putting the descriptor back at pos_.
    bool Unread() noexcept;
    // Flush and Unread: the descriptor at pos_ and nothing in the buffer.
    bool Settle() noexcept { return Flush() && Unread(); }
    bool ReadDirect(void* out, std::size_t bytes, std::size_t& got) noexcept;
    bool WriteDirect(const void* data, std::size_t bytes) noexcept;

    int fd_ = -1;
    bool created_ = false;
    FileId id_;  // of a file made by CreateOutput, for Discard
    std::uint64_t pos_ = 0;
    std::uint64_t limit_ = UINT64_MAX;
    bool failed_ = false;  // a stream read failed
    // The buffer: bytes [next_, end_) read ahead of pos_ (reading), or
    // bytes [0, end_) not yet written at pos_ - end_ (writing).
    HeapArray<std::uint8_t> buffer_;
    std::size_t next_ = 0;
    std::size_t end_ = 0;
    bool writing_ = false;
};

// Deletes `path` only when it names the regular file `id`; false when it
// names something else or cannot be deleted.
[[nodiscard]] bool DeleteIfSame(const char* path, const FileId& id) noexcept;

}  // namespace tavik::platform
