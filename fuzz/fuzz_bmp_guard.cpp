// Fuzzes TavikBmpToFax on pages that the fuzzer describes rather than spells
// out, so that dense pages of many rows (many blocks, records moved on, the
// reservation nearly full) are reached from a few bytes:
//   byte 0      bit 0 padded layout, bit 1 fine, bit 2 top-down file, bit 3
//               colour table with white first (bits stored inverted)
//   bytes 1..2  rows (little-endian, modulo 1201)
//   bytes 3..4  pixels per row (little-endian, modulo 4097)
//   the rest    a byte pattern repeated over the rows' bytes (0x55 when empty)
// The page is converted from a BMP file written here and from the same rows
// in memory. Every reservation ends in a guard page, so a write past the
// page buffer faults. Checked: any page of one row or more converts, both
// inputs give the same page, its blocks are well formed with one whole
// record per row and no more blocks than eight rows to a block allow, the
// last record ends the page, padding is zero, and short pages decode to
// their pixels. A page of no rows is refused with TAVIK_E_NO_MEMORY.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../tests/fax_test_util.h"
#include "fuzz_util.h"
#include "tavik.h"

#define FUZZ_CHECK(cond, value)                                                                \
    do {                                                                                       \
        if (!(cond)) tavik::fuzz::Fail("fuzz_bmp_guard", #cond, static_cast<unsigned>(value)); \
    } while (false)

namespace {

void Le(std::vector<std::uint8_t>& b, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A 1-bit BMP of the top-down rows, with a BITMAPINFOHEADER and two colours.
std::vector<std::uint8_t> Bmp(const std::vector<std::uint8_t>& rows, std::uint32_t lines, std::uint32_t width,
                              std::uint32_t stride, bool topDown, bool whiteFirst) {
    std::vector<std::uint8_t> b = {'B', 'M'};
    Le(b, 62 + stride * lines, 4);
    Le(b, 0, 4);
    Le(b, 62, 4);
    Le(b, 40, 4);
    Le(b, width, 4);
    Le(b, topDown ? static_cast<std::uint32_t>(-static_cast<std::int32_t>(lines)) : lines, 4);
    Le(b, 1, 2);
    Le(b, 1, 2);
    Le(b, 0, 4);
    Le(b, stride * lines, 4);
    Le(b, 2835, 4);
    Le(b, 2835, 4);
    Le(b, 2, 4);
    Le(b, 0, 4);
    Le(b, whiteFirst ? 0xFFFFFF : 0, 4);
    Le(b, whiteFirst ? 0 : 0xFFFFFF, 4);
    for (std::uint32_t r = 0; r < lines; ++r) {
        const std::uint32_t y = topDown ? r : lines - 1 - r;
        for (std::uint32_t i = 0; i < stride; ++i) {
            const std::uint8_t v = rows[std::size_t{y} * stride + i];
            b.push_back(whiteFirst ? static_cast<std::uint8_t>(~v) : v);
        }
    }
    return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5) return 0;
    const bool padded = (data[0] & 1) != 0, fine = (data[0] & 2) != 0;
    const bool topDown = (data[0] & 4) != 0, whiteFirst = (data[0] & 8) != 0;
    const std::uint32_t lines = (data[1] | (data[2] << 8)) % 1201;
    const std::uint32_t width = (data[3] | (data[4] << 8)) % 4097;
    const std::uint32_t stride = (width + 31) / 32 * 4;
    std::vector<std::uint8_t> rows(std::size_t{stride} * lines);
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = size > 5 ? data[5 + i % (size - 5)] : 0x55;

    static const std::string path = "/tmp/fuzz_bmp_guard_" + std::to_string(::getpid()) + ".bmp";
    {
        const std::vector<std::uint8_t> bmp = Bmp(rows, lines, width, stride, topDown, whiteFirst);
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (f == nullptr) return 0;
        std::fwrite(bmp.data(), 1, bmp.size(), f);
        std::fclose(f);
    }
    std::uint8_t* fromFile = nullptr;
    std::uint8_t* fromRows = nullptr;
    const TavikResult rf = TavikBmpToFax(nullptr, path.c_str(), 0, 0, 1, padded, fine, nullptr,
                                         TAVIK_FAX_IN_BMP | TAVIK_FAX_OUT_MEMORY, &fromFile);
    const TavikResult rr = TavikBmpToFax(rows.empty() ? data : rows.data(), nullptr, lines, width, 1, padded, fine,
                                         nullptr, TAVIK_FAX_IN_IMAGE | TAVIK_FAX_OUT_MEMORY, &fromRows);
    if (lines == 0) {
        FUZZ_CHECK(rf == TAVIK_E_NO_MEMORY && rr == TAVIK_E_NO_MEMORY, rf);
        FUZZ_CHECK(fromFile == nullptr && fromRows == nullptr, rr);
        return 0;
    }
    FUZZ_CHECK(rf == TAVIK_OK, rf);
    FUZZ_CHECK(rr == TAVIK_OK, rr);

    // Walk the page: well-formed blocks, one whole record per row.
    std::vector<std::uint8_t> coded;
    std::uint32_t records = 0, blocks = 0;
    std::size_t at = 0;
    for (bool end = false; !end; ++blocks) {
        const std::uint32_t length = fromRows[at] | (fromRows[at + 1] << 8);
        FUZZ_CHECK(length > 80 && length <= 8192, length);
        FUZZ_CHECK((fromRows[at + 6] | (fromRows[at + 7] << 8)) == 0x00F0, length);
        FUZZ_CHECK(fromRows[at + 8] == (fine ? 1 : 0), fromRows[at + 8]);
        std::size_t rec = at + 10;
        while (rec < at + length - 70) {
            FUZZ_CHECK(!end, records);  // the end-of-page record is the block's last
            const std::uint32_t h = fromRows[rec] | (fromRows[rec + 1] << 8);
            FUZZ_CHECK((h & 0x6000) == 0x6000, h);
            const std::size_t words = h & 0x0FFF;
            if (lines <= 2) coded.insert(coded.end(), fromRows + rec + 2, fromRows + rec + 2 + 2 * words);
            rec += 2 + 2 * words;
            end = (h & 0x8000) != 0;
            ++records;
            FUZZ_CHECK(end == (records == lines), records);
        }
        FUZZ_CHECK(rec == at + length - 70, rec);
        FUZZ_CHECK(fromRows[rec] == 0xBE && fromRows[rec + 1] == 0xBA && fromRows[rec + 2] == 0xCE, rec);
        if (padded) {
            for (std::size_t i = at + length; i < at + 8192; ++i) FUZZ_CHECK(fromRows[i] == 0, i - at);
        }
        at += padded ? 8192 : length;
    }
    FUZZ_CHECK(records == lines, records);
    FUZZ_CHECK(blocks <= (lines - 1) / 8 + 1, blocks);
    for (std::size_t i = 0; i < at; ++i) FUZZ_CHECK(fromFile[i] == fromRows[i], i);

    if (lines <= 2) {
        const auto decoded = tavik::fax::test::DecodeLines(coded);
        FUZZ_CHECK(decoded.has_value() && decoded->size() == lines, lines);
        for (std::uint32_t y = 0; y < lines; ++y)
            FUZZ_CHECK((*decoded)[y] == tavik::fax::test::RowRuns(rows.data() + std::size_t{y} * stride, width), y);
    }
    std::free(fromFile);
    std::free(fromRows);
    return 0;
}
