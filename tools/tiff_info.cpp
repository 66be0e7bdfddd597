// TIFF files in `tavik info` and before a conversion to fax blocks: every
// page's directory as the file holds it (either byte order), the tags that
// the conversion looks up and does not find, the values it refuses, and
// whether it converts the file. The judgement follows the conversion's
// reader: one forward pass over each directory's entries for the tags in
// ascending order (an entry out of order is passed over), ImageWidth,
// ImageLength, FillOrder, StripOffsets and StripByteCounts required, the
// other tags checked where present, the resolution classified as standard
// (98 lines per inch) or fine (196).
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "bytes.h"
#include "info.h"

namespace tavik::tool {
namespace {

// A classic header is the byte order mark (2 bytes), the version (2) and the offset of the first
// directory (4), which ReadTiff takes from `h` at 0, 2 and 4.
constexpr std::uint32_t kHeaderBytes = 8;
// An entry is the tag (2 bytes), the type (2), the count (4) and the value field (4). With its
// count before and the next offset after, a directory of n entries takes 2 + 12n + 4 bytes: 126
// for 10 entries.
constexpr std::uint32_t kEntryBytes = 12;
constexpr std::uint16_t kClassicVersion = 42;
constexpr std::uint16_t kBigVersion = 43;
constexpr std::size_t kMaxPages = 65535;  // the conversion refuses a longer directory chain
constexpr std::uint32_t kLinePixels = 1728;

// The tags that Judge looks up. It has to ask for them in this ascending order, because Lookup
// moves forward only, and a tag that goes through its `absent` needs a name in TagName as well.
enum Tag : std::uint16_t {
    kNewSubfileType = 254,
    kImageWidth = 256,
    kImageLength = 257,
    kBitsPerSample = 258,
    kCompression = 259,
    kPhotometric = 262,
    kFillOrder = 266,
    kStripOffsets = 273,
    kOrientation = 274,
    kSamplesPerPixel = 277,
    kRowsPerStrip = 278,
    kStripByteCounts = 279,
    kXResolution = 282,
    kYResolution = 283,
    kT4Options = 292,
    kResolutionUnit = 296,
};

enum Type : std::uint16_t { kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kRational = 5 };

// Covers more tags than the enum, since the listing shows whatever the directory holds. The result
// is nullptr for an unlisted tag, so a caller has to test it, as ListTiff does, or pass a tag that
// is known to be here, as Judge does.
const char* TagName(std::uint16_t tag) {
    switch (tag) {
        case 254:
            return "NewSubfileType";
        case 255:
            return "SubfileType";
        case 256:
            return "ImageWidth";
        case 257:
            return "ImageLength";
        case 258:
            return "BitsPerSample";
        case 259:
            return "Compression";
        case 262:
            return "PhotometricInterpretation";
        case 263:
            return "Threshholding";
        case 266:
            return "FillOrder";
        case 269:
            return "DocumentName";
        case 270:
            return "ImageDescription";
        case 271:
            return "Make";
        case 272:
            return "Model";
        case 273:
            return "StripOffsets";
        case 274:
            return "Orientation";
        case 277:
            return "SamplesPerPixel";
        case 278:
            return "RowsPerStrip";
        case 279:
            return "StripByteCounts";
        case 280:
            return "MinSampleValue";
        case 281:
            return "MaxSampleValue";
        case 282:
            return "XResolution";
        case 283:
            return "YResolution";
        case 284:
            return "PlanarConfiguration";
        case 285:
            return "PageName";
        case 292:
            return "T4Options";
        case 293:
            return "T6Options";
        case 296:
            return "ResolutionUnit";
        case 297:
            return "PageNumber";
        case 305:
            return "Software";
        case 306:
            return "DateTime";
        case 315:
            return "Artist";
        case 316:
            return "HostComputer";
        case 317:
            return "Predictor";
        case 320:
            return "ColorMap";
        case 322:
            return "TileWidth";
        case 323:
            return "TileLength";
        case 324:
            return "TileOffsets";
        case 325:
            return "TileByteCounts";
        case 326:
            return "BadFaxLines";
        case 327:
            return "CleanFaxData";
        case 328:
            return "ConsecutiveBadFaxLines";
        case 338:
            return "ExtraSamples";
        case 339:
            return "SampleFormat";
        case 33432:
            return "Copyright";
        default:
            return nullptr;
    }
}

// Serves both the listing (through Meaning) and the refusal text in Judge. Two codes share a name
// where TIFF has an older and a newer number for the same method.
std::string CompressionName(std::uint32_t c) {
    switch (c) {
        case 1:
            return "uncompressed";
        case 2:
            return "CCITT modified Huffman";
        case 3:
            return "CCITT Group 3";
        case 4:
            return "CCITT Group 4";
        case 5:
            return "LZW";
        case 6:
        case 7:
            return "JPEG";
        case 8:
        case 32946:
            return "Deflate";
        case 32773:
            return "PackBits";
        default:
            return "unknown";
    }
}

// The meaning of a value of the tags that the conversion looks at.
std::string Meaning(std::uint16_t tag, std::uint32_t v) {
    // An empty result means that there is nothing to add, and Value then prints the bare number
    // without parentheses. NewSubfileType is a set of bits and bit 0 is tested first, so 3 reads
    // as a reduced-resolution image.
    switch (tag) {
        case kNewSubfileType:
            return v == 0 ? "" : (v & 1) ? "a reduced-resolution image" : (v & 2) ? "a page of a document" : "";
        case kCompression:
            return CompressionName(v);
        case kPhotometric:
            return v == 0 ? "white is zero" : v == 1 ? "black is zero" : v == 2 ? "RGB" : v == 3 ? "palette" : "";
        case kFillOrder:
            return v == 1 ? "msb first" : v == 2 ? "lsb first" : "";
        case kOrientation:
            return v == 1 ? "top left" : "rotated or mirrored";
        case kT4Options: {
            // Bit 0 chooses between the two codings and the other bits add to it: 5 gives "2-D,
            // fill bits".
            std::string m = (v & 1) ? "2-D" : "1-D";
            if (v & 2) m += ", uncompressed mode";
            if (v & 4) m += ", fill bits";
            return m;
        }
        case kResolutionUnit:
            return v == 1 ? "none" : v == 2 ? "inch" : v == 3 ? "centimetre" : "";
        default:
            return "";
    }
}

// The fields of the file, in its byte order.
struct Order {
    // Set once by ReadTiff from the first header byte, before any other field is read; every later
    // read of a number in file order goes through u16 or u32.
    bool little = true;
    std::uint16_t u16(const std::uint8_t* p) const {
        return little ? LoadU16le(p) : static_cast<std::uint16_t>(p[0] << 8 | p[1]);
    }
    std::uint32_t u32(const std::uint8_t* p) const {
        // In the big-endian case the bytes are widened before the shift: a plain byte is promoted
        // to int, and one of 0x80 or more shifted by 24 would not fit there.
        return little ? LoadU32le(p)
                      : std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
    }
};

// The size of one value of a TIFF field type, 0 for a type not known here. Count times this size
// decides whether the values sit in the entry itself (4 bytes or fewer) or at the offset that the
// field then holds.
std::size_t TypeBytes(std::uint16_t type) {
    switch (type) {
        case 1:
        case 2:
        case 6:
        case 7:
            return 1;
        case 3:
        case 8:
            return 2;
        case 4:
        case 9:
        case 11:
        case 13:
            return 4;
        case 5:
        case 10:
        case 12:
            return 8;
        default:
            return 0;
    }
}

// One directory entry with tag, type and count already in host order. `field` keeps its four bytes
// as they are in the file, because their reading depends on type and count: two SHORTs, one LONG
// or an offset.
struct Entry {
    std::uint16_t tag = 0, type = 0;
    std::uint32_t count = 0;
    std::uint8_t field[4] = {};
    std::uint64_t fieldAt = 0;  // the file offset of the value field

