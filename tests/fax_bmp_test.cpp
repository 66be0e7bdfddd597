// TavikBmpToFax: the worked pages and line words, row order and colour
// tables of BMP files written here byte by byte, block spilling, the
// argument checks in their order, hostile BMP files, and the sibling-library
// output (in child processes, since a bound library stays loaded).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "bmp_fixture.h"
#include "fax_test_util.h"
#include "tavik.h"

namespace tavik::fax::test {
namespace {

TEST(FaxBmp, WorkedPagesAndLineWords) {
    const Image white = MakeImage(1, 1728, [](auto, auto) { return false; });
    const Bytes expected = [] {
        Bytes b = {0x56, 0, 0, 0, 0, 0, 0xF0, 0, 0, 0, 0x02, 0xE0, 0x00, 0x28, 0x9B, 0x15, 0xBE, 0xBA, 0xCE, 0xFA};
        b.resize(86, 0);
        return b;
    }();
    EXPECT_EQ(PageOf(white), expected);
    Bytes padded = expected;
    padded.resize(8192, 0);
    EXPECT_EQ(PageOf(white, true), padded);

    // First pixel black: EOL, white 0, black 1, white 1664 + 63.
    const Image first = MakeImage(1, 1728, [](auto x, auto) { return x == 0; });
    const Bytes p = PageOf(first, false, false, 1);
    ASSERT_GE(p.size(), 18u);
    EXPECT_EQ(p[8], 1);  // fine
    EXPECT_EQ(Bytes(p.begin() + 10, p.begin() + 18), (Bytes{0x03, 0x60, 0x00, 0xC8, 0x2A, 0x83, 0x05, 0x00}));
}

TEST(FaxBmp, WidthsAreCutOrCompletedTo1728) {
    // 1720 pixels whose padding bits are black still give white 1720..1727.
    Image narrow = MakeImage(1, 1720, [](auto, auto) { return false; });
    for (std::uint32_t x = 1720; x < narrow.stride() * 8; ++x)
        narrow.bits[x / 8] &= static_cast<std::uint8_t>(~(0x80u >> (x % 8)));
    EXPECT_EQ(PageOf(narrow), PageOf(MakeImage(1, 1728, [](auto, auto) { return false; })));
    // 2000 pixels: what lies beyond 1728 is not coded.
    const auto pattern = [](std::uint32_t x, std::uint32_t y) { return (x / 7 + y) % 3 == 0; };
    const Image wide = MakeImage(3, 2000, [&](auto x, auto y) { return x >= 1728 || pattern(x, y); });
    const Image exact = MakeImage(3, 1728, pattern);
    EXPECT_EQ(PageOf(wide), PageOf(exact));
    const auto lines = LinesOf(PageOf(wide), false);
    ASSERT_EQ(lines.size(), 3u);
    for (std::uint32_t y = 0; y < 3; ++y) EXPECT_EQ(lines[y], RunsOf(exact, y));
}

// Rows of short runs make records of hundreds of bytes: they spill into a
// second and a third block, each record whole, and decode to the image.
TEST(FaxBmp, RowsSpillIntoFurtherBlocksWhole) {
    const Image im = MakeImage(80, 1728, [](auto x, auto y) { return ((x / (2 + y % 3)) & 1) != 0; });
    for (const bool padded : {false, true}) {
        const Bytes page = PageOf(im, padded);
        std::size_t blocks = 0;
        for (std::size_t at = 0; at < page.size(); at += padded ? 8192 : (page[at] | (page[at + 1] << 8))) ++blocks;
        EXPECT_GE(blocks, 3u);
        const auto lines = LinesOf(page, padded);
        ASSERT_EQ(lines.size(), im.lines);
        for (std::uint32_t y = 0; y < im.lines; ++y) ASSERT_EQ(lines[y], RunsOf(im, y)) << "row " << y;
    }
}

// The densest rows, runs of one pixel: starting with black (a white run
// of 0 first) they make the longest record there is, a header and 488 data
// words (7796 bits); starting with white, 487.
// Eight go to a block, and they decode to their rows.
TEST(FaxBmp, DensestRowsMakeTheLongestRecords) {
    const Image im = MakeImage(9, 1728, [](auto x, auto y) { return ((x + y) & 1) == 0; });
    const Bytes page = PageOf(im);
    const auto lines = LinesOf(page, false);
    ASSERT_EQ(lines.size(), im.lines);
    for (std::uint32_t y = 0; y < im.lines; ++y) EXPECT_EQ(lines[y], RunsOf(im, y)) << "row " << y;
    std::size_t at = 10;
    for (std::uint32_t y = 0; y < 8; ++y) {
        const std::uint32_t words = y % 2 == 0 ? 488 : 487;
        ASSERT_LT(at + 1, page.size());
        EXPECT_EQ(page[at] | (page[at + 1] << 8), 0x6000 | words) << "row " << y;
        at += 2 + 2 * words;
    }
    EXPECT_EQ(page[0] | (page[1] << 8), at + 70);  // the first block holds the eight
}

// 1275 white rows, then one of the shortest runs: in the padded layout its
// record moves to 8192 + 10 past the block start, beyond what the next-block
// rule alone commits.
TEST(FaxBmp, MovedRecordLandsInCommittedMemory) {
    const Image im = MakeImage(1276, 1728, [](auto x, auto y) { return y == 1275 && (x & 1) != 0; });
    const Bytes page = PageOf(im, true);
    const auto lines = LinesOf(page, true);
    ASSERT_EQ(lines.size(), 1276u);
    EXPECT_EQ(lines.back(), RunsOf(im, 1275));
}

TEST(FaxBmp, BmpFilesInBothRowOrdersAndPaletteOrders) {
    Scratch dir;
    const Image im = MakeImage(25, 1500, [](auto x, auto y) { return (x / 16 + y) % 5 == 0 || x == y; });
    const Bytes expected = PageOf(im);
    for (const bool topDown : {false, true}) {
        for (const bool whiteFirst : {false, true}) {
            const auto bmp = dir / "page.bmp";
            Save(bmp, MakeBmp(im, topDown, whiteFirst));
            std::uint8_t* out = nullptr;
            ASSERT_EQ(TavikBmpToFax(nullptr, bmp.c_str(), 999, 999, 1, 0, 0, nullptr,
                                    TAVIK_FAX_IN_BMP | TAVIK_FAX_OUT_MEMORY, &out),
                      TAVIK_OK);
            EXPECT_EQ(Bytes(out, out + expected.size()), expected)
                << "top-down " << topDown << ", white first " << whiteFirst;
            std::free(out);
            // The file output holds the same bytes.
            const auto fax = dir / "page.fax";
            ASSERT_EQ(TavikBmpToFax(nullptr, bmp.c_str(), 0, 0, 1, 0, 0, fax.c_str(),
                                    TAVIK_FAX_IN_BMP | TAVIK_FAX_OUT_FILE | 0x20, nullptr),
                      TAVIK_OK);
            EXPECT_EQ(Load(fax), expected);
        }
    }
}

TEST(FaxBmp, LinesZeroAndOneAndEndOfPage) {
    TavikResult r;
    PageOf(Image{0, 1728, {}}, false, true, 0, &r);
    EXPECT_EQ(r, TAVIK_E_NO_MEMORY);  // no room for the block directory
    const Image one = MakeImage(1, 100, [](auto x, auto) { return x == 5; });
    const auto lines = LinesOf(PageOf(one), false);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], RunsOf(one, 0));
    // endOfPage 0: no record carries bit 15.
    const Image im = MakeImage(3, 1728, [](auto x, auto y) { return x == y; });
    const Bytes page = PageOf(im, false, false);
    for (std::size_t rec = 10; rec < page.size() - 70;) {
        const std::uint32_t h = page[rec] | (page[rec + 1] << 8);
        EXPECT_EQ(h & 0x8000, 0u);
        rec += 2 + 2 * (h & 0x0FFF);
    }
}

