// The fax line recoder: worked lines, normalisation of runs (cut, completed,
// zero runs), both fill orders, fill bits, strips without a leading EOL, the
// last line held in the look-ahead, over-long lines and random input.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "fax/line_coder.h"
#include "fax/line_coder_tables.h"
#include "fax/t4_writer.h"
#include "fax_test_util.h"

namespace tavik::fax {
namespace {

using test::Bits;
using test::DecodeLines;
using test::Normalised;
using test::Runs;

struct Recoded {
    TavikResult result = TAVIK_OK;
    std::vector<std::vector<std::uint8_t>> lines;
};

// Recodes up to maxLines lines of a strip while the reader holds input.
Recoded Recode(const std::vector<std::uint8_t>& strip, std::uint16_t fillOrder, unsigned maxLines = 100000) {
    Recoded r;
    FaxLineCoder coder;
    r.result = StartLineReader(strip.data(), strip.size(), strip.size(), fillOrder, coder);
    if (r.result != TAVIK_OK) return r;
    std::vector<std::uint8_t> buf(kLineBufferBytes);
    while (HoldsInput(coder) && r.lines.size() < maxLines) {
        std::uint32_t len = 0;
        const TavikResult st = RecodeLine(buf.data(), len, coder);
        if (st != LINE_COMPLETE) {
            r.result = st;
            return r;
        }
        EXPECT_LE(len, kMaxLineBytes);
        r.lines.emplace_back(buf.begin(), buf.begin() + len);
    }
    return r;
}

std::vector<Runs> RecodedRuns(const Recoded& r) {
    std::vector<Runs> all;
    for (const auto& line : r.lines) {
        auto d = DecodeLines(line);
        EXPECT_TRUE(d.has_value());
        if (!d || d->size() != 1) return {};
        all.push_back((*d)[0]);
    }
    return all;
}

// The code lists are complete prefix codes: every index that the decoder
// can reach in a derived reading table begins exactly one code (two codes on
// one index would not compile), so a mistyped code leaves a hole here.
TEST(FaxLineCoder, ReadingTablesCoverEveryReachableIndex) {
    auto holes = [](const auto& table, std::size_t first) {
        std::size_t n = 0;
        for (std::size_t i = first; i < table.size(); ++i) n += table[i].valid == 0;
        return n;
    };
    EXPECT_EQ(holes(kExtendedRead, 0), 0u);
    EXPECT_EQ(holes(kWhiteRead0, 4), 0u);
    EXPECT_EQ(holes(kWhiteRead1, 0), 0u);
    EXPECT_EQ(holes(kBlackRead2, 0), 0u);
    EXPECT_EQ(holes(kBlackRead4, 0x40), 0u);
    EXPECT_EQ(holes(kBlackRead16, 4), 0u);
    // Entries by hand: white 8 is 10011, so after its leading 1 the indices
    // 0011x; black 2 is 11, the first 6 bits 11xxxx.
    EXPECT_EQ(kWhiteRead1[0b00110].run, 8u);
    EXPECT_EQ(kWhiteRead1[0b00111].bits, 5u);
    EXPECT_EQ(kBlackRead16[0b110000].run, 2u);
    EXPECT_EQ(kBlackRead16[0b111111].bits, 2u);
    EXPECT_EQ(kBlackRead16[0b000011].valid, 0u);  // below 16: not reached
}

// The tables looked up by the stream's next bits (first bit in bit 0),
// against codes written by the test's own writer: every code of both
// colours, followed by any bits, looks up to its run and length; and runs
// written back to back look up, 12 bits at a time, to the whole runs among
// them that those bits hold.
TEST(FaxLineCoder, FastTablesReadWrittenCodes) {
    std::mt19937 rng(11);
    auto index = [](const Bits& b) {  // the first 16 bits, first bit in bit 0
        const std::vector<std::uint8_t> bytes = b.Bytes(true);
        return static_cast<unsigned>(bytes[0] | (bytes[1] << 8));
    };
    auto fast = [](bool black, unsigned bits) {
        if (!black) return kWhiteFast[bits & 0x1FF];
        const FaxFastEntry e = kBlackFast[bits & 0x3F];
        return e.kind == kFastLonger ? kBlackFastLong[(bits >> 4) & 0x1FF] : e;
    };
    for (bool black : {false, true}) {
        for (unsigned run = 0; run <= 1728; run += run < 64 ? 1 : 64) {
            Bits b;
            b.Run(black, run);  // from 64: the make-up code, then the terminating code for 0
            const int term0 = (black ? kBlackTerm : kWhiteTerm)[0].bits;
            const int length = static_cast<int>(b.BitCount()) - (run >= 64 ? term0 : 0);
            for (int k = 0; k < 16; ++k) b.PutBit(rng() & 1);
            const FaxFastEntry e = fast(black, index(b));
            EXPECT_EQ(e.kind, run >= 64 ? kFastMakeup : kFastTerminating) << black << " " << run;
            EXPECT_EQ(e.run, run);
            EXPECT_EQ(e.bits, length);
        }
    }
    // Zero fill, EOLs and the extended make-up codes (00000001...) are left
    // to the first-byte tables; in the long black table stream bit 7 is
    // index bit 3.
    EXPECT_EQ(kWhiteFast[0].kind, kFastOther);
    EXPECT_EQ(kWhiteFast[1u << 7].kind, kFastOther);
    EXPECT_EQ(kBlackFastLong[0].kind, kFastOther);
    EXPECT_EQ(kBlackFastLong[1u << 3].kind, kFastOther);

    for (int round = 0; round < 2000; ++round) {
        const bool black = rng() & 1;
        Runs runs;
        Bits b;
        std::vector<std::size_t> ends;  // bit count after each run
        for (int i = 0; i < 8; ++i) {
            const unsigned r = rng() % 4 == 0 ? rng() % 1729 : rng() % 20;
            runs.push_back(r);
            b.Run((i % 2 == 1) != black, r);
            ends.push_back(b.BitCount());
        }
        unsigned whole = 0, pixels = 0;
        while (whole < ends.size() && ends[whole] <= kRunsIndexBits) pixels += runs[whole++];
        const std::uint32_t e = kRunsRead[(black ? kRunsBlack : 0) | (index(b) & (kRunsBlack - 1))];
        ASSERT_EQ(e & kRunsBitsMask, whole == 0 ? 0u : ends[whole - 1]) << round;
        EXPECT_EQ(e >> 16, pixels) << round;
        EXPECT_EQ((e & kRunsBlack) != 0, whole % 2 == 1) << round;
    }
}

TEST(FaxLineCoder, WorkedLines) {
    // An empty line (EOL then EOL) becomes a full white line.
    Bits empty;
    empty.Eol();
    empty.Eol();
    Recoded r = Recode(empty.Bytes(true), 2);
    ASSERT_EQ(r.result, TAVIK_OK);
    ASSERT_EQ(r.lines.size(), 1u);
    EXPECT_EQ(r.lines[0], (std::vector<std::uint8_t>{0x00, 0x28, 0x9B, 0x15}));

    // First pixel black, 1727 white: EOL, white 0, black 1, white 1664 + 63:
    // 37 bits, the bytes of the data words 0xC800 0x832A 0x0005 less the fill.
    Bits b;
    b.Line({0, 1, 1727});
    r = Recode(b.Bytes(true), 2);
    ASSERT_EQ(r.result, TAVIK_OK);
    ASSERT_EQ(r.lines.size(), 1u);
    EXPECT_EQ(r.lines[0], (std::vector<std::uint8_t>{0x00, 0xC8, 0x2A, 0x83, 0x05}));
}

// The run writer of both coders, against the worked line (EOL, white 0,
// black 1, white 1664 + 63: data words 0xC800 0x832A 0x0005), as words and as
// bytes; every run length of both colours against the plain test writer;
// the unit written to last counts even when empty; and a full output fails
// without writing past it.
TEST(T4Writer, WorkedLineEveryRunAndTheOutputBound) {
    std::vector<std::uint8_t> out(16, 0xEE);
    auto workedLine = [](auto& t) {
        t.Eol();
        t.Run(false, 0);
        t.Run(true, 1);
        t.Run(false, 1727);
    };
    T4Writer words(out.data(), 16);
    workedLine(words);
    EXPECT_EQ(words.FinishWords(), 3u);
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + 7),
              (std::vector<std::uint8_t>{0x00, 0xC8, 0x2A, 0x83, 0x05, 0x00, 0xEE}));
    T4Writer bytes(out.data(), 16);
    workedLine(bytes);
    EXPECT_EQ(bytes.FinishBytes(), 5u);

