// The pages of fax files whose coded lines can be shown as they stand in
// the file: TIFF pages of one strip and fax blocks. The readers look at
// bytes in memory only (no I/O), and say why where a file's lines cannot be
// taken as they stand; such a file is for the library to read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::tool {

// A resolution as TIFF holds it: a rational number of dots per inch.
struct Rational {
    std::uint32_t num = 0;
    std::uint32_t den = 1;
};

// The width of a fax line, and the resolutions of the library's pages.
inline constexpr std::uint32_t kFaxWidth = 1728;
inline constexpr Rational kFaxDots{204, 1};
inline constexpr Rational kStandardLines{98, 1};
inline constexpr Rational kFineLines{196, 1};

// One page: where its coded lines stand in the document's bytes.
struct FaxPage {
    std::uint32_t rows = 0;
    std::size_t at = 0;
    std::size_t bytes = 0;
    bool lsbFirst = false;
    Rational xDpi = kFaxDots;
    Rational yDpi = kFineLines;
};

// Pages and the bytes that hold their lines: an input file as it is, the
// lines gathered from fax blocks, or the TIFF that the library made.
struct FaxDocument {
    std::vector<std::uint8_t> bytes;
    std::vector<FaxPage> pages;

    std::span<const std::uint8_t> coded(const FaxPage& p) const { return std::span(bytes).subspan(p.at, p.bytes); }
};

// "page N" of the page at `index`.
std::string PageText(std::size_t index);

// What ReadTiffPages says of a TIFF whose header links no page.
inline constexpr std::string_view kNoPage = "it holds no page";

// The pages of the TIFF in doc.bytes, each one strip of lines of 1728
// pixels opened by EOLs, in tags that the library takes with the same lines
// (a narrower test than the library's own). Returns why a page's strip
// cannot be shown as it stands, or an empty string.
std::string ReadTiffPages(FaxDocument& doc);

// The pages of fax blocks (`padded`: every block 8192 bytes), their data
// words gathered into doc.bytes, where every page is as the format has it:
// each block whole, its records filling it, each page closed by an
// end-of-page record at the end of a block, the file ending with a page.
// Returns why not, or an empty string.
std::string GatherFaxPages(std::span<const std::uint8_t> file, bool padded, FaxDocument& doc);

}  // namespace tavik::tool
