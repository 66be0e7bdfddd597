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

Status ConvertFaxToTiff(const std::string& input, const std::string& output, const CodecOptions& options);
Status ConvertTiffToFax(const std::string& input, const std::string& output, const CodecOptions& options);

// Prints the header and, per page, the tags that the conversion looks at,
// with the values it would refuse marked.
Status PrintTiffInfo(const std::string& path, const CodecOptions& options);

}  // namespace tavik::tool