    // The whole value field as the conversion compares it (little-endian files).
    std::uint32_t whole() const { return LoadU32le(field); }
};

// One directory of the chain. A non-empty `fault` means that `entries` and `next` may be
// incomplete: such a page is not judged, and being the point where ReadTiff stops, it is the last
// one in the list.
struct Page {
    std::uint64_t at = 0;
    std::uint32_t declared = 0;  // entries, as the count says
    std::vector<Entry> entries;  // as many as the file holds
    std::uint32_t next = 0;
    std::string fault;  // the directory cannot be read whole
};

// What ReadTiff gathers. `chainFault` is about the link after the last page, so the pages
// collected before it stay valid and are still judged and listed; a directory that cannot be read
// has its fault in its own Page instead.
struct TiffFile {
    Order order;
    std::uint16_t byteOrder = 0, version = 0;
    std::uint32_t first = 0;
    std::vector<Page> pages;
    std::string chainFault;
};

// Follows the chain of directories from the header to the offset 0 that ends it. It fails only
// where the header cannot be read or has no byte order mark; other faults are recorded in `t`, so
// that the listing can still show what was read before them.
Status ReadTiff(const ProbeFile& file, TiffFile& t) {
    std::uint8_t h[kHeaderBytes];
    if (!file.ReadAt(0, h) || !((h[0] == 'I' && h[1] == 'I') || (h[0] == 'M' && h[1] == 'M')))
        return Status::Fail(file.path(), "is not a TIFF file (it does not begin with \"II\" or \"MM\")");
    t.order.little = h[0] == 'I';
    // Both bytes of the mark are the same letter, so reading it as little-endian gives the same
    // number for either order: 0x4949 for II, 0x4D4D for MM.
    t.byteOrder = LoadU16le(h);
    t.version = t.order.u16(h + 2);
    t.first = t.order.u32(h + 4);
    // Other versions leave `pages` empty and JudgeFile names the reason. A BigTIFF header is laid
    // out differently, and the four bytes at 4 are not its first directory's offset, so following
    // them would read nonsense.
    if (t.version != kClassicVersion) return {};
    std::set<std::uint64_t> seen;
    // Directories that do not overlap hold at most a twelfth of the file in
    // entries; far more means directories stacked over the same bytes.
    const std::uint64_t budget = (4 * file.size() + (1u << 20)) / kEntryBytes;
    std::uint64_t entries = 0;
    for (std::uint64_t at = t.first; at != 0;) {
        // Tested before a page is added, so a chain of exactly 65535 pages that ends with the
        // offset 0 passes.
        if (t.pages.size() == kMaxPages) {
            t.chainFault = "the directory chain runs past 65535 pages";
            break;
        }
        // Catches a chain that returns to an offset already visited, which would otherwise go
        // round until the page limit. Directories that overlap at different offsets get past this
        // test, and the entry budget below stops those.
        if (!seen.insert(at).second) {
            t.chainFault =
                Printf("the directory chain loops: the directory after page %zu is the one at %" PRIu64 " again",
                       t.pages.size(), at);
            break;
        }
        // The page is added before it is read, so a directory that cannot be read still appears in
        // the list with its fault. The reference holds until the next emplace_back, which comes in
        // the next round at the earliest.
        Page& p = t.pages.emplace_back();
        p.at = at;
        std::uint8_t c[2];
        if (!file.ReadAt(at, c)) {
            p.fault = Printf("the directory at %" PRIu64 " lies past the end of the file (%" PRIu64 " bytes)", at,
                             file.size());
            break;
        }
        p.declared = t.order.u16(c);
        // Adds the declared number, before the entries are read, so a directory over the budget
        // costs no reading of its entries.
        entries += p.declared;
        if (entries > budget) {
            p.fault = "the directory overlaps the ones before it: the directories hold more entries than the file";
            break;
        }
        for (std::uint32_t i = 0; i < p.declared; ++i) {
            Entry e;
            std::uint8_t b[kEntryBytes];
            const std::uint64_t entryAt = at + 2 + std::uint64_t{kEntryBytes} * i;
            // Leaves `entries` shorter than `declared`, which the test after the loop turns into
            // the page's fault.
            if (!file.ReadAt(entryAt, b)) break;
            e.tag = t.order.u16(b);
            e.type = t.order.u16(b + 2);
            e.count = t.order.u32(b + 4);
            std::copy(b + 8, b + 12, e.field);
            e.fieldAt = entryAt + 8;
            p.entries.push_back(e);
        }
        std::uint8_t n[4];
        // The offset of the next directory follows the last entry: for a directory at 8 with 10
        // entries it is at 8 + 2 + 120 = 130. The size test comes first, as a short list of
        // entries already shows that the file ends too early.
        if (p.entries.size() < p.declared || !file.ReadAt(at + 2 + std::uint64_t{kEntryBytes} * p.declared, n)) {
            p.fault = Printf("the directory at %" PRIu64 " of %" PRIu32 " entries is cut short by the end of the file",
                             at, p.declared);
            break;
        }
        p.next = t.order.u32(n);
        at = p.next;
    }
    return {};
}

// The values of an entry as numbers (SHORT and LONG), at most `max`.
std::vector<std::uint32_t> Numbers(const ProbeFile& file, const Order& order, const Entry& e, std::size_t max) {
    // An empty result stands for three cases: another type, a count of 0, and values past the end
    // of the file. Callers that have to tell them apart look at the type and the count themselves,
    // as Value and Judge do.
    std::vector<std::uint32_t> v;
    const std::size_t size = TypeBytes(e.type);
    if ((e.type != kShort && e.type != kLong) || e.count == 0) return v;
    // In 64 bits, since a count near 2^32 times 4 would wrap in 32 and could look like 4 bytes or
    // fewer, so that an offset would be taken for values.
    const std::uint64_t bytes = std::uint64_t{e.count} * size;
    // The whole count decides where the values are, but only the first `max` are read, so a huge
    // count does not lead to a huge buffer.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(e.count, max));
    std::vector<std::uint8_t> b(n * size);
    if (bytes <= 4) {
        // Values inside the entry start at the field's first byte in either byte order, so a
        // single SHORT is its first two bytes.
        std::copy(e.field, e.field + b.size(), b.begin());
    } else if (!file.ReadAt(order.u32(e.field), b)) {
        return v;
    }
    for (std::size_t i = 0; i < n; ++i) v.push_back(size == 2 ? order.u16(&b[2 * i]) : order.u32(&b[4 * i]));
    return v;
}

// An entry's value as text.
std::string Value(const ProbeFile& file, const Order& order, const Entry& e) {
    const std::size_t size = TypeBytes(e.type);
    const std::uint64_t bytes = std::uint64_t{e.count} * size;
    const std::uint32_t offset = order.u32(e.field);
    if (e.type == kShort || e.type == kLong) {
        // Four values are enough for the listing; if the entry has more, the text ends with "..."
        // and the full count.
        const std::vector<std::uint32_t> v = Numbers(file, order, e, 4);
        // The type is known to be right here, so an empty result with a count above 0 can only
        // mean that the values could not be read.
        if (v.empty())
            return e.count == 0 ? "no values" : Printf("%" PRIu32 " values past the end of the file", e.count);
        std::string s;
        for (std::uint32_t x : v) s.append(s.empty() ? "" : ", ").append(std::to_string(x));
        if (e.count > v.size()) s += Printf(", ... (%" PRIu32 " values)", e.count);
        if (e.count == 1) {
            const std::string m = Meaning(e.tag, v[0]);
            if (!m.empty()) s += " (" + m + ")";
            // The conversion compares the whole value field.
            if (order.little && e.type == kShort && e.whole() != v[0])
                s += Printf(" (field 0x%08" PRIX32 ")", e.whole());
        }
        return s;
    }
    if (e.type == kRational && e.count == 1) {
        std::uint8_t b[8];
        if (!file.ReadAt(offset, b)) return Printf("a rational at %" PRIu32 ", past the end of the file", offset);
        return Printf("%" PRIu32 "/%" PRIu32, order.u32(b), order.u32(b + 4));
    }
    if (e.type == kAscii) {
        constexpr std::size_t kShown = 60;
        // One character more than is shown, so that a text of exactly 60 can be told from a longer
        // one: 61 characters read are cut to 60 and get "...".
        std::vector<std::uint8_t> b(static_cast<std::size_t>(std::min<std::uint64_t>(bytes, kShown + 1)));
        if (bytes <= 4) {
            std::copy(e.field, e.field + b.size(), b.begin());
        } else if (!file.ReadAt(offset, b)) {
            return Printf("%" PRIu32 " characters past the end of the file", e.count);
        }
        std::string s;
        for (std::uint8_t c : b) {
            // The text ends at the first zero byte or at the end of the buffer, so a string
            // without its terminating zero is still handled. Bytes outside printable ASCII become
            // '?', which keeps control characters out of the output.
            if (c == 0) break;
            s.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?');
        }
        if (s.size() > kShown) s = s.substr(0, kShown) + "...";
        return "\"" + s + "\"";
    }
    return Printf("%" PRIu32 " value%s of type %u", e.count, e.count == 1 ? "" : "s", unsigned{e.type});
}

// The forward pass of the conversion's reader over one directory's entries.
class Lookup {
public:
    // Holds a reference, so the entries must outlive the Lookup and stay unchanged while it is in
    // use.
    explicit Lookup(const std::vector<Entry>& entries) : entries_(entries) {}

