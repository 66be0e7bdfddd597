// Fax blocks and their conversion to TIFF, in memory and between files: the
// worked page and its TIFF, the directory written, page links and totals,
// resolutions, inputs that end early or carry stray bytes, both layouts, and
// malformed blocks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fax/faxblk_to_tiff.h"
#include "fax/line_coder.h"
#include "fax/tavikfax.h"
#include "fax_test_util.h"
#include "tavik.h"

namespace tavik::fax {
namespace {

using namespace test;
using Bytes = std::vector<std::uint8_t>;

// The worked page: one all-white line, standard resolution, packed.
const Bytes kWhitePage = [] {
    Bytes b = {0x56, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x00, 0x00, 0x00,  // header, length 86
               0x02, 0xE0, 0x00, 0x28, 0x9B, 0x15,                          // 0xE002 and two words
               0xBE, 0xBA, 0xCE, 0xFA};
    b.resize(86, 0);
    return b;
}();

struct BufResult {
    TavikResult result;
    Bytes tiff;
};

BufResult ToTiffBuf(const Bytes& fax, bool padded, std::uint32_t capacity = 0) {
    std::uint32_t need = 0;
    const TavikResult q =
        TavikFaxblk2TiffBuf(fax.data(), static_cast<std::int32_t>(fax.size()), nullptr, &need, padded ? 1 : 0);
    if (q != TAVIK_OK) return {q, {}};
    Bytes tiff(capacity ? capacity : need, 0xEE);
    std::uint32_t cap = static_cast<std::uint32_t>(tiff.size());
    const TavikResult r =
        TavikFaxblk2TiffBuf(fax.data(), static_cast<std::int32_t>(fax.size()), tiff.data(), &cap, padded ? 1 : 0);
    EXPECT_EQ(cap, tiff.size());  // a conversion leaves the count alone
    return {r, tiff};
}

BufResult ToTiffFile(const Bytes& fax, bool padded) {
    TempDir dir;
    WriteFile(dir / "in.fax", fax);
    const TavikResult r = TavikFaxblk2Tiff((dir / "in.fax").c_str(), (dir / "out.tif").c_str(), padded ? 1 : 0);
    return {r, ReadFile(dir / "out.tif")};
}

TEST(FaxBlocks, WriterGivesTheWorkedPage) {
    const Bytes line = {0x00, 0x28, 0x9B, 0x15};
    for (bool padded : {false, true}) {
        VectorOutStream out;
        Bytes block(kFaxBlockSize);
        FaxBlockWriter w(out, block.data(), padded);
        w.Begin(0);
        ASSERT_EQ(w.AppendLine(line.data(), 4, true), TAVIK_OK);
        ASSERT_EQ(w.End(), TAVIK_OK);
        Bytes want = kWhitePage;
        if (padded) want.resize(8192, 0);
        EXPECT_EQ(out.bytes, want);
    }
}

TEST(FaxBlocks, LinesSplitAcrossBlocks) {
    // 11 lines of 740 bytes: 10 fill 7420 bytes of 8112, the 11th is split so
    // that the first block is exactly full.
    VectorOutStream out;
    Bytes block(kFaxBlockSize);
    FaxBlockWriter w(out, block.data(), false);
    const Bytes line(740, 0x11);
    w.Begin(1);
    for (int i = 0; i < 11; ++i) ASSERT_EQ(w.AppendLine(line.data(), 740, i == 10), TAVIK_OK);
    ASSERT_EQ(w.End(), TAVIK_OK);
    const Bytes& b = out.bytes;
    EXPECT_EQ(Le16(b, 0), 8192);
    const std::size_t split = 10 + 10 * 742;
    EXPECT_EQ(Le16(b, split), 0x4000 | ((8112 - 7420 - 2) / 2));
    const std::size_t second = 8192;
    EXPECT_EQ(Le16(b, second + 8), 1);  // resolution carried on
    EXPECT_EQ(Le16(b, second + 10), 0xA000 | ((740 - (8112 - 7420 - 2)) / 2));
}

TEST(FaxBlk2TiffBuf, WorkedPageAndItsTiff) {
    std::uint32_t need = 0;
    ASSERT_EQ(TavikFaxblk2TiffBuf(kWhitePage.data(), 86, nullptr, &need, 0), TAVIK_OK);
    EXPECT_EQ(need, 238u);

    const BufResult r = ToTiffBuf(kWhitePage, false);
    ASSERT_EQ(r.result, TAVIK_OK);
    const Bytes& t = r.tiff;
    EXPECT_EQ(Bytes(t.begin(), t.begin() + 12), (Bytes{'I', 'I', 42, 0, 12, 0, 0, 0, 0x00, 0x28, 0x9B, 0x15}));
    const auto ifds = ReadIfds(t);
    ASSERT_EQ(ifds.size(), 1u);
    EXPECT_EQ(ifds[0].offset, 12u);
    EXPECT_EQ(ifds[0].next, 0u);
    const std::map<std::uint16_t, std::array<std::uint32_t, 3>> want = {
        {254, {4, 1, 2}},
        {256, {3, 1, 1728}},
        {257, {4, 1, 1}},
        {258, {3, 1, 1}},
        {259, {3, 1, 3}},
        {262, {3, 1, 0}},
        {266, {3, 1, 2}},
        {273, {4, 1, 8}},
        {274, {3, 1, 1}},
        {277, {3, 1, 1}},
        {278, {4, 1, 1}},
        {279, {4, 1, 4}},
        {282, {5, 1, 222}},
        {283, {5, 1, 230}},
        {292, {4, 1, 4}},
        {296, {3, 1, 2}},
        {297, {3, 2, 0 | (1u << 16)}},
    };
    EXPECT_EQ(ifds[0].tags, want);
    EXPECT_EQ(Le32(t, 222), 204u);
    EXPECT_EQ(Le32(t, 226), 1u);
    EXPECT_EQ(Le32(t, 230), 98u);
    EXPECT_EQ(Le32(t, 234), 1u);

    // Too small a buffer, and an empty input.
    EXPECT_EQ(ToTiffBuf(kWhitePage, false, 100).result, TAVIK_E_WRITE);
    Bytes out(16, 0xEE);
    std::uint32_t cap = 16;
    ASSERT_EQ(TavikFaxblk2TiffBuf(kWhitePage.data(), 0, out.data(), &cap, 0), TAVIK_OK);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 9), (Bytes{'I', 'I', 42, 0, 0, 0, 0, 0, 0xEE}));
}

