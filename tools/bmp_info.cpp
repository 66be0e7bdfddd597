// BMP files in `tavik info` and before a conversion to a fax page: the
// headers (the Windows info header of 40 bytes or more, and the OS/2 one of
// 12 bytes with its 3-byte palette entries), where the rows lie, which bit
// is white, and what the library makes of them. Where the library would
// misread a file that is sound (an OS/2 header, a header shorter than 40
// bytes, a bottom-up file whose file-size field does not end at its rows),
// the file is rewritten in the Windows layout in a scratch file first.
#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <string>
#include <vector>

#include "bytes.h"
#include "info.h"

namespace tavik::tool {
namespace {

constexpr std::uint32_t kFileHeaderBytes = 14;
constexpr std::uint32_t kCoreHeaderBytes = 12;  // OS/2 1.x: 16-bit width and height, 3-byte palette entries
constexpr std::uint32_t kInfoHeaderBytes = 40;  // Windows: the smallest header whose palette the library reads
constexpr std::uint32_t kCompressionEnd = 20;   // an info header of at least this many bytes has the field
constexpr std::uint32_t kColoursEnd = 36;       // ... and the count of palette entries
constexpr std::uint32_t kLinePixels = 1728;
constexpr std::uint64_t kMaxRows = 65535;

struct Colour {
    std::uint8_t blue = 0, green = 0, red = 0;
    // As the library weighs the two entries: the lighter one is white.
    std::uint32_t lightness() const { return 114u * blue + 587u * green + 299u * red; }
};

struct BmpFacts {
    std::uint64_t size = 0;  // of the file
    std::uint32_t sizeField = 0, bitsAt = 0, headerBytes = 0;
    std::int64_t width = 0, height = 0;  // height > 0: bottom-up
    std::uint16_t depth = 0;
    std::uint32_t compression = 0;
    std::uint32_t colours = 0;
    bool palette = false;  // two entries read
    Colour entries[2];

    bool os2() const { return headerBytes == kCoreHeaderBytes; }
    std::uint64_t lines() const { return static_cast<std::uint64_t>(height < 0 ? -height : height); }
    std::uint64_t stride() const {
        return ((static_cast<std::uint64_t>(std::max<std::int64_t>(width, 0)) + 31) & ~std::uint64_t{31}) / 8;
    }
    // The bytes of a row that hold its first 1728 pixels.
    std::uint64_t used() const {
        return (std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max<std::int64_t>(width, 0)), kLinePixels) +
                7) /
               8;
    }
    bool whiteIsZero() const { return palette && entries[0].lightness() > entries[1].lightness(); }
    // Whether the library, which reads the Windows layout and finds a
    // bottom-up file's rows from the file-size field, would misread it.
    bool needsRewrite() const {
        return headerBytes < kInfoHeaderBytes || (height > 0 && sizeField != bitsAt + lines() * stride());
    }
};

Status ReadBmp(const ProbeFile& file, BmpFacts& f) {
    std::uint8_t h[kFileHeaderBytes + kInfoHeaderBytes] = {};
    const std::size_t have = static_cast<std::size_t>(std::min<std::uint64_t>(file.size(), sizeof h));
    if (!file.ReadAt(0, std::span(h).first(have)) || have < 2 || h[0] != 'B' || h[1] != 'M')
        return Status::Fail(file.path(), "is not a BMP file (it does not begin with \"BM\")");
    if (have < kFileHeaderBytes + 4) return Status::Fail(file.path(), "is cut short inside its BMP header");
    ByteReader r{std::span<const std::uint8_t>(h).first(have)};
    r.skip(2);
    f.size = file.size();
    f.sizeField = r.u32le();
    r.skip(4);  // reserved
    f.bitsAt = r.u32le();
    f.headerBytes = r.u32le();
    std::uint64_t table = kFileHeaderBytes + std::uint64_t{f.headerBytes};
    std::size_t entryBytes = 4;
    if (f.os2()) {
        f.width = r.u16le();
        f.height = r.u16le();
        r.skip(2);  // planes
        f.depth = r.u16le();
        entryBytes = 3;
    } else {
        f.width = static_cast<std::int32_t>(r.u32le());
        f.height = static_cast<std::int32_t>(r.u32le());
        r.skip(2);  // planes
        f.depth = r.u16le();
        if (f.headerBytes >= kCompressionEnd) f.compression = r.u32le();
        if (f.headerBytes >= kColoursEnd) {
            r.seek(kFileHeaderBytes + kColoursEnd - 4);
            f.colours = r.u32le();
        }
    }
    if (!r.ok() || f.headerBytes < kCoreHeaderBytes)
        return Status::Fail(file.path(),
                            Printf("is cut short inside its BMP header (%" PRIu32 " bytes)", f.headerBytes));
    // The two palette entries of a 1-bit image, before the rows.
    std::uint8_t e[8] = {};
    if (f.depth == 1 && f.colours != 1 && table + 2 * entryBytes <= f.bitsAt &&
        file.ReadAt(table, std::span(e).first(2 * entryBytes))) {
        for (std::size_t i = 0; i < 2; ++i)
            f.entries[i] = {e[i * entryBytes], e[i * entryBytes + 1], e[i * entryBytes + 2]};
        f.palette = true;
    }
    return {};
}

