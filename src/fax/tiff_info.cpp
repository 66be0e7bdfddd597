// TavikTiffInfo: the header of a TIFF fax file and, per page, the values of
// the tags that the conversion looks at, each flagged where the conversion
// would refuse it. Reads only.
#include <cstdint>

#include "common/frame.h"
#include "fax/tavikfax.h"
#include "fax/tiff_layout.h"
#include "platform/file.h"
#include "tavik.h"

namespace tavik::fax {

using platform::InStream;

namespace {

std::uint16_t Flag(bool refused) noexcept { return refused ? 1 : 0; }

// Reads the IFD at ifdOffset into `rec` and replaces ifdOffset by the
// offset of the next IFD.
TavikResult ReadPageRecord(InStream& in, std::uint32_t& ifdOffset, TiffPageRecord& rec) noexcept {
    std::uint8_t b[4];
    if (!in.Seek(ifdOffset)) return TAVIK_E_STREAM;
    if (!in.ReadAll(b, 2)) return TAVIK_E_READ;
    const std::uint16_t count = GetU16(b);
    IfdCursor cur{std::uint64_t{ifdOffset} + 2, count};
    IfdEntry e;
    TavikResult r;

    // Required here, whatever the conversion reader does without them.
    auto need = [&](std::uint16_t tag, std::uint32_t& value) noexcept {
        const TavikResult found = FindIfdEntry(in, e, tag, cur);
        if (found == TAVIK_OK) value = e.value;
        return found;
    };
    if ((r = need(kTagNewSubfileType, rec.newSubfileType)) != TAVIK_OK) return r;
    rec.newSubfileTypeFlag = Flag(rec.newSubfileType == 1);
    if ((r = need(kTagImageWidth, rec.imageWidth)) != TAVIK_OK) return r;
    rec.imageWidthFlag = 0;
    if ((r = need(kTagImageLength, rec.imageLength)) != TAVIK_OK) return r;
    rec.imageLengthFlag = 0;
    if ((r = need(kTagBitsPerSample, rec.bitsPerSample)) != TAVIK_OK) return r;
    rec.bitsPerSampleFlag = Flag(rec.bitsPerSample != 1);
    if ((r = need(kTagCompression, rec.compression)) != TAVIK_OK) return r;
    rec.compressionFlag = Flag(rec.compression != 3);
    if ((r = need(kTagPhotometric, rec.photometric)) != TAVIK_OK) return r;
    rec.photometricFlag = Flag(rec.photometric != 0);
    if ((r = need(kTagFillOrder, rec.fillOrder)) != TAVIK_OK) return r;
    rec.fillOrderFlag = Flag(rec.fillOrder != 1 && rec.fillOrder != 2);
    if ((r = need(kTagStripOffsets, rec.stripOffsets)) != TAVIK_OK) return r;
    rec.stripOffsetsFlag = 0;
    if ((r = need(kTagOrientation, rec.orientation)) != TAVIK_OK) return r;
    rec.orientationFlag = Flag(rec.orientation != 1);
    if ((r = need(kTagSamplesPerPixel, rec.samplesPerPixel)) != TAVIK_OK) return r;
    rec.samplesPerPixelFlag = Flag(rec.samplesPerPixel != 1);
    (void)FindIfdEntry(in, e, kTagRowsPerStrip, cur);
    if ((r = need(kTagStripByteCounts, rec.stripByteCounts)) != TAVIK_OK) return r;
    rec.stripByteCountsFlag = 0;

    std::uint32_t xNum = 204, xDen = 1, yNum = 196, yDen = 1;
    if (FindIfdEntry(in, e, kTagXResolution, cur) == TAVIK_OK && (r = ReadRational(in, e, xNum, xDen)) != TAVIK_OK)
        return r;
    if (FindIfdEntry(in, e, kTagYResolution, cur) == TAVIK_OK && (r = ReadRational(in, e, yNum, yDen)) != TAVIK_OK)
        return r;
    if ((r = need(kTagT4Options, rec.t4Options)) != TAVIK_OK) return r;
    rec.t4OptionsFlag = Flag(rec.t4Options != 0 && rec.t4Options != 4);
    if ((r = need(kTagResolutionUnit, rec.resolutionUnit)) != TAVIK_OK) return r;
    rec.resolutionUnitFlag = Flag(rec.resolutionUnit != 2 && rec.resolutionUnit != 3);

    if (!in.Seek(std::uint64_t{ifdOffset} + 2 + std::uint64_t{count} * kIfdEntryBytes)) return TAVIK_E_STREAM;
    if (!in.ReadAll(b, 4)) return TAVIK_E_READ;
    ifdOffset = GetU32(b);

    ResolutionClass rc;
    // Unit 2 takes the inch rules; every other unit, unsupported ones too,
    // the centimetre rules.
    if ((r = ClassifyResolution(rec.resolutionUnit == 2 ? 2 : 3, xNum, xDen, yNum, yDen, rc)) != TAVIK_OK) return r;
    rec.xResolution = rc.xNum;
    rec.yResolution = rc.yNum;
    rec.xResolutionClass = rc.fine;
    rec.yResolutionClass = rc.fine;
    return TAVIK_OK;
}

}  // namespace
}  // namespace tavik::fax

using namespace tavik;
using namespace tavik::fax;

extern "C" TAVIK_API TavikResult TavikTiffInfo(const char* tiffPath, TiffPageRecord* pages, std::uint32_t maxPages,
                                               TiffHeader* header, std::uint32_t* pageCount) noexcept {
    return Guarded([&]() -> TavikResult {
        // The query's own word for a missing pointer is the exception code.
        if (tiffPath == nullptr || pages == nullptr || header == nullptr || pageCount == nullptr)
            return TAVIK_E_EXCEPTION;
        *pageCount = 0;
        platform::File in = platform::File::OpenRead(tiffPath);
        if (!in.ok()) return TAVIK_E_OPEN_READ;
        if (!in.Buffer()) return TAVIK_E_NO_MEMORY;
        TiffFileHeader h;
        const TavikResult hr = ReadTiffHeader(in, h);
        if (hr == TAVIK_E_READ) {
            // A file shorter than the header: what it holds, zeros after.
            std::uint8_t b[kTiffHeaderBytes] = {};
            if (in.Seek(0)) (void)in.Read(b, sizeof b);
            *header = TiffHeader{GetU16(b), GetU16(b + 2), GetU32(b + 4)};
            return hr;
        }
        *header = TiffHeader{h.byteOrder, h.version, h.firstIfdOffset};
        if (hr != TAVIK_OK) return hr;
        if (const TavikResult r = CheckIfdChain(in, h.firstIfdOffset, maxPages); r != TAVIK_OK) return r;
        std::uint32_t ifdOffset = h.firstIfdOffset;
        while (ifdOffset != 0 && *pageCount != maxPages) {
            TiffPageRecord& rec = pages[*pageCount];
            rec.ifdOffset = ifdOffset;
            if (const TavikResult r = ReadPageRecord(in, ifdOffset, rec); r != TAVIK_OK) return r;
            ++*pageCount;
        }
        return TAVIK_OK;
    });
}
