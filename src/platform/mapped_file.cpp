/*
 * Maps a whole regular file read-only and unmaps it in the destructor, reporting a failed open
 * separately from a file that opens but cannot be mapped.
 */
#include "mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavik::platform {

MappedFile::~MappedFile() {
    if (data_) ::munmap(const_cast<std::uint8_t*>(data_), size_);
}

TavikResult MappedFile::Open(const char* path) noexcept {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return TAVIK_E_OPEN_READ;
    struct stat st {};
    void* p = MAP_FAILED;
    // mmap rejects a zero length, so an empty file stays at MAP_FAILED, as a directory does.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        p = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    }
    ::close(fd);  // the mapping keeps the file
    if (p == MAP_FAILED) return TAVIK_E_READ;
    data_ = static_cast<const std::uint8_t*>(p);
    size_ = static_cast<std::size_t>(st.st_size);
    return TAVIK_OK;
}

}  // namespace tavik::platform
