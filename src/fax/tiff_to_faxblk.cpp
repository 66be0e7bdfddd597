// TavikTiff2Faxblk: a TIFF fax file to fax blocks, one fax page per TIFF
// page. Each strip is recoded line by line; lines run on across the strips
// of a page and are packed into records, split between blocks where a line
// does not fit the room left.
#include <algorithm>
#include <cstdint>
#include <utility>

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

// Reads the next value of a strip array (SHORT or LONG) and advances.
TavikResult NextStripValue(InStream& in, std::uint16_t type, std::uint32_t& pos, std::uint32_t& value) noexcept {
    std::uint8_t b[4] = {};
    const std::size_t width = type == kTiffShort ? 2 : type == kTiffLong ? 4 : 0;
    if (width == 0 || !in.Seek(pos)) return TAVIK_E_STREAM;
    if (!in.ReadAll(b, width)) return TAVIK_E_READ;
    pos += static_cast<std::uint32_t>(width);
    value = width == 2 ? LoadU16le(b) : LoadU32le(b);
    return TAVIK_OK;
}

struct Buffers {
    std::uint8_t* lineA;  // kLineBufferBytes each
    std::uint8_t* lineB;
    std::uint8_t* block;  // kFaxBlockSize
    ByteBuffer* strip;    // the strip in progress
};

// Bytes of strip data that the pages of one conversion may still take:
// several times the file, so that strips overlapping the same bytes cannot
// make the work grow with the square of the file.
struct StripBudget {
    std::uint64_t left;
};

TavikResult ConvertTiffPage(InStream& in, OutStream& out, PageStripPlan& plan, bool padded, const Buffers& buf,
                            StripBudget& budget) noexcept {
    FaxBlockWriter writer(out, buf.block, padded);
    // A page without strips writes nothing.
    if (plan.stripOffsetsCount == 0) return TAVIK_OK;
    // Strip arrays that the file cannot hold fail as their reads would at
    // their end.
    const std::uint64_t length = in.Length();
    auto fits = [length](std::uint16_t type, std::uint32_t count, std::uint32_t pos) {
        const std::uint64_t width = type == kTiffShort ? 2 : 4;
        return pos <= length && std::uint64_t{count} * width <= length - pos;
    };
    if ((plan.stripOffsetsType == kTiffShort || plan.stripOffsetsType == kTiffLong) &&
        !fits(plan.stripOffsetsType, plan.stripOffsetsCount, plan.stripOffsetsPos))
        return TAVIK_E_READ;
    writer.Begin(plan.fine);

    // Each line is written once the next one is known, so that the line
    // found to be the page's last carries the end-of-page bit, also when
    // the strips after it hold no line.
    std::uint8_t* pending = buf.lineA;
    std::uint8_t* current = buf.lineB;
    std::uint32_t pendingLen = 0;
    bool havePending = false;

    while (plan.stripOffsetsCount > 0 && plan.rows != 0) {
        std::uint32_t offset = 0, byteCount = 0;
        TavikResult r = NextStripValue(in, plan.stripOffsetsType, plan.stripOffsetsPos, offset);
        if (r != TAVIK_OK) return r;
        --plan.stripOffsetsCount;
        if ((r = NextStripValue(in, plan.stripByteCountsType, plan.stripByteCountsPos, byteCount)) != TAVIK_OK)
            return r;
        if (plan.stripByteCountsCount > 0) --plan.stripByteCountsCount;
        if (!in.Seek(offset)) return TAVIK_E_STREAM;

        // The strip's bytes, as far as the file holds them; a byte count
        // that promises more makes the recoder fail when it gets there.
        const std::uint64_t there = offset < length ? std::min<std::uint64_t>(byteCount, length - offset) : 0;
        if (there + 16 > budget.left) return TAVIK_E_STREAM;
        budget.left -= there + 16;
        buf.strip->Clear();
        std::uint8_t* data = buf.strip->Extend(static_cast<std::size_t>(there));
        if (data == nullptr) return TAVIK_E_NO_MEMORY;
        const std::size_t got = there > 0 ? in.Read(data, static_cast<std::size_t>(there)) : 0;
        FaxLineCoder coder;
        if ((r = StartLineReader(data, got, byteCount, plan.fillOrder, coder)) != TAVIK_OK) return r;
        while (plan.rows != 0 && HoldsInput(coder)) {
            std::uint32_t len = 0;
            r = RecodeLine(current, len, coder);
            if (r != LINE_COMPLETE) return r;
            --plan.rows;
            if (len % 2 != 0) current[len++] = 0;
            if (havePending) {
                if ((r = writer.AppendLine(pending, pendingLen, false)) != TAVIK_OK) return r;
            }
            std::swap(pending, current);
            pendingLen = len;
            havePending = true;
        }
    }
    if (havePending) {
        if (const TavikResult r = writer.AppendLine(pending, pendingLen, true); r != TAVIK_OK) return r;
    }
    return writer.End();
}

TavikResult ConvertTiff(InStream& in, OutStream& out, bool padded) noexcept {
    TiffFileHeader header;
    if (const TavikResult r = ReadTiffHeader(in, header); r != TAVIK_OK) return r;
    if (const TavikResult r = CheckIfdChain(in, header.firstIfdOffset, kMaxTiffPages + 1); r != TAVIK_OK) return r;

    HeapArray<std::uint8_t> memory = HeapArray<std::uint8_t>::Allocate(2 * kLineBufferBytes + kFaxBlockSize);
    if (!memory.ok()) return TAVIK_E_NO_MEMORY;
    ByteBuffer strip;
    const Buffers buf{memory.data(), memory.data() + kLineBufferBytes, memory.data() + 2 * kLineBufferBytes, &strip};

    StripBudget budget{8 * in.Length() + (8u << 20)};
    PageStripPlan plan;
    plan.ifdOffset = header.firstIfdOffset;
    while (plan.ifdOffset != 0) {
        if (!in.Seek(plan.ifdOffset)) return TAVIK_E_STREAM;
        if (const TavikResult r = ReadPageDirectory(in, plan); r != TAVIK_OK) return r;
        if (const TavikResult r = ConvertTiffPage(in, out, plan, padded, buf, budget); r != TAVIK_OK) return r;
    }
    return TAVIK_OK;
}

}  // namespace
}  // namespace tavik::fax

using namespace tavik;
using namespace tavik::fax;

extern "C" TAVIK_API TavikResult TavikTiff2Faxblk(const char* tiffPath, const char* faxblkPath,
                                                  std::uint8_t padBlocks) noexcept {
    return Guarded([&]() -> TavikResult {
        if (tiffPath == nullptr || faxblkPath == nullptr) return TAVIK_E_NULL_POINTER;
        // The output is created first; it must not be the TIFF under another name.
        platform::File out = platform::File::CreateOutput(faxblkPath, platform::IdentifyPath(tiffPath));
        if (!out.ok()) return TAVIK_E_OPEN_WRITE;
        platform::File in = platform::File::OpenRead(tiffPath);
        if (!in.ok()) return TAVIK_E_OPEN_READ;
        if (!in.Buffer() || !out.Buffer()) return TAVIK_E_NO_MEMORY;
        const TavikResult r = ConvertTiff(in, out, padBlocks == 1);
        if (!out.Close() && r == TAVIK_OK) return TAVIK_E_CLOSE_OUTPUT;
        return r;
    });
}
