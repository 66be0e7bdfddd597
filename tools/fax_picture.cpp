#include "fax_picture.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <span>
#include <utility>
#include <vector>

#include "fax_bmp.h"
#include "fax_pages.h"
#include "fax_tiff.h"
#include "pdf_writer.h"
#include "png_writer.h"
#include "t4_lines.h"
#include "tavik.h"

namespace tavik::tool {
namespace {

// ----- Inputs ----------------------------------------------------------------

Status ReadWhole(const std::string& path, std::vector<std::uint8_t>& bytes) {
    InputFile in;
    if (Status s = in.Open(path); !s.ok()) return s;
    bytes.resize(static_cast<std::size_t>(in.size()));
    std::size_t got = 0;
    if (Status s = in.Read(bytes, got); !s.ok()) return s;
    bytes.resize(got);
    return {};
}

bool TiffAsItIs(const std::string& input, const CodecOptions&, FaxDocument& doc, std::string& whyNot) {
    if (Status s = ReadWhole(input, doc.bytes); !s.ok()) {
        whyNot = "it cannot be read whole";
        return false;
    }
    whyNot = ReadTiffPages(doc);
    return whyNot.empty();
}

// The lines of fax blocks as they stand, gathered from their records.
bool FaxAsItIs(const std::string& input, const CodecOptions& options, FaxDocument& doc, std::string& whyNot) {
    std::vector<std::uint8_t> file;
    if (Status s = ReadWhole(input, file); !s.ok()) {
        whyNot = "it cannot be read whole";
        return false;
    }
    whyNot = GatherFaxPages(file, options.padBlocks, doc);
    return whyNot.empty();
}

// ----- The library's TIFF ----------------------------------------------------

// The TIFF that the library makes of each format, in memory: one strip a
// page of lines recoded to 1728 pixels, each with its EOL.
using TiffMaker = Status (*)(const std::string& input, const CodecOptions& options, std::vector<std::uint8_t>& tiff);

Status TiffOfFax(const std::string& input, const CodecOptions& options, std::vector<std::uint8_t>& tiff) {
    ScratchFile made;
    if (Status s = made.Make(); !s.ok()) return s;
    const TavikResult r = TavikFaxblk2Tiff(input.c_str(), made.path().c_str(), options.padBlocks ? 1 : 0);
    if (r != TAVIK_OK) return Status::Library(input, r);
    return ReadWhole(made.path(), tiff);
}

// Through fax blocks, which the library reads back into its own TIFF.
Status TiffOfTiff(const std::string& input, const CodecOptions&, std::vector<std::uint8_t>& tiff) {
    bool none = false;
    if (Status s = LinksNoPage(input, none); !s.ok()) return s;
    if (none) return Status::Fail(input, "holds no page (its header links no directory), so it makes no picture");
    ScratchFile fax;
    ScratchFile made;
    if (Status s = fax.Make(); !s.ok()) return s;
    if (Status s = made.Make(); !s.ok()) return s;
    TavikResult r = TavikTiff2Faxblk(input.c_str(), fax.path().c_str(), 0);
    if (r == TAVIK_OK) r = TavikFaxblk2Tiff(fax.path().c_str(), made.path().c_str(), 0);
    if (r != TAVIK_OK) return Status::Library(input, r);
    return ReadWhole(made.path(), tiff);
}

// How the pages of a format are read: as they stand where they can be
// (nullptr: never), else from the TIFF that the library makes.
struct PageSource {
    bool (*asItIs)(const std::string& input, const CodecOptions& options, FaxDocument& doc, std::string& whyNot);
    TiffMaker library;
};

constexpr PageSource kFromFax{FaxAsItIs, TiffOfFax};
constexpr PageSource kFromTiff{TiffAsItIs, TiffOfTiff};
constexpr PageSource kFromBmp{nullptr, BmpToTiffBytes};

Status LoadThroughLibrary(const PageSource& source, const std::string& input, const CodecOptions& options,
                          FaxDocument& doc) {
    if (Status s = source.library(input, options, doc.bytes); !s.ok()) return s;
    if (std::string e = ReadTiffPages(doc); !e.empty()) {
        if (e == kNoPage) return Status::Fail(input, "holds no fax page, so it makes no picture");
        return Status::Fail(input, "the TIFF that the library made of it: " + e);
    }
    return {};
}

// The pages, as they stand in the input where it has them in a form to
// show, else through the library. `asItIs` tells which.
Status LoadPages(const PageSource& source, const std::string& input, const CodecOptions& options, FaxDocument& doc,
                 bool& asItIs) {
    std::string whyNot;
    asItIs = source.asItIs && source.asItIs(input, options, doc, whyNot);
    if (asItIs) {
        Tell(input + ": its pages' lines taken as they stand");
        return {};
    }
    if (!whyNot.empty()) Tell(input + ": " + whyNot + "; the library recodes its lines");
    return LoadThroughLibrary(source, input, options, doc);
}

// ----- PNG -------------------------------------------------------------------

double Dpi(Rational r) { return static_cast<double>(r.num) / r.den; }

// A standard page (98 lines per inch against 204 dots) has its lines about
// twice as far apart as its dots: each is written twice, so that the
// picture keeps the page's shape in a viewer that shows pixels square.
std::uint32_t LineRepeat(const FaxPage& page) { return Dpi(page.yDpi) * 1.5 < Dpi(page.xDpi) ? 2 : 1; }

// Encodes the first `count` pages (every page when `count` is 0) into
// `pngs`; `undecodable` tells that a page's lines could not be decoded.
Status EncodePages(const FaxDocument& doc, std::size_t count, const std::string& input,
                   std::vector<std::vector<std::uint8_t>>& pngs, bool& undecodable) {
    pngs.assign(count == 0 ? doc.pages.size() : count, {});
    undecodable = false;
    for (std::size_t i = 0; i < pngs.size(); ++i) {
        const FaxPage& page = doc.pages[i];
        BitRows rows;
        std::string e = DecodeT4Lines(doc.coded(page), page.lsbFirst, kFaxWidth, page.rows, rows);
        undecodable = !e.empty();
        if (undecodable) return Status::Fail(input, PageText(i) + ", " + e);
        const std::uint32_t repeat = LineRepeat(page);
        const PngPicture picture{&rows, repeat, PixelsPerMetre(Dpi(page.xDpi)),
                                 PixelsPerMetre(Dpi(page.yDpi) * repeat)};
        if (e = EncodePng(picture, pngs[i]); !e.empty()) return Status::Fail(input, PageText(i) + ", " + e);
    }
    return {};
}

Status WriteFile(const std::string& path, std::span<const std::uint8_t> bytes) {
    OutputFile out;
    if (Status s = out.Create(path); !s.ok()) return s;
    if (Status s = out.Write(bytes); !s.ok()) return s;
    return out.Close();
}

Status ToPng(const PageSource& source, const std::string& input, const std::string& output,
             const CodecOptions& options) {
    bool numbered = false;
    if (std::string e = ParsePageName(output, numbered); !e.empty()) return Status::Fail(output, e);
    // One page to one name: its output is opened first, as every
    // conversion opens its output; numbered names wait for the page count.
    const std::string single = output == kStandardStream ? output : PageName(output, 1);
    if (!numbered && SameFile(input, single)) return Status::Fail(single, "is the input file as well");
    OutputFile first;
    if (!numbered) {
        if (Status s = first.Create(single); !s.ok()) return s;
    }
    FaxDocument doc;
    bool asItIs = false;
    if (Status s = LoadPages(source, input, options, doc, asItIs); !s.ok()) return s;
    // Every page is made before the first file is written, so that a page
    // that cannot be decoded leaves no files behind. Lines taken as they
    // stand that do not decode are recoded by the library, as it reads them.
    std::vector<std::vector<std::uint8_t>> pngs;
    bool undecodable = false;
    Status made = EncodePages(doc, numbered ? 0 : 1, input, pngs, undecodable);
    if (!made.ok() && undecodable && asItIs) {
        Tell(made.line() + "; the library recodes its lines");
        if (Status s = LoadThroughLibrary(source, input, options, doc); !s.ok()) return s;
        made = EncodePages(doc, numbered ? 0 : 1, input, pngs, undecodable);
    }
    if (!made.ok()) return made;
    if (!numbered) {
        if (Status s = first.Write(pngs[0]); !s.ok()) return s;
        if (Status s = first.Close(); !s.ok()) return s;
    } else {
        std::vector<std::string> names;
        for (std::size_t i = 0; i < pngs.size(); ++i) {
            names.push_back(PageName(output, i + 1));
            if (SameFile(input, names.back())) return Status::Fail(names.back(), "is the input file as well");
        }
        for (std::size_t i = 0; i < pngs.size(); ++i) {
            if (Status s = WriteFile(names[i], pngs[i]); !s.ok()) return s;
            Tell(names[i] + ": " + PageText(i) + " of " + std::to_string(doc.pages.size()));
        }
    }
    if (pngs.size() < doc.pages.size())
        Warn(output, "holds page 1 of " + std::to_string(doc.pages.size()) +
                         "; a name with %d (page-%d.png) writes every page to a file of its own");
    return {};
}

// ----- PDF -------------------------------------------------------------------

Status ToPdf(const PageSource& source, const std::string& input, const std::string& output,
             const CodecOptions& options) {
    // Opened first, as every conversion opens its output: an output that
    // cannot be written is said before the input is read.
    OutputFile out;
    if (Status s = out.Create(output); !s.ok()) return s;
    FaxDocument doc;
    bool asItIs = false;
    if (Status s = LoadPages(source, input, options, doc, asItIs); !s.ok()) return s;
    PdfWriter pdf(out);
    for (const FaxPage& p : doc.pages) pdf.AddPage({kFaxWidth, p.rows, doc.coded(p), p.lsbFirst, p.xDpi, p.yDpi});
    if (Status s = pdf.Finish(); !s.ok()) return s;
    return out.Close();
}

}  // namespace

// ----- Page names ------------------------------------------------------------

std::string ParsePageName(std::string_view name, bool& numbered) {
    numbered = false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] != '%') continue;
        const std::string_view rest = name.substr(i + 1);
        std::size_t length = 0;  // of what follows the %
        if (rest.starts_with('%')) {
            length = 1;
        } else if (rest.starts_with('d') ||
                   (rest.size() >= 3 && rest[0] == '0' && rest[1] >= '1' && rest[1] <= '9' && rest[2] == 'd')) {
            if (numbered) return "a PNG name numbers the pages once: it holds a second %d";
            numbered = true;
            length = rest[0] == 'd' ? 1 : 3;
        } else {
            return "a % in a PNG name numbers the pages as %d or %0Nd (N 1 to 9); %% is a % itself";
        }
        i += length;
    }
    return {};
}

