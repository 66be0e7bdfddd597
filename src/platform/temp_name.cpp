#include "temp_name.h"

#include <fcntl.h>
#include <stdio.h>  // P_tmpdir
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <utility>

#include "file.h"

namespace tavik::platform {
namespace {

bool IsDirectory(const char* path) noexcept {
    struct stat st {};
    return path != nullptr && path[0] != '\0' && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// The directory of a new name: TMP when it names a directory, then the
// pipeline's choice, then the current directory.
const char* ChooseDirectory(TempDir dir) noexcept {
    if (const char* tmp = ::getenv("TMP"); IsDirectory(tmp)) return tmp;
#ifdef P_tmpdir
    const char* fallback = dir == TempDir::kWorkDir ? kWorkDirectory : P_tmpdir;
#else
    const char* fallback = kWorkDirectory;
    (void)dir;
#endif
    if (IsDirectory(fallback)) return fallback;
    return ".";
}

}  // namespace

bool TempName::Draw(TempDir dir) noexcept {
    name_ = HeapArray<char>();
    file_ = File();
    id_ = FileId{};
    const char* directory = ChooseDirectory(dir);
    std::size_t dirLength = std::strlen(directory);
    while (dirLength > 1 && directory[dirLength - 1] == '/') --dirLength;
    constexpr char kUnique[] = "XXXXXX";
    const std::size_t prefixLength = sizeof kTempPrefix - 1;
    const std::size_t total = dirLength + 1 + prefixLength + (sizeof kUnique - 1) + 1;
    HeapArray<char> name = HeapArray<char>::Allocate(total);
    if (!name.ok()) return false;
    char* p = name.data();
    std::memcpy(p, directory, dirLength);
    p += dirLength;
    if (dirLength == 0 || directory[dirLength - 1] != '/') *p++ = '/';
    std::memcpy(p, kTempPrefix, prefixLength);
    p += prefixLength;
    std::memcpy(p, kUnique, sizeof kUnique);  // with the terminating zero
    // mkostemp fills in the unique part and creates the file with
    // O_RDWR | O_CREAT | O_EXCL and mode 0600, retrying while a name is
    // taken. Its descriptor is the file from now on.
    File file = File::Adopt(::mkostemp(name.data(), O_CLOEXEC));
    if (!file.ok()) return false;
    const FileId id = file.id();
    if (!id.valid) return false;
    file_ = std::move(file);
    id_ = id;
    name_ = std::move(name);
    return true;
}

bool TempName::Remove() noexcept {
    file_ = File();
    return name_.ok() && DeleteIfSame(name_.data(), id_);
}

}  // namespace tavik::platform