    // EOL and white 2 (0111) end on a word boundary: 0xE800, then a word
    // of zeros.
    std::vector<std::uint8_t> whole(8, 0xEE);
    T4Writer open(whole.data(), whole.size());
    open.Eol();
    open.Terminating(false, 2);
    EXPECT_EQ(open.FinishWords(), 2u);
    EXPECT_EQ(std::vector<std::uint8_t>(whole.begin(), whole.begin() + 5),
              (std::vector<std::uint8_t>{0x00, 0xE8, 0x00, 0x00, 0xEE}));

    for (bool black : {false, true}) {
        for (unsigned run = 0; run <= 1728; ++run) {
            Bits want;
            want.Run(black, run);
            while (want.BitCount() % 8 != 0) want.PutBit(0);
            std::vector<std::uint8_t> got(8, 0);
            T4Writer t(got.data(), got.size());
            t.Run(black, run);
            got.resize(t.FinishBytes());
            ASSERT_EQ(got, want.Bytes(true)) << (black ? "black " : "white ") << run;
        }
    }

    std::vector<std::uint8_t> small(6, 0xEE);
    T4Writer t(small.data(), 4);
    for (int i = 0; i < 8; ++i) t.Eol();
    EXPECT_TRUE(t.failed());
    EXPECT_LE(t.FinishBytes(), 4u);
    EXPECT_EQ(small[4], 0xEE);
    EXPECT_EQ(small[5], 0xEE);
}

