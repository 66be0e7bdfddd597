/*
 * Converts fax blocks to TIFF and back through one library export each way, and recognizes TIFF
 * headers. Both directions rely on LinksNoPage to turn a file of no page into an error, but at
 * opposite ends: ConvertTiffToFax asks it of the input before the library runs, ConvertFaxToTiff
 * of the TIFF just written, before the output is closed.
 */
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
    // Bytes 4 to 7 of the header are the offset of the first directory, 0 when there is none. Zero
    // reads the same in either byte order, so the little-endian load serves "MM" headers too. A
    // file shorter than 8 bytes gives false, not an error, and is left for the library to judge.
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

}  // namespace tavik::tool