    // The entry of `tag`, or nullptr where the pass does not find it.
    const Entry* Find(std::uint16_t tag) {
        // Each call continues where the last one stopped, so tags must be asked for in ascending
        // order. With the entries 256, 257, 254: Find(254) sees 256, steps back and finds nothing,
        // Find(256) and Find(257) succeed, and Find(258) runs over the late 254 to the end. The
        // 254 is in the directory but is not found.
        if (next_ >= entries_.size()) return nullptr;
        const Entry* e = nullptr;
        do {
            e = &entries_[next_++];
        } while (e->tag < tag && next_ < entries_.size());
        if (e->tag > tag) {
            // Without this step back, asking for an absent optional tag would use up the entry
            // after it, and the next lookup would miss a tag that is there. An entry with a far
            // too high tag likewise stays in place and hides those behind it from lookups of lower
            // tags.
            --next_;  // stays for the next lookup
            return nullptr;
        }
        return e->tag == tag ? e : nullptr;
    }

private:
    const std::vector<Entry>& entries_;
    std::size_t next_ = 0;
};

// The resolution rule of the conversion: per inch, X is 204 (98, or within
// 5 %, taken as 204) and Y 98 (standard) or 196 (fine; within 5 % taken as
// 196); per centimetre the same by the inch values. 0: accepted, 1: X
// refused, 2: Y refused.
int Classify(std::uint32_t unit, std::uint32_t xn, std::uint32_t xd, std::uint32_t yn, std::uint32_t yd, bool& fine) {
    auto within = [](double v, double target) { return std::fabs(v - target) / target * 100.0 <= 5.0; };
    // Whole-number quotients: 2049/10 counts as 204. Both denominators must be other than 0, which
    // Judge tests before the call.
    const std::uint32_t qx = xn / xd, qy = yn / yd;
    if (unit == 2) {
        // Within 5 % of 204 means 194 to 214.
        if (qx != 204 && qx != 98 && !within(qx, 204)) return 1;
        if (qy == 98) {
            fine = false;
        } else if (qy == 196 || within(qy, 196)) {
            fine = true;
        } else {
            return 2;
        }
        return 0;
    }
    // Per centimetre the exact quotient is converted to inches first and then cut to a whole
    // number, while the tolerance tests below start from the quotient that is already cut.
    const double x = std::trunc(static_cast<double>(xn) / xd * 2.54);
    // The quotients 38 and 39 stand for 98 per inch. The difference is cut as well before it is
    // compared: 76 per centimetre gives 193.04 - 204 = -10.96, cut to -10 or 4.9 %, and passes; 75
    // gives -13.5, cut to -13 or 6.4 %, and is refused.
    if (x != 204.0 && qx != 38 && qx != 39 && std::fabs(std::trunc(qx * 2.54 - 204.0)) / 204.0 * 100.0 > 5.0) return 1;
    const double y = std::trunc(static_cast<double>(yn) / yd * 2.54);
    if (y == 98.0) {
        // Reached for quotients whose product with 2.54 lies from 98 up to 99, such as 386/10 with
        // 98.04.
        fine = false;
    } else if (y == 196.0 || std::fabs(std::trunc(qy * 2.54 - 196.0)) / 196.0 * 100.0 <= 5.0) {
        fine = true;
    } else {
        return 2;
    }
    return 0;
}

// What the conversion makes of one page.
struct Judgement {
    std::set<std::uint16_t> refused;   // tags whose value it refuses
    std::vector<std::string> missing;  // tags looked up and not found, and what is taken instead
    std::string refusal;               // the first reason it stops at, with what to do
    std::string width;                 // what it does to lines that are not 1728 pixels
    bool fine = true;
    std::uint32_t lines = 0;
};

Judgement Judge(const ProbeFile& file, const TiffFile& t, const Page& p, const std::string& name) {
    // Goes through the tags once, in ascending order, then checks the resolution and the strips.
    // It does not stop at the first refusal, so that the listing can mark each value that is
    // refused.
    Judgement j;
    const std::string recode = "recode with `tiffcp -c g3:1d " + name + " out.tif`";
    const std::string monochrome =
        "make it a black-and-white fax page first, e.g. `convert " + name + " -monochrome -compress fax out.tif`";
    // Collects each refused tag but keeps the first reason only, so the order of the checks below
    // decides which one the user reads.
    auto refuse = [&](std::uint16_t tag, std::string why) {
        j.refused.insert(tag);
        if (j.refusal.empty()) j.refusal = std::move(why);
    };
    // Searches the whole directory whatever its order, which is how `absent` tells a tag that is
    // not there from one that Lookup passed over.
    auto present = [&](std::uint16_t tag) {
        return std::any_of(p.entries.begin(), p.entries.end(), [tag](const Entry& e) { return e.tag == tag; });
    };
    // The value as the conversion compares it: the whole value field of a
    // little-endian file (a big-endian one it does not read at all).
    auto v = [&](const Entry* e) -> std::uint32_t {
        if (t.order.little) return e->whole();
        // Reading the whole field of a big-endian SHORT would give its value times 65536: 00 01 00
        // 00 would be 65536 instead of 1. Where Numbers has nothing to give, the field is taken as
        // one number.
        const std::vector<std::uint32_t> n = Numbers(file, t.order, *e, 1);
        return n.empty() ? t.order.u32(e->field) : n[0];
    };
    Lookup look(p.entries);
    // A tag that the pass does not find: missing (`taken` says what the
    // conversion does instead), or passed over; `fix` for a required one.
    auto absent = [&](std::uint16_t tag, const char* taken, const std::string* fix) {
        // The tag must have a name in TagName: a std::string cannot be built from nullptr.
        const std::string tagName = TagName(tag);
        if (present(tag)) {
            j.missing.push_back(tagName + " (passed over: its entry is out of ascending tag order)");
            // A required tag out of order refuses the page just as a missing one does; an optional
            // one is only noted.
            if (fix) refuse(tag, tagName + " is passed over, its entry being out of ascending tag order: " + *fix);
        } else {
            j.missing.push_back(tagName + " (" + taken + ")");
            if (fix) refuse(tag, "no " + tagName + " tag: " + *fix);
        }
    };
    auto optional = [&](std::uint16_t tag, const char* taken) -> const Entry* {
        const Entry* e = look.Find(tag);
        if (!e) absent(tag, taken, nullptr);
        return e;
    };
    auto required = [&](std::uint16_t tag, const std::string& fix) -> const Entry* {
        const Entry* e = look.Find(tag);
        if (!e) absent(tag, "required", &fix);
        return e;
    };
    if (const Entry* e = optional(kNewSubfileType, "not needed"); e && v(e) == 1)
        refuse(kNewSubfileType,
               "NewSubfileType 1: the page is a reduced-resolution image (a preview), and tavik "
               "converts full pages only");
    const Entry* width = required(kImageWidth, recode);
    // Without this tag `lines` stays 0, and the listing shows that 0 for the page.
    if (const Entry* e = required(kImageLength, recode)) j.lines = v(e);
    if (const Entry* e = optional(kBitsPerSample, "1 taken"); e && v(e) != 1)
        refuse(kBitsPerSample,
               Printf("BitsPerSample %" PRIu32 ": a fax page has 1 bit per pixel: ", v(e)) + monochrome);
    if (const Entry* e = optional(kCompression, "Group 3 taken"); e && v(e) != 3) {
        const std::uint32_t c = v(e);
        refuse(kCompression, Printf("Compression %" PRIu32 " (%s): tavik reads one-dimensional Group 3 only: ", c,
                                    CompressionName(c).c_str()) +
                                 recode);
    }
    if (const Entry* e = optional(kPhotometric, "0 taken: white is zero"); e && v(e) != 0)
        refuse(
            kPhotometric,
            Printf("PhotometricInterpretation %" PRIu32 ": tavik reads white-is-zero pages (0): ", v(e)) + monochrome);
    const std::string fillOrder = "recode with `tiffcp -f lsb2msb -c g3:1d " + name + " out.tif`";
    if (const Entry* e = required(kFillOrder, fillOrder); e && v(e) != 1 && v(e) != 2)
        refuse(kFillOrder, Printf("FillOrder %" PRIu32 ": tavik reads 1 or 2: ", v(e)) + fillOrder);
    // The entry is kept for the strip check at the end, which also needs StripByteCounts. It
    // cannot be checked here, since the tags between the two have to be looked up first.
    const Entry* strips = required(kStripOffsets, recode);
    if (const Entry* e = optional(kOrientation, "1 taken: top left"); e && v(e) != 1)
        refuse(kOrientation,
               Printf("Orientation %" PRIu32 ": tavik reads pages stored top left (1): e.g. `convert ", v(e)) + name +
                   " -auto-orient -monochrome -compress fax out.tif`");
    if (const Entry* e = optional(kSamplesPerPixel, "1 taken"); e && v(e) != 1)
        refuse(kSamplesPerPixel,
               Printf("SamplesPerPixel %" PRIu32 ": a fax page has 1 sample per pixel: ", v(e)) + monochrome);
    // The value plays no part in the judgement; only a page that has no such entry at all gets a
    // note.
    if (!look.Find(kRowsPerStrip) && !present(kRowsPerStrip)) j.missing.emplace_back("RowsPerStrip (not needed)");
    const Entry* counts = required(kStripByteCounts, recode);
    // The resolution taken where the tags are absent: 204 by 196 per inch, which Classify accepts
    // as fine.
    std::uint32_t xn = 204, xd = 1, yn = 196, yd = 1;
    for (const std::uint16_t tag : {kXResolution, kYResolution}) {
        const Entry* e = optional(tag, tag == kXResolution ? "204 taken" : "196 taken: fine");
        if (!e) continue;
        std::uint8_t b[8];
        // A rational takes 8 bytes, so the field holds the offset of the numerator and
        // denominator. If they cannot be read, the tag is refused and the default stays, which
        // keeps the resolution check below from working on a half-read value.
        if (!file.ReadAt(t.order.u32(e->field), b)) {
            refuse(tag, std::string(TagName(tag)) + "'s value lies past the end of the file");
            continue;
        }
        (tag == kXResolution ? xn : yn) = t.order.u32(b);
        (tag == kXResolution ? xd : yd) = t.order.u32(b + 4);
    }
    // 0 is plain 1-D coding and 4 adds fill bits, and both pass; an odd value means 2-D coding.
    if (const Entry* e = optional(kT4Options, "0 taken: 1-D"); e && v(e) != 0 && v(e) != 4) {
        refuse(kT4Options, (v(e) & 1) ? "TIFF uses 2-D coding (T4Options " + std::to_string(v(e)) + "): " + recode
                                      : "T4Options " + std::to_string(v(e)) + " (uncompressed mode): " + recode);
    }
    std::uint32_t unit = 2;
    if (const Entry* e = optional(kResolutionUnit, "inch taken")) unit = v(e);
    if (unit != 2 && unit != 3) {
        refuse(kResolutionUnit, Printf("ResolutionUnit %" PRIu32 ": tavik takes inch (2) or centimetre (3): set it, "
                                       "e.g. `tiffset -s 296 2 %s`",
                                       unit, name.c_str()));
    }
    // Has to come before Classify, which divides by both denominators.
    if (xd == 0 || yd == 0) {
        refuse(xd == 0 ? kXResolution : kYResolution, "a resolution with the denominator 0");
    } else if (const int r = Classify(unit, xn, xd, yn, yd, j.fine); r != 0) {
        const char* per = unit == 3 ? "centimetre" : "inch";
        refuse(
            r == 1 ? kXResolution : kYResolution,
            (r == 1
                 ? Printf("XResolution %" PRIu32 "/%" PRIu32 " per %s: a fax line has 204 dots per inch", xn, xd, per)
                 : Printf("YResolution %" PRIu32 "/%" PRIu32 " per %s: a fax page has 98 (standard) or 196 (fine) "
                          "lines per inch",
                          yn, yd, per)) +
                ": rescale the page, e.g. `convert " + name + " -resample 204x196 -monochrome -compress fax out.tif`");
    }
    // The strips that the conversion reads.
    if (strips && counts) {
        const std::vector<std::uint32_t> at = Numbers(file, t.order, *strips, 1 << 16);
        const std::vector<std::uint32_t> bytes = Numbers(file, t.order, *counts, 1 << 16);
        // Comes before the size test, because Numbers returns nothing for another type and the
        // page would then be reported as having values past the end of the file.
        if ((strips->type != kShort && strips->type != kLong) || (counts->type != kShort && counts->type != kLong)) {
            refuse(strips->type != kShort && strips->type != kLong ? kStripOffsets : kStripByteCounts,
                   "the strip offsets or byte counts are not of type SHORT or LONG: " + recode);
        } else if (at.size() < strips->count || bytes.size() < std::min(counts->count, strips->count)) {
            refuse(kStripOffsets, "the strip offsets or byte counts lie past the end of the file");
        } else {
            // Checks pairs of offset and byte count, as far as both lists go.
            for (std::size_t i = 0; i < at.size() && i < bytes.size(); ++i) {
                // The offset is compared first so that the subtraction cannot wrap below 0. In a
                // file of 1000 bytes a strip at 900 may have 100 bytes, and 101 is refused.
                if (at[i] > file.size() || bytes[i] > file.size() - at[i]) {
                    refuse(kStripByteCounts, Printf("strip %zu runs past the end of the file", i + 1));
                    break;
                }
            }
        }
    }
    if (width) {
        // Another width does not refuse the page; the text ends up in the notes of FileJudgement.
        // Exactly 1728 pixels leaves it empty.
        const std::uint32_t w = v(width);
        if (w > kLinePixels) {
            j.width = Printf("%" PRIu32 " pixels wide: every line is cut to the 1728 pixels of a fax line", w);
        } else if (w < kLinePixels) {
            j.width = Printf("%" PRIu32
                             " pixels wide: every line is completed with white to the 1728 pixels of a "
                             "fax line",
                             w);
        }
    }
    return j;
}

// The whole file: its pages judged, and why the conversion refuses it, or nothing.
struct FileJudgement {
    std::vector<Judgement> pages;
    std::string refusal;
    std::vector<std::string> notes;  // per page, what is done to the lines
};

FileJudgement JudgeFile(const ProbeFile& file, const TiffFile& t, const std::string& name) {
    // Reasons that concern the whole file come first, then those of the pages in order, then the
    // chain. `name` goes only into the commands that the messages suggest. The pages are judged
    // even if the file is already refused, because the listing needs their lines and resolution.
    FileJudgement f;
    if (!t.order.little) {
        f.refusal = "byte order MM (big-endian): tavik reads little-endian (II) TIFF only: recode with `tiffcp -L " +
                    name + " out.tif`";
    } else if (t.version == kBigVersion) {
        f.refusal =
            "a BigTIFF (version 43): tavik reads classic TIFF (42): recode with `tiffcp -c g3:1d " + name + " out.tif`";
    } else if (t.version != kClassicVersion) {
        f.refusal = Printf("version %u: a TIFF file has version 42", unsigned{t.version});
    }
    for (std::size_t i = 0; i < t.pages.size(); ++i) {
        const Page& p = t.pages[i];
        if (!p.fault.empty()) {
            // An empty judgement keeps the indexes in step with the pages, which ListTiff relies
            // on when it reads `judged.pages[i]`.
            f.pages.emplace_back();
            if (f.refusal.empty()) f.refusal = Printf("page %zu: ", i + 1) + p.fault;
            continue;
        }
        Judgement j = Judge(file, t, p, name);
        if (f.refusal.empty() && !j.refusal.empty()) f.refusal = Printf("page %zu: ", i + 1) + j.refusal;
        if (!j.width.empty()) f.notes.push_back(Printf("page %zu is ", i + 1) + j.width);
        f.pages.push_back(std::move(j));
    }
    if (f.refusal.empty() && !t.chainFault.empty()) f.refusal = t.chainFault;
    // Comes last: a file of another version has no pages either, but its refusal is already set
    // above.
    if (f.refusal.empty() && t.pages.empty()) f.refusal = "the file holds no page (its first directory offset is 0)";
    return f;
}

}  // namespace

Status ListTiff(const std::string& path, const InfoOptions& options, Listing& listing) {
    ProbeFile file;
    // The file is opened by `path`, while the messages use `options.name`. A file that the
    // conversion refuses is still a successful listing: the refusal goes to `listing`, and a
    // failed Status is left for a file that cannot be opened or is not a TIFF.
    if (Status s = file.Open(path); !s.ok()) return s;
    TiffFile t;
    if (Status s = ReadTiff(file, t); !s.ok()) return s;
    listing.Add("header", Printf("byte order 0x%04X (%s), version %u, first directory at %" PRIu32,
                                 unsigned{t.byteOrder}, t.order.little ? "II" : "MM", unsigned{t.version}, t.first));
    const FileJudgement judged = JudgeFile(file, t, options.name);
    listing.Add("pages", Printf("%zu", t.pages.size()));
    bool marks = false;
    std::string lines;
    std::size_t fine = 0;
    for (std::size_t i = 0; i < t.pages.size(); ++i) {
        const Page& p = t.pages[i];
        const Judgement& j = judged.pages[i];
        if (!p.fault.empty()) {
            listing.Add(Printf("page %zu", i + 1), p.fault);
            continue;
        }
        listing.Add(Printf("page %zu", i + 1),
                    Printf("directory at %" PRIu64 ", %" PRIu32 " entr%s, %s", p.at, p.declared,
                           p.declared == 1 ? "y" : "ies", j.fine ? "fine" : "standard"));
        for (const Entry& e : p.entries) {
            const char* name = TagName(e.tag);
            // A big-endian file is refused as a whole, so no single value of it is marked, and the
            // missing tags are not listed either.
            const bool refused = t.order.little && j.refused.count(e.tag) != 0;
            marks |= refused;
            listing.AddLine(Printf("  %5u %-26s %s%s", unsigned{e.tag}, name ? name : "",
                                   Value(file, t.order, e).c_str(), refused ? " *" : ""));
        }
        if (t.order.little) {
            std::string missing;
            for (const std::string& m : j.missing) missing.append(missing.empty() ? "" : ", ").append(m);
            listing.AddLine("  missing " + (missing.empty() ? std::string("none") : missing));
        }
        // One number for each page that could be read, as in "2200,1100". The test for page 0 is
        // enough for the comma, since a page with a fault is the last one and so no page follows
        // it.
        lines.append(i == 0 ? "" : ",").append(std::to_string(j.lines));
        fine += j.fine;
    }
    if (marks) listing.AddLine("(* the conversion refuses this value)");
    if (!t.chainFault.empty()) listing.Add("chain", t.chainFault);
    listing.Brief(Printf("tiff order=%s version=%u pages=%zu", t.order.little ? "II" : "MM", unsigned{t.version},
                         t.pages.size()));
    if (!lines.empty()) listing.Brief("lines=" + lines);
    // A page fault, a chain fault and a file without pages all set a refusal, so from here on
    // there is at least one page and `fine` has counted over all of them.
    if (!judged.refusal.empty()) {
        listing.Converts(false, judged.refusal);
        return {};
    }
    std::string how = Printf("%zu page%s", t.pages.size(), t.pages.size() == 1 ? "" : "s");
    if (fine == 0 && !t.pages.empty()) {
        how += ", standard";
    } else if (fine == t.pages.size() && !t.pages.empty()) {
        how += ", fine";
    } else if (!t.pages.empty()) {
        how += Printf(" (%zu standard, %zu fine)", t.pages.size() - fine, fine);
    }
    how += ", to fax blocks";
    for (const std::string& n : judged.notes) how += "; " + n;
    listing.Converts(true, how);
    return {};
}

Status CheckTiff(InputCheck& check) {
    // Input that is not a regular file is accepted without a check; the reading below jumps to
    // offsets all over the file.
    if (!IsRegularFile(check.input())) return {};
    ProbeFile file;
    if (Status s = file.Open(check.input()); !s.ok()) return s;
    TiffFile t;
    if (Status s = ReadTiff(file, t); !s.ok()) return s;
    // The same judgement as in the listing, so both name the same reason. Here a refusal becomes a
    // failure, and what is done to the lines is passed on as notes with the input's name before
    // each.
    const FileJudgement judged = JudgeFile(file, t, check.input());
    if (!judged.refusal.empty()) return Status::Fail(check.input(), judged.refusal);
    for (const std::string& n : judged.notes) check.notes.push_back(check.input() + ": " + n);
    return {};
}

}  // namespace tavik::tool
