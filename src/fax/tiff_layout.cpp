// TIFF fax layout: header, IFD lookups, the conversion reader, the
// resolution check, the chain guard and the directory writer.
#include "fax/tiff_layout.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "common/bytes.h"

namespace tavik::fax {

using platform::InStream;
using platform::OutStream;

// All three fields are decoded little-endian whatever the first two bytes say, so the result means
// something only once ReadTiffHeader has accepted the byte order.
TiffFileHeader ParseTiffHeader(std::span<const std::uint8_t, kTiffHeaderBytes> b) noexcept {
    ByteReader r(b);
    TiffFileHeader h;
    h.byteOrder = r.u16le();
    h.version = r.u16le();
    h.firstIfdOffset = r.u32le();
    return h;
}

// The header is filled before it is judged, so a caller still gets the fields of a file refused
// for its byte order or version. On TAVIK_E_READ it is left untouched.
TavikResult ReadTiffHeader(InStream& in, TiffFileHeader& header) noexcept {
    std::uint8_t b[kTiffHeaderBytes];
    if (!in.Seek(0) || !in.ReadAll(b, sizeof b)) return TAVIK_E_READ;
    header = ParseTiffHeader(b);
    if (header.byteOrder != kTiffLittleEndian) return TAVIK_E_TIFF_BYTE_ORDER;
    if (header.version != kTiffVersion) return TAVIK_E_TIFF_VERSION;
    return TAVIK_OK;
}

// Reads where the stream stands: the caller must already have sought to ifdOffset, which serves
// here only to place the cursor on the first entry.
TavikResult ReadIfdCount(InStream& in, std::uint64_t ifdOffset, IfdCursor& cursor) noexcept {
    std::uint8_t b[kIfdCountBytes];
    if (!in.ReadAll(b, sizeof b)) return TAVIK_E_READ;
    cursor = IfdCursor{ifdOffset + kIfdCountBytes, LoadU16le(b)};
    return TAVIK_OK;
}

// Works after any number of lookups, because each entry taken moves cursor.next up by 12 and
// remaining down by one. For 17 entries from offset 10 the link is at 10 + 17 * 12 = 214, before
// the first lookup as after the last.
TavikResult ReadNextIfdOffset(InStream& in, const IfdCursor& cursor, std::uint32_t& next) noexcept {
    std::uint8_t b[kIfdLinkBytes];
    if (!in.Seek(cursor.next + std::uint64_t{cursor.remaining} * kIfdEntryBytes)) return TAVIK_E_STREAM;
    if (!in.ReadAll(b, sizeof b)) return TAVIK_E_READ;
    next = LoadU32le(b);
    return TAVIK_OK;
}

// Searches forward only, relying on the ascending tag order that TIFF prescribes, so callers must
// ask for tags in ascending order too. Entries with smaller tags are used up on the way and cannot
// be found again.
TavikResult FindIfdEntry(InStream& in, IfdEntry& entry, std::uint16_t tag, IfdCursor& cursor) noexcept {
    // A used-up directory gives TAVIK_E_READ, not the missing-tag code. Lookups of optional tags
    // treat both as absent, while required ones pass the code on.
    if (cursor.remaining == 0) return TAVIK_E_READ;
    for (;;) {
        std::uint8_t b[kIfdEntryBytes];
        if (!in.Seek(cursor.next) || !in.ReadAll(b, sizeof b)) return TAVIK_E_READ;
        cursor.next += kIfdEntryBytes;
        --cursor.remaining;
        ByteReader r(b);
        entry.tag = r.u16le();
        entry.type = r.u16le();
        entry.count = r.u32le();
        entry.value = r.u32le();
        // The last entry ends the loop even when its tag is too small; the final comparison then
        // reports the tag as missing.
        if (entry.tag < tag && cursor.remaining > 0) continue;
        break;
    }
    if (entry.tag > tag) {
        // Not there; the entry read stays for the next lookup.
        cursor.next -= kIfdEntryBytes;
        // Both cursor fields must be turned back together, or ReadNextIfdOffset would compute the
        // wrong place for the link.
        ++cursor.remaining;
        return TAVIK_E_TIFF_TAG_MISSING;
    }
    return entry.tag == tag ? TAVIK_OK : TAVIK_E_TIFF_TAG_MISSING;
}

namespace {

// Reads the rational that an XResolution or YResolution entry points to.
TavikResult ReadRational(InStream& in, const IfdEntry& entry, std::uint32_t& num, std::uint32_t& den) noexcept {
    std::uint8_t b[kRationalBytes];
    // A rational takes 8 bytes and cannot stand in the 4-byte value field, so that field holds its
    // file offset. The seek does no harm to later lookups, since FindIfdEntry seeks for each entry
    // it reads.
    if (!in.Seek(entry.value)) return TAVIK_E_STREAM;
    if (!in.ReadAll(b, sizeof b)) return TAVIK_E_READ;
    ByteReader r(b);
    num = r.u32le();
    den = r.u32le();
    return TAVIK_OK;
}

// File position of a strip array: the entry's own value field when the
// values stand inline, else the offset stored there.
TavikResult StripArrayPos(const IfdEntry& e, const IfdCursor& cursor, std::uint32_t& pos) noexcept {
    // The value field has 4 bytes: room for one SHORT or LONG, or for two SHORTs. Two LONGs
    // already need an array elsewhere.
    const bool inline_ = e.count == 1 || (e.count == 2 && e.type == kTiffShort);
    if (!inline_) {
        pos = e.value;
        return TAVIK_OK;
    }
    // The cursor has already passed the entry, so this holds only straight after the lookup that
    // found it. With cursor.next at 106, the entry starts at 94 and its value field at 102.
    const std::uint64_t field = cursor.next - kIfdEntryBytes + kIfdValueAt;
    // The sum is made in 64 bits because a directory close to the 4 GB limit can put the field
    // beyond what pos can hold.
    if (field > std::numeric_limits<std::uint32_t>::max()) return TAVIK_E_READ;
    pos = static_cast<std::uint32_t>(field);
    return TAVIK_OK;
}

// For whole values this accepts 194 to 214 around 204, and 187 to 205 around 196.
bool WithinPercent(double value, double target) noexcept { return std::fabs(value - target) / target * 100.0 <= 5.0; }

}  // namespace

// The one rule for tag values, shared by the conversion reader, which refuses a page by it, and
// the info query, which only sets a flag. Tags without a case pass with any value.
bool TiffValueAccepted(std::uint16_t tag, std::uint32_t value) noexcept {
    switch (tag) {
        case kTagNewSubfileType:
            return value != 1;  // 1: a reduced-resolution image
        case kTagBitsPerSample:
        case kTagOrientation:
        case kTagSamplesPerPixel:
            return value == 1;
        case kTagCompression:
            return value == 3;
        case kTagPhotometric:
            return value == 0;
        case kTagFillOrder:
            return value == 1 || value == 2;
        case kTagT4Options:
            return value == 0 || value == 4;  // not two-dimensional, not uncompressed
        case kTagResolutionUnit:
            return value == 2 || value == 3;
        default:
            return true;
    }
}

// An absent entry is no error and leaves its half of res as the caller set it up; only a rational
// that is pointed to but cannot be read fails. XResolution has the lower tag and must be looked up
// first.
TavikResult ReadResolutions(InStream& in, IfdCursor& cursor, PageResolution& res) noexcept {
    IfdEntry e;
    TavikResult r;
    if (FindIfdEntry(in, e, kTagXResolution, cursor) == TAVIK_OK &&
        (r = ReadRational(in, e, res.xNum, res.xDen)) != TAVIK_OK)
        return r;
    if (FindIfdEntry(in, e, kTagYResolution, cursor) == TAVIK_OK &&
        (r = ReadRational(in, e, res.yNum, res.yDen)) != TAVIK_OK)
        return r;
    return TAVIK_OK;
}

// The stream must already stand at plan.ifdOffset, which is replaced by the offset of the next
// directory. The lookups run in ascending tag order and must stay so. A failure can leave the plan
// partly filled.
TavikResult ReadPageDirectory(InStream& in, PageStripPlan& plan) noexcept {
    IfdCursor cur;
    IfdEntry e;
    TavikResult r;
    if ((r = ReadIfdCount(in, plan.ifdOffset, cur)) != TAVIK_OK) return r;

    // An optional tag whose value the conversion refuses.
    auto refused = [&](std::uint16_t tag) noexcept {
        // An absent tag is not refused; only a value that was found can be.
        return FindIfdEntry(in, e, tag, cur) == TAVIK_OK && !TiffValueAccepted(tag, e.value);
    };
    if (refused(kTagNewSubfileType)) return TAVIK_E_TIFF_SUBFILE;
    // The width must be present, but its value is neither checked nor kept.
    if ((r = FindIfdEntry(in, e, kTagImageWidth, cur)) != TAVIK_OK) return r;
    if ((r = FindIfdEntry(in, e, kTagImageLength, cur)) != TAVIK_OK) return r;
    plan.rows = e.value;
    if (refused(kTagBitsPerSample)) return TAVIK_E_TIFF_BITS;
    if (refused(kTagCompression)) return TAVIK_E_TIFF_COMPRESSION;
    if (refused(kTagPhotometric)) return TAVIK_E_TIFF_PHOTOMETRIC;
    // Unlike the optional tags around it, FillOrder must be present; absent and unacceptable
    // values share one code.
    if (FindIfdEntry(in, e, kTagFillOrder, cur) != TAVIK_OK || !TiffValueAccepted(kTagFillOrder, e.value))
        return TAVIK_E_TIFF_FILL_ORDER;
    plan.fillOrder = static_cast<std::uint8_t>(e.value);
    if ((r = FindIfdEntry(in, e, kTagStripOffsets, cur)) != TAVIK_OK) return r;
    plan.stripOffsetsType = e.type;
    plan.stripOffsetsCount = e.count;
    if ((r = StripArrayPos(e, cur, plan.stripOffsetsPos)) != TAVIK_OK) return r;
    if (refused(kTagOrientation)) return TAVIK_E_TIFF_ORIENTATION;
    if (refused(kTagSamplesPerPixel)) return TAVIK_E_TIFF_SAMPLES;
    (void)FindIfdEntry(in, e, kTagRowsPerStrip, cur);
    if ((r = FindIfdEntry(in, e, kTagStripByteCounts, cur)) != TAVIK_OK) return r;
    plan.stripByteCountsType = e.type;
    plan.stripByteCountsCount = e.count;
    if ((r = StripArrayPos(e, cur, plan.stripByteCountsPos)) != TAVIK_OK) return r;

    PageResolution res;
    if ((r = ReadResolutions(in, cur, res)) != TAVIK_OK) return r;
    if (refused(kTagT4Options)) return TAVIK_E_TIFF_T4_OPTIONS;
    // Inches are the TIFF default when the unit is absent.
    std::uint32_t unit = 2;
    if (FindIfdEntry(in, e, kTagResolutionUnit, cur) == TAVIK_OK) unit = e.value;
    if (!TiffValueAccepted(kTagResolutionUnit, unit)) return TAVIK_E_RESOLUTION_UNIT;

    // Done before the resolution is judged, so plan.ifdOffset already names the next directory
    // when ClassifyResolution refuses this page.
    if ((r = ReadNextIfdOffset(in, cur, plan.ifdOffset)) != TAVIK_OK) return r;

    ResolutionClass rc;
    if ((r = ClassifyResolution(unit, res.xNum, res.xDen, res.yNum, res.yDen, rc)) != TAVIK_OK) return r;
    plan.fine = rc.fine;
    return TAVIK_OK;
}

TavikResult ClassifyResolution(std::uint32_t unit, std::uint32_t xNum, std::uint32_t xDen, std::uint32_t yNum,
                               std::uint32_t yDen, ResolutionClass& out) noexcept {
    if (xDen == 0 || yDen == 0) return TAVIK_E_EXCEPTION;
    // The file's numerators stand unless a tolerated value is replaced by its nominal one below.
    out = ResolutionClass{xNum, yNum, 0};
    const std::uint32_t qx = xNum / xDen;
    const std::uint32_t qy = yNum / yDen;
    if (unit == 2) {
        if (qx != 204) {
            // A horizontal 98 is let through as well, and like any value within 5 percent it is
            // recorded as 204; 200, for instance, is 1.96 percent off.
            if (qx != 98 && !WithinPercent(qx, 204)) return TAVIK_E_X_RESOLUTION;
            out.xNum = 204;
        }
        // Standard resolution needs a quotient of exactly 98, while fine takes 187 to 205.
        if (qy == 98) {
            out.fine = 0;
        } else if (qy == 196) {
            out.fine = 1;
        } else if (WithinPercent(qy, 196)) {
            out.yNum = 196;
            out.fine = 1;
        } else {
            return TAVIK_E_Y_RESOLUTION;
        }
        return TAVIK_OK;
    }
    // Per centimetre: judged by the inch value, truncated.
    const double x = std::trunc(static_cast<double>(xNum) / static_cast<double>(xDen) * 2.54);
    if (x != 204.0) {
        // The second chance uses the whole quotient. For 80 per centimetre, 203.2 truncates to 203
        // and misses 204, but the difference of -0.8 truncates to 0 and passes. A difference of 10
        // is 4.9 percent and passes; 11 does not.
        const double off = std::fabs(std::trunc(static_cast<double>(qx) * 2.54 - 204.0));
        if (qx != 38 && qx != 39 && off / 204.0 * 100.0 > 5.0) return TAVIK_E_X_RESOLUTION;
        out.xNum = 80;
    }
    const double y = std::trunc(static_cast<double>(yNum) / static_cast<double>(yDen) * 2.54);
    if (y == 98.0) {
        out.fine = 0;
    } else if (y == 196.0) {
        out.fine = 1;
    } else {
        // For 77 per centimetre, 195.58 truncates to 195, but the difference of -0.42 truncates to
        // 0, so the page counts as fine.
        const double off = std::fabs(std::trunc(static_cast<double>(qy) * 2.54 - 196.0));
        if (off / 196.0 * 100.0 > 5.0) return TAVIK_E_Y_RESOLUTION;
        out.yNum = 77;
        out.fine = 1;
    }
    return TAVIK_OK;
}

// Follows only the counts and links, ahead of the page reader. A directory that cannot be read
// ends the walk with TAVIK_OK, which leaves the error to the reader that meets it.
TavikResult CheckIfdChain(InStream& in, std::uint32_t first, std::uint64_t limit) noexcept {
    // Brent's cycle search: the saved offset moves up to the current one
    // whenever the steps since it reach the next power of two.
    std::uint64_t power = 1, lam = 1, steps = 0;
    std::uint32_t saved = 0;
    bool haveSaved = false;
    // Directories that do not overlap hold at most a twelfth of the file in
    // entries; far more means directories stacked over the same bytes,
    // whose lookups would make the work grow with the square of the file.
    const std::uint64_t entryBudget = (4 * in.Length() + (1u << 20)) / kIfdEntryBytes;
    std::uint64_t entries = 0;
    for (std::uint32_t off = first; off != 0;) {
        if (haveSaved && off == saved) return TAVIK_E_STREAM;
        if (++steps > kMaxTiffPages) return TAVIK_E_STREAM;
        // Pages past the caller's limit are not going to be read, so a loop beyond them does not
        // matter.
        if (steps > limit) return TAVIK_OK;
        // For a chain A, B, C, B, C the saved offset is A at step 1 and C at step 3, and step 5
        // meets C again.
        if (lam == power) {
            saved = off;
            haveSaved = true;
            power *= 2;
            lam = 0;
        }
        ++lam;
        IfdCursor cursor;
        if (!in.Seek(off) || ReadIfdCount(in, off, cursor) != TAVIK_OK) return TAVIK_OK;
        entries += cursor.remaining;
        if (entries > entryBudget) return TAVIK_E_STREAM;
        if (ReadNextIfdOffset(in, cursor, off) != TAVIK_OK) return TAVIK_OK;
    }
    return TAVIK_OK;
}

// ----- writing ---------------------------------------------------------------

TavikResult WriteTiffHeader(OutStream& out) noexcept {
    // The first-directory offset in bytes 4 to 7 stays zero until WriteFaxIfd patches it through a
    // linkPos of 4.
    const std::uint8_t h[kTiffHeaderBytes] = {'I', 'I', 42, 0, 0, 0, 0, 0};
    return out.Write(h, sizeof h) ? TAVIK_OK : TAVIK_E_WRITE;
}

// Appends the directory at the current position and links it from linkPos, which then moves to
// this directory's own link for the next page. Both positions change only on success.
TavikResult WriteFaxIfd(OutStream& out, const FaxPageIfd& page, std::uint32_t& linkPos,
                        std::uint32_t& totalPos) noexcept {
    const std::uint64_t p64 = out.Position();
    if (p64 + kWrittenIfdBytes > std::numeric_limits<std::uint32_t>::max()) return TAVIK_E_WRITE;
    const auto p = static_cast<std::uint32_t>(p64);

    std::uint8_t link[kIfdLinkBytes];
    StoreU32le(link, p);
    // The last seek returns to p, since the directory itself is still to be written there.
    if (!out.Seek(linkPos) || !out.Write(link, 4) || !out.Seek(p)) return TAVIK_E_WRITE;

    // With p at 1000 the entries start at 1002, the link is at 1206, the rationals are at 1210 and
    // 1218, and the block ends at 1226.
    const std::uint32_t entries = p + kIfdCountBytes;
    const std::uint32_t next = entries + kWrittenIfdEntries * kIfdEntryBytes;
    const std::uint32_t xRational = next + kIfdLinkBytes;
    const std::uint32_t yRational = xRational + kRationalBytes;
    struct Row {
        std::uint16_t tag, type;
        std::uint32_t count, value;
    };
    // Rows must stay in ascending tag order, which FindIfdEntry depends on. A SHORT can be written
    // as a 32-bit value because little-endian order puts its two bytes first in the field.
    const Row rows[kWrittenIfdEntries] = {
        {kTagNewSubfileType, kTiffLong, 1, 2},
        {kTagImageWidth, kTiffShort, 1, 1728},
        {kTagImageLength, kTiffLong, 1, page.lines},
        {kTagBitsPerSample, kTiffShort, 1, 1},
        {kTagCompression, kTiffShort, 1, 3},
        {kTagPhotometric, kTiffShort, 1, 0},
        {kTagFillOrder, kTiffShort, 1, 2},
        {kTagStripOffsets, kTiffLong, 1, page.stripStart},
        {kTagOrientation, kTiffShort, 1, 1},
        {kTagSamplesPerPixel, kTiffShort, 1, 1},
        {kTagRowsPerStrip, kTiffLong, 1, page.lines},
        {kTagStripByteCounts, kTiffLong, 1, page.stripBytes},
        {kTagXResolution, kTiffRational, 1, xRational},
        {kTagYResolution, kTiffRational, 1, yRational},
        {kTagT4Options, kTiffLong, 1, 4},
        {kTagResolutionUnit, kTiffShort, 1, 2},
        {kTagPageNumber, kTiffShort, 2, page.pageIndex},  // the page total is filled in at the end
    };
    // PageNumber is the last entry; the page total is the second SHORT of
    // its value field.
    constexpr std::uint32_t kPageTotalAt = (kWrittenIfdEntries - 1) * kIfdEntryBytes + kIfdValueAt + 2;
    std::uint8_t block[kWrittenIfdBytes];
    ByteWriter w(block);
    w.u16le(kWrittenIfdEntries);
    for (const Row& row : rows) {
        w.u16le(row.tag);
        w.u16le(row.type);
        w.u32le(row.count);
        w.u32le(row.value);
    }
    w.u32le(0);  // the next IFD, linked by the next page
    // The rationals must follow the link directly, X before Y, because the entries above already
    // point to these places.
    w.u32le(204);
    w.u32le(1);
    w.u32le(page.resolution == 0 ? 98 : 196);
    w.u32le(1);
    if (!out.Write(block, sizeof block)) return TAVIK_E_WRITE;
    linkPos = next;
    // The total lies 16 * 12 + 8 + 2 = 202 bytes into the entries, so at 1204 for a directory at
    // 1000.
    totalPos = entries + kPageTotalAt;
    return TAVIK_OK;
}

}  // namespace tavik::fax