// Why the tool makes no fax page of the image, or nothing; `name` is the
// file as the command line gives it, for the command to run.
std::string Refusal(const BmpFacts& f, const std::string& name) {
    if (f.depth != 1)
        return Printf(
            "%u bits per pixel: a fax page is made from a 1-bit image: make one first, e.g. `convert %s "
            "-monochrome page.bmp`",
            f.depth, name.c_str());
    if (f.compression != 0)
        return Printf("compressed rows (compression %" PRIu32
                      "): tavik reads uncompressed ones: e.g. `convert %s "
                      "-monochrome -compress none page.bmp`",
                      f.compression, name.c_str());
    if (f.lines() == 0) return "the image has no rows";
    if (f.lines() > kMaxRows)
        return Printf("%" PRIu64 " rows: a fax page has at most 65535: cut the image into pages of at most 65535 rows",
                      f.lines());
    if (f.width <= 0) return Printf("a width of %" PRId64 ": the rows hold no pixels", f.width);
    const std::uint64_t need = (f.lines() - 1) * f.stride() + f.used();
    if (f.bitsAt > f.size || need > f.size - f.bitsAt)
        return Printf("the rows run past the end of the file (%" PRIu64 " rows of %" PRIu64
                      " bytes from offset %" PRIu32 ", the file has %" PRIu64 " bytes)",
                      f.lines(), f.stride(), f.bitsAt, f.size);
    return {};
}

// What the page takes of a row that is not 1728 pixels, or nothing.
std::string Width(const BmpFacts& f) {
    if (f.width > kLinePixels)
        return Printf("the image is %" PRId64 " pixels wide: every line is cut to the 1728 pixels of a fax line",
                      f.width);
    if (f.width < kLinePixels)
        return Printf("the image is %" PRId64
                      " pixels wide: every line is completed with white to the 1728 pixels "
                      "of a fax line",
                      f.width);
    return {};
}

std::string Hex(const Colour& c) { return Printf("#%02X%02X%02X", c.red, c.green, c.blue); }

