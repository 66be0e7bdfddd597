// Fax blocks and TIFF fax files in the tool: both conversions (the
// listing of a TIFF's pages: tiff_info.cpp).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "io.h"
#include "streams.h"

namespace tavik::tool {

// "II*\0" or "MM\0*": a TIFF header of either byte order (the library takes
// only the first and says so for the second).
bool DetectTiff(std::span<const std::uint8_t> head);

// Whether the file named `path` is a TIFF header that links no first
// directory: a TIFF of no page.
Status LinksNoPage(const std::string& path, bool& none);

Status ConvertFaxToTiff(const std::string& input, const std::string& output, const CodecOptions& options);
Status ConvertTiffToFax(const std::string& input, const std::string& output, const CodecOptions& options);

}  // namespace tavik::tool