std::string PageName(std::string_view pattern, std::size_t page) {
    std::string name;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%' || i + 1 == pattern.size()) {
            name += pattern[i];
        } else if (pattern[i + 1] == '%') {
            name += '%';
            ++i;
        } else {
            int digits = 1;
            if (pattern[i + 1] == '0' && i + 2 < pattern.size()) {
                digits = pattern[i + 2] - '0';
                i += 2;
            }
            char number[32];
            std::snprintf(number, sizeof number, "%0*zu", digits, page);
            name += number;
            ++i;
        }
    }
    return name;
}

// ----- The conversions -------------------------------------------------------

Status ConvertFaxToPng(const std::string& input, const std::string& output, const CodecOptions& options) {
    return ToPng(kFromFax, input, output, options);
}
Status ConvertTiffToPng(const std::string& input, const std::string& output, const CodecOptions& options) {
    return ToPng(kFromTiff, input, output, options);
}
Status ConvertBmpToPng(const std::string& input, const std::string& output, const CodecOptions& options) {
    return ToPng(kFromBmp, input, output, options);
}
Status ConvertFaxToPdf(const std::string& input, const std::string& output, const CodecOptions& options) {
    return ToPdf(kFromFax, input, output, options);
}
Status ConvertTiffToPdf(const std::string& input, const std::string& output, const CodecOptions& options) {
    return ToPdf(kFromTiff, input, output, options);
}
Status ConvertBmpToPdf(const std::string& input, const std::string& output, const CodecOptions& options) {
    return ToPdf(kFromBmp, input, output, options);
}

}  // namespace tavik::tool
