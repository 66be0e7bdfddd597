// Fax pages as pictures: PNG files (the lines decoded, one page a file)
// and PDF files (the coded lines embedded as they are, one page a page),
// made from fax blocks, TIFF fax files and BMP images. Every input goes
// first through the library to its TIFF, whose pages are what is shown:
// lines of 1728 pixels, one strip a page.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "io.h"
#include "streams.h"

namespace tavik::tool {

// Whether a PNG output's name numbers the pages: it holds %d, or %0Nd
// (N 1..9: at least N digits, leading zeros), once; %% stands for a %.
// Returns the usage error of any other %, else an empty string.
std::string ParsePageName(std::string_view name, bool& numbered);
// The name of page `page` (from 1) of a numbering name.
std::string PageName(std::string_view pattern, std::size_t page);

// PNG: the first page, or with a numbering name every page to a file of its own.
Status ConvertFaxToPng(const std::string& input, const std::string& output, const CodecOptions& options);
Status ConvertTiffToPng(const std::string& input, const std::string& output, const CodecOptions& options);
Status ConvertBmpToPng(const std::string& input, const std::string& output, const CodecOptions& options);
// PDF: every page.
Status ConvertFaxToPdf(const std::string& input, const std::string& output, const CodecOptions& options);
Status ConvertTiffToPdf(const std::string& input, const std::string& output, const CodecOptions& options);
Status ConvertBmpToPdf(const std::string& input, const std::string& output, const CodecOptions& options);

}  // namespace tavik::tool
