#include "fax_bmp.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "convert.h"
#include "tavik.h"

namespace tavik::tool {
namespace {

struct FreeDeleter {
    void operator()(std::uint8_t* p) const noexcept { std::free(p); }
};

// The layout of a fax block: a header of five words (the block length, two
// reserved words, the block type, the resolution), line records that each
// begin with a header word holding their data word count and flags, and a
// 70-byte end marker; in the padded layout every block takes 8192 bytes.
constexpr std::size_t kFaxHeaderBytes = 10;
constexpr std::size_t kFaxMarkerBytes = 70;
constexpr std::size_t kFaxPaddedBlockBytes = 8192;
constexpr std::uint16_t kRecordEndsPage = 0x8000;
constexpr std::uint16_t kRecordWordCount = 0x0FFF;

// Whether a block of fax blocks ends its page: its last line record carries
// the end-of-page flag.
bool EndsPage(std::span<const std::uint8_t> block) {
    const std::size_t recordsEnd = block.size() > kFaxMarkerBytes ? block.size() - kFaxMarkerBytes : 0;
    ByteReader r(block);
    r.seek(kFaxHeaderBytes);
    bool end = false;
    while (r.ok() && r.tell() < recordsEnd) {
        const std::uint16_t record = r.u16le();
        end = (record & kRecordEndsPage) != 0;
        r.skip(2u * (record & kRecordWordCount));  // the record's data words
    }
    return end;
}

// The length of a page of fax blocks that ends with an end-of-page record,
// found by walking its blocks (the library reports no length for a page in
// memory, so each block is taken at the length its header states).
std::size_t PageLength(const std::uint8_t* page, bool padded) {
    for (std::size_t at = 0;;) {
        const std::uint16_t length = LoadU16le(page + at);
        const bool end = EndsPage(std::span(page + at, length));
        at += padded ? kFaxPaddedBlockBytes : length;
        if (end) return at;
    }
}

// The sizes of the TIFF field types that a directory entry names (BYTE,
// ASCII, SHORT, LONG, RATIONAL); 0 for a type the writer does not use.
std::uint64_t FieldBytes(std::uint16_t type) {
    switch (type) {
        case 1:
        case 2:
            return 1;
        case 3:
            return 2;
        case 4:
            return 4;
        case 5:
            return 8;
        default:
            return 0;
    }
}

// The length of the TIFF at the start of `buffer`, which the in-memory
// conversion does not report (it leaves the rest of its buffer as it was):
// the end of the last of its parts, the header, each directory with its
// link to the next, the values that its entries point to and its strip.
std::size_t TiffLength(std::span<const std::uint8_t> buffer) {
    constexpr std::uint16_t kStripOffsets = 273;
    constexpr std::uint16_t kStripByteCounts = 279;
    constexpr std::size_t kMostPages = 65536;  // a bound against a directory loop
    ByteReader r(buffer);
    r.seek(4);
    std::uint32_t directory = r.u32le();
    std::uint64_t end = 8;
    for (std::size_t page = 0; directory != 0 && r.ok() && page < kMostPages; ++page) {
        r.seek(directory);
        const std::uint16_t entries = r.u16le();
        std::uint64_t strip = 0, stripBytes = 0;
        for (std::uint16_t i = 0; i < entries && r.ok(); ++i) {
            const std::uint16_t tag = r.u16le();
            const std::uint16_t type = r.u16le();
            const std::uint32_t count = r.u32le();
            const std::uint32_t value = r.u32le();
            const std::uint64_t bytes = FieldBytes(type) * count;
            if (bytes > 4) end = std::max<std::uint64_t>(end, std::uint64_t{value} + bytes);
            if (tag == kStripOffsets && count == 1) strip = value;
            if (tag == kStripByteCounts && count == 1) stripBytes = value;
        }
        directory = r.u32le();
        if (!r.ok()) break;
        end = std::max<std::uint64_t>({end, r.tell(), strip + stripBytes});
    }
    return static_cast<std::size_t>(std::min<std::uint64_t>(end, buffer.size()));
}

}  // namespace

bool DetectBmp(std::span<const std::uint8_t> head) { return head.size() >= 2 && head[0] == 'B' && head[1] == 'M'; }

Status ConvertBmpToFax(const std::string& input, const std::string& output, const CodecOptions& options) {
    return ConvertByName(output, input, [&](const char* name) {
        return TavikBmpToFax(nullptr, input.c_str(), 0, 0, options.endOfPage ? 1 : 0, options.padBlocks ? 1 : 0,
                             options.fine ? 1 : 0, name, TAVIK_FAX_IN_BMP | TAVIK_FAX_OUT_FILE, nullptr);
    });
}

Status BmpToTiffBytes(const std::string& input, const CodecOptions& options, std::vector<std::uint8_t>& tiff) {
    std::uint8_t* raw = nullptr;
    // A TIFF page needs its end: the end-of-page bit is always set here.
    TavikResult r = TavikBmpToFax(nullptr, input.c_str(), 0, 0, 1, options.padBlocks ? 1 : 0, options.fine ? 1 : 0,
                                  nullptr, TAVIK_FAX_IN_BMP | TAVIK_FAX_OUT_MEMORY, &raw);
    if (r != TAVIK_OK) return Status::Library(input, r);
    const std::unique_ptr<std::uint8_t, FreeDeleter> page(raw);
    const std::size_t bytes = PageLength(page.get(), options.padBlocks);
    r = ConvertInto(tiff, [&](std::uint8_t* out, std::uint32_t* count) {
        return TavikFaxblk2TiffBuf(page.get(), static_cast<std::int32_t>(bytes), out, count, options.padBlocks ? 1 : 0);
    });
    if (r != TAVIK_OK) return Status::Library(input, r);
    return {};
}

Status ConvertBmpToTiff(const std::string& input, const std::string& output, const CodecOptions& options) {
    std::vector<std::uint8_t> tiff;
    if (Status s = BmpToTiffBytes(input, options, tiff); !s.ok()) return s;
    // The buffer has the size estimate; the TIFF ends where its last part does.
    OutputFile out;
    if (Status s = out.Create(output); !s.ok()) return s;
    if (Status s = out.Write(std::span(tiff).first(TiffLength(tiff))); !s.ok()) return s;
    return out.Close();
}

}  // namespace tavik::tool
