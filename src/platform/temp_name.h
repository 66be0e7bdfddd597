// Temporary work files of the file pipelines.
//
// A name is drawn with the prefix "_tavtmp" in one of two directories: the
// pipeline's fixed work directory (kWorkDir, "/tmp") or the system's default
// (kDefaultDir: P_tmpdir, else the current directory). Either way a TMP
// environment variable that names an existing directory takes precedence.
// Drawing the name creates the file at once, exclusively and readable and
// writable by the owner only (as mkstemp does), so no other user can take the
// name first, read the file or point it somewhere else; the steps that write
// it later open it by name and truncate it.
//
// The holder releases the name when it goes out of scope; it never deletes
// the file by itself: each pipeline calls Remove() as its deletion rule says.
#pragma once

#include <cstddef>

#include "../common/heap.h"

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

    // Deletes the file; false when it could not be deleted.
    [[nodiscard]] bool Remove() noexcept;

private:
    HeapArray<char> name_;
};

}  // namespace tavik::platform