TEST(FaxLineCoder, NormalisesRuns) {
    const std::vector<Runs> cases = {
        {1728},                  // all white
        {0, 1728},               // all black
        {0, 1, 1727},            // starts with black
        {100, 50, 1578},         // exact
        {64, 64, 64, 1536},      // make-up codes with terminating 0
        {63, 65, 1600},          // runs beside the make-up boundary
        {500, 0, 200, 0, 1028},  // zero-length runs are kept
        {1000, 2000},            // black run crossing 1728 is cut
        {1700, 100, 50},         // white 100... cut, codes after it dropped
        {1000},                  // short, ends in white: completed
        {1000, 300},             // ends during black: black 0 + white
        {},                      // empty: all white
        {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1718},
        {2000},          // extended make-up code, cut to the line
        {2560 + 63, 5},  // longest extended code and a term
    };
    for (const Runs& runs : cases) {
        SCOPED_TRACE(::testing::PrintToString(runs));
        Bits b;
        b.Line(runs);
        b.Eol();
        const Recoded r = Recode(b.Bytes(true), 2);
        ASSERT_EQ(r.result, TAVIK_OK);
        const auto got = RecodedRuns(r);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], Normalised(runs));
    }
}

TEST(FaxLineCoder, FillOrdersAndFillBitsGiveTheSameLines) {
    std::mt19937 rng(7);
    std::vector<Runs> page;
    for (int i = 0; i < 40; ++i) {
        Runs runs;
        unsigned left = 1728;
        while (left > 0) {
            const unsigned r = std::min<unsigned>(left, rng() % 300);
            runs.push_back(r);
            left -= r;
        }
        page.push_back(runs);
    }
    Bits plain, filled;
    for (const Runs& runs : page) {
        plain.Line(runs);
        // fill bits to align each EOL, plus whole zero bytes now and then
        filled.AlignForEol();
        if (rng() % 3 == 0)
            for (int k = 0; k < 16; ++k) filled.PutBit(0);
        filled.Line(runs);
    }
    const Recoded a = Recode(plain.Bytes(false), 1);
    const Recoded b = Recode(plain.Bytes(true), 2);
    const Recoded c = Recode(filled.Bytes(true), 2);
    ASSERT_EQ(a.result, TAVIK_OK);
    ASSERT_EQ(a.lines.size(), page.size());
    EXPECT_EQ(a.lines, b.lines);
    EXPECT_EQ(a.lines, c.lines);
    const auto runs = RecodedRuns(a);
    for (std::size_t i = 0; i < page.size(); ++i) EXPECT_EQ(runs[i], Normalised(page[i])) << i;
}

// A last line whose codes after its EOL fit in the two look-ahead bytes (a
// white run of 1720 is 14 bits) still comes out, and no filler line follows.
TEST(FaxLineCoder, LastLineInTheLookAheadComesOut) {
    for (int lines : {1, 2, 5}) {
        SCOPED_TRACE(lines);
        Bits b;
        for (int i = 0; i < lines; ++i) {
            b.AlignForEol();
            b.Line({1720});
        }
        b.Align();
        const Recoded r = Recode(b.Bytes(false), 1);
        ASSERT_EQ(r.result, TAVIK_OK);
        ASSERT_EQ(r.lines.size(), static_cast<std::size_t>(lines));
        for (const auto& runs : RecodedRuns(r)) EXPECT_EQ(runs, Runs({1720, 0, 8}));
    }
}

