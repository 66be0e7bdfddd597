// Fax blocks and TIFF fax files in the tool: both conversions and the
// listing of a TIFF's pages.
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

// Prints the header and, per page, the tags that the conversion looks at,
// with the values it would refuse marked.
Status PrintTiffInfo(const std::string& path, const CodecOptions& options);

}  // namespace tavik::tool
