#include "fax_picture.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <span>
#include <utility>
#include <vector>

#include "bytes.h"
#include "fax_bmp.h"
#include "fax_tiff.h"
#include "pdf_writer.h"
#include "png_writer.h"
#include "t4_lines.h"
#include "tavik.h"

namespace tavik::tool {
namespace {

// ----- Pages -----------------------------------------------------------------

// The width of a fax line, and the resolutions of the library's pages.
constexpr std::uint32_t kFaxWidth = 1728;
constexpr Rational kFaxDots{204, 1};
constexpr Rational kStandardLines{98, 1};
constexpr Rational kFineLines{196, 1};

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

std::string PageText(std::size_t index) { return "page " + std::to_string(index + 1); }

Status ReadWhole(const std::string& path, std::vector<std::uint8_t>& bytes) {
    InputFile in;
    if (Status s = in.Open(path); !s.ok()) return s;
    bytes.resize(static_cast<std::size_t>(in.size()));
    std::size_t got = 0;
    if (Status s = in.Read(bytes, got); !s.ok()) return s;
    bytes.resize(got);
    return {};
}

// ----- TIFF ------------------------------------------------------------------

// The tags that the library's conversion reads, in the ascending order in
// which it looks them up.
constexpr std::uint16_t kNewSubfileType = 254;
constexpr std::uint16_t kImageWidth = 256;
constexpr std::uint16_t kImageLength = 257;
constexpr std::uint16_t kBitsPerSample = 258;
constexpr std::uint16_t kCompression = 259;
constexpr std::uint16_t kPhotometric = 262;
constexpr std::uint16_t kFillOrder = 266;
constexpr std::uint16_t kStripOffsets = 273;
constexpr std::uint16_t kOrientation = 274;
constexpr std::uint16_t kSamplesPerPixel = 277;
constexpr std::uint16_t kStripByteCounts = 279;
constexpr std::uint16_t kXResolution = 282;
constexpr std::uint16_t kYResolution = 283;
constexpr std::uint16_t kT4Options = 292;
constexpr std::uint16_t kResolutionUnit = 296;
constexpr std::uint16_t kShort = 3;
constexpr std::uint16_t kRational = 5;
constexpr std::size_t kMostPages = 65536;  // a bound against a directory loop

// A directory's values of those tags; `present` marks the tags found.
struct Directory {
    std::uint32_t newSubfileType = 0, width = 0, rows = 0, bitsPerSample = 1, compression = 0, photometric = 0;
    std::uint32_t fillOrder = 0, orientation = 1, samplesPerPixel = 1, t4Options = 0, unit = 2;
    std::uint32_t strips = 0, stripOffset = 0, stripBytes = 0;
    Rational x{204, 1}, y{196, 1};
    std::vector<std::uint16_t> present;