// Writes the image in the Windows layout: a 40-byte info header, the two
// palette entries (black and white where there were none), and the rows as
// they lie in the file (a last row cut short completed with zeros).
Status Rewrite(const ProbeFile& file, const BmpFacts& f, ScratchFile& scratch) {
    const std::uint64_t rows = f.lines() * f.stride();
    const std::uint32_t bitsAt = kFileHeaderBytes + kInfoHeaderBytes + 8;
    std::vector<std::uint8_t> out(bitsAt + rows, 0);
    std::uint8_t* p = out.data();
    p[0] = 'B';
    p[1] = 'M';
    StoreU32le(p + 2, static_cast<std::uint32_t>(out.size()));
    StoreU32le(p + 10, bitsAt);
    StoreU32le(p + 14, kInfoHeaderBytes);
    StoreU32le(p + 18, static_cast<std::uint32_t>(f.width));
    StoreU32le(p + 22, static_cast<std::uint32_t>(static_cast<std::int32_t>(f.height)));
    StoreU16le(p + 26, 1);  // planes
    StoreU16le(p + 28, 1);  // bits per pixel
    StoreU32le(p + 34, static_cast<std::uint32_t>(rows));
    StoreU32le(p + 46, 2);  // palette entries
    const Colour black{}, white{255, 255, 255};
    const Colour entries[2] = {f.palette ? f.entries[0] : black, f.palette ? f.entries[1] : white};
    for (std::size_t i = 0; i < 2; ++i) {
        p[54 + 4 * i] = entries[i].blue;
        p[55 + 4 * i] = entries[i].green;
        p[56 + 4 * i] = entries[i].red;
    }
    const std::uint64_t held = std::min<std::uint64_t>(rows, f.size - f.bitsAt);
    if (!file.ReadAt(f.bitsAt, std::span(out).subspan(bitsAt, held)))
        return Status::Fail(file.path(), "cannot be read");
    if (Status s = scratch.Make(); !s.ok()) return s;
    OutputFile w;
    if (Status s = w.CreateOver(scratch); !s.ok()) return s;
    if (Status s = w.Write(out); !s.ok()) return s;
    return w.Close();
}

}  // namespace

Status ListBmp(const std::string& path, const InfoOptions& options, Listing& listing) {
    ProbeFile file;
    if (Status s = file.Open(path); !s.ok()) return s;
    BmpFacts f;
    if (Status s = ReadBmp(file, f); !s.ok()) return s;
    listing.Add("format", f.os2()
                              ? Printf("BMP, OS/2 header of %" PRIu32 " bytes (3-byte palette entries)", f.headerBytes)
                              : Printf("BMP, info header of %" PRIu32 " bytes", f.headerBytes));
    listing.Add("size", Printf("%" PRIu64 " bytes (file-size field %" PRIu32 ")", f.size, f.sizeField));
    listing.Add("image",
                Printf("%" PRId64 " x %" PRIu64 " pixels, %u bit%s per pixel, %s", f.width, f.lines(), f.depth,
                       f.depth == 1 ? "" : "s",
                       f.compression == 0 ? "uncompressed" : Printf("compression %" PRIu32, f.compression).c_str()));
    listing.Add("rows", Printf("%s, %" PRIu64 " bytes each, from offset %" PRIu32,
                               f.height > 0 ? "bottom-up" : "top-down", f.stride(), f.bitsAt));
    if (f.depth == 1) {
        listing.Add("palette", f.palette ? Printf("0 %s, 1 %s: bit %d is white", Hex(f.entries[0]).c_str(),
                                                  Hex(f.entries[1]).c_str(), f.whiteIsZero() ? 0 : 1)
                                         : std::string("none read: bit 1 is white"));
    }
    listing.Brief(Printf("bmp width=%" PRId64 " height=%" PRIu64 " bits=%u rows=%s header=%" PRIu32, f.width, f.lines(),
                         f.depth, f.height > 0 ? "bottom-up" : "top-down", f.headerBytes));
    if (const std::string why = Refusal(f, options.name); !why.empty()) {
        listing.Converts(false, why);
        return {};
    }
    std::string how = Printf("one fax page of %" PRIu64 " lines", f.lines());
    if (f.width != kLinePixels)
        how += Printf(", every line %s from %" PRId64 " to 1728 pixels",
                      f.width > kLinePixels ? "cut" : "completed with white", f.width);
    if (f.needsRewrite()) {
        how += f.os2() ? " (the OS/2 header rewritten as a Windows one for the library)"
                       : " (the header rewritten for the library)";
    }
    listing.Converts(true, how);
    return {};
}

Status CheckBmp(InputCheck& check) {
    if (!IsRegularFile(check.input())) return {};
    ProbeFile file;
    if (Status s = file.Open(check.input()); !s.ok()) return s;
    BmpFacts f;
    if (Status s = ReadBmp(file, f); !s.ok()) return s;
    if (const std::string why = Refusal(f, check.input()); !why.empty()) return Status::Fail(check.input(), why);
    if (const std::string width = Width(f); !width.empty()) check.notes.push_back(check.input() + ": " + width);
    if (f.needsRewrite()) return Rewrite(file, f, check.rewrite());
    return {};
}

}  // namespace tavik::tool