TEST(FaxBmp, FlagsAndArgumentChecksInOrder) {
    Scratch dir;
    const auto out = (dir / "out.fax").string();
    const std::uint8_t row[216] = {};
    std::uint8_t* buffer = nullptr;
    for (const std::uint32_t flags : {0x00u, 0x01u, 0x02u, 0x04u, 0x03u, 0x0Du, 0x15u, 0x19u, 0x1Du, 0x07u, 0x20u}) {
        EXPECT_EQ(TavikBmpToFax(row, "x.bmp", 1, 1728, 1, 0, 0, out.c_str(), flags, &buffer), TAVIK_E_BAD_OPTION)
            << std::hex << flags;
    }
    struct Case {
        const std::uint8_t* image;
        const char* bmp;
        const char* name;
        int fine;
        std::uint8_t** buffer;
        std::uint32_t flags;
        TavikResult code;
    };
    const Case cases[] = {
        {nullptr, nullptr, nullptr, 2, nullptr, 0x11, TAVIK_E_NO_IMAGE},
        {row, nullptr, nullptr, 2, nullptr, 0x12, TAVIK_E_NO_FILE_NAME},
        {row, "x.bmp", nullptr, 2, nullptr, 0x06, TAVIK_E_NO_FILE_NAME},
        {row, "x.bmp", nullptr, 2, nullptr, 0x0A, TAVIK_E_NO_FILE_NAME},
        {row, "x.bmp", nullptr, 2, nullptr, 0x11, TAVIK_E_RESOLUTION_UNIT},
        {row, "x.bmp", out.c_str(), -1, nullptr, 0x0A, TAVIK_E_RESOLUTION_UNIT},
        {row, "x.bmp", nullptr, 1, nullptr, 0x11, TAVIK_E_NO_OUTPUT_BUFFER},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TavikBmpToFax(c.image, c.bmp, 1, 1728, 1, 0, c.fine, c.name, c.flags, c.buffer), c.code)
            << std::hex << c.flags;
    }
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_EQ(TavikBmpToFax(row, nullptr, 1, 1728, 1, 0, 0, "/nonexistent-dir/x.fax", 0x05, nullptr),
              TAVIK_E_OPEN_WRITE);
    EXPECT_EQ(TavikBmpToFax(row, nullptr, 65536, 1728, 1, 0, 0, nullptr, 0x11, &buffer), TAVIK_E_SYSTEM_CALL);
}