    bool has(std::uint16_t tag) const { return std::find(present.begin(), present.end(), tag) != present.end(); }
};

bool ReadRational(std::span<const std::uint8_t> tiff, std::uint32_t at, Rational& value) {
    ByteReader r(tiff);
    r.seek(at);
    value.num = r.u32le();
    value.den = r.u32le();
    return r.ok() && value.den != 0;
}

// Reads the directory at the reader's position; returns what keeps it from
// being read here, or an empty string.
std::string ReadDirectory(std::span<const std::uint8_t> tiff, ByteReader& r, Directory& d) {
    const std::uint16_t entries = r.u16le();
    for (std::uint16_t i = 0; i < entries && r.ok(); ++i) {
        const std::uint16_t tag = r.u16le();
        const std::uint16_t type = r.u16le();
        const std::uint32_t count = r.u32le();
        const std::uint32_t field = r.u32le();
        if (!d.present.empty() && tag <= d.present.back()) return "its tags are not in ascending order";
        d.present.push_back(tag);
        // A SHORT stands in the first two bytes of its field: the low half.
        const std::uint32_t value = type == kShort ? field & 0xFFFF : field;
        switch (tag) {
            case kNewSubfileType: d.newSubfileType = value; break;
            case kImageWidth: d.width = value; break;
            case kImageLength: d.rows = value; break;
            case kBitsPerSample: d.bitsPerSample = count == 1 ? value : 0; break;
            case kCompression: d.compression = value; break;
            case kPhotometric: d.photometric = value; break;
            case kFillOrder: d.fillOrder = value; break;
            case kOrientation: d.orientation = value; break;
            case kSamplesPerPixel: d.samplesPerPixel = value; break;
            case kT4Options: d.t4Options = value; break;
            case kResolutionUnit: d.unit = value; break;
            case kStripOffsets:
                d.strips = count;
                d.stripOffset = value;
                break;
            case kStripByteCounts: d.stripBytes = count == 1 ? value : 0; break;
            case kXResolution:
            case kYResolution:
                if (type != kRational || count != 1 || !ReadRational(tiff, field, tag == kXResolution ? d.x : d.y))
                    return "its resolution cannot be read";
                break;
            default: break;
        }
    }
    if (!r.ok()) return "its directory is cut short";
    return {};
}

// What keeps the page of a directory from being shown as its strip stands,
// or an empty string. The test is narrower than the library's reading (a
// page that passes is one the library takes, with the same lines): the
// pages of any other directory go through the library, which refuses what
// it refuses.
std::string AsItStands(std::span<const std::uint8_t> tiff, const Directory& d) {
    if (d.has(kNewSubfileType) && d.newSubfileType == 1) return "it is a reduced image";
    if (!d.has(kImageWidth) || !d.has(kImageLength) || !d.has(kStripOffsets) || !d.has(kStripByteCounts) ||
        !d.has(kFillOrder))
        return "it lacks a needed tag";
    if (d.compression != 3 || (d.t4Options != 0 && d.t4Options != 4)) return "it is not coded T.4 one-dimensional";
    if (d.bitsPerSample != 1 || d.samplesPerPixel != 1 || d.photometric != 0 || d.orientation != 1)
        return "it is not a fax page of 1-bit pixels, 0 white, in rows from the top";
    if (d.fillOrder != 1 && d.fillOrder != 2) return "its fill order is neither 1 nor 2";
    if (d.width != kFaxWidth) return "its lines are not 1728 pixels wide";
    if (d.rows == 0) return "it has no scan line";
    // Inches only; 204 dots within 5 %, 98 lines, or 196 within 5 %.
    const std::uint32_t xq = d.x.num / d.x.den, yq = d.y.num / d.y.den;
    if (d.unit != 2 || xq < 194 || xq > 214 || (yq != 98 && (yq < 187 || yq > 205)))
        return "its resolution is not one of a fax page's in inches";
    if (d.strips != 1) return "it is not one strip";
    if (std::uint64_t{d.stripOffset} + d.stripBytes > tiff.size()) return "its strip lies outside the file";
    if (!BeginsWithEol(tiff.subspan(d.stripOffset, d.stripBytes), d.fillOrder == 2)) return "its lines have no EOL";
    return {};
}

// The pages of the TIFF in doc.bytes; returns what keeps a page from being
// shown as its strip stands, or an empty string.
std::string ReadTiffPages(FaxDocument& doc) {
    doc.pages.clear();
    const std::span<const std::uint8_t> tiff(doc.bytes);
    ByteReader r(tiff);
    const std::uint16_t order = r.u16le();
    const std::uint16_t version = r.u16le();
    std::uint32_t next = r.u32le();
    if (!r.ok() || order != 0x4949 || version != 42) return "it has no little-endian TIFF header";
    while (next != 0) {
        if (doc.pages.size() == kMostPages) return "its directories loop";
        r.seek(next);
        Directory d;
        std::string e = ReadDirectory(tiff, r, d);
        if (e.empty()) e = AsItStands(tiff, d);
        if (!e.empty()) return PageText(doc.pages.size()) + ": " + e;
        next = r.u32le();
        if (!r.ok()) return PageText(doc.pages.size()) + ": its directory is cut short";
        const bool standard = d.y.num / d.y.den == 98;
        doc.pages.push_back({d.rows, d.stripOffset, d.stripBytes, d.fillOrder == 2, kFaxDots,
                             standard ? kStandardLines : kFineLines});
    }
    if (doc.pages.empty()) return "it holds no page";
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

// ----- Fax blocks ------------------------------------------------------------

// The layout of a fax block: a header of five words (the block length, two
// reserved words, the block type, the resolution), line records that each
// begin with a header word holding their data word count and flags, and a
// 70-byte end marker; in the padded layout every block takes 8192 bytes.
constexpr std::size_t kFaxHeaderBytes = 10;
constexpr std::size_t kFaxMarkerBytes = 70;
constexpr std::size_t kFaxBlockBytes = 8192;
constexpr std::uint16_t kFaxBlockType = 0x00F0;
constexpr std::uint16_t kRecordEndsPage = 0x8000;
constexpr std::uint16_t kRecordEndsLine = 0x2000;
constexpr std::uint16_t kRecordWordCount = 0x0FFF;

// Fax blocks whose pages are all as the format has them: each block whole,
// its records filling it, each page closed by its end-of-page record at the
// end of a block, the file ending with a page. Their data words, gathered
// page by page, are the pages' lines as they stand.
bool FaxAsItIs(const std::string& input, const CodecOptions& options, FaxDocument& doc, std::string& whyNot) {
    std::vector<std::uint8_t> file;
    if (Status s = ReadWhole(input, file); !s.ok()) {
        whyNot = "it cannot be read whole";
        return false;
    }
    doc.bytes.clear();
    doc.pages.clear();
    ByteReader r(file);
    FaxPage page;
    page.lsbFirst = true;  // the first bit of a data word is its least significant
    bool open = false;
    while (r.remaining() > 0) {
        const std::size_t start = r.tell();
        const std::uint16_t length = r.u16le();
        r.skip(4);
        const std::uint16_t type = r.u16le();
        const std::uint16_t resolution = r.u16le();
        if (!r.ok() || type != kFaxBlockType || length < kFaxHeaderBytes + kFaxMarkerBytes || length > kFaxBlockBytes) {
            whyNot = PageText(doc.pages.size()) + ": a block header that is not as the format has it";
            return false;
        }
        if (!open) page = {0, doc.bytes.size(), 0, true, kFaxDots, kFineLines};
        open = true;
        const std::size_t recordsEnd = start + length - kFaxMarkerBytes;
        bool ends = false;
        while (r.ok() && r.tell() < recordsEnd && !ends) {
            const std::uint16_t record = r.u16le();
            const std::span<const std::uint8_t> words = r.bytes(2u * (record & kRecordWordCount));
            doc.bytes.insert(doc.bytes.end(), words.begin(), words.end());
            if (record & kRecordEndsLine) ++page.rows;
            ends = (record & kRecordEndsPage) != 0;
        }
        if (!r.ok() || r.tell() != recordsEnd) {
            whyNot = PageText(doc.pages.size()) + ": a block whose records do not fill it";
            return false;
        }
        r.skip(kFaxMarkerBytes + (options.padBlocks ? kFaxBlockBytes - length : 0));
        if (!r.ok()) {
            whyNot = PageText(doc.pages.size()) + ": a block cut short";
            return false;
        }
        // The resolution of a page is that of its last block (the low byte).
        page.yDpi = (resolution & 0xFF) != 0 ? kFineLines : kStandardLines;
        if (!ends) continue;
        page.bytes = doc.bytes.size() - page.at;
        if (page.rows == 0 || !BeginsWithEol(doc.coded(page), true)) {
            whyNot = PageText(doc.pages.size()) + ": its lines are not as the format has them";
            return false;
        }
        doc.pages.push_back(page);
        open = false;
    }
    if (open || doc.pages.empty()) {
        whyNot = "its last page does not end";
        return false;
    }
    return true;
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
        if (e == "it holds no page") return Status::Fail(input, "holds no fax page, so it makes no picture");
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
    constexpr std::size_t kPageObjectBytes = 1024;  // about a page's objects and their entries, besides its lines
    PdfWriter pdf(doc.bytes.size() + kPageObjectBytes * doc.pages.size());
    for (const FaxPage& p : doc.pages) pdf.AddPage({kFaxWidth, p.rows, doc.coded(p), p.lsbFirst, p.xDpi, p.yDpi});
    if (Status s = out.Write(pdf.Finish()); !s.ok()) return s;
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
