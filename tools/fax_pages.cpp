#include "fax_pages.h"

#include <algorithm>

#include "bytes.h"
#include "t4_lines.h"

namespace tavik::tool {

std::string PageText(std::size_t index) { return "page " + std::to_string(index + 1); }

namespace {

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
constexpr std::uint16_t kLong = 4;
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
        // The library takes the whole four-byte field as a tag's value (a
        // SHORT, in its first two bytes, must have zeros after it to be 1);
        // a strip's offset and length it reads as a SHORT or a LONG.
        const std::uint32_t value = field;
        const bool strip = tag == kStripOffsets || tag == kStripByteCounts;
        if (strip && type != kShort && type != kLong) return "its strip is given in a type the library does not read";
        const std::uint32_t stripValue = type == kShort ? field & 0xFFFF : field;
        switch (tag) {
            case kNewSubfileType:
                d.newSubfileType = value;
                break;
            case kImageWidth:
                d.width = value;
                break;
            case kImageLength:
                d.rows = value;
                break;
            case kBitsPerSample:
                d.bitsPerSample = value;
                break;
            case kCompression:
                d.compression = value;
                break;
            case kPhotometric:
                d.photometric = value;
                break;
            case kFillOrder:
                d.fillOrder = value;
                break;
            case kOrientation:
                d.orientation = value;
                break;
            case kSamplesPerPixel:
                d.samplesPerPixel = value;
                break;
            case kT4Options:
                d.t4Options = value;
                break;
            case kResolutionUnit:
                d.unit = value;
                break;
            case kStripOffsets:
                d.strips = count;
                d.stripOffset = stripValue;
                break;
            case kStripByteCounts:
                d.stripBytes = count == 1 ? stripValue : 0;
                break;
            case kXResolution:
            case kYResolution:
                if (type != kRational || count != 1 || !ReadRational(tiff, field, tag == kXResolution ? d.x : d.y))
                    return "its resolution cannot be read";
                break;
            default:
                break;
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
    if (!CanHoldLines(d.stripBytes, d.rows)) return "its strip holds fewer lines than its length says";
    if (!BeginsWithEol(tiff.subspan(d.stripOffset, d.stripBytes), d.fillOrder == 2)) return "its lines have no EOL";
    return {};
}

}  // namespace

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
        doc.pages.push_back(
            {d.rows, d.stripOffset, d.stripBytes, d.fillOrder == 2, kFaxDots, standard ? kStandardLines : kFineLines});
    }
    if (doc.pages.empty()) return std::string(kNoPage);
    return {};
}

namespace {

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

}  // namespace

std::string GatherFaxPages(std::span<const std::uint8_t> file, bool padded, FaxDocument& doc) {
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
        if (!r.ok() || type != kFaxBlockType || length < kFaxHeaderBytes + kFaxMarkerBytes || length > kFaxBlockBytes)
            return PageText(doc.pages.size()) + ": a block header that is not as the format has it";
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
        if (!r.ok() || r.tell() != recordsEnd)
            return PageText(doc.pages.size()) + ": a block whose records do not fill it";
        r.skip(kFaxMarkerBytes + (padded ? kFaxBlockBytes - length : 0));
        if (!r.ok()) return PageText(doc.pages.size()) + ": a block cut short";
        // The resolution of a page is that of its last block (the low byte).
        page.yDpi = (resolution & 0xFF) != 0 ? kFineLines : kStandardLines;
        if (!ends) continue;
        page.bytes = doc.bytes.size() - page.at;
        if (page.rows == 0 || !CanHoldLines(page.bytes, page.rows) || !BeginsWithEol(doc.coded(page), true))
            return PageText(doc.pages.size()) + ": its lines are not as the format has them";
        doc.pages.push_back(page);
        open = false;
    }
    if (open || doc.pages.empty()) return "its last page does not end";
    return {};
}

}  // namespace tavik::tool
