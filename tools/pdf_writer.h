// A PDF file of fax pages, each page one image whose T.4 one-dimensional
// lines stand in the file as they are, read by the CCITTFaxDecode filter.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fax_pages.h"
#include "io.h"

namespace tavik::tool {

// The length of `pixels` at `dotsPerInch` in points (1/72 inch), as PDF
// text: cut (never rounded up) to four decimals, so that a renderer at the
// same resolution counts exactly `pixels` device pixels.
std::string Points(std::uint64_t pixels, Rational dotsPerInch);

struct FaxImage {
    std::uint32_t columns = 0;  // pixels a line
    std::uint32_t rows = 0;     // lines; at least 1
    // The lines, each opened by an EOL after any zero fill, without RTC.
    std::span<const std::uint8_t> coded;
    bool lsbFirst = false;  // first bit in each byte's least significant bit: reversed on the way (PDF reads MSB first)
    Rational xDpi, yDpi;    // the page's size comes from them
};

// Writes the file from start to end into an output, counting the offsets
// of its objects; the first failure of a write is kept and returned by Finish.
class PdfWriter {
public:
    explicit PdfWriter(OutputFile& out);
    // Adds a page of the image's physical size, showing the image.
    void AddPage(const FaxImage& image);
    // Ends the file: the pages tree, the catalogue, the cross-reference
    // table and the trailer after the pages.
    [[nodiscard]] Status Finish();

private:
    void Begin(std::size_t object);
    void Put(std::span<const std::uint8_t> bytes);
    void Text(std::string_view text);

    OutputFile& out_;
    Status status_;
    std::size_t written_ = 0;
    std::vector<std::size_t> offsets_;  // of object n at [n]; [0] is unused
    std::vector<std::size_t> pages_;    // the object numbers of the pages
};

}  // namespace tavik::tool