TEST(FaxLineCoder, StripWithoutLeadingEolJoinsItsFirstTwoLines) {
    Bits b;
    for (unsigned r : {100u, 50u}) b.Run(r == 50, r);  // w100 b50, no EOL before
    b.Line({200, 10, 1368});
    b.Line({1728});
    const Recoded r = Recode(b.Bytes(true), 2);
    ASSERT_EQ(r.result, TAVIK_OK);
    const auto runs = RecodedRuns(r);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0], Runs({100, 50, 200, 10, 1368}));
    EXPECT_EQ(runs[1], Runs({1728}));
}

TEST(FaxLineCoder, ShortOrBrokenInput) {
    // Data that stops in the middle of the last line: completed with white.
    Bits b;
    b.Line({300, 200, 1228});
    b.Line({900, 5});
    const Recoded r = Recode(b.Bytes(true), 2);
    ASSERT_EQ(r.result, TAVIK_OK);
    const auto runs = RecodedRuns(r);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1], Runs({900, 5, 823}));

    // A make-up code where a terminating code is due: the line stays well
    // formed and 1728 pixels long.
    Bits bad;
    bad.Eol();
    bad.Put(kWhiteMakeup[0].code, kWhiteMakeup[0].bits);
    bad.Put(kWhiteMakeup[1].code, kWhiteMakeup[1].bits);
    bad.Eol();
    const Recoded rb = Recode(bad.Bytes(true), 2);
    ASSERT_EQ(rb.result, TAVIK_OK);
    EXPECT_EQ(RecodedRuns(rb).size(), rb.lines.size());

    // Fill orders other than 1 and 2.
    FaxLineCoder coder;
    EXPECT_EQ(StartLineReader(nullptr, 0, 0, 3, coder), TAVIK_E_READ);
    // An empty strip holds no line; one that promises bytes it lacks fails.
    EXPECT_EQ(StartLineReader(nullptr, 0, 0, 2, coder), TAVIK_OK);
    EXPECT_FALSE(HoldsInput(coder));
    EXPECT_EQ(StartLineReader(nullptr, 0, 2, 2, coder), TAVIK_E_READ);

    // A byte count larger than the data: the read fails.
    const std::vector<std::uint8_t> few = b.Bytes(true);
    ASSERT_EQ(StartLineReader(few.data(), few.size(), few.size() + 100, 2, coder), TAVIK_OK);
    EXPECT_TRUE(HoldsInput(coder));
    std::vector<std::uint8_t> buf(kLineBufferBytes);
    std::uint32_t len = 0;
    TavikResult st = LINE_COMPLETE;
    for (int i = 0; i < 10 && st == LINE_COMPLETE; ++i) st = RecodeLine(buf.data(), len, coder);
    EXPECT_EQ(st, TAVIK_E_READ);
}

// Thousands of zero-length runs would make a line longer than any buffer
// or record: the line ends with TAVIK_E_WRITE and nothing is written past
// the line limit.
TEST(FaxLineCoder, OverlongLineIsRefused) {
    Bits b;
    b.Eol();
    for (int i = 0; i < 4000; ++i) {
        b.Run(false, 0);
        b.Run(true, 0);
    }
    b.Eol();
    const Recoded r = Recode(b.Bytes(true), 2);
    EXPECT_EQ(r.result, TAVIK_E_WRITE);

    // Half as many still fit.
    Bits ok;
    ok.Eol();
    for (int i = 0; i < 1500; ++i) {
        ok.Run(false, 0);
        ok.Run(true, 0);
    }
    ok.Eol();
    const Recoded r2 = Recode(ok.Bytes(true), 2);
    ASSERT_EQ(r2.result, TAVIK_OK);
    ASSERT_EQ(r2.lines.size(), 1u);
    EXPECT_EQ(RecodedRuns(r2).size(), 1u);
}

// Random bytes in both fill orders: every line that comes out is a well
// formed line of 1728 pixels, and the recoder always terminates.
TEST(FaxLineCoder, RandomBytesGiveWellFormedLines) {
    const unsigned seed = 12345;
    std::mt19937 rng(seed);
    for (int round = 0; round < 200; ++round) {
        std::vector<std::uint8_t> data(rng() % 600);
        for (auto& x : data) x = static_cast<std::uint8_t>(rng() % 4 == 0 ? 0 : rng());
        for (std::uint16_t fo : {1, 2}) {
            const Recoded r = Recode(data, fo);
            ASSERT_TRUE(r.result == TAVIK_OK || r.result == TAVIK_E_WRITE) << "seed " << seed << " round " << round;
            for (const auto& line : r.lines) {
                const auto d = DecodeLines(line);
                ASSERT_TRUE(d.has_value()) << "seed " << seed << " round " << round;
                EXPECT_EQ(d->size(), 1u);
            }
        }
    }
}

}  // namespace
}  // namespace tavik::fax
