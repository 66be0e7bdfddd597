// TavikReadVBK, TavikReadVbkHdr and TavikWriteVbkStamp: block-wise reading
// of voice-block files and access to the header of the block at the start of
// a buffer (block length, then the 32-bit stamp, little-endian).
//
// The in/out pointers are checked as well as the buffers: a null one is
// refused with TAVIK_E_NULL_POINTER instead of being written through.
#include <cstdint>

#include "../common/bytes.h"
#include "../common/frame.h"
#include "../platform/file.h"
#include "tavik.h"
#include "tavikvbk.h"

namespace tavik {
namespace {

constexpr std::uint32_t kBlockHeader = vbk::kHeaderBytes;
constexpr std::uint32_t kStampOffset = 2;

}  // namespace

extern "C" TAVIK_API TavikResult TavikReadVBK(const char* path, std::uint8_t* buf, std::uint32_t* len,
                                              std::uint32_t* offset, std::uint8_t padBlocks) noexcept {
    return Guarded([&]() -> TavikResult {
        if (path == nullptr || len == nullptr || offset == nullptr) return TAVIK_E_NULL_POINTER;
        platform::File file = platform::File::OpenRead(path);
        if (!file.ok()) return TAVIK_E_OPEN_READ;
        // Offsets need a file that can be positioned in.
        std::uint64_t size = 0;
        if (!file.IsRegular() || !file.Size(size)) return TAVIK_E_READ;
        if (*offset == size) {
            *len = 0;
            *offset = 0;
            return TAVIK_OK;
        }
        if (*offset > size) return TAVIK_E_READ;
        std::size_t got = 0;
        if (*len == 0) {
            std::uint8_t word[2];
            if (!file.ReadAt(*offset, word, sizeof word, got) || got != sizeof word) return TAVIK_E_READ;
            const std::uint32_t blockLen = LoadU16le(word);
            if (blockLen == 0) return TAVIK_E_READ;
            *len = padBlocks == 1 ? vbk::kPaddedBlock : blockLen;
            return TAVIK_OK;
        }
        if (buf == nullptr) return TAVIK_E_NULL_POINTER;
        // Fewer bytes left than asked for: nothing is reported as read.
        if (size - *offset < *len) return TAVIK_E_READ;
        if (!file.ReadAt(*offset, buf, *len, got) || got != *len) return TAVIK_E_READ;
        *offset += *len;
        return TAVIK_OK;
    });
}

// A buffer shorter than the 6-byte header is refused like an empty one.
extern "C" TAVIK_API TavikResult TavikReadVbkHdr(const std::uint8_t* vb, std::uint32_t vbBytes, std::uint32_t* stamp,
                                                 std::uint16_t* blockLen) noexcept {
    return Guarded([&]() -> TavikResult {
        if (vb == nullptr || stamp == nullptr || blockLen == nullptr) return TAVIK_E_NULL_POINTER;
        if (vbBytes < kBlockHeader) return TAVIK_E_READ;
        *blockLen = LoadU16le(vb);
        *stamp = LoadU32le(vb + kStampOffset);
        return TAVIK_OK;
    });
}

extern "C" TAVIK_API TavikResult TavikWriteVbkStamp(std::uint8_t* vb, std::uint32_t vbBytes,
                                                    std::uint32_t stamp) noexcept {
    return Guarded([&]() -> TavikResult {
        if (vb == nullptr) return TAVIK_E_NULL_POINTER;
        if (vbBytes < kBlockHeader) return TAVIK_E_READ;
        StoreU32le(vb + kStampOffset, stamp);
        return TAVIK_OK;
    });
}

}  // namespace tavik
