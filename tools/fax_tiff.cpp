#include "fax_tiff.h"

#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "tavik.h"

namespace tavik::tool {

bool DetectTiff(std::span<const std::uint8_t> head) {
    if (head.size() < 4) return false;
    return (head[0] == 'I' && head[1] == 'I' && head[2] == 42 && head[3] == 0) ||
           (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && head[3] == 42);
}

Status ConvertFaxToTiff(const std::string& input, const std::string& output, const CodecOptions& options) {
    return ConvertByName(output, input, [&](const char* name) {
        return TavikFaxblk2Tiff(input.c_str(), name, options.padBlocks ? 1 : 0);
    });
}

Status ConvertTiffToFax(const std::string& input, const std::string& output, const CodecOptions& options) {
    return ConvertByName(output, input, [&](const char* name) {
        return TavikTiff2Faxblk(input.c_str(), name, options.padBlocks ? 1 : 0);
    });
}

}  // namespace tavik::tool