// Malformed BMP files: each gives its code, reads nothing outside the file
// (it is mapped; ASan and the page boundary catch stray reads), and the
// output file, already created, is deleted.
TEST(FaxBmp, HostileBmpFiles) {
    Scratch dir;
    const Image im = MakeImage(4, 64, [](auto x, auto) { return x < 10; });
    const Bytes good = MakeBmp(im, false);
    auto with = [&](std::size_t at, std::uint32_t v, int bytes, Bytes b = {}) {
        if (b.empty()) b = good;
        for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
        return b;
    };
    struct Case {
        const char* name;
        Bytes file;
        TavikResult code;
    };
    const std::vector<Case> cases = {
        {"empty", {}, TAVIK_E_READ},
        {"one byte", {'B'}, TAVIK_E_BMP_SIGNATURE},
        {"signature only", {'B', 'M'}, TAVIK_E_READ},
        {"cut inside the header", Bytes(good.begin(), good.begin() + 29), TAVIK_E_READ},
        {"not BM", with(0, 0x4142, 2), TAVIK_E_BMP_SIGNATURE},
        {"8 bits per pixel", with(28, 8, 2), TAVIK_E_BMP_DEPTH},
        {"file size field beyond the file", with(2, static_cast<std::uint32_t>(good.size() + 1), 4), TAVIK_E_READ},
        {"file size field below the rows", with(2, 20, 4), TAVIK_E_READ},
        {"rows cut off", Bytes(good.begin(), good.end() - 1), TAVIK_E_READ},
        {"top-down offset past the end", with(22, static_cast<std::uint32_t>(-4), 4, with(10, 100000, 4)),
         TAVIK_E_READ},
        {"top-down rows past the end", with(22, static_cast<std::uint32_t>(-40), 4), TAVIK_E_READ},
        {"huge width", with(18, 0x7FFFFFFF, 4), TAVIK_E_READ},
        {"huge height", with(22, 70000, 4), TAVIK_E_SYSTEM_CALL},
        {"most negative height", with(22, 0x80000000u, 4), TAVIK_E_SYSTEM_CALL},
    };
    const auto bmp = dir / "in.bmp";
    const auto fax = dir / "out.fax";
    for (const Case& c : cases) {
        Save(bmp, c.file);
        EXPECT_EQ(TavikBmpToFax(nullptr, bmp.c_str(), 0, 0, 1, 0, 0, fax.c_str(), TAVIK_FAX_IN_BMP | TAVIK_FAX_OUT_FILE,
                                nullptr),
                  c.code)
            << c.name;
        EXPECT_FALSE(std::filesystem::exists(fax)) << c.name;
    }
    EXPECT_EQ(TavikBmpToFax(nullptr, (dir / "missing.bmp").c_str(), 0, 0, 1, 0, 0, fax.c_str(), 0x06, nullptr),
              TAVIK_E_OPEN_READ);
    // A negative width gives white lines.
    Save(bmp, with(18, static_cast<std::uint32_t>(-64), 4));
    std::uint8_t* out = nullptr;
    ASSERT_EQ(TavikBmpToFax(nullptr, bmp.c_str(), 0, 0, 1, 0, 0, nullptr, 0x12, &out), TAVIK_OK);
    std::free(out);
}

