// TIFF fax files: the resolution rules, the entry lookup, the conversion
// reader's acceptance of tags, TIFF to fax blocks (round trips, strips,
// rows, splits, layouts), the information query, and hostile files.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "fax/tiff_layout.h"
#include "fax_test_util.h"
#include "tavik.h"

namespace tavik::fax {
namespace {

using namespace test;
using Bytes = std::vector<std::uint8_t>;

// Each row is a TIFF resolution pair with its expected class. Unit 2 is inches and 3 centimetres.
// The rows pin both edges of every accepted band, so a change of rounding or of a limit by one
// step shows up here.
TEST(TiffLayout, ClassifyResolution) {
    // x and y are the expected normalised numerators; the test doesn't compare the denominators.
    // In rows that expect an error the last three values are placeholders and are not read.
    struct Case {
        std::uint32_t unit, xn, xd, yn, yd;
        TavikResult want;
        std::uint32_t x, y;
        std::uint8_t fine;
    };
    // Per inch, 5 % around 204 gives 193.8 to 214.2, so 194 and 214 pass while 193 and 215 fail;
    // around 196 it gives 186.2 to 205.8, so 187 and 205 pass. The centimetre limits are not
    // simply these converted: 76 per cm is 193.04 dpi and passes, though 193 per inch is refused.
    const Case cases[] = {
        {2, 204, 1, 196, 1, TAVIK_OK, 204, 196, 1},
        {2, 204, 1, 98, 1, TAVIK_OK, 204, 98, 0},
        {2, 408, 2, 196, 1, TAVIK_OK, 408, 196, 1},  // floor 204: unchanged
        {2, 200, 1, 98, 1, TAVIK_OK, 204, 98, 0},    // within 5 %
        {2, 194, 1, 98, 1, TAVIK_OK, 204, 98, 0},
        {2, 193, 1, 98, 1, TAVIK_E_X_RESOLUTION, 0, 0, 0},
        {2, 214, 1, 98, 1, TAVIK_OK, 204, 98, 0},
        {2, 215, 1, 98, 1, TAVIK_E_X_RESOLUTION, 0, 0, 0},
        {2, 98, 1, 98, 1, TAVIK_OK, 204, 98, 0},  // 98 across is taken as 204
        {2, 204, 1, 187, 1, TAVIK_OK, 204, 196, 1},
        {2, 204, 1, 186, 1, TAVIK_E_Y_RESOLUTION, 0, 0, 0},
        {2, 204, 1, 205, 1, TAVIK_OK, 204, 196, 1},
        {2, 204, 1, 206, 1, TAVIK_E_Y_RESOLUTION, 0, 0, 0},
        {2, 204, 1, 100, 1, TAVIK_E_Y_RESOLUTION, 0, 0, 0},  // no band around 98
        {2, 204, 1, 97, 1, TAVIK_E_Y_RESOLUTION, 0, 0, 0},
        {3, 8, 1, 77, 1, TAVIK_E_X_RESOLUTION, 0, 0, 0},     // 20 dpi
        {3, 80, 1, 77, 1, TAVIK_OK, 80, 77, 1},              // 203 dpi: normalised
        {3, 8032, 100, 3859, 100, TAVIK_OK, 8032, 3859, 0},  // exactly 204 and 98 dpi
        {3, 38, 1, 77, 1, TAVIK_OK, 80, 77, 1},
        {3, 76, 1, 77, 1, TAVIK_OK, 80, 77, 1},
        {3, 75, 1, 77, 1, TAVIK_E_X_RESOLUTION, 0, 0, 0},
        {3, 84, 1, 77, 1, TAVIK_OK, 80, 77, 1},
        {3, 85, 1, 77, 1, TAVIK_E_X_RESOLUTION, 0, 0, 0},
        {3, 80, 1, 385, 10, TAVIK_E_Y_RESOLUTION, 0, 0, 0},  // 97 dpi
        {3, 80, 1, 74, 1, TAVIK_OK, 80, 77, 1},
        {3, 80, 1, 73, 1, TAVIK_E_Y_RESOLUTION, 0, 0, 0},
        {3, 80, 1, 81, 1, TAVIK_OK, 80, 77, 1},
        {3, 80, 1, 82, 1, TAVIK_E_Y_RESOLUTION, 0, 0, 0},
        {2, 204, 0, 196, 1, TAVIK_E_EXCEPTION, 0, 0, 0},
        {2, 204, 1, 196, 0, TAVIK_E_EXCEPTION, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // The trace names the failing row by its input, since all rows share the same assertions.
        SCOPED_TRACE(::testing::Message() << c.unit << " " << c.xn << "/" << c.xd << " " << c.yn << "/" << c.yd);
        ResolutionClass rc;
        ASSERT_EQ(ClassifyResolution(c.unit, c.xn, c.xd, c.yn, c.yd, rc), c.want);
        // A refused pair has no class to compare, and nothing is asserted about what rc holds
        // then.
        if (c.want != TAVIK_OK) continue;
        EXPECT_EQ(rc.xNum, c.x);
        EXPECT_EQ(rc.yNum, c.y);
        EXPECT_EQ(rc.fine, c.fine);
    }
}

// Pins how the cursor moves: lower tags are consumed on the way, a match is consumed and returned,
// and a higher tag ends the search but stays for the next lookup. This is what lets a reader ask
// for optional tags in ascending order without losing the entry after an absent one.
TEST(TiffLayout, FindIfdEntryStepsBackOverAHigherTag) {
    TiffBuilder t;
    const std::uint32_t ifd = t.AddIfd({{256, 3, 1, 1728}, {259, 3, 1, 3}, {266, 3, 1, 2}});
    platform::MemoryInStream in(t.bytes.data(), t.bytes.size());
    // The entries start after the directory's 2-byte count, hence + 2; the 3 is the number of
    // entries not yet read.
    IfdCursor cur{ifd + 2u, 3};
    IfdEntry e;
    EXPECT_EQ(FindIfdEntry(in, e, 254, cur), TAVIK_E_TIFF_TAG_MISSING);  // 256 stays
    EXPECT_EQ(cur.remaining, 3);
    EXPECT_EQ(FindIfdEntry(in, e, 256, cur), TAVIK_OK);
    EXPECT_EQ(e.value, 1728u);
    EXPECT_EQ(FindIfdEntry(in, e, 258, cur), TAVIK_E_TIFF_TAG_MISSING);  // passes nothing, 259 stays
    EXPECT_EQ(cur.remaining, 2);
    EXPECT_EQ(FindIfdEntry(in, e, 266, cur), TAVIK_OK);  // passes over 259
    EXPECT_EQ(cur.remaining, 0);
    // A cursor that is already empty gives TAVIK_E_READ, whereas a search that meets a higher tag,
    // or uses up the remaining entries, gives TAVIK_E_TIFF_TAG_MISSING. Callers can see either
    // code for an absent tag.
    EXPECT_EQ(FindIfdEntry(in, e, 273, cur), TAVIK_E_READ);  // nothing left
    // An entry out of order is passed over by the lookups in tag order.
    TiffBuilder u;
    const std::uint32_t ifd2 = u.AddIfd({{266, 3, 1, 2}, {256, 3, 1, 1728}});
    platform::MemoryInStream in2(u.bytes.data(), u.bytes.size());
    IfdCursor c2{ifd2 + 2u, 2};
    // 266 comes first and is higher than 256, so the search stops at once and never sees the 256
    // behind it.
    EXPECT_EQ(FindIfdEntry(in2, e, 256, c2), TAVIK_E_TIFF_TAG_MISSING);
    EXPECT_EQ(FindIfdEntry(in2, e, 266, c2), TAVIK_OK);
    // Only the misplaced 256 is left. It is lower than 273, so it is consumed, and the search ends
    // with no entries remaining.
    EXPECT_EQ(FindIfdEntry(in2, e, 273, c2), TAVIK_E_TIFF_TAG_MISSING);
    EXPECT_EQ(c2.remaining, 0);
}

struct Converted {
    TavikResult result;
    Bytes fax;
};

// Runs the exported conversion on real files. The output is read back whatever the result, so
// tests can also examine what a failed conversion left behind.
Converted ToFax(const Bytes& tiff, bool padded = false) {
    TempDir dir;
    WriteFile(dir / "in.tif", tiff);
    const TavikResult r = TavikTiff2Faxblk((dir / "in.tif").c_str(), (dir / "out.fax").c_str(), padded ? 1 : 0);
    return {r, ReadFile(dir / "out.fax")};
}

Bytes ToTiff(const Bytes& fax, bool padded = false) {
    TempDir dir;
    WriteFile(dir / "in.fax", fax);
    // EXPECT rather than ASSERT, because ASSERT macros return without a value and can't be used in
    // a function that returns one. After a failure the helper goes on and returns what it finds in
    // the output file.
    EXPECT_EQ(TavikFaxblk2Tiff((dir / "in.fax").c_str(), (dir / "out.tif").c_str(), padded ? 1 : 0), TAVIK_OK);
    return ReadFile(dir / "out.tif");
}

// The records of a fax-block stream: per page, per line, the line's data.
struct FaxWalk {
    bool ok = true;
    std::vector<std::vector<Bytes>> pages;
    // The length each block states in its header, without the padding that follows it in the
    // padded layout.
    std::vector<std::uint16_t> blockLengths;
    // Raw 16-bit record headers in stream order, kept so that tests can look at the flag bits of
    // the last record.
    std::vector<std::uint16_t> headers;
};

// Parses the stream independently of the library. A block is a 10-byte header, records, and a
// 70-byte trailer that begins with a marker. A record is a 16-bit header, whose low 12 bits count
// 16-bit words, followed by that many words. ok turns false at the first structural mismatch.
FaxWalk Walk(const Bytes& fax, bool padded) {
    FaxWalk w;
    std::size_t pos = 0;
    std::vector<Bytes> page;
    // Declared outside the block loop because a line's data may be spread over several records,
    // even across a block boundary; it is only closed by a record with the 0x2000 flag.
    Bytes line;
    while (pos + 10 <= fax.size()) {
        const std::uint16_t len = Le16(fax, pos);
        // 80 is the smallest possible block, the 10 header bytes plus the 70 trailer bytes with no
        // record between them. 8192 is the largest, and also the stride of the padded layout.
        if (Le16(fax, pos + 6) != 0xF0 || len < 80 || len > 8192 || pos + len > fax.size()) {
            w.ok = false;
            return w;
        }
        w.blockLengths.push_back(len);
        std::size_t p = pos + 10;
        while (p < pos + len - 70) {
            const std::uint16_t h = Le16(fax, p);
            w.headers.push_back(h);
            // The count is in words, so a header of 0x2003 means 6 data bytes and the end of a
            // line.
            const std::size_t n = (h & 0xFFF) * 2u;
            line.insert(line.end(), fax.begin() + p + 2, fax.begin() + p + 2 + n);
            p += 2 + n;
            // The end of line is handled before the end of page, as one record can carry both
            // flags and its line belongs to the page being closed.
            if (h & 0x2000) {
                page.push_back(line);
                line.clear();
            }
            if (h & 0x8000) {
                w.pages.push_back(page);
                page.clear();
            }
        }
        // The marker is looked for where the records actually ended, not at a position computed
        // from the block length, so records that overshoot the trailer are noticed too.
        if (Le32(fax, p) != 0xFACEBABE) w.ok = false;
        // In the padded layout every block takes up 8192 bytes in the file, whatever length it
        // states.
        pos += padded ? 8192 : len;
    }
    // The last step must land exactly on the end of the file, and lines collected without a
    // closing 0x8000 record mean an unfinished page.
    if (pos != fax.size() || !page.empty()) w.ok = false;
    return w;
}

// Each line is a list of run lengths that add up to exactly 1728 pixels.
std::vector<Runs> RandomPage(std::mt19937& rng, int lines) {
    std::vector<Runs> page;
    for (int i = 0; i < lines; ++i) {
        Runs runs;
        unsigned left = 1728;
        while (left > 0) {
            // About one run in five is drawn from 0 to 899 and the others from 0 to 39, which
            // mixes long and short codes. Zero-length runs occur as well, and the min keeps the
            // last run from passing the line's end. Plain remainders of mt19937 are used because
            // the library distributions may differ between implementations, and a failure should
            // repeat everywhere.
            const unsigned r = std::min<unsigned>(left, rng() % 5 == 0 ? rng() % 900 : rng() % 40);
            runs.push_back(r);
            left -= r;
        }
        page.push_back(runs);
    }
    return page;
}

// Fax blocks to TIFF and back give the same bytes: the same records, split
// at the same places, in both layouts.
TEST(Tiff2Faxblk, RoundTripGivesTheSameFaxBlocks) {
    std::mt19937 rng(99);
    // 1200 lines force splits across blocks, a single line gives the smallest page with content,
    // and 40 lines follow to show that the state is clean after both.
    const std::vector<std::vector<Runs>> pages = {RandomPage(rng, 1200), RandomPage(rng, 1), RandomPage(rng, 40)};
    for (bool padded : {false, true}) {
        for (std::uint8_t fine : {0, 1}) {
            const Bytes fax = FaxPages(pages, padded, fine);
            // The same layout flag goes to both directions: a padded stream has to be read with
            // the padded stride and written with it again.
            const Converted back = ToFax(ToTiff(fax, padded), padded);
            ASSERT_EQ(back.result, TAVIK_OK);
            // fine is an 8-bit type, which a stream would print as a character; the cast prints
            // the number.
            EXPECT_EQ(back.fax, fax) << "padded " << padded << " fine " << int(fine);
            const FaxWalk w = Walk(back.fax, padded);
            ASSERT_TRUE(w.ok);
            ASSERT_EQ(w.pages.size(), 3u);
            EXPECT_EQ(w.pages[0].size(), 1200u);
            EXPECT_GT(w.blockLengths.size(), 3u);  // the long page needs several blocks
        }
    }
}

// Strips written as other tools do: several strips per page, SHORT offsets
// inline, both fill orders, byte-aligned EOLs; ImageLength below and above
// the lines held.
TEST(Tiff2Faxblk, StripsRowsAndFillOrders) {
    std::mt19937 rng(5);
    const std::vector<Runs> lines = RandomPage(rng, 9);
    for (bool lsb : {false, true}) {
        for (bool align : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "lsb " << lsb << " align " << align);
            TiffBuilder t;
            // Five lines in the first strip and four in the second, which agrees with the
            // RowsPerStrip value of 5 set below.
            const Bytes s1 = StripBytes({lines.begin(), lines.begin() + 5}, lsb, align);
            const Bytes s2 = StripBytes({lines.begin() + 5, lines.end()}, lsb, align);
            const std::uint32_t a1 = t.Append(s1), a2 = t.Append(s2);
            // Two SHORT values share the 4-byte value field, the first in the low half. Offsets 8
            // and 256, for example, are stored as 0x01000008. An offset of 65536 or more would
            // lose its upper bits in the shift.
            ASSERT_LT(a2, 65536u);
            // The strips hold nine lines: 9 matches them, 4 must cut the page short, and 20
            // promises more than there are.
            for (std::uint32_t rows : {9u, 4u, 20u}) {
                // A fresh copy for each row count, so that every file has exactly one directory
                // while the strips keep their offsets.
                TiffBuilder u = t;
                u.AddIfd(
                    G3Entries(u, 0, 0, rows, lsb ? 2 : 1,
                              {{273, TiffEntry{273, 3, 2, a1 | (a2 << 16)}},
                               {279, TiffEntry{279, 3, 2, static_cast<std::uint32_t>(s1.size() | (s2.size() << 16))}},
                               {278, TiffEntry{278, 4, 1, 5}},
                               {292, TiffEntry{292, 4, 1, align ? 4u : 0u}}}));
                const Converted c = ToFax(u.bytes);
                ASSERT_EQ(c.result, TAVIK_OK) << rows;
                const FaxWalk w = Walk(c.fax, false);
                ASSERT_TRUE(w.ok);
                ASSERT_EQ(w.pages.size(), 1u);
                const std::size_t n = std::min<std::size_t>(rows, 9);
                ASSERT_EQ(w.pages[0].size(), n);
                // The fax lines must equal the plain coded lines for every combination, so the bit
                // order and the fill bits before EOLs have to be gone after conversion.
                for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(w.pages[0][i], CodedLine(lines[i])) << i;
                // The last record must close the page even when ImageLength cuts it off or the
                // strips run out before it is reached.
                EXPECT_EQ(w.headers.back() & 0x8000, 0x8000);
            }
        }
    }
}

TEST(Tiff2Faxblk, PagesWithoutLines) {
    // ImageLength 0: one empty block. No strips: nothing. A last strip that
    // holds no line: the line before it still ends the page.
    TiffBuilder t;
    const Bytes s = StripBytes({{1728}, {0, 1728}}, true);
    const std::uint32_t at = t.Append(s);
    // The strip holds two lines, but an ImageLength of 0 lets none of them through.
    t.AddIfd(G3Entries(t, at, static_cast<std::uint32_t>(s.size()), 0));
    t.AddIfd(G3Entries(t, 0, 0, 5, 2, {{273, TiffEntry{273, 4, 0, 0}}, {279, TiffEntry{279, 4, 0, 0}}}));
    // A single zero byte serves as the second strip. It contains no EOL and no line, so the
    // converter finds out only after the first strip that the page is over.
    const std::uint32_t empty = t.Append({0x00});
    t.AddIfd(G3Entries(t, 0, 0, 10, 2,
                       {{273, TiffEntry{273, 3, 2, at | (empty << 16)}},
                        {279, TiffEntry{279, 3, 2, static_cast<std::uint32_t>(s.size()) | (1u << 16)}}}));
    const Converted c = ToFax(t.bytes);
    ASSERT_EQ(c.result, TAVIK_OK);
    const FaxWalk w = Walk(c.fax, false);
    ASSERT_TRUE(w.ok);
    // Three directories give two blocks: the empty one from the first, none from the second, and
    // one with both lines from the third.
    ASSERT_EQ(w.blockLengths.size(), 2u);
    // 80 bytes is header plus trailer with no record. Without a record there is no end-of-page
    // flag either, which is why only one page is counted below.
    EXPECT_EQ(w.blockLengths[0], 80u);
    ASSERT_EQ(w.pages.size(), 1u);
    EXPECT_EQ(w.pages[0].size(), 2u);
    EXPECT_EQ(w.headers.back() & 0xE000, 0xE000);
}

// Each case changes one valid single-page directory and names the exact code expected, so it also
// pins which check reports a problem.
TEST(Tiff2Faxblk, DirectoryAcceptance) {
    TiffBuilder base;
    const Bytes s = StripBytes({{1728}}, true);
    const std::uint32_t at = base.Append(s);
    const auto n = static_cast<std::uint32_t>(s.size());
    struct Case {
        const char* name;
        // Edits by tag number: an entry replaces or adds that tag, and an empty optional removes
        // it.
        std::map<std::uint16_t, std::optional<TiffEntry>> edit;
        TavikResult want;
    };
    const std::optional<TiffEntry> drop;
    // The code for an absent tag depends on what follows it. Without ImageWidth higher tags remain
    // and the lookup reports TAVIK_E_TIFF_TAG_MISSING; the StripByteCounts case also drops all the
    // tags above 279 and expects TAVIK_E_READ. In the junk case the field holds 3 + 65536 = 65539
    // and is compared as a whole, so it doesn't count as compression 3.
    const Case cases[] = {
        {"as written", {}, TAVIK_OK},
        {"only the required tags",
         {{254, drop},
          {258, drop},
          {259, drop},
          {262, drop},
          {274, drop},
          {277, drop},
          {278, drop},
          {282, drop},
          {283, drop},
          {292, drop},
          {296, drop}},
         TAVIK_OK},
        {"planar configuration last, no T4Options or unit",
         {{292, drop}, {296, drop}, {284, TiffEntry{284, 3, 1, 1}}},
         TAVIK_OK},
        {"no FillOrder", {{266, drop}}, TAVIK_E_TIFF_FILL_ORDER},
        {"FillOrder 3", {{266, TiffEntry{266, 3, 1, 3}}}, TAVIK_E_TIFF_FILL_ORDER},
        {"no ImageWidth", {{256, drop}}, TAVIK_E_TIFF_TAG_MISSING},
        {"no StripByteCounts", {{279, drop}, {282, drop}, {283, drop}, {292, drop}, {296, drop}}, TAVIK_E_READ},
        {"reduced resolution", {{254, TiffEntry{254, 4, 1, 1}}}, TAVIK_E_TIFF_SUBFILE},
        {"2 bits", {{258, TiffEntry{258, 3, 1, 2}}}, TAVIK_E_TIFF_BITS},
        {"compression 4", {{259, TiffEntry{259, 3, 1, 4}}}, TAVIK_E_TIFF_COMPRESSION},
        {"black is zero", {{262, TiffEntry{262, 3, 1, 1}}}, TAVIK_E_TIFF_PHOTOMETRIC},
        {"orientation 2", {{274, TiffEntry{274, 3, 1, 2}}}, TAVIK_E_TIFF_ORIENTATION},
        {"3 samples", {{277, TiffEntry{277, 3, 1, 3}}}, TAVIK_E_TIFF_SAMPLES},
        {"2-D coding", {{292, TiffEntry{292, 4, 1, 1}}}, TAVIK_E_TIFF_T4_OPTIONS},
        {"unit 1", {{296, TiffEntry{296, 3, 1, 1}}}, TAVIK_E_RESOLUTION_UNIT},
        {"SHORT value with junk in its high half",
         {{259, TiffEntry{259, 3, 1, 3 | 0x10000}}},
         TAVIK_E_TIFF_COMPRESSION},
        {"rational past the end", {{282, TiffEntry{282, 5, 1, 0x7FFFFFF0}}}, TAVIK_E_READ},
        {"strip array of BYTE type", {{273, TiffEntry{273, 1, 1, at}}}, TAVIK_E_STREAM},
        {"strip past the end", {{273, TiffEntry{273, 4, 1, 0x7FFFFF00}}}, TAVIK_E_READ},
        {"huge strip count",
         {{273, TiffEntry{273, 4, 0xFFFFFFFF, 8}}, {279, TiffEntry{279, 4, 0xFFFFFFFF, 8}}},
         TAVIK_E_READ},
        {"strip count past the data",
         {{279, TiffEntry{279, 4, 1, 0x10000000}}, {257, TiffEntry{257, 4, 1, 1000}}},
         TAVIK_E_READ},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Copying the base keeps the strip at the offset recorded in at, so only the directory
        // differs between cases.
        TiffBuilder t = base;
        t.AddIfd(G3Entries(t, at, n, 1, 2, c.edit));
        EXPECT_EQ(ToFax(t.bytes).result, c.want);
    }
    // A zero denominator.
    TiffBuilder z = base;
    // A rational takes 8 bytes and can't sit in the entry, so its two numbers are stored in the
    // file first and the entry refers to them. The code matches the zero-denominator rows of the
    // classification test.
    z.AddIfd(G3Entries(z, at, n, 1, 2, {{283, TiffEntry{283, 5, 1, z.Rational(196, 0)}}}));
    EXPECT_EQ(ToFax(z.bytes).result, TAVIK_E_EXCEPTION);
}

TEST(Tiff2Faxblk, HostileFiles) {
    TiffBuilder good;
    const Bytes s = StripBytes({{1728}, {100, 100, 1528}}, true);
    const std::uint32_t at = good.Append(s);
    const std::uint32_t ifd = good.AddIfd(G3Entries(good, at, static_cast<std::uint32_t>(s.size()), 2));
    // Hands each case its own patched copy, so the edits never add up.
    auto edit = [&](auto f) {
        Bytes b = good.bytes;
        f(b);
        return b;
    };
    struct Case {
        const char* name;
        Bytes tiff;
        TavikResult want;
    };
    // The cuts follow from the layout: a 2-byte count, then 12 bytes per entry. ifd + 20 ends 6
    // bytes into the second entry, and ifd + 40 ends 2 bytes after the third. The directory has 16
    // entries, so its next-directory offset is at ifd + 2 + 16 * 12. A first offset of 0 is a
    // valid file without pages, hence TAVIK_OK.
    const Case cases[] = {
        {"empty file", {}, TAVIK_E_READ},
        {"truncated header", Bytes(good.bytes.begin(), good.bytes.begin() + 5), TAVIK_E_READ},
        {"big-endian", edit([](Bytes& b) { b[0] = b[1] = 'M'; }), TAVIK_E_TIFF_BYTE_ORDER},
        {"version 43", edit([](Bytes& b) { b[2] = 43; }), TAVIK_E_TIFF_VERSION},
        {"no IFD", edit([](Bytes& b) { StoreU32le(b.data() + 4, 0); }), TAVIK_OK},
        {"IFD past the end", edit([](Bytes& b) { StoreU32le(b.data() + 4, 0x7FFFFFFF); }), TAVIK_E_READ},
        {"IFD cut in its second entry", Bytes(good.bytes.begin(), good.bytes.begin() + ifd + 20), TAVIK_E_READ},
        // the optional tags' lookups fail as absent; FillOrder is required
        {"IFD cut after three entries", Bytes(good.bytes.begin(), good.bytes.begin() + ifd + 40),
         TAVIK_E_TIFF_FILL_ORDER},
        {"IFD count past the end", edit([&](Bytes& b) { StoreU16le(b.data() + ifd, 0xFFFF); }), TAVIK_E_READ},
        {"IFD that points to itself", edit([&](Bytes& b) { StoreU32le(b.data() + ifd + 2 + 16 * 12, ifd); }),
         TAVIK_E_STREAM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ToFax(c.tiff).result, c.want);
    }
    // Two IFDs pointing at each other.
    TiffBuilder loop = good;
    const std::uint32_t second = loop.AddIfd(G3Entries(loop, at, static_cast<std::uint32_t>(s.size()), 2));
    // Closes the circle by pointing the second directory back to the first. A check that only
    // compares a directory with its direct successor would miss this one.
    StoreU32le(loop.bytes.data() + second + 2 + 16 * 12, ifd);
    EXPECT_EQ(ToFax(loop.bytes).result, TAVIK_E_STREAM);

    // The TIFF missing: TAVIK_E_OPEN_READ, and the fax-block file exists, empty.
    TempDir dir;
    EXPECT_EQ(TavikTiff2Faxblk((dir / "none.tif").c_str(), (dir / "o.fax").c_str(), 0), TAVIK_E_OPEN_READ);
    EXPECT_TRUE(fs::exists(dir / "o.fax"));
    EXPECT_EQ(TavikTiff2Faxblk(nullptr, "x", 0), TAVIK_E_NULL_POINTER);

    // Random bytes after a valid header and directory: never a crash.
    std::mt19937 rng(2024);
    for (int round = 0; round < 300; ++round) {
        Bytes b = good.bytes;
        const int flips = 1 + static_cast<int>(rng() % 8);
        // Starting at byte 8 leaves the file header intact, so the damage reaches the strip data,
        // the entries and the values they refer to, instead of ending at the byte-order check.
        for (int i = 0; i < flips; ++i) b[8 + rng() % (b.size() - 8)] = static_cast<std::uint8_t>(rng());
        const Converted c = ToFax(b);
        // Any error code is acceptable here. Only a file that the converter accepts must come out
        // as a well-formed stream.
        if (c.result == TAVIK_OK) {
            EXPECT_TRUE(Walk(c.fax, false).ok) << "round " << round;
        }
    }
}

// Thousands of strips over the same zero bytes hold no line; the page stops
// once its strips have taken several times the file, rather than reading
// the file once per strip.
TEST(Tiff2Faxblk, OverlappingEmptyStripsAreCut) {
    TiffBuilder t;
    const std::uint32_t zeros = t.Append(Bytes(100000, 0));
    // 50000 strips of 100000 bytes claim 5,000,000,000 bytes, while the file has only about
    // 500,000. The ImageLength of 10 can't end the loop, as zeros never form a line.
    const std::uint32_t strips = 50000;
    Bytes offsets(4 * strips), counts(4 * strips);
    for (std::uint32_t i = 0; i < strips; ++i) {
        StoreU32le(offsets.data() + 4 * i, zeros);
        StoreU32le(counts.data() + 4 * i, 100000);
    }
    // The arrays are far larger than a 4-byte value field, so they are stored in the file and the
    // entries give their offsets.
    const std::uint32_t offAt = t.Append(offsets), cntAt = t.Append(counts);
    t.AddIfd(
        G3Entries(t, 0, 0, 10, 2, {{273, TiffEntry{273, 4, strips, offAt}}, {279, TiffEntry{279, 4, strips, cntAt}}}));
    EXPECT_EQ(ToFax(t.bytes).result, TAVIK_E_STREAM);
}

// Thousands of directories stacked 12 bytes apart over the same entries,
// each claiming 60000 of them: refused before any lookup.
TEST(Tiff2Faxblk, StackedDirectoriesAreRefused) {
    const std::uint32_t n = 5000, count = 60000, base = 8;
    // Directory j starts at base + 12 * j, and its next offset lies behind its 60000 entries, at
    // base + 12 * j + 2 + 12 * 60000. The size leaves room for that field of the last directory.
    Bytes b(base + 12 * (n + count) + 16, 0);
    b[0] = b[1] = 'I';
    b[2] = 42;
    StoreU32le(b.data() + 4, base);
    for (std::uint32_t j = 0; j < n; ++j) StoreU16le(b.data() + base + 12 * j, count);
    // Chains each directory to the one 12 bytes further on and ends the last with 0. The chain has
    // no loop, so a loop check alone would accept it, and 5000 directories would mean 300 million
    // entries to look through.
    for (std::uint32_t k = 0; k < n; ++k)
        StoreU32le(b.data() + base + 2 + 12 * (k + count), k + 1 < n ? base + 12 * (k + 1) : 0);
    EXPECT_EQ(ToFax(b).result, TAVIK_E_STREAM);
    TempDir dir;
    WriteFile(dir / "stacked.tif", b);
    std::vector<TiffPageRecord> pages(100);
    TiffHeader h;
    std::uint32_t got = 0;
    // The information query follows the same chain and must refuse it too, even with room for only
    // 100 records.
    EXPECT_EQ(TavikTiffInfo((dir / "stacked.tif").c_str(), pages.data(), 100, &h, &got), TAVIK_E_STREAM);
}

// A failing second page of three leaves the first page complete.
TEST(Tiff2Faxblk, FailingPageKeepsThePagesBefore) {
    TiffBuilder t;
    const Bytes s = StripBytes({{1728}}, true);
    const std::uint32_t at = t.Append(s);
    const auto n = static_cast<std::uint32_t>(s.size());
    t.AddIfd(G3Entries(t, at, n, 1));
    // Compression 4 is refused, so the valid third page is never reached.
    t.AddIfd(G3Entries(t, at, n, 1, 2, {{259, TiffEntry{259, 3, 1, 4}}}));
    t.AddIfd(G3Entries(t, at, n, 1));
    const Converted c = ToFax(t.bytes);
    EXPECT_EQ(c.result, TAVIK_E_TIFF_COMPRESSION);
    // The output must still be well formed, which means that the failing page leaves no partial
    // block after the first page.
    const FaxWalk w = Walk(c.fax, false);
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.pages.size(), 1u);
}

// ----- the information query --------------------------------------------------

struct Info {
    TavikResult result;
    TiffHeader header{};
    std::vector<TiffPageRecord> pages;
};

// Runs the query on a temporary file and trims the records to the number the call reported.
Info Query(const Bytes& tiff, std::uint32_t maxPages = 16) {
    TempDir dir;
    WriteFile(dir / "q.tif", tiff);
    Info info;
    // One record more than announced, so that data() isn't null when maxPages is 0; the query
    // refuses a null record pointer.
    info.pages.resize(maxPages + 1);
    // A start value no test expects, so a successful call that didn't store its count would fail
    // the size checks.
    std::uint32_t count = 12345;
    info.result = TavikTiffInfo((dir / "q.tif").c_str(), info.pages.data(), maxPages, &info.header, &count);
    info.pages.resize(count);
    return info;
}

TEST(TiffInfo, FileWrittenByTheLibrary) {
    const Bytes tiff = ToTiff(FaxPages({{{1728}, {0, 1728}}, {{1728}}, {{5, 5, 1718}}}, false, 1));
    const Info info = Query(tiff);
    ASSERT_EQ(info.result, TAVIK_OK);
    EXPECT_EQ(info.header.byteOrder, 0x4949);
    EXPECT_EQ(info.header.version, 42);
    ASSERT_EQ(info.pages.size(), 3u);
    // The helper's own reading of the directories serves as reference for the offsets, so the
    // query isn't compared with itself.
    const auto ifds = ReadIfds(tiff);
    for (std::size_t i = 0; i < 3; ++i) {
        const TiffPageRecord& p = info.pages[i];
        EXPECT_EQ(p.ifdOffset, ifds[i].offset);
        EXPECT_EQ(p.newSubfileType, 2u);
        EXPECT_EQ(p.imageWidth, 1728u);
        EXPECT_EQ(p.imageLength, i == 0 ? 2u : 1u);
        EXPECT_EQ(p.compression, 3u);
        EXPECT_EQ(p.fillOrder, 2u);
        EXPECT_EQ(p.t4Options, 4u);
        EXPECT_EQ(p.resolutionUnit, 2u);
        EXPECT_EQ(p.stripOffsets, ifds[i].Value(273));
        EXPECT_EQ(p.stripByteCounts, ifds[i].Value(279));
        EXPECT_EQ(p.xResolution, 204u);
        EXPECT_EQ(p.yResolution, 196u);
        EXPECT_EQ(p.xResolutionClass, 1);
        EXPECT_EQ(p.yResolutionClass, 1);
        // The flags are joined with OR, so a single one that is set makes the result nonzero.
        EXPECT_EQ(p.newSubfileTypeFlag | p.imageWidthFlag | p.imageLengthFlag | p.bitsPerSampleFlag |
                      p.compressionFlag | p.photometricFlag | p.fillOrderFlag | p.stripOffsetsFlag | p.orientationFlag |
                      p.samplesPerPixelFlag | p.stripByteCountsFlag | p.t4OptionsFlag | p.resolutionUnitFlag,
                  0);
    }
    // Fewer records than pages is no error: the query stops at the limit and reports how many it
    // filled.
    const Info some = Query(tiff, 2);
    EXPECT_EQ(some.result, TAVIK_OK);
    EXPECT_EQ(some.pages.size(), 2u);
    // With a limit of 0 the call still fills in the header, so it can be used to read just that.
    const Info none = Query(tiff, 0);
    EXPECT_EQ(none.result, TAVIK_OK);
    EXPECT_EQ(none.pages.size(), 0u);
    EXPECT_EQ(none.header.firstIfdOffset, ifds[0].offset);
}

TEST(TiffInfo, FlagsAndRefusals) {
    TiffBuilder base;
    const Bytes s = StripBytes({{1728}}, false);
    const std::uint32_t at = base.Append(s);
    const auto n = static_cast<std::uint32_t>(s.size());
    const std::optional<TiffEntry> drop;

    TiffBuilder flagged = base;
    // The query describes a page that the conversion would refuse: compression 4 only raises its
    // flag, while fill order 1 is as acceptable as 2 and leaves its flag at 0.
    flagged.AddIfd(G3Entries(flagged, at, n, 1, 1, {{259, TiffEntry{259, 3, 1, 4}}}));
    const Info f = Query(flagged.bytes);
    ASSERT_EQ(f.result, TAVIK_OK);
    ASSERT_EQ(f.pages.size(), 1u);
    EXPECT_EQ(f.pages[0].compressionFlag, 1);
    EXPECT_EQ(f.pages[0].fillOrderFlag, 0);

    // These two tags are optional for the conversion but required by the query. Both have higher
    // tags after them, so the lookup ends there with TAVIK_E_TIFF_TAG_MISSING.
    for (std::uint16_t tag : {274, 292}) {
        TiffBuilder t = base;
        t.AddIfd(G3Entries(t, at, n, 1, 2, {{tag, drop}}));
        EXPECT_EQ(ToFax(t.bytes).result, TAVIK_OK);  // the conversion does without it
        EXPECT_EQ(Query(t.bytes).result, TAVIK_E_TIFF_TAG_MISSING) << tag;
    }
    TiffBuilder noUnit = base;
    noUnit.AddIfd(G3Entries(noUnit, at, n, 1, 2, {{296, drop}}));
    EXPECT_EQ(Query(noUnit.bytes).result, TAVIK_E_READ);  // the entries ran out first

    TiffBuilder unit1 = base;
    // The conversion reports this same entry as TAVIK_E_RESOLUTION_UNIT, so the two exports don't
    // share their codes for it.
    unit1.AddIfd(G3Entries(unit1, at, n, 1, 2, {{296, TiffEntry{296, 3, 1, 1}}}));
    EXPECT_EQ(Query(unit1.bytes).result, TAVIK_E_X_RESOLUTION);

    // No directory was added, so the file is a header and strip data only, which counts as zero
    // pages and not as an error.
    TiffBuilder noIfd = base;
    const Info e = Query(noIfd.bytes);
    EXPECT_EQ(e.result, TAVIK_OK);
    EXPECT_EQ(e.pages.size(), 0u);

    Bytes mm = base.bytes;
    mm[0] = mm[1] = 'M';
    const Info m = Query(mm);
    EXPECT_EQ(m.result, TAVIK_E_TIFF_BYTE_ORDER);
    // The header is filled in even though the file is refused, so a caller can see which byte
    // order was found.
    EXPECT_EQ(m.header.byteOrder, 0x4D4D);

    TempDir dir;
    TiffPageRecord rec;
    TiffHeader h;
    std::uint32_t count = 0;
    EXPECT_EQ(TavikTiffInfo((dir / "none.tif").c_str(), &rec, 1, &h, &count), TAVIK_E_OPEN_READ);
    // Null arguments give TAVIK_E_EXCEPTION here, unlike the conversion, which returns
    // TAVIK_E_NULL_POINTER.
    EXPECT_EQ(TavikTiffInfo(nullptr, &rec, 1, &h, &count), TAVIK_E_EXCEPTION);
    EXPECT_EQ(TavikTiffInfo("x", nullptr, 1, &h, &count), TAVIK_E_EXCEPTION);
    EXPECT_EQ(TavikTiffInfo("x", &rec, 1, nullptr, &count), TAVIK_E_EXCEPTION);
    EXPECT_EQ(TavikTiffInfo("x", &rec, 1, &h, nullptr), TAVIK_E_EXCEPTION);

    // A chain that loops: refused rather than filling every record.
    TiffBuilder loop = base;
    const std::uint32_t ifd = loop.AddIfd(G3Entries(loop, at, n, 1));
    StoreU32le(loop.bytes.data() + ifd + 2 + 16 * 12, ifd);
    EXPECT_EQ(Query(loop.bytes).result, TAVIK_E_STREAM);
}

}  // namespace
}  // namespace tavik::fax
