// 1-bit BMP files in the tool: a page of fax blocks, or a TIFF fax file
// through the fax blocks in memory.
#pragma once

#include <string>

#include "io.h"
#include "streams.h"

namespace tavik::tool {

bool DetectBmp(std::span<const std::uint8_t> head);

Status ConvertBmpToFax(const std::string& input, const std::string& output, const CodecOptions& options);
Status ConvertBmpToTiff(const std::string& input, const std::string& output, const CodecOptions& options);

}  // namespace tavik::tool
