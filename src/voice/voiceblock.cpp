// TavikSbcToVoiceblk and TavikVoiceblkToSbc: SBC frames into voice blocks
// and back, on the caller's buffers, with no allocation.
//
// The unpacker reads untrusted input. One walk both validates it (before
// anything is written) and, run a second time, unpacks it, so that the two
// passes cannot disagree about where a block or group lies. The walk refuses
// every layout that cannot be read within its own bounds: a header cut off,
// a block length below 6, from 70 to 75 (too short for header and end
// marker), past the end of the input, or (padded layout) above 8192; a group
// of a bad length or longer than its area; a slot of a length other than 37
// or 1, or one that runs past its group. Each block moves the walk on by at
// least 6 bytes and each group by at least 4. Groups are stepped over by
// their own length, so speech groups with empty slots inside a stream (as in
// blocks joined from several packing calls) unpack correctly.
#include <cstdint>
#include <cstring>

#include "../common/bytes.h"
#include "../common/convert_into.h"
#include "../common/frame.h"
#include "tavik.h"
#include "tavikvbk.h"

namespace tavik {
namespace {

using namespace vbk;

// ----- Packing ---------------------------------------------------------------

// Writes the groups of up to 216 frames, starting at `group`; returns the
// bytes written. `frame` points at the SBC bytes in memory order.
std::uint32_t PackGroups(const std::uint8_t* frame, std::uint32_t frames, std::uint8_t* group) noexcept {
    std::uint8_t* const start = group;
    while (frames > 0) {
        const std::uint32_t k = frames < kFramesPerGroup ? frames : kFramesPerGroup;
        const std::uint32_t length = 2 + k * kFrameSlot + (kFramesPerGroup - k) * kEmptySlot;
        group[0] = kSpeechGroup;
        group[1] = static_cast<std::uint8_t>(length);
        // The slot stream s: per frame 0x25 and the bytes f1 f0 f3 f2 ...;
        // stored, body byte j is s[j ^ 1].
        std::uint8_t* const body = group + 2;
        std::uint32_t s = 0;
        for (std::uint32_t f = 0; f < k; ++f, frame += kFrameBytes) {
            body[s ^ 1] = static_cast<std::uint8_t>(kFrameSlot);
            ++s;
            for (std::uint32_t i = 0; i < kFrameBytes; ++i, ++s) body[s ^ 1] = frame[i ^ 1];
        }
        for (std::uint32_t f = k; f < kFramesPerGroup; ++f, ++s) body[s ^ 1] = static_cast<std::uint8_t>(kEmptySlot);
        group += length;
        frames -= k;
    }
    return static_cast<std::uint32_t>(group - start);
}

void Pack(const std::uint8_t* sbc, std::uint32_t frames, std::uint8_t* vb, bool padded,
          std::uint32_t& written) noexcept {
    written = 0;
    while (frames > 0) {
        const std::uint32_t inBlock = frames < kFramesPerBlock ? frames : kFramesPerBlock;
        std::uint8_t* const block = vb + written;
        StoreU16le(block + 2, 0);  // stamp
        StoreU16le(block + 4, 0);
        std::uint32_t length = kHeaderBytes + PackGroups(sbc, inBlock, block + kHeaderBytes);
        std::memcpy(block + length, kMarker, sizeof kMarker);
        std::memset(block + length + sizeof kMarker, 0, kMarkerBytes - sizeof kMarker);
        length += kMarkerBytes;
        StoreU16le(block, length);
        if (padded) {
            std::memset(block + length, 0, kPaddedBlock - length);
            length = kPaddedBlock;
        }
        written += length;
        sbc += inBlock * kFrameBytes;
        frames -= inBlock;
    }
}

// ----- The walk --------------------------------------------------------------

// Goes through the blocks and groups of `vb`, calling visit.Silence(count)
// and visit.Speech(body, bodyBytes) for each group; stops at the first fault.
template <class Visitor>
TavikResult Walk(const std::uint8_t* vb, std::uint32_t bytes, bool padded, Visitor& visit) noexcept {
    std::uint32_t pos = 0;
    while (pos < bytes) {
        const std::uint32_t remaining = bytes - pos;
        if (remaining < kHeaderBytes) return TAVIK_E_VB_TRUNCATED;
        const std::uint8_t* const block = vb + pos;
        const std::uint32_t length = LoadU16le(block);
        if (length < kHeaderBytes || (length >= kMarkerBytes && length < kHeaderBytes + kMarkerBytes) ||
            length > remaining || (padded && length > kPaddedBlock)) {
            return TAVIK_E_VB_TRUNCATED;
        }
        // The group area ends at the end marker, where there is one.
        std::uint32_t areaEnd = length;
        if (length >= kMarkerBytes && (length == kHeaderBytes + kMarkerBytes ||
                                       std::memcmp(block + length - kMarkerBytes, kMarker, sizeof kMarker) == 0)) {
            areaEnd = length - kMarkerBytes;
        }
        for (std::uint32_t g = kHeaderBytes; g < areaEnd;) {
            if (areaEnd - g < 2) return TAVIK_E_VB_OVERRUN;
            const std::uint8_t type = block[g];
            const std::uint32_t groupBytes = block[g + 1];
            if (type == kSilenceGroup) {
                if (groupBytes != 4) return TAVIK_E_VB_SILENCE_LENGTH;
            } else if (groupBytes < 6 || groupBytes > kFullGroup) {
                return TAVIK_E_VB_SPEECH_LENGTH;
            }
            if (groupBytes > areaEnd - g) return TAVIK_E_VB_OVERRUN;
            const TavikResult r = type == kSilenceGroup ? visit.Silence(LoadU16le(block + g + 2))
                                                        : visit.Speech(block + g + 2, groupBytes - 2);
            if (r != TAVIK_OK) return r;
            g += groupBytes;
        }
        pos += length;
        if (padded) {
            const std::uint32_t padding = kPaddedBlock - length;
            if (bytes - pos < padding) return TAVIK_E_VB_TRUNCATED;
            pos += padding;
        }
    }
    return TAVIK_OK;
}

// The slots of a speech group's body: calls frame(streamOffset) for each
// frame slot, whose 36 bytes follow its length byte in the slot stream.
// Only whole stored words of the body are read.
template <class OnFrame>
TavikResult ForEachSlot(const std::uint8_t* body, std::uint32_t bodyBytes, OnFrame&& frame) noexcept {
    const std::uint32_t usable = bodyBytes & ~1u;
    std::uint32_t s = 0;
    for (std::uint32_t slot = 0; slot < kFramesPerGroup; ++slot) {
        if (s >= usable) return TAVIK_E_VB_OVERRUN;
        const std::uint8_t slotBytes = body[s ^ 1];
        if (slotBytes == kFrameSlot) {
            if (usable - s < kFrameSlot) return TAVIK_E_VB_OVERRUN;
            frame(s + 1);
        } else if (slotBytes != kEmptySlot) {
            return TAVIK_E_VB_SPEECH_LENGTH;
        }
        s += slotBytes;
    }
    return TAVIK_OK;
}

// First pass: validates every slot and counts frames as the size query
// reports them (four for every speech group, N for a silence group).
struct Counter {
    std::uint64_t frames = 0;
    TavikResult Silence(std::uint32_t count) noexcept {
        frames += count;
        return TAVIK_OK;
    }
    TavikResult Speech(const std::uint8_t* body, std::uint32_t bodyBytes) noexcept {
        frames += kFramesPerGroup;
        return ForEachSlot(body, bodyBytes, [](std::uint32_t) {});
    }
};

// Second pass, over input the first pass accepted: writes the frames.
struct Unpacker {
    std::uint8_t* out;
    std::uint64_t written = 0;  // bytes
    TavikResult Silence(std::uint32_t count) noexcept {
        std::memset(out + written, 0, std::size_t{count} * kFrameBytes);
        written += std::uint64_t{count} * kFrameBytes;
        return TAVIK_OK;
    }
    TavikResult Speech(const std::uint8_t* body, std::uint32_t bodyBytes) noexcept {
        return ForEachSlot(body, bodyBytes, [&](std::uint32_t s) {
            std::uint8_t* const frame = out + written;
            for (std::uint32_t i = 0; i < kFrameBytes; ++i) frame[i ^ 1] = body[(s + i) ^ 1];
            written += kFrameBytes;
        });
    }
};

}  // namespace

extern "C" TAVIK_API TavikResult TavikSbcToVoiceblk(const std::uint16_t* sbc, std::uint32_t sbcWords, std::uint8_t* vb,
                                                    std::uint32_t* vbBytes, std::uint8_t padBlocks) noexcept {
    return Guarded([&]() -> TavikResult {
        if (sbc == nullptr || vbBytes == nullptr) return TAVIK_E_NULL_POINTER;
        if (std::uint64_t{sbcWords} * 2 % kFrameBytes != 0) return TAVIK_E_FRAME_COUNT;
        const bool padded = padBlocks == 1;
        const std::uint32_t frames = sbcWords / kFrameWords;
        const std::uint64_t need = PackedSize(frames, padded);
        if (const auto answered = AnswerSizeQuery(static_cast<std::int64_t>(need), *vbBytes)) return *answered;
        if (vb == nullptr) return TAVIK_E_NULL_POINTER;
        Pack(reinterpret_cast<const std::uint8_t*>(sbc), frames, vb, padded, *vbBytes);
        return TAVIK_OK;
    });
}

extern "C" TAVIK_API TavikResult TavikVoiceblkToSbc(const std::uint8_t* vb, std::uint32_t vbBytes, std::uint16_t* sbc,
                                                    std::uint32_t* sbcWords, std::uint8_t padBlocks) noexcept {
    return Guarded([&]() -> TavikResult {
        if (vb == nullptr || sbcWords == nullptr) return TAVIK_E_NULL_POINTER;
        const bool padded = padBlocks == 1;
        Counter counter;
        if (const TavikResult r = Walk(vb, vbBytes, padded, counter); r != TAVIK_OK) return r;
        // The total of silence counts can reach far beyond what any buffer
        // holds: a need that no 32-bit word count can hold is out of range.
        const std::uint64_t need = counter.frames * kFrameWords;
        if (need > 0xFFFFFFFFu) return TAVIK_E_SYSTEM_CALL;
        if (*sbcWords == 0) {
            if (need == 0) return TAVIK_E_VB_EMPTY;
            *sbcWords = static_cast<std::uint32_t>(need);
            return TAVIK_OK;
        }
        if (*sbcWords < need) return TAVIK_E_BUFFER_TOO_SMALL;
        if (need == 0) {
            *sbcWords = 0;
            return TAVIK_OK;
        }
        if (sbc == nullptr) return TAVIK_E_NULL_POINTER;
        Unpacker unpacker{reinterpret_cast<std::uint8_t*>(sbc)};
        if (const TavikResult r = Walk(vb, vbBytes, padded, unpacker); r != TAVIK_OK) return r;
        *sbcWords = static_cast<std::uint32_t>(unpacker.written / 2);
        return TAVIK_OK;
    });
}

}  // namespace tavik