TEST(FaxBlk2TiffBuf, ArgumentsAreChecked) {
    std::uint32_t cap = 0;
    Bytes out(300);
    EXPECT_EQ(TavikFaxblk2TiffBuf(nullptr, 86, out.data(), &cap, 0), TAVIK_E_NULL_POINTER);
    EXPECT_EQ(TavikFaxblk2TiffBuf(kWhitePage.data(), 86, out.data(), nullptr, 0), TAVIK_E_NULL_POINTER);
    EXPECT_EQ(TavikFaxblk2TiffBuf(kWhitePage.data(), -1, out.data(), &cap, 0), TAVIK_E_NULL_POINTER);
    EXPECT_EQ(cap, 0u);
    cap = 300;
    EXPECT_EQ(TavikFaxblk2TiffBuf(kWhitePage.data(), 86, nullptr, &cap, 0), TAVIK_E_NULL_POINTER);
    EXPECT_EQ(TavikFaxblk2Tiff(nullptr, "x", 0), TAVIK_E_NULL_POINTER);
    EXPECT_EQ(TavikFaxblk2Tiff("x", nullptr, 0), TAVIK_E_NULL_POINTER);
}

TEST(FaxBlk2Tiff, PagesLinksTotalsAndResolution) {
    const std::vector<Runs> page1 = {{1728}, {0, 1, 1727}, {100, 200, 1428}};
    const std::vector<Runs> page2 = {{500, 500, 728}};
    for (std::uint8_t fine : {0, 1}) {
        for (bool padded : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "fine " << int(fine) << " padded " << padded);
            const Bytes fax = FaxPages({page1, page2}, padded, fine);
            for (const BufResult& r : {ToTiffBuf(fax, padded), ToTiffFile(fax, padded)}) {
                ASSERT_EQ(r.result, TAVIK_OK);
                const auto ifds = ReadIfds(r.tiff);
                ASSERT_EQ(ifds.size(), 2u);
                EXPECT_EQ(ifds[0].next, ifds[1].offset);
                EXPECT_EQ(ifds[0].Value(297), 0u | (2u << 16));
                EXPECT_EQ(ifds[1].Value(297), 1u | (2u << 16));
                EXPECT_EQ(ifds[0].Value(257), 3u);
                EXPECT_EQ(ifds[1].Value(257), 1u);
                EXPECT_EQ(Le32(r.tiff, ifds[1].Value(283)), fine ? 196u : 98u);
                EXPECT_EQ(Le32(r.tiff, ifds[1].Value(282)), 204u);
                const auto lines = DecodeLines(StripOf(r.tiff, ifds[0]));
                ASSERT_TRUE(lines.has_value());
                EXPECT_EQ(*lines, page1);
            }
        }
    }
}

