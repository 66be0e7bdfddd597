// TavikReadVBK, TavikReadVbkHdr and TavikWriteVbkStamp: block-wise reading
// of voice-block files and access to the header of the block at the start of
// a buffer (block length, then the 32-bit stamp, little-endian).
//
// The in/out pointers are checked as well as the buffers: a null one is
// refused with TAVIK_E_NULL_POINTER instead of being written through.
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <memory>

#include "../common/frame.h"
#include "tavik.h"
#include "tavikvbk.h"

namespace tavik {
namespace {

struct FileCloser {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

constexpr std::uint32_t kBlockHeader = vbk::kHeaderBytes;

}  // namespace

extern "C" TAVIK_API TavikResult TavikReadVBK(const char* path, std::uint8_t* buf, std::uint32_t* len,
                                              std::uint32_t* offset, std::uint8_t padBlocks) noexcept {
    return Guarded([&]() -> TavikResult {
        if (path == nullptr || len == nullptr || offset == nullptr) return TAVIK_E_NULL_POINTER;
        const File file(std::fopen(path, "rb"));
        if (!file) return TAVIK_E_OPEN_READ;
        if (fseeko(file.get(), 0, SEEK_END) != 0) return TAVIK_E_READ;
        const off_t size = ftello(file.get());
        if (size < 0) return TAVIK_E_READ;
        if (off_t{*offset} == size) {
            *len = 0;
            *offset = 0;
            return TAVIK_OK;
        }
        if (off_t{*offset} > size || fseeko(file.get(), off_t{*offset}, SEEK_SET) != 0) return TAVIK_E_READ;
        if (*len == 0) {
            std::uint8_t word[2];
            if (std::fread(word, 1, 2, file.get()) != 2) return TAVIK_E_READ;
            const std::uint32_t blockLen = word[0] | (std::uint32_t{word[1]} << 8);
            if (blockLen == 0) return TAVIK_E_READ;
            *len = padBlocks == 1 ? vbk::kPaddedBlock : blockLen;
            return TAVIK_OK;
        }
        if (buf == nullptr) return TAVIK_E_NULL_POINTER;
        // Fewer bytes left than asked for: nothing is reported as read.
        if (size - off_t{*offset} < off_t{*len}) return TAVIK_E_READ;
        if (std::fread(buf, 1, *len, file.get()) != *len) return TAVIK_E_READ;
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
        *blockLen = static_cast<std::uint16_t>(vb[0] | (vb[1] << 8));
        *stamp = vb[2] | (std::uint32_t{vb[3]} << 8) | (std::uint32_t{vb[4]} << 16) | (std::uint32_t{vb[5]} << 24);
        return TAVIK_OK;
    });
}

extern "C" TAVIK_API TavikResult TavikWriteVbkStamp(std::uint8_t* vb, std::uint32_t vbBytes,
                                                    std::uint32_t stamp) noexcept {
    return Guarded([&]() -> TavikResult {
        if (vb == nullptr) return TAVIK_E_NULL_POINTER;
        if (vbBytes < kBlockHeader) return TAVIK_E_READ;
        for (int i = 0; i < 4; ++i) vb[2 + i] = static_cast<std::uint8_t>(stamp >> (8 * i));
        return TAVIK_OK;
    });
}

}  // namespace tavik
