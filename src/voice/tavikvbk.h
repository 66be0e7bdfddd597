// The voice-block container of SBC speech.
//
// A block is a 6-byte header (block length, then a 32-bit stamp, both
// little-endian), groups back to back, and a 70-byte end marker (AD DE EF BE
// and 66 zero bytes). A group begins with one word whose low byte (stored
// first) is its type and whose high byte is its length in bytes, header
// included:
//
//   type 0x00  speech group, 6..150 bytes: four slots. A slot is a length
//              byte (37 for a frame slot, 1 for an empty one) and, in a frame
//              slot, the frame's 36 bytes with the two bytes of each word
//              swapped. The slot stream is stored two bytes to a word with
//              the earlier byte in the word's high half, so that stored byte
//              j of the body is stream byte j ^ 1.
//   type 0xFF  silence group, 4 bytes: a word N standing for N frames of
//              36 zero bytes.
//
// In the padded layout every block fills 8192 bytes, zeros after its end
// marker; in the packed layout blocks follow each other directly.
#pragma once

#include <cstdint>

#include "tavik.h"

namespace tavik::vbk {

inline constexpr std::uint32_t kFrameBytes = TAVIK_SBC_FRAME_BYTES;
inline constexpr std::uint32_t kFrameWords = TAVIK_SBC_FRAME_WORDS;
inline constexpr std::uint32_t kPaddedBlock = TAVIK_VB_BLOCK_BYTES;
inline constexpr std::uint32_t kHeaderBytes = 6;
inline constexpr std::uint32_t kMarkerBytes = 70;
inline constexpr std::uint32_t kFramesPerGroup = 4;
inline constexpr std::uint32_t kGroupsPerBlock = 54;
inline constexpr std::uint32_t kFramesPerBlock = kFramesPerGroup * kGroupsPerBlock;  // 216
inline constexpr std::uint32_t kFrameSlot = 1 + kFrameBytes;                         // 37
inline constexpr std::uint32_t kEmptySlot = 1;
inline constexpr std::uint32_t kFullGroup = 2 + kFramesPerGroup * kFrameSlot;                            // 150
inline constexpr std::uint32_t kFullBlock = kHeaderBytes + kGroupsPerBlock * kFullGroup + kMarkerBytes;  // 8176
static_assert(kFramesPerBlock == TAVIK_VB_FRAMES_PER_BLOCK && kFullBlock == TAVIK_VB_FULL_BLOCK_BYTES);
inline constexpr std::uint8_t kSpeechGroup = 0x00;
inline constexpr std::uint8_t kSilenceGroup = 0xFF;
inline constexpr std::uint8_t kMarker[4] = {0xAD, 0xDE, 0xEF, 0xBE};

// Bytes that packing `frames` frames writes, in 64 bits.
[[nodiscard]] constexpr std::uint64_t PackedSize(std::uint64_t frames, bool padded) noexcept {
    const std::uint64_t blocks = frames / kFramesPerBlock;
    const std::uint64_t rest = frames % kFramesPerBlock;
    if (padded) return kPaddedBlock * (blocks + (rest > 0 ? 1 : 0));
    std::uint64_t bytes = blocks * kFullBlock;
    if (rest > 0) {
        bytes += kHeaderBytes + kMarkerBytes + kFrameSlot * rest + 2 * ((rest + 3) / 4) +
                 (kFramesPerGroup - rest % kFramesPerGroup) % kFramesPerGroup;
    }
    return bytes;
}

}  // namespace tavik::vbk
