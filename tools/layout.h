// The layout of voice-block and fax-block files, found from their data.
//
// Both containers come in two layouts that the data does not record: packed,
// where every block follows the one before it and is as long as its length
// word says, and padded, where every block starts at a multiple of 8192
// bytes and zero bytes fill it from its length to 8192. A file is walked in
// both: the blocks of a packed file end exactly at the end of the file, and
// every 8192 bytes of a padded file are one block and its zero padding.
// Each walk that fails says where and why. A file whose blocks are all 8192
// bytes long reads the same in both.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "info.h"

namespace tavik::tool {

enum class BlockKind { kVoice, kFax };

struct LayoutEvidence {
    bool packed = false;  // the file reads as packed blocks
    bool padded = false;  // the file reads as padded blocks
    std::uint64_t packedBlocks = 0, paddedBlocks = 0;
    std::string notPacked, notPadded;  // why not, where it does not
};

// Walks the file in both layouts.
Status ExamineLayout(const ProbeFile& file, BlockKind kind, LayoutEvidence& evidence);

// The layout in which to read `path`: the one its data shows. An explicit
// choice (`given`: -P or --packed) that the data contradicts is refused,
// saying what the data shows; a file of neither layout is refused, saying
// why not either. A name that is not a regular file (a pipe, read only
// once) is read as given, packed by default. `how` says how it was chosen.
Status ChooseLayout(const std::string& path, BlockKind kind, std::optional<bool> given, bool& padded,
                    std::string* how = nullptr);

// For a read of blocks that failed in the layout `padded`: where the data
// shows the other layout, a line that says so and what to give ("the file
// holds padded voice blocks: give -P"); else the failure as it is.
Status ExplainLayoutFailure(const std::string& path, BlockKind kind, bool padded, Status failure);

}  // namespace tavik::tool
