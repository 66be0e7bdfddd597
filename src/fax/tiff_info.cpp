// TavikTiffInfo: the header of a TIFF fax file and, per page, the values of
// the tags that the conversion looks at, each flagged where the conversion
// would refuse it. Reads only.
#include <cstdint>

#include "common/frame.h"
#include "fax/tiff_layout.h"
#include "platform/file.h"
#include "tavik.h"

namespace tavik::fax {

using platform::InStream;

namespace {

// Reads the IFD at ifdOffset into `rec` and replaces ifdOffset by the
// offset of the next IFD.
TavikResult ReadPageRecord(InStream& in, std::uint32_t& ifdOffset, TiffPageRecord& rec) noexcept {
    if (!in.Seek(ifdOffset)) return TAVIK_E_STREAM;
    IfdCursor cur;
    IfdEntry e;
    TavikResult r;
    if ((r = ReadIfdCount(in, ifdOffset, cur)) != TAVIK_OK) return r;

    // Required here, whatever the conversion reader does without them; the
    // flag says whether the conversion would refuse the value.
    auto need = [&](std::uint16_t tag, std::uint32_t& value, std::uint16_t& flag) noexcept {
        const TavikResult found = FindIfdEntry(in, e, tag, cur);
        if (found == TAVIK_OK) {
            value = e.value;
            flag = TiffValueAccepted(tag, value) ? 0 : 1;
        }
        return found;
    };
    if ((r = need(kTagNewSubfileType, rec.newSubfileType, rec.newSubfileTypeFlag)) != TAVIK_OK) return r;
    if ((r = need(kTagImageWidth, rec.imageWidth, rec.imageWidthFlag)) != TAVIK_OK) return r;
    if ((r = need(kTagImageLength, rec.imageLength, rec.imageLengthFlag)) != TAVIK_OK) return r;
    if ((r = need(kTagBitsPerSample, rec.bitsPerSample, rec.bitsPerSampleFlag)) != TAVIK_OK) return r;
    if ((r = need(kTagCompression, rec.compression, rec.compressionFlag)) != TAVIK_OK) return r;
    if ((r = need(kTagPhotometric, rec.photometric, rec.photometricFlag)) != TAVIK_OK) return r;
    if ((r = need(kTagFillOrder, rec.fillOrder, rec.fillOrderFlag)) != TAVIK_OK) return r;
    if ((r = need(kTagStripOffsets, rec.stripOffsets, rec.stripOffsetsFlag)) != TAVIK_OK) return r;
    if ((r = need(kTagOrientation, rec.orientation, rec.orientationFlag)) != TAVIK_OK) return r;
    if ((r = need(kTagSamplesPerPixel, rec.samplesPerPixel, rec.samplesPerPixelFlag)) != TAVIK_OK) return r;
    (void)FindIfdEntry(in, e, kTagRowsPerStrip, cur);
    if ((r = need(kTagStripByteCounts, rec.stripByteCounts, rec.stripByteCountsFlag)) != TAVIK_OK) return r;

    PageResolution res;
    if ((r = ReadResolutions(in, cur, res)) != TAVIK_OK) return r;
    if ((r = need(kTagT4Options, rec.t4Options, rec.t4OptionsFlag)) != TAVIK_OK) return r;
    if ((r = need(kTagResolutionUnit, rec.resolutionUnit, rec.resolutionUnitFlag)) != TAVIK_OK) return r;

    if ((r = ReadNextIfdOffset(in, cur, ifdOffset)) != TAVIK_OK) return r;

    ResolutionClass rc;
    // Unit 2 takes the inch rules; every other unit, unsupported ones too,
    // the centimetre rules.
    if ((r = ClassifyResolution(rec.resolutionUnit == 2 ? 2 : 3, res.xNum, res.xDen, res.yNum, res.yDen, rc)) !=
        TAVIK_OK)
        return r;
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
            const TiffFileHeader read = ParseTiffHeader(b);
            *header = TiffHeader{read.byteOrder, read.version, read.firstIfdOffset};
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