// ----- The sibling libraries, in child processes -------------------------------

// Runs the driver against a copy of libtavik.so in a folder of its own,
// beside the given sibling libraries (none, the working pair, or a
// variant); returns the result it printed.
std::string RunDriver(const fs::path& folder, const std::vector<fs::path>& siblings, const fs::path& out) {
    fs::create_directories(folder);
    fs::copy_file(TAVIK_LIBRARY, folder / "libtavik.so.1", fs::copy_options::overwrite_existing);
    for (const auto& s : siblings) fs::copy_file(s, folder / s.filename(), fs::copy_options::overwrite_existing);
    const std::string command = "LD_LIBRARY_PATH='" + folder.string() + "' '" TAVIK_PELK_DRIVER "' '" + out.string() +
                                "' > '" + (folder / "result").string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    const Bytes printed = Load(folder / "result");
    return std::string(printed.begin(), printed.end());
}

TEST(FaxBmpSiblings, OutputThroughTheSiblingLibraries) {
    Scratch dir;
    const fs::path good = TAVIK_PELK_GOOD_DIR, variants = TAVIK_PELK_VARIANTS_DIR;
    // The working pair beside the library: the file holds what the file
    // output would hold.
    const auto out = dir / "pelk.fax";
    EXPECT_EQ(RunDriver(dir / "good", {good / "libpelk.so", good / "libpelkio.so"}, out), "0x0000\n");
    const Image im = MakeImage(12, 1728, [](auto x, auto y) { return (x + y) % 9 == 0; });
    EXPECT_EQ(Load(out), PageOf(im, true));  // the driver's page: this image, padded
    // No libraries, a library without Pelk_FileClose, a load that fails.
    EXPECT_EQ(RunDriver(dir / "none", {}, out), "0xAB45\n");
    EXPECT_EQ(RunDriver(dir / "no-close",
                        {variants / "no-close" / "libpelk.so", variants / "no-close" / "libpelkio.so"}, out),
              "0xAB46\n");
    EXPECT_EQ(RunDriver(dir / "load-fails",
                        {variants / "load-fails" / "libpelk.so", variants / "load-fails" / "libpelkio.so"}, out),
              "0x7102\n");
}

}  // namespace
}  // namespace tavik::fax::test
