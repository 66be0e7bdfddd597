// TavikFaxblk2Tiff and TavikFaxblk2TiffBuf: fax blocks to a TIFF of one
// page per fax page. One page loop serves both, over a file or a memory
// input and a file or a bounded memory output.
#include "fax/faxblk_to_tiff.h"

#include <cstdint>

#include "common/bytes.h"
#include "common/frame.h"
#include "common/heap.h"
#include "fax/line_coder.h"
#include "fax/tavikfax.h"
#include "fax/tiff_layout.h"
#include "platform/file.h"
#include "tavik.h"

namespace tavik::fax {

using platform::InStream;
using platform::OutStream;

namespace {

struct PageLoop {
    InStream& in;
    OutStream& out;
    bool padded;
    ByteBuffer coded;
    std::uint8_t* line;  // kLineBufferBytes
    std::uint32_t linkPos = 4;
    std::uint32_t pageIndex = 0;
    std::uint32_t totalPos[kMaxFaxTiffPages] = {};
};

// Converts one page: gathers its line data, writes the recoded lines as its
// strip and then its IFD. `ifdWritten` tells whether the page counts.
TavikResult ConvertPage(PageLoop& loop, FaxPageRead& page, bool& ifdWritten) noexcept {
    ifdWritten = false;
    loop.coded.Clear();
    const std::uint64_t stripStart = loop.out.Position();
    if (const TavikResult r = ReadFaxPage(loop.in, loop.padded, loop.coded, page); r != TAVIK_OK) return r;
    // The input ended at the page's first block header: nothing to write.
    if (page.blocks == 0) return page.ended;

    FaxLineCoder coder;
    std::uint32_t linesLeft = page.lines;
    std::uint64_t stripBytes = 0;
    std::uint32_t linesWritten = 0;
    TavikResult r = StartLineReader(loop.coded.data(), loop.coded.size(), loop.coded.size(), 2, coder);
    // Every coded line comes out, also one that stands whole in the reader's
    // look-ahead when the data runs out.
    while (r == TAVIK_OK && linesLeft > 0 && HoldsInput(coder)) {
        std::uint32_t len = 0;
        const TavikResult st = RecodeLine(loop.line, len, coder);
        if (st != LINE_COMPLETE) {
            r = st;
            break;
        }
        if (!loop.out.Write(loop.line, len)) {
            r = TAVIK_E_WRITE;
            break;
        }
        stripBytes += len;
        --linesLeft;
        ++linesWritten;
    }
    if (r != TAVIK_OK) return page.ended != TAVIK_OK ? page.ended : r;
    if (stripStart > UINT32_MAX || stripBytes > UINT32_MAX) return TAVIK_E_WRITE;

    FaxPageIfd ifd;
    ifd.lines = linesWritten;
    ifd.stripStart = static_cast<std::uint32_t>(stripStart);
    ifd.stripBytes = static_cast<std::uint32_t>(stripBytes);
    ifd.resolution = page.resolution;
    ifd.pageIndex = static_cast<std::uint16_t>(loop.pageIndex);
    std::uint32_t totalPos = 0;
    r = WriteFaxIfd(loop.out, ifd, loop.linkPos, totalPos);
    if (r != TAVIK_OK) return r;
    loop.totalPos[loop.pageIndex] = totalPos;
    ifdWritten = true;
    return page.ended;
}

TavikResult WriteTotals(PageLoop& loop) noexcept {
    std::uint8_t v[2];
    StoreU16le(v, loop.pageIndex);
    for (std::uint32_t i = 0; i < loop.pageIndex; ++i) {
        if (!loop.out.Seek(loop.totalPos[i]) || !loop.out.Write(v, 2)) return TAVIK_E_WRITE;
    }
    return TAVIK_OK;
}

}  // namespace

TavikResult RunFaxPageLoop(InStream& in, OutStream& out, bool padded) noexcept {
    HeapArray<std::uint8_t> line = HeapArray<std::uint8_t>::Allocate(kLineBufferBytes);
    if (!line.ok()) return TAVIK_E_NO_MEMORY;
    PageLoop loop{in, out, padded, ByteBuffer{}, line.data()};

    const std::uint64_t length = in.Length();
    if (!in.Seek(0)) return TAVIK_E_STREAM;
    if (WriteTiffHeader(out) != TAVIK_OK) return TAVIK_E_WRITE;

    std::uint64_t consumed = 0;
    TavikResult ended = TAVIK_OK;
    while (consumed < length) {
        if (loop.pageIndex == kMaxFaxTiffPages) {
            // The page table is full: the pages so far form a complete TIFF.
            ended = TAVIK_E_WRITE;
            break;
        }
        FaxPageRead page;
        bool ifdWritten = false;
        const TavikResult r = ConvertPage(loop, page, ifdWritten);
        consumed += page.consumed;
        if (ifdWritten) ++loop.pageIndex;
        if (r == TAVIK_OK) continue;
        if (r != TAVIK_E_STREAM) return r;
        ended = r;
        break;
    }
    const TavikResult totals = WriteTotals(loop);
    return ended != TAVIK_OK ? ended : totals;
}

}  // namespace tavik::fax

using namespace tavik;
using namespace tavik::fax;

extern "C" TAVIK_API TavikResult TavikFaxblk2Tiff(const char* faxblkPath, const char* tiffPath,
                                                  std::uint8_t padBlocks) noexcept {
    return Guarded([&]() -> TavikResult {
        if (faxblkPath == nullptr || tiffPath == nullptr) return TAVIK_E_NULL_POINTER;
        platform::File in = platform::File::OpenRead(faxblkPath);
        // The output is never the input (by any name), which it would empty.
        platform::File out = platform::File::CreateOutput(tiffPath, in.ok() ? in.id() : platform::FileId{});
        if (!in.ok()) return TAVIK_E_OPEN_READ;
        if (!out.ok()) return TAVIK_E_OPEN_WRITE;
        if (!in.Buffer() || !out.Buffer()) return TAVIK_E_NO_MEMORY;
        // TIFF offsets are 32-bit: no byte of the file may lie past them.
        out.SetLimit(std::uint64_t{UINT32_MAX} + 1);
        const TavikResult r = RunFaxPageLoop(in, out, padBlocks == 1);
        if (!out.Close() && r == TAVIK_OK) return TAVIK_E_CLOSE_OUTPUT;
        return r;
    });
}

extern "C" TAVIK_API TavikResult TavikFaxblk2TiffBuf(const std::uint8_t* faxblk, std::int32_t faxblkBytes,
                                                     std::uint8_t* tiff, std::uint32_t* tiffBytes,
                                                     std::uint8_t padBlocks) noexcept {
    return Guarded([&]() -> TavikResult {
        if (tiffBytes == nullptr || faxblk == nullptr || faxblkBytes < 0) return TAVIK_E_NULL_POINTER;
        const auto size = static_cast<std::size_t>(faxblkBytes);
        if (*tiffBytes == 0) {
            std::uint32_t count = 0;
            switch (
                CheckOutputCount(static_cast<std::int64_t>(EstimateTiffSize(faxblk, size, padBlocks == 1)), count)) {
                case CountCheck::kAnswered:
                    *tiffBytes = count;
                    return TAVIK_OK;
                default:
                    return TAVIK_E_BUFFER_TOO_SMALL;
            }
        }
        if (tiff == nullptr) return TAVIK_E_NULL_POINTER;
        platform::MemoryInStream in(faxblk, size);
        platform::BoundedOutStream out(tiff, *tiffBytes);
        return RunFaxPageLoop(in, out, padBlocks == 1);
    });
}
