// Temporary work files of the file pipelines.
//
// A name is drawn with the prefix "_tavtmp" in one of two directories: the
// pipeline's fixed work directory (kWorkDir, "/tmp") or the system's default
// (kDefaultDir: P_tmpdir, else the current directory). Either way a TMP
// environment variable that names an existing directory takes precedence.
// Drawing the name creates the file at once, exclusively and readable and
// writable by the owner only (as mkstemp does), and keeps the descriptor of
// that creation open, read-write, for the file's whole life: the steps write
// and read the file through file(), never by its name. The directory may be
// one that others can write to, so the name alone proves nothing: whatever
// is put under it meanwhile (a symbolic link, another file) is never opened.
//
// The holder closes the file and releases the name when it goes out of
// scope; it never deletes the file by itself: each pipeline calls Remove()
// as its deletion rule says.
#pragma once

#include <cstddef>

#include "../common/heap.h"
#include "file.h"

namespace tavik::platform {

enum class TempDir {
    kWorkDir,     // the pipelines' fixed work directory
    kDefaultDir,  // the system's default directory for temporary files
};

// The directory that stands in for the fixed work directory.
inline constexpr char kWorkDirectory[] = "/tmp";
inline constexpr char kTempPrefix[] = "_tavtmp";

class TempName {
public:
    // Draws a fresh name and creates its file; false when no name could be
    // obtained (no usable directory, no memory, or the file cannot be made).
    [[nodiscard]] bool Draw(TempDir dir) noexcept;

    [[nodiscard]] bool drawn() const noexcept { return name_.ok(); }
    [[nodiscard]] const char* path() const noexcept { return name_.data(); }
    // The file made by Draw, open for reading and writing (not ok() before
    // Draw or after Remove).
    [[nodiscard]] File& file() noexcept { return file_; }

    // Closes the file and deletes the name if it still names the file that
    // Draw made; false when it does not (deleted or replaced since) or the
    // deletion fails.
    [[nodiscard]] bool Remove() noexcept;

private:
    HeapArray<char> name_;
    File file_;
    FileId id_;
};

}  // namespace tavik::platform