TEST(FaxBlk2Tiff, InputThatEndsEarlyOrCarriesStrayBytes) {
    // No end-of-page bit: the page is written and the result says so.
    Bytes open = kWhitePage;
    open[11] = 0x60;
    for (const BufResult& r : {ToTiffBuf(open, false), ToTiffFile(open, false)}) {
        EXPECT_EQ(r.result, TAVIK_E_STREAM);
        const auto ifds = ReadIfds(r.tiff);
        ASSERT_EQ(ifds.size(), 1u);
        EXPECT_EQ(ifds[0].Value(297), 1u << 16);
    }
    // Stray bytes after a page: no page of their own; the total counts one.
    for (int stray = 1; stray <= 9; ++stray) {
        Bytes fax = FaxPages({{{1728}}, {{1728}}}, false);
        fax.insert(fax.end(), static_cast<std::size_t>(stray), 0x07);
        const BufResult r = ToTiffBuf(fax, false);
        EXPECT_EQ(r.result, TAVIK_E_STREAM) << stray;
        const auto ifds = ReadIfds(r.tiff);
        ASSERT_EQ(ifds.size(), 2u);
        EXPECT_EQ(ifds[1].Value(297), 1u | (2u << 16));
    }
    // Padded: the last block's padding is missing. Memory refuses the step
    // (page dropped, TAVIK_E_STREAM); a file lets it pass (page written, 0).
    Bytes padded = FaxPages({{{1728}}, {{1728}}}, true);
    padded.resize(8192 + 86);
    const BufResult mem = ToTiffBuf(padded, true);
    EXPECT_EQ(mem.result, TAVIK_E_STREAM);
    EXPECT_EQ(ReadIfds(mem.tiff).size(), 1u);
    const BufResult file = ToTiffFile(padded, true);
    EXPECT_EQ(file.result, TAVIK_OK);
    EXPECT_EQ(ReadIfds(file.tiff).size(), 2u);
    // Packed, cut inside the end marker: the file conversion writes the page.
    const Bytes cut(kWhitePage.begin(), kWhitePage.begin() + 40);
    const BufResult c = ToTiffFile(cut, false);
    EXPECT_EQ(c.result, TAVIK_OK);
    EXPECT_EQ(ReadIfds(c.tiff).size(), 1u);
    // A packed file read as padded: the skip lands in the next page.
    const BufResult wrong = ToTiffFile(FaxPages(std::vector<std::vector<Runs>>(100, {{1728}}), false), true);
    EXPECT_EQ(wrong.result, TAVIK_E_FAX_HEADER);
}

TEST(FaxBlk2Tiff, EmptyAndMissingInput) {
    TempDir dir;
    WriteFile(dir / "empty.fax", {});
    EXPECT_EQ(TavikFaxblk2Tiff((dir / "empty.fax").c_str(), (dir / "e.tif").c_str(), 0), TAVIK_OK);
    EXPECT_EQ(ReadFile(dir / "e.tif"), (Bytes{'I', 'I', 42, 0, 0, 0, 0, 0}));
    EXPECT_EQ(TavikFaxblk2Tiff((dir / "missing.fax").c_str(), (dir / "m.tif").c_str(), 0), TAVIK_E_OPEN_READ);
    EXPECT_TRUE(fs::exists(dir / "m.tif"));
    EXPECT_EQ(fs::file_size(dir / "m.tif"), 0u);
    WriteFile(dir / "one.fax", kWhitePage);
    EXPECT_EQ(TavikFaxblk2Tiff((dir / "one.fax").c_str(), (dir / "no-such-dir" / "x.tif").c_str(), 0),
              TAVIK_E_OPEN_WRITE);
}

