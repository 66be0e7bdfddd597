// TavikBmpToFax and what is not its own: the end of the page buffer (every
// reservation ends in a guard page, so an overrun faults at once), pages of
// the densest rows, output names that are not the call's files, the BMP
// named as its own output, and a BMP that another thread cuts short while
// it is read. Calls that used to end in a signal run in a child process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "bmp_fixture.h"
#include "platform/reservation.h"
#include "tavik.h"

namespace tavik::fax::test {
namespace {

// One conversion to memory, the buffer freed; for the child processes.
TavikResult Convert(const Image& im, const char* bmp, bool padded) {
    std::uint8_t* out = nullptr;
    const TavikResult r = TavikBmpToFax(im.bits.data(), bmp, im.lines, im.width, 1, padded, 0, nullptr,
                                        (bmp ? TAVIK_FAX_IN_BMP : TAVIK_FAX_IN_IMAGE) | TAVIK_FAX_OUT_MEMORY, &out);
    std::free(out);
    return r;
}

Image Filled(std::uint32_t lines, std::uint8_t byte) {
    return Image{lines, 1728, Bytes(std::size_t{216} * lines, byte)};
}

TEST(FaxBmpSafety, ReservationEndsInAGuardPage) {
    platform::Reservation r = platform::Reservation::Reserve(5000);
    ASSERT_TRUE(r.ok());
    ASSERT_GE(r.size(), 5000u);
    EXPECT_FALSE(r.Commit(0, r.size() + 1));
    EXPECT_FALSE(r.Commit(r.size(), 1));
    ASSERT_TRUE(r.Commit(0, r.size()));
    volatile std::uint8_t* const p = r.data();
    p[r.size() - 1] = 1;
    EXPECT_DEATH(p[r.size()] = 1, "");
}

// Pages whose block ends used to be written past the reservation: 94 rows of
// 0x01 bytes (the last end marker, packed) and 9 rows of one-pixel stripes
// (the zeros of the second block, padded). They convert, from memory and
// from a BMP file, and decode to their pixels.
TEST(FaxBmpSafety, PagesThatRanPastTheirReservationConvert) {
    Scratch dir;
    struct Case {
        const char* name;
        Image image;
        bool padded;
    };
    for (const Case& c : {Case{"94 rows of 0x01, packed", Filled(94, 0x01), false},
                          Case{"9 rows of one-pixel stripes, padded", Filled(9, 0x55), true}}) {
        SCOPED_TRACE(c.name);
        const auto bmp = dir / "page.bmp";
        Save(bmp, MakeBmp(c.image, false));
        EXPECT_EXIT(std::exit(Convert(c.image, nullptr, c.padded) == TAVIK_OK ? 0 : 1), testing::ExitedWithCode(0), "");
        EXPECT_EXIT(std::exit(Convert(c.image, bmp.c_str(), c.padded) == TAVIK_OK ? 0 : 1), testing::ExitedWithCode(0),
                    "");
        const auto lines = LinesOf(PageOf(c.image, c.padded), c.padded);
        ASSERT_EQ(lines.size(), c.image.lines);
        for (std::uint32_t y = 0; y < c.image.lines; ++y) EXPECT_EQ(lines[y], RunsOf(c.image, y)) << "row " << y;
    }
}

// The densest line, 1728 runs of 1 starting with a black pixel, is 7796
// bits: 488 data words, a record of 978 bytes; eight fill a block (7904
// bytes), so 65535 such rows take 8192 blocks, the most any page of 65535
// rows can take. Both layouts hold them all.
TEST(FaxBmpSafety, DensestRowsFillTheMostBlocksAPageCanTake) {
    const Image im = Filled(65535, 0x55);
    for (const bool padded : {false, true}) {
        SCOPED_TRACE(padded ? "padded" : "packed");
        std::uint8_t* out = nullptr;
        ASSERT_EQ(TavikBmpToFax(im.bits.data(), nullptr, im.lines, im.width, 1, padded, 0, nullptr,
                                TAVIK_FAX_IN_IMAGE | TAVIK_FAX_OUT_MEMORY, &out),
                  TAVIK_OK);
        const Bytes first(out + 10, out + 10 + 978);
        std::size_t blocks = 0, records = 0, at = 0;
        for (bool end = false; !end; ++blocks) {
            const std::uint32_t length = out[at] | (out[at + 1] << 8);
            const std::uint32_t inBlock = blocks + 1 < 8192 ? 8 : 65535 - 8191 * 8;
            ASSERT_EQ(length, 80 + 978 * inBlock) << "block " << blocks;
            for (std::uint32_t k = 0; k < inBlock; ++k, ++records) {
                const std::uint8_t* rec = out + at + 10 + 978 * k;
                end = records + 1 == 65535;
                ASSERT_EQ(rec[0] | (rec[1] << 8), end ? 0xE1E8 : 0x61E8) << "record " << records;
                ASSERT_TRUE(std::equal(first.begin() + 2, first.end(), rec + 2)) << "record " << records;
            }
            at += padded ? 8192 : length;
        }
        std::free(out);
        EXPECT_EQ(blocks, 8192u);
        EXPECT_EQ(records, 65535u);
        const auto line = DecodeLines(Bytes(first.begin() + 2, first.end()));
        ASSERT_TRUE(line.has_value());
        ASSERT_EQ(line->size(), 1u);
        Runs expected(1729, 1);
        expected[0] = 0;  // the white run before the first black pixel
        EXPECT_EQ(line->front(), expected);
    }
}

// Rows read from the file a window of 64 KiB at a time (2200 rows of 216
// bytes span eight windows; rows of 275000 bytes are read one at a time)
// give the page of the same rows in memory, in both row orders.
TEST(FaxBmpSafety, RowsReadInWindowsGiveThePageOfTheImage) {
    Scratch dir;
    const auto pattern = [](std::uint32_t x, std::uint32_t y) {
        return (x * 7 + y * 13) % 29 < 3 || (x ^ y) % 97 == 0;
    };
    for (const Image& im : {MakeImage(2200, 1728, pattern), MakeImage(3, 2200000, pattern)}) {
        const Bytes expected = PageOf(im);
        for (const bool topDown : {false, true}) {
            SCOPED_TRACE(std::to_string(im.lines) + " rows" + (topDown ? ", top-down" : ", bottom-up"));
            Save(dir / "page.bmp", MakeBmp(im, topDown));
            std::uint8_t* out = nullptr;
            ASSERT_EQ(TavikBmpToFax(nullptr, (dir / "page.bmp").c_str(), 0, 0, 1, 0, 0, nullptr,
                                    TAVIK_FAX_IN_BMP | TAVIK_FAX_OUT_MEMORY, &out),
                      TAVIK_OK);
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out));
            std::free(out);
        }
    }
}

