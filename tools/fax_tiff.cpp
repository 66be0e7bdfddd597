#include "fax_tiff.h"

#include <array>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "bytes.h"
#include "tavik.h"

namespace tavik::tool {

bool DetectTiff(std::span<const std::uint8_t> head) {
    if (head.size() < 4) return false;
    return (head[0] == 'I' && head[1] == 'I' && head[2] == 42 && head[3] == 0) ||
           (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && head[3] == 42);
}

Status LinksNoPage(const std::string& path, bool& none) {
    InputFile tiff;
    if (Status s = tiff.Open(path); !s.ok()) return s;
    std::array<std::uint8_t, 8> header{};
    std::size_t got = 0;
    if (Status s = tiff.Read(header, got); !s.ok()) return s;
    none = got == header.size() && DetectTiff(header) && LoadU32le(header.data() + 4) == 0;
    return {};
}

Status ConvertFaxToTiff(const std::string& input, const std::string& output, const CodecOptions& options) {
    OutputFile out;
    if (Status s = out.Create(output); !s.ok()) return s;
    if (Status s = out.WriteByName([&](const std::string& name) {
            const TavikResult r = TavikFaxblk2Tiff(input.c_str(), name.c_str(), options.padBlocks ? 1 : 0);
            if (r != TAVIK_OK) return Status::Library(input, r);
            // The export writes a TIFF of only its header for an input of
            // no page, which no program takes for a fax.
            bool none = false;
            if (Status read = LinksNoPage(name, none); !read.ok()) return read;
            return none ? Status::Fail(input, "holds no fax page, so it makes no TIFF") : Status{};
        });
        !s.ok())
        return s;
    return out.Close();
}

Status ConvertTiffToFax(const std::string& input, const std::string& output, const CodecOptions& options) {
    // A TIFF whose header links no page converts into no fax blocks at all.
    bool none = false;
    if (Status s = LinksNoPage(input, none); !s.ok()) return s;
    if (none) return Status::Fail(input, "holds no page (its header links no directory), so it makes no fax blocks");
    return ConvertByName(output, input, [&](const char* name) {
        return TavikTiff2Faxblk(input.c_str(), name, options.padBlocks ? 1 : 0);
    });
}

namespace {

// A value, with a mark when the conversion would refuse it.
std::string Cell(std::uint32_t value, std::uint16_t flag) { return std::to_string(value) + (flag ? "*" : ""); }

}  // namespace

Status PrintTiffInfo(const std::string& path, const CodecOptions&) {
    // The query stops at its page limit without saying whether more follow:
    // ask for one more than a TIFF fax file can hold.
    constexpr std::uint32_t kLimit = 65536;
    std::vector<TiffPageRecord> pages(kLimit);
    TiffHeader header{};
    std::uint32_t count = 0;
    const TavikResult r = TavikTiffInfo(path.c_str(), pages.data(), kLimit, &header, &count);
    if (r == TAVIK_E_OPEN_READ) return Status::Library(path, r);
    std::printf("file     %s\n", path.c_str());
    std::printf("header   byte order 0x%04X (%s), version %u, first directory at %" PRIu32 "\n", header.byteOrder,
                header.byteOrder == 0x4949   ? "II"
                : header.byteOrder == 0x4D4D ? "MM"
                                             : "?",
                header.version, header.firstIfdOffset);
    std::printf("pages    %" PRIu32 "%s\n", count, r == TAVIK_OK ? "" : " read before the failure below");
    if (count > 0) {
        std::printf("%4s %10s %6s %6s %4s %4s %5s %4s %6s %3s %3s %4s %5s %5s %-8s %10s %8s %4s\n", "page", "ifd",
                    "width", "lines", "bits", "comp", "photo", "fill", "orient", "spp", "t4", "unit", "x-res", "y-res",
                    "class", "strip", "bytes", "type");
    }
    bool anyFlag = false;
    for (std::uint32_t i = 0; i < count; ++i) {
        const TiffPageRecord& p = pages[i];
        anyFlag |=
            (p.newSubfileTypeFlag | p.bitsPerSampleFlag | p.compressionFlag | p.photometricFlag | p.fillOrderFlag |
             p.orientationFlag | p.samplesPerPixelFlag | p.t4OptionsFlag | p.resolutionUnitFlag) != 0;
        std::printf("%4" PRIu32 " %10" PRIu32 " %6s %6s %4s %4s %5s %4s %6s %3s %3s %4s %5" PRIu32 " %5" PRIu32
                    " %-8s %10s %8s %4s\n",
                    i, p.ifdOffset, Cell(p.imageWidth, p.imageWidthFlag).c_str(),
                    Cell(p.imageLength, p.imageLengthFlag).c_str(), Cell(p.bitsPerSample, p.bitsPerSampleFlag).c_str(),
                    Cell(p.compression, p.compressionFlag).c_str(), Cell(p.photometric, p.photometricFlag).c_str(),
                    Cell(p.fillOrder, p.fillOrderFlag).c_str(), Cell(p.orientation, p.orientationFlag).c_str(),
                    Cell(p.samplesPerPixel, p.samplesPerPixelFlag).c_str(), Cell(p.t4Options, p.t4OptionsFlag).c_str(),
                    Cell(p.resolutionUnit, p.resolutionUnitFlag).c_str(), p.xResolution, p.yResolution,
                    p.yResolutionClass ? "fine" : "standard", Cell(p.stripOffsets, p.stripOffsetsFlag).c_str(),
                    Cell(p.stripByteCounts, p.stripByteCountsFlag).c_str(),
                    Cell(p.newSubfileType, p.newSubfileTypeFlag).c_str());
    }
    if (anyFlag) std::printf("(* the conversion refuses this value)\n");
    if (r != TAVIK_OK) return Status::Library(path, r);
    return {};
}

}  // namespace tavik::tool
