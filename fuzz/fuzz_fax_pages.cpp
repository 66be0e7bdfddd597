// Fuzzes the tool's readers of fax pages whose lines it shows as they stand
// (tools/fax_pages.h), against the library's own readers of the same bytes.
// The first byte picks the format (bit 0: fax blocks, else TIFF) and the
// fax blocks' layout (bit 1: padded); the rest is the file.
//
// Checked on every call: a TIFF whose pages the tool takes as they stand is
// one whose every directory the library's conversion reader accepts, with
// the same lines, strip, fill order and resolution, and no more pages; fax
// blocks that the tool takes as they stand convert in the library with no
// complaint about their blocks, into as many pages of the same resolutions
// and no more lines; the tool's decoder reads every page so taken without
// reading outside it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fax/tiff_layout.h"
#include "fax_pages.h"
#include "fuzz_util.h"
#include "platform/stream_io.h"
#include "t4_lines.h"
#include "tavik.h"

using namespace tavik;

namespace {

constexpr const char* kTarget = "fuzz_fax_pages";

// A strip's offset or length as the library reads it: a SHORT or a LONG.
std::uint32_t StripField(const std::vector<std::uint8_t>& file, std::uint16_t type, std::uint32_t at) {
    platform::MemoryInStream in(file.data(), file.size());
    std::uint8_t b[4] = {};
    if (!in.Seek(at) || in.Read(b, type == 3 ? 2 : 4) != (type == 3 ? 2u : 4u)) fuzz::Fail(kTarget, "strip field", at);
    return type == 3 ? b[0] | b[1] << 8 : b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

// The library's conversion reader over the directories of a TIFF; calls
// `page(index, plan)` for each accepted one and returns how many there were,
// failing on the first it refuses.
template <class Page>
std::size_t WalkLibraryDirectories(const std::vector<std::uint8_t>& file, Page&& page) {
    platform::MemoryInStream in(file.data(), file.size());
    fax::TiffFileHeader header;
    if (fax::ReadTiffHeader(in, header) != TAVIK_OK) fuzz::Fail(kTarget, "header refused by the library", 0);
    fax::PageStripPlan plan;
    plan.ifdOffset = header.firstIfdOffset;
    std::size_t count = 0;
    while (plan.ifdOffset != 0) {
        if (count > 65536) fuzz::Fail(kTarget, "more directories than the tool read", 0);
        if (!in.Seek(plan.ifdOffset)) fuzz::Fail(kTarget, "directory outside the file", plan.ifdOffset);
        const TavikResult r = fax::ReadPageDirectory(in, plan);
        if (r != TAVIK_OK) fuzz::Fail(kTarget, "a page taken as it stands is refused by the library", r);
        page(count, plan);
        ++count;
    }
    return count;
}

void DecodeEvery(const tool::FaxDocument& doc) {
    for (const tool::FaxPage& p : doc.pages) {
        tool::BitRows rows;
        (void)tool::DecodeT4Lines(doc.coded(p), p.lsbFirst, tool::kFaxWidth, p.rows, rows);
        if (rows.bits.size() != rows.stride() * p.rows) fuzz::Fail(kTarget, "rows of another size", p.rows);
    }
}

void CheckTiff(const std::uint8_t* data, std::size_t size) {
    tool::FaxDocument doc;
    doc.bytes.assign(data, data + size);
    if (!tool::ReadTiffPages(doc).empty()) return;
    const std::size_t count = WalkLibraryDirectories(doc.bytes, [&](std::size_t i, const fax::PageStripPlan& plan) {
        if (i >= doc.pages.size()) fuzz::Fail(kTarget, "the library reads more pages", 0);
        const tool::FaxPage& p = doc.pages[i];
        if (plan.rows != p.rows) fuzz::Fail(kTarget, "another line count", plan.rows);
        if ((plan.fine != 0) != (p.yDpi.num == tool::kFineLines.num)) fuzz::Fail(kTarget, "another resolution", 0);
        if ((plan.fillOrder == 2) != p.lsbFirst) fuzz::Fail(kTarget, "another fill order", plan.fillOrder);
        if (plan.stripOffsetsCount != 1 || plan.stripByteCountsCount != 1) fuzz::Fail(kTarget, "several strips", 0);
        if (StripField(doc.bytes, plan.stripOffsetsType, plan.stripOffsetsPos) != p.at ||
            StripField(doc.bytes, plan.stripByteCountsType, plan.stripByteCountsPos) != p.bytes)
            fuzz::Fail(kTarget, "another strip", 0);
    });
    if (count != doc.pages.size()) fuzz::Fail(kTarget, "the library reads fewer pages", count);
    DecodeEvery(doc);
}

void CheckFax(const std::uint8_t* data, std::size_t size, bool padded) {
    tool::FaxDocument doc;
    if (!tool::GatherFaxPages(std::span(data, size), padded, doc).empty()) return;
    const fuzz::Buffer<std::uint8_t> in(data, size);
    std::uint32_t need = 0;
    if (TavikFaxblk2TiffBuf(in.data(), static_cast<std::int32_t>(size), nullptr, &need, padded) != TAVIK_OK)
        fuzz::Fail(kTarget, "size query refused", 0);
    std::vector<std::uint8_t> tiff(need);
    const TavikResult r = TavikFaxblk2TiffBuf(in.data(), static_cast<std::int32_t>(size), tiff.data(), &need, padded);
    // A line that would recode past its buffer, or a TIFF past the estimate,
    // is a write failure; every other failure would be about the blocks.
    if (r == TAVIK_E_WRITE) return;
    if (r != TAVIK_OK) fuzz::Fail(kTarget, "fax blocks taken as they stand are refused by the library", r);
    const std::size_t count = WalkLibraryDirectories(tiff, [&](std::size_t i, const fax::PageStripPlan& plan) {
        if (i >= doc.pages.size()) fuzz::Fail(kTarget, "the library makes more pages", 0);
        const tool::FaxPage& p = doc.pages[i];
        if (plan.rows > p.rows) fuzz::Fail(kTarget, "the library finds more lines", plan.rows);
        if ((plan.fine != 0) != (p.yDpi.num == tool::kFineLines.num)) fuzz::Fail(kTarget, "another resolution", 0);
    });
    if (count != doc.pages.size()) fuzz::Fail(kTarget, "the library makes fewer pages", count);
    DecodeEvery(doc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > (1u << 18)) return 0;
    if (data[0] & 1) {
        CheckFax(data + 1, size - 1, (data[0] & 2) != 0);
    } else {
        CheckTiff(data + 1, size - 1);
    }
    return 0;
}
