/*
 * Finds out from the bytes of a voice-block or fax-block file whether its blocks lie packed or
 * padded, and turns the answer into a layout choice or an error text. ExamineLayout runs two
 * independent walks over the same file, each leaving a flag or a reason in one LayoutEvidence.
 * ChooseLayout weighs that evidence against the layout given, while ExplainLayoutFailure gathers
 * it afresh after a failed read to suggest the other flag. A file that passes both walks settles
 * nothing, so there the given layout or the packed default decides.
 */
#include "layout.h"

#include <algorithm>
#include <array>
#include <cinttypes>

#include "bytes.h"

namespace tavik::tool {
namespace {

// Serves both walks: the step from block to block in the padded one, the longest length accepted
// in the packed one. The messages below spell out 8192 themselves and must change with it.
constexpr std::uint64_t kPaddedBlockBytes = 8192;

// The shortest block of a kind: a voice block's 6-byte header; a fax
// block's 10-byte header and 70-byte end marker.
std::uint32_t ShortestBlock(BlockKind kind) { return kind == BlockKind::kVoice ? 6 : 80; }

const char* Blocks(BlockKind kind) { return kind == BlockKind::kVoice ? "voice blocks" : "fax blocks"; }

// Hops from length word to length word and succeeds when a hop lands exactly on the end of the
// file. An empty file passes with 0 blocks.
void WalkPacked(const ProbeFile& file, BlockKind kind, LayoutEvidence& e) {
    std::uint64_t at = 0, blocks = 0;
    while (at < file.size()) {
        std::array<std::uint8_t, 2> word{};
        if (!file.ReadAt(at, word)) {
            e.notPacked = Printf("the file ends inside the length word of the block at %" PRIu64, at);
            return;
        }
        const std::uint32_t length = LoadU16le(word.data());
        // The lower bound also keeps the loop moving: a length of 0 would leave `at` where it is
        // for good.
        if (length < ShortestBlock(kind) || length > kPaddedBlockBytes) {
            e.notPacked =
                Printf("the block at %" PRIu64 " gives a length of %" PRIu32 " (a block has %" PRIu32 " to 8192 bytes)",
                       at, length, ShortestBlock(kind));
            return;
        }
        // `at` is below the file size here, so the subtraction cannot wrap. In a 100-byte voice
        // file whose first block has 60 bytes, a second length of 50 exceeds the 40 left and
        // fails; 40 would end the walk exactly.
        if (length > file.size() - at) {
            e.notPacked = Printf("the block at %" PRIu64 " of %" PRIu32 " bytes runs past the end of the file (%" PRIu64
                                 " bytes)",
                                 at, length, file.size());
            return;
        }
        at += length;
        ++blocks;
    }
    e.packed = true;
    e.packedBlocks = blocks;
}

void WalkPadded(const ProbeFile& file, BlockKind kind, LayoutEvidence& e) {
    // A size of 0 passes this test and skips the loop, so an empty file counts as padded too.
    if (file.size() % kPaddedBlockBytes != 0) {
        e.notPadded = Printf("its %" PRIu64 " bytes are not a whole number of 8192-byte blocks", file.size());
        return;
    }
    std::vector<std::uint8_t> block(kPaddedBlockBytes);
    for (std::uint64_t at = 0; at < file.size(); at += kPaddedBlockBytes) {
        if (!file.ReadAt(at, block)) {
            e.notPadded = Printf("the block at %" PRIu64 " cannot be read", at);
            return;
        }
        const std::uint32_t length = LoadU16le(block.data());
        if (length < ShortestBlock(kind)) {
            e.notPadded = Printf("the block at %" PRIu64 " gives a length of %" PRIu32, at, length);
            return;
        }
        const auto padding = std::find_if(block.begin() + length, block.end(), [](std::uint8_t b) { return b != 0; });
        if (padding != block.end()) {
            e.notPadded =
                Printf("the block at %" PRIu64 " of %" PRIu32 " bytes is followed by a byte other than 0 at %" PRIu64,
                       at, length, at + static_cast<std::uint64_t>(padding - block.begin()));
            return;
        }
        // Counted as the walk goes, so a walk that fails later leaves the number of blocks passed
        // so far; packedBlocks stays 0 unless its whole walk succeeds.
        ++e.paddedBlocks;
    }
    e.padded = true;
}

// "the file holds padded voice blocks" and the like.
std::string Holds(BlockKind kind, bool padded) {
    return std::string("the file holds ") + (padded ? "padded " : "packed ") + Blocks(kind);
}

}  // namespace

// A layout that does not fit is a finding in `evidence`, not a failed Status. The reset comes
// first because the walks set only what they find and paddedBlocks is incremented.
Status ExamineLayout(const ProbeFile& file, BlockKind kind, LayoutEvidence& evidence) {
    evidence = {};
    WalkPacked(file, kind, evidence);
    WalkPadded(file, kind, evidence);
    return {};
}

Status ChooseLayout(const std::string& path, BlockKind kind, std::optional<bool> given, bool& padded,
                    std::string* how) {
    auto says = [&](const char* text) {
        if (how) *how = text;
    };
    if (!IsRegularFile(path)) {
        padded = given.value_or(false);
        says(given ? (*given ? "as -P gives" : "as --packed gives") : "packed, as no layout is given");
        return {};
    }
    ProbeFile file;
    if (Status s = file.Open(path); !s.ok()) return s;
    LayoutEvidence e;
    if (Status s = ExamineLayout(file, kind, e); !s.ok()) return s;
    // Must come before the check of `given` below: two blocks of 8192 bytes set both flags, and
    // e.padded alone would then refuse --packed.
    if (e.packed && e.padded) {
        // An empty file, or blocks of 8192 bytes each: both read alike.
        padded = given.value_or(false);
        says(file.size() == 0 ? "either: the file is empty" : "either: every block is 8192 bytes long");
        return {};
    }
    // Both walks failed, so both reasons are filled in.
    if (!e.packed && !e.padded) {
        return Status::Fail(path, std::string("holds ") + Blocks(kind) + " in neither layout: as packed blocks, " +
                                      e.notPacked + "; as padded blocks, " + e.notPadded);
    }
    // Exactly one flag is set by now, so e.padded alone names the layout.
    padded = e.padded;
    if (given && *given != padded) {
        if (padded) {
            return Status::Fail(path, Holds(kind, true) +
                                          " (8192 bytes each, zero after every block's end), not the "
                                          "packed layout that --packed names: give -P, or neither");
        }
        return Status::Fail(path, Holds(kind, false) +
                                      " (one after another, each as long as it says), not the "
                                      "padded layout that -P names: leave out -P");
    }
    says(given ? "as given, and as the data shows" : "found from the data");
    return {};
}

Status ExplainLayoutFailure(const std::string& path, BlockKind kind, bool padded, Status failure) {
    ProbeFile file;
    LayoutEvidence e;
    // A file that cannot be opened again keeps the caller's own failure, which tells more than a
    // second error about opening it.
    if (!file.Open(path).ok() || !ExamineLayout(file, kind, e).ok()) return failure;
    if (padded && e.packed && !e.padded) return Status::Fail(path, Holds(kind, false) + ": leave out -P");
    if (!padded && e.padded && !e.packed) return Status::Fail(path, Holds(kind, true) + ": give -P");
    return failure;
}

}  // namespace tavik::tool