// Malformed blocks: each gives its code, with no read outside the input and
// no endless loop (both run under the sanitizers).
TEST(FaxBlk2Tiff, MalformedBlocks) {
    auto with = [](auto edit) {
        Bytes b = kWhitePage;
        edit(b);
        return b;
    };
    struct Case {
        const char* name;
        Bytes fax;
        TavikResult want;
        TavikResult wantPadded;  // the same blocks followed by zero bytes, read as padded
    };
    const Case cases[] = {
        {"block type", with([](Bytes& b) { b[6] = 0xF1; }), TAVIK_E_FAX_HEADER, TAVIK_E_FAX_HEADER},
        {"length above 8192", with([](Bytes& b) { StoreU16le(b.data(), 8194); }), TAVIK_E_STREAM, TAVIK_E_STREAM},
        {"length 0xFFFF", with([](Bytes& b) { StoreU16le(b.data(), 0xFFFF); }), TAVIK_E_STREAM, TAVIK_E_STREAM},
        {"length below 80", with([](Bytes& b) { StoreU16le(b.data(), 60); }), TAVIK_E_STREAM, TAVIK_E_STREAM},
        {"length 0", with([](Bytes& b) { StoreU16le(b.data(), 0); }), TAVIK_E_STREAM, TAVIK_E_STREAM},
        {"record past its block", with([](Bytes& b) { StoreU16le(b.data() + 10, 0xE000 | 40); }), TAVIK_E_STREAM,
         TAVIK_E_STREAM},
        {"record past the input", with([](Bytes& b) {
             StoreU16le(b.data(), 8192);
             StoreU16le(b.data() + 10, 0xE000 | 4000);
         }),
         TAVIK_E_READ, TAVIK_E_FAX_HEADER},
        {"odd record area", with([](Bytes& b) {
             StoreU16le(b.data(), 87);
             b[11] = 0x60;
             b.push_back(0);
         }),
         TAVIK_E_STREAM, TAVIK_E_STREAM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool padded : {false, true}) {
            Bytes fax = c.fax;
            if (padded) fax.resize(8192 * 2, 0);
            const TavikResult want = padded ? c.wantPadded : c.want;
            EXPECT_EQ(ToTiffBuf(fax, padded).result, want) << padded;
            EXPECT_EQ(ToTiffFile(fax, padded).result, want) << padded;
        }
    }
}

// Records without line data make a page of 0 lines, not a failure.
TEST(FaxBlk2Tiff, PageOfEmptyRecords) {
    Bytes fax = kWhitePage;
    StoreU16le(fax.data(), 82);
    StoreU16le(fax.data() + 10, 0xE000);
    fax.erase(fax.begin() + 12, fax.begin() + 16);
    ASSERT_EQ(fax.size(), 82u);
    const BufResult r = ToTiffBuf(fax, false);
    ASSERT_EQ(r.result, TAVIK_OK);
    const auto ifds = ReadIfds(r.tiff);
    ASSERT_EQ(ifds.size(), 1u);
    EXPECT_EQ(ifds[0].Value(257), 0u);
    EXPECT_EQ(ifds[0].Value(279), 0u);
}

// Pages 1720 pixels wide with a byte-aligned EOL: the last line's codes fit
// in the reader's look-ahead and must still come out.
TEST(FaxBlk2Tiff, LastLineInTheLookAhead) {
    for (int lines : {1, 2, 7}) {
        Bits b;
        for (int i = 0; i < lines; ++i) {
            b.AlignForEol();
            b.Line({1720});
        }
        while (b.BitCount() % 16) b.PutBit(0);
        const Bytes data = b.Bytes(true);
        VectorOutStream out;
        Bytes block(kFaxBlockSize);
        FaxBlockWriter w(out, block.data(), false);
        w.Begin(0);
        // all lines in one record, then lines - 1 empty line-ending records
        w.AddRecord(lines == 1 ? 0xE000 : 0x6000, data.data(), static_cast<std::uint32_t>(data.size()));
        for (int i = 1; i < lines; ++i) w.AddRecord(i + 1 == lines ? 0xE000 : 0x2000, nullptr, 0);
        ASSERT_EQ(w.End(), TAVIK_OK);
        // Completing the lines to 1728 pixels makes them longer than the
        // estimate, which counts the input's bytes: give room.
        const BufResult r = ToTiffBuf(out.bytes, false, 1000);
        ASSERT_EQ(r.result, TAVIK_OK);
        const auto ifds = ReadIfds(r.tiff);
        ASSERT_EQ(ifds.size(), 1u);
        EXPECT_EQ(ifds[0].Value(257), static_cast<std::uint32_t>(lines));
        const auto decoded = DecodeLines(StripOf(r.tiff, ifds[0]));
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(decoded->size(), static_cast<std::size_t>(lines));
    }
}

// A 1001st page is refused; the 1000 before it form a complete TIFF.
TEST(FaxBlk2Tiff, ThousandPageLimit) {
    const Bytes fax = FaxPages(std::vector<std::vector<Runs>>(1001, {{1728}}), false);
    const BufResult r = ToTiffBuf(fax, false);
    EXPECT_EQ(r.result, TAVIK_E_WRITE);
    const auto ifds = ReadIfds(r.tiff);
    ASSERT_EQ(ifds.size(), kMaxFaxTiffPages);
    EXPECT_EQ(ifds.back().Value(297), 999u | (1000u << 16));
    EXPECT_EQ(ifds.back().next, 0u);
    const Bytes ok = FaxPages(std::vector<std::vector<Runs>>(1000, {{1728}}), false);
    EXPECT_EQ(ToTiffBuf(ok, false).result, TAVIK_OK);
}

}  // namespace
}  // namespace tavik::fax
