// 1-bit BMP files in the tool: a page of fax blocks, or a TIFF fax file
// through the fax blocks in memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "io.h"
#include "streams.h"

namespace tavik::tool {

bool DetectBmp(std::span<const std::uint8_t> head);

Status ConvertBmpToFax(const std::string& input, const std::string& output, const CodecOptions& options);
// The TIFF that the page of the BMP file makes, through fax blocks in
// memory (the page always ends); its buffer holds the library's size
// estimate, which the TIFF may not fill.
Status BmpToTiffBytes(const std::string& input, const CodecOptions& options, std::vector<std::uint8_t>& tiff);
Status ConvertBmpToTiff(const std::string& input, const std::string& output, const CodecOptions& options);

}  // namespace tavik::tool