// A conversion that fails after the output is open (a BMP of 8 bits per
// pixel) deletes only a file that it created itself. What was there before
// stays: a regular file (emptied when it was opened), a FIFO, a device
// node; a symbolic link is refused before anything is opened, and neither
// it nor its target is touched.
TEST(FaxBmpSafety, FailedConversionDeletesOnlyItsOwnFile) {
    Scratch dir;
    Bytes eightBit = MakeBmp(MakeImage(4, 64, [](auto x, auto) { return x < 5; }), false);
    eightBit[28] = 8;
    const auto bmp = dir / "page.bmp";
    Save(bmp, eightBit);
    const Bytes old = {'k', 'e', 'e', 'p'};
    Save(dir / "target", old);
    fs::create_symlink(dir / "target", dir / "symlink");
    fs::create_symlink(dir / "missing", dir / "dangling");
    Save(dir / "regular", old);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    const int fifoReader = ::open((dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK);  // lets the output open
    ASSERT_GE(fifoReader, 0);
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::mknod((dir / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    }

    struct Case {
        const char* name;
        TavikResult code;
        bool remains;
    };
    const Case cases[] = {
        {"new", TAVIK_E_BMP_DEPTH, false},     {"regular", TAVIK_E_BMP_DEPTH, true},
        {"fifo", TAVIK_E_BMP_DEPTH, true},     {"null", TAVIK_E_BMP_DEPTH, true},
        {"symlink", TAVIK_E_OPEN_WRITE, true}, {"dangling", TAVIK_E_OPEN_WRITE, true},
    };
    for (const Case& c : cases) {
        if (std::string(c.name) == "null" && !root) continue;  // mknod needs root
        SCOPED_TRACE(c.name);
        const auto out = dir / c.name;
        const auto before = fs::symlink_status(out).type();
        EXPECT_EQ(TavikBmpToFax(nullptr, bmp.c_str(), 0, 0, 1, 0, 0, out.c_str(), TAVIK_FAX_IN_BMP | TAVIK_FAX_OUT_FILE,
                                nullptr),
                  c.code);
        if (c.remains)
            EXPECT_EQ(fs::symlink_status(out).type(), before);
        else
            EXPECT_FALSE(fs::exists(fs::symlink_status(out)));
    }
    ::close(fifoReader);
    EXPECT_EQ(Load(dir / "target"), old);
    EXPECT_FALSE(fs::exists(dir / "missing"));
    EXPECT_TRUE(Load(dir / "regular").empty());  // emptied when opened, then left
}

// The BMP by any name as the output: refused before the output is opened,
// so the BMP is never emptied.
TEST(FaxBmpSafety, TheBmpIsNeverItsOwnOutput) {
    Scratch dir;
    const auto bmp = dir / "page.bmp";
    const Bytes file = MakeBmp(MakeImage(20, 1728, [](auto x, auto y) { return (x + y) % 5 == 0; }), false);
    Save(bmp, file);
    fs::create_symlink(bmp, dir / "symlink");
    fs::create_hard_link(bmp, dir / "hardlink");
    fs::create_directory(dir / "sub");
    for (const fs::path& out : {bmp, dir / "symlink", dir / "hardlink", dir / "sub" / ".." / "page.bmp"}) {
        SCOPED_TRACE(out.string());
        EXPECT_EQ(TavikBmpToFax(nullptr, bmp.c_str(), 0, 0, 1, 0, 0, out.c_str(), TAVIK_FAX_IN_BMP | TAVIK_FAX_OUT_FILE,
                                nullptr),
                  TAVIK_E_OPEN_WRITE);
        EXPECT_EQ(Load(bmp), file);
        EXPECT_TRUE(fs::exists(fs::symlink_status(out)));
    }
    // Another file converts as usual.
    EXPECT_EQ(TavikBmpToFax(nullptr, bmp.c_str(), 0, 0, 1, 0, 0, (dir / "page.fax").c_str(),
                            TAVIK_FAX_IN_BMP | TAVIK_FAX_OUT_FILE, nullptr),
              TAVIK_OK);
}

// Another thread cuts the BMP short and lets it grow again, over and over,
// while it is converted: every call gives a page or TAVIK_E_READ, none a
// signal (which the child process would die of).
int ConvertWhileCut(const fs::path& bmp, std::uint64_t full) {
    std::atomic<bool> stop{false};
    std::thread cutter([&] {
        const int fd = ::open(bmp.c_str(), O_WRONLY);
        const off_t cuts[] = {static_cast<off_t>(full / 2), 62, static_cast<off_t>(full - 1), 62 + 216};
        for (std::size_t i = 0; !stop.load(std::memory_order_relaxed); ++i) {
            // Whole for a while, then cut for a moment: calls start on the
            // whole file and some are cut off while they read the rows.
            if (::ftruncate(fd, static_cast<off_t>(full)) != 0) break;
            std::this_thread::sleep_for(std::chrono::microseconds(300 + 50 * (i % 16)));
            if (::ftruncate(fd, cuts[i % std::size(cuts)]) != 0) break;
            std::this_thread::yield();
        }
        ::close(fd);
    });
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (int call = 0; call < 400 && std::chrono::steady_clock::now() < deadline; ++call) {
        std::uint8_t* out = nullptr;
        const TavikResult r = TavikBmpToFax(nullptr, bmp.c_str(), 0, 0, 1, call % 2, 0, nullptr,
                                            TAVIK_FAX_IN_BMP | TAVIK_FAX_OUT_MEMORY, &out);
        std::free(out);
        if (r != TAVIK_OK && r != TAVIK_E_READ) status = 2;
    }
    stop = true;
    cutter.join();
    return status;
}

TEST(FaxBmpSafety, BmpCutShortWhileReadIsAReadFailureNotASignal) {
    Scratch dir;
    const Image im = MakeImage(2200, 1728, [](auto x, auto y) { return (x / 3 + y) % 7 == 0; });
    for (const bool topDown : {false, true}) {
        SCOPED_TRACE(topDown ? "top-down" : "bottom-up");
        const auto bmp = dir / "page.bmp";
        const Bytes file = MakeBmp(im, topDown);
        Save(bmp, file);
        EXPECT_EXIT(std::exit(ConvertWhileCut(bmp, file.size())), testing::ExitedWithCode(0), "");
    }
}

}  // namespace
}  // namespace tavik::fax::test
