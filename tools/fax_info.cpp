// Fax-block files in `tavik info` and before a conversion: the layout found,
// the blocks, and the pages with their lines and resolution, walked as the
// conversion to TIFF walks them.
#include <cinttypes>
#include <cstdint>
#include <vector>

#include "bytes.h"
#include "info.h"
#include "layout.h"

namespace tavik::tool {
namespace {

// A fax block: a header of five words (the block length, two reserved
// words, the block type, the resolution), line records that each begin with
// a header word (the count of data words that follow and three flags), and
// a 70-byte end marker.
constexpr std::uint32_t kHeaderBytes = 10;
constexpr std::uint32_t kMarkerBytes = 70;
constexpr std::uint32_t kPaddedBytes = 8192;
constexpr std::uint16_t kBlockType = 0x00F0;
constexpr std::uint16_t kEndsPage = 0x8000;
constexpr std::uint16_t kEndsLine = 0x2000;
constexpr std::uint16_t kWordCount = 0x0FFF;
// A TIFF written from fax blocks holds at most this many pages.
constexpr std::size_t kMaxTiffPages = 1000;

struct FaxPage {
    std::uint64_t lines = 0;
    std::uint64_t blocks = 0;
    std::uint64_t at = 0;  // the offset of its first block
    bool fine = false;     // from the page's last block
    bool ended = false;    // its last record carries the end-of-page flag
};

struct FaxWalk {
    std::uint64_t blocks = 0;
    std::vector<FaxPage> pages;
    std::string fault;  // empty: every block read
};

void Walk(const ProbeFile& file, bool padded, FaxWalk& walk) {
    std::vector<std::uint8_t> block;
    FaxPage page;
    for (std::uint64_t at = 0; at < file.size();) {
        std::uint8_t header[kHeaderBytes];
        if (!file.ReadAt(at, header)) {
            walk.fault = Printf("the file ends inside the header of the block at %" PRIu64, at);
            break;
        }
        ByteReader h(header);
        const std::uint16_t length = h.u16le();
        h.skip(4);  // reserved
        const std::uint16_t type = h.u16le();
        const std::uint8_t resolution = h.u8();  // the low byte only
        if (length < kHeaderBytes + kMarkerBytes || length > kPaddedBytes) {
            walk.fault =
                Printf("the block at %" PRIu64 " gives a length of %u, outside 80..8192", at, unsigned{length});
            break;
        }
        if (type != kBlockType) {
            walk.fault = Printf("the block at %" PRIu64 " has the type 0x%04X, not 0x00F0", at, unsigned{type});
            break;
        }
        block.resize(length);
        if (!file.ReadAt(at, block)) {
            walk.fault =
                Printf("the block at %" PRIu64 " of %u bytes runs past the end of the file", at, unsigned{length});
            break;
        }
        if (page.blocks == 0) page.at = at;
        ++page.blocks;
        page.fine = resolution != 0;
        ++walk.blocks;
        ByteReader r{std::span<const std::uint8_t>(block).first(length - kMarkerBytes)};
        r.seek(kHeaderBytes);
        while (r.remaining() > 0 && !page.ended) {
            const std::uint16_t record = r.u16le();
            r.skip(2u * (record & kWordCount));
            if (!r.ok()) {
                walk.fault = Printf("a line record of the block at %" PRIu64 " runs past the block's end", at);
                break;
            }
            page.lines += (record & kEndsLine) != 0;
            page.ended = (record & kEndsPage) != 0;
        }
        if (!walk.fault.empty()) break;
        if (page.ended) {
            walk.pages.push_back(page);
            page = {};
        }
        at += padded ? kPaddedBytes : length;
    }
    if (page.blocks > 0) walk.pages.push_back(page);
}

// Why the tool does not convert the walk's pages to TIFF, or nothing.
std::string Refusal(const FaxWalk& walk) {
    if (!walk.fault.empty()) return walk.fault;
    if (walk.pages.empty()) return "the file holds no fax page";
    if (!walk.pages.back().ended) {
        return Printf(
            "page %zu has no end-of-page mark: it is open (a page written with --no-end-of-page goes on "
            "in another file), and a TIFF takes whole pages",
            walk.pages.size());
    }
    if (walk.pages.size() > kMaxTiffPages)
        return Printf("%zu pages: a TIFF written from fax blocks holds at most %zu", walk.pages.size(), kMaxTiffPages);
    return {};
}

const char* Resolution(bool fine) { return fine ? "fine (196 lines per inch)" : "standard (98 lines per inch)"; }

}  // namespace

Status ListFax(const std::string& path, const InfoOptions& options, Listing& listing) {
    bool padded = false;
    std::string how;
    Status layout = ChooseLayout(path, BlockKind::kFax, options.padded, padded, &how);
    if (!layout.ok() && options.padded) return layout;
    ProbeFile file;
    if (Status s = file.Open(path); !s.ok()) return s;
    listing.Add("format", layout.ok() ? Printf("fax blocks, %s layout (%s)", padded ? "padded" : "packed", how.c_str())
                                      : std::string("fax blocks, in neither layout"));
    listing.Add("size", Printf("%" PRIu64 " bytes", file.size()));
    if (!layout.ok()) {
        const std::string prefix = path + ": ";
        const std::string& line = layout.line();
        listing.Brief("fax layout=neither");
        listing.Converts(false, line.starts_with(prefix) ? line.substr(prefix.size()) : line);
        return {};
    }
    FaxWalk walk;
    Walk(file, padded, walk);
    listing.Add("blocks", Printf("%" PRIu64, walk.blocks));
    listing.Add("pages", Printf("%zu", walk.pages.size()));
    std::string lines;
    for (std::size_t i = 0; i < walk.pages.size(); ++i) {
        const FaxPage& p = walk.pages[i];
        listing.Add(Printf("page %zu", i + 1),
                    Printf("%" PRIu64 " lines, %s, %" PRIu64 " block%s from %" PRIu64 "%s", p.lines, Resolution(p.fine),
                           p.blocks, p.blocks == 1 ? "" : "s", p.at, p.ended ? "" : ", no end-of-page mark"));
        lines.append(i == 0 ? "" : ",").append(std::to_string(p.lines));
    }
    listing.Brief(Printf("fax layout=%s blocks=%" PRIu64 " pages=%zu", padded ? "padded" : "packed", walk.blocks,
                         walk.pages.size()));
    if (!walk.pages.empty()) listing.Brief("lines=" + lines);
    const std::string refusal = Refusal(walk);
    if (refusal.empty()) {
        listing.Converts(true, Printf("%zu page%s, to TIFF", walk.pages.size(), walk.pages.size() == 1 ? "" : "s"));
    } else {
        listing.Converts(false, refusal);
    }
    return {};
}

Status CheckFax(InputCheck& check) {
    bool padded = false;
    if (Status s = ChooseLayout(check.input(), BlockKind::kFax, check.given(), padded); !s.ok()) return s;
    check.padded = padded;
    if (!IsRegularFile(check.input())) return {};
    ProbeFile file;
    if (Status s = file.Open(check.input()); !s.ok()) return s;
    FaxWalk walk;
    Walk(file, padded, walk);
    if (const std::string refusal = Refusal(walk); !refusal.empty()) return Status::Fail(check.input(), refusal);
    return {};
}

}  // namespace tavik::tool
