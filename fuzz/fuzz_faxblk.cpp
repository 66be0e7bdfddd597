// Fuzzes fax blocks to TIFF in memory. The first byte picks the layout (bit
// 0: padded) and how far below the size estimate a second conversion's
// buffer falls; the rest is the fax-block input.
//
// Checked on every call: results are known codes; the size query asks for
// no output buffer; a conversion into exactly the estimate writes inside it
// (the buffer is exactly that long, so ASan sees any write past it); a TIFF
// written with result 0 reads back through the conversion reader with every
// page accepted; a smaller buffer never succeeds where the estimate failed
// for another reason than its size.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fax/tiff_layout.h"
#include "fuzz_util.h"
#include "platform/stream_io.h"
#include "tavik.h"

using namespace tavik;

namespace {

void CheckOurTiff(const std::uint8_t* tiff, std::size_t size) {
    platform::MemoryInStream in(tiff, size);
    fax::TiffFileHeader h;
    if (fax::ReadTiffHeader(in, h) != TAVIK_OK) fuzz::Fail("fuzz_faxblk", "our header refused", 0);
    fax::PageStripPlan plan;
    plan.ifdOffset = h.firstIfdOffset;
    for (int pages = 0; plan.ifdOffset != 0; ++pages) {
        if (pages > 1000) fuzz::Fail("fuzz_faxblk", "more IFDs than pages", 0);
        if (!in.Seek(plan.ifdOffset)) fuzz::Fail("fuzz_faxblk", "IFD outside the TIFF", 0);
        const TavikResult r = fax::ReadPageDirectory(in, plan);
        if (r != TAVIK_OK) fuzz::Fail("fuzz_faxblk", "our IFD refused", r);
        if (plan.stripOffsetsPos + 4 > size || plan.stripByteCountsPos + 4 > size)
            fuzz::Fail("fuzz_faxblk", "strip fields outside the TIFF", 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > (1u << 20)) return 0;
    const std::uint8_t pad = data[0] & 1;
    const unsigned shortBy = data[0] >> 1;
    const std::uint8_t* fax = data + 1;
    const auto faxBytes = static_cast<std::int32_t>(size - 1);

    std::uint32_t need = 0;
    const TavikResult q = TavikFaxblk2TiffBuf(fax, faxBytes, nullptr, &need, pad);
    if (!fuzz::IsKnownCode(q)) fuzz::Fail("fuzz_faxblk", "size query code", q);
    if (q != TAVIK_OK) return 0;
    if (need < 8) fuzz::Fail("fuzz_faxblk", "estimate below a header", need);

    std::vector<std::uint8_t> tiff(need);
    std::uint32_t cap = need;
    const TavikResult r = TavikFaxblk2TiffBuf(fax, faxBytes, tiff.data(), &cap, pad);
    if (!fuzz::IsKnownCode(r)) fuzz::Fail("fuzz_faxblk", "conversion code", r);
    if (cap != need) fuzz::Fail("fuzz_faxblk", "conversion changed the count", r);
    if (r == TAVIK_OK) CheckOurTiff(tiff.data(), tiff.size());

    if (shortBy > 0 && shortBy < need) {
        std::vector<std::uint8_t> small(need - shortBy);
        std::uint32_t smallCap = need - shortBy;
        const TavikResult s = TavikFaxblk2TiffBuf(fax, faxBytes, small.data(), &smallCap, pad);
        if (!fuzz::IsKnownCode(s)) fuzz::Fail("fuzz_faxblk", "small conversion code", s);
        if (s == TAVIK_OK && r != TAVIK_OK) fuzz::Fail("fuzz_faxblk", "smaller buffer succeeded", r);
    }
    return 0;
}
