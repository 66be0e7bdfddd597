// Outputs of the file conversions are the caller's files: the rules of
// File::CreateOutput and Discard, and the fax exports that read one file and
// write another refusing to write over their input by any of its names.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "fax_test_util.h"
#include "platform/file.h"
#include "tavik.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using tavik::fax::test::FaxPages;
using tavik::fax::test::ReadFile;
using tavik::fax::test::TempDir;
using tavik::fax::test::WriteFile;
using tavik::platform::File;
using tavik::platform::FileId;

const Bytes kOld = {'o', 'l', 'd', ' ', 'd', 'a', 't', 'a'};

// Uses lstat, so a symbolic link counts by itself even when its target is missing. The checks on a
// dangling link depend on this, since a call that followed the link would report it as absent.
bool Exists(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

// Discard runs while the handle is still open and has data written to it. Because created() is
// true, the name itself must go, not just the contents.
TEST(OutputFile, CreatedFileIsDiscardedAfterFailure) {
    TempDir dir;
    const fs::path out = dir / "new.out";
    File f = File::CreateOutput(out.c_str());
    ASSERT_TRUE(f.ok());
    EXPECT_TRUE(f.created());
    ASSERT_TRUE(f.Write("abc", 3));
    EXPECT_TRUE(f.Discard(out.c_str()));
    EXPECT_FALSE(Exists(out));
}

// Discard reports success here too, but success means something else for a file that was there
// before: the name stays and the eight old bytes are gone. The test does not tell whether
// CreateOutput or Discard did the emptying.
TEST(OutputFile, ExistingFileIsEmptiedButNeverDeleted) {
    TempDir dir;
    const fs::path out = dir / "old.out";
    WriteFile(out, kOld);
    File f = File::CreateOutput(out.c_str());
    ASSERT_TRUE(f.ok());
    EXPECT_FALSE(f.created());
    EXPECT_TRUE(f.Discard(out.c_str()));
    ASSERT_TRUE(Exists(out));
    EXPECT_EQ(fs::file_size(out), 0u);
}

// Discard gets a path as well as the open handle, and by then the two can mean different files.
// The handle still keeps the removed file alive, so the new file under that name is a distinct one
// and must keep its contents. The return value is left unchecked, as only the survival of the new
// file matters.
TEST(OutputFile, FileSwappedInAfterCreationIsNotDeleted) {
    TempDir dir;
    const fs::path out = dir / "swapped.out";
    File f = File::CreateOutput(out.c_str());
    ASSERT_TRUE(f.ok());
    fs::remove(out);
    WriteFile(out, kOld);  // another file under the same name
    f.Discard(out.c_str());
    EXPECT_EQ(ReadFile(out), kOld);
}

// Names that must be refused, with the file behind them left as it was.
TEST(OutputFile, RefusesLinksDirectoriesAndTheInput) {
    TempDir dir;
    const fs::path target = dir / "target";
    WriteFile(target, kOld);
    fs::create_symlink(target, dir / "symlink");
    fs::create_hard_link(target, dir / "hardlink");
    fs::create_symlink(dir / "missing", dir / "dangling");
    fs::create_directory(dir / "folder");
    // One id, taken through the name "target", has to match "hardlink" as well, since both names
    // belong to the same file.
    const FileId input = tavik::platform::IdentifyPath(target.c_str());
    ASSERT_TRUE(input.valid);

    struct Case {
        const char* name;
        bool asInput;
    };
    // The first three names are refused for what they are, with no input id given. The last two
    // are ordinary files that would be accepted as existing outputs, so only the id of the input
    // can cause their refusal.
    for (const Case c : {Case{"symlink", false}, Case{"dangling", false}, Case{"folder", false}, Case{"target", true},
                         Case{"hardlink", true}}) {
        SCOPED_TRACE(c.name);
        const fs::path out = dir / c.name;
        File f = File::CreateOutput(out.c_str(), c.asInput ? input : FileId{});
        EXPECT_FALSE(f.ok());
        EXPECT_EQ(ReadFile(target), kOld);
        // The refused name must survive as well; for the links this looks at the link itself, not
        // at what it points to.
        EXPECT_TRUE(Exists(out));
    }
    EXPECT_FALSE(Exists(dir / "missing"));  // a dangling link is not followed to create its target
}

TEST(OutputFile, DeviceIsWrittenNeverEmptiedOrDeleted) {
    if (::geteuid() != 0) GTEST_SKIP() << "mknod needs root";
    TempDir dir;
    // A private node with the numbers of the Linux null device, so that a wrong deletion would hit
    // this node and not the system's own.
    const fs::path node = dir / "null";
    ASSERT_EQ(::mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << std::strerror(errno);
    File f = File::CreateOutput(node.c_str());
    ASSERT_TRUE(f.ok());
    EXPECT_FALSE(f.created());
    EXPECT_TRUE(f.Write("abc", 3));
    f.Discard(node.c_str());
    struct stat st {};
    // The node must still be a character device, which also rules out its having been replaced by
    // a regular file of the same name.
    ASSERT_EQ(::lstat(node.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST(OutputFile, StreamStopsAtItsLimit) {
    TempDir dir;
    const fs::path out = dir / "limited";
    File s = File::CreateOutput(out.c_str());
    ASSERT_TRUE(s.ok());
    // A write that would cross the limit is refused whole and leaves the position alone. After 7
    // bytes, 4 more would end at 11 and fail; the next 3 fit only because none of those 4 were
    // taken, and they end at 10.
    s.SetLimit(10);
    EXPECT_TRUE(s.Write("0123456", 7));
    EXPECT_FALSE(s.Write("7890", 4));  // would end at 11
    EXPECT_TRUE(s.Write("789", 3));    // ends exactly at the limit
    EXPECT_FALSE(s.Write("x", 1));
    ASSERT_TRUE(s.Close());
    EXPECT_EQ(fs::file_size(out), 10u);
}

// ----- the fax exports ---------------------------------------------------------

Bytes AFaxPage() { return FaxPages({{{1728}, {100, 20, 1608}}}, false); }

// Makes the TIFF input with the library's own converter. The check is an EXPECT because ASSERT
// cannot be used in a function that returns a value. Both working files are removed, so the
// caller's folder is left as it was.
Bytes ATiff(TempDir& dir) {
    const fs::path fax = dir / "make.fax", tif = dir / "make.tif";
    WriteFile(fax, AFaxPage());
    EXPECT_EQ(TavikFaxblk2Tiff(fax.c_str(), tif.c_str(), 0), TAVIK_OK);
    Bytes b = ReadFile(tif);
    fs::remove(fax);
    fs::remove(tif);
    return b;
}

// The output named as the input itself, through a symbolic link, or through
// a hard link: refused as an output that cannot be created, input intact.
TEST(OutputFile, FaxConversionsRefuseToWriteOverTheirInput) {
    TempDir dir;
    const Bytes tiff = ATiff(dir);
    struct Export {
        const char* name;
        Bytes input;
        // A plain function pointer is enough because the lambdas capture nothing; they fix the
        // third argument at 0 so both exports fit one signature.
        TavikResult (*convert)(const char*, const char*);
    };
    const Export exports[] = {
        {"Faxblk2Tiff", AFaxPage(), [](const char* in, const char* out) { return TavikFaxblk2Tiff(in, out, 0); }},
        {"Tiff2Faxblk", tiff, [](const char* in, const char* out) { return TavikTiff2Faxblk(in, out, 0); }},
    };
    for (const Export& e : exports) {
        const fs::path in = dir / "input";
        WriteFile(in, e.input);
        fs::create_symlink(in, dir / "symlink");
        fs::create_hard_link(in, dir / "hardlink");
        for (const char* name : {"input", "symlink", "hardlink"}) {
            SCOPED_TRACE(std::string(e.name) + " over " + name);
            EXPECT_EQ(e.convert(in.c_str(), (dir / name).c_str()), TAVIK_E_OPEN_WRITE);
            EXPECT_EQ(ReadFile(in), e.input);
        }
        // The links must go before the next export's round, because creating a link under an
        // existing name throws. "input" and "other" can stay, as WriteFile writes them anew.
        fs::remove(dir / "symlink");
        fs::remove(dir / "hardlink");
        // A symbolic link to another file is not written through either.
        const fs::path other = dir / "other";
        WriteFile(other, kOld);
        fs::create_symlink(other, dir / "link-to-other");
        EXPECT_EQ(e.convert(in.c_str(), (dir / "link-to-other").c_str()), TAVIK_E_OPEN_WRITE);
        EXPECT_EQ(ReadFile(other), kOld);
        fs::remove(dir / "link-to-other");
        // And a plain second file still converts.
        EXPECT_EQ(e.convert(in.c_str(), other.c_str()), TAVIK_OK);
        EXPECT_NE(ReadFile(other), kOld);
    }
}

// A file shorter than the TIFF header: the header record holds the bytes
// there are and zeros after them.
TEST(TiffInfo, ShortFileHeaderHoldsTheBytesRead) {
    TempDir dir;
    const Bytes start = {0x49, 0x49, 0x2A, 0x00, 0x08, 0x00, 0x00};
    // Runs from an empty file to 7 bytes, one short of the 8-byte header, so every length must
    // fail with a read error.
    for (std::size_t n = 0; n <= start.size(); ++n) {
        SCOPED_TRACE(n);
        const fs::path p = dir / "short.tif";
        WriteFile(p, Bytes(start.begin(), start.begin() + static_cast<std::ptrdiff_t>(n)));
        // Nonzero filler in the header and in the count shows that the failing call itself sets
        // both, rather than leaving what was there.
        TiffHeader h{0xAAAA, 0xBBBB, 0xCCCCCCCC};
        TiffPageRecord rec{};
        std::uint32_t count = 7;
        EXPECT_EQ(TavikTiffInfo(p.c_str(), &rec, 1, &h, &count), TAVIK_E_READ);
        EXPECT_EQ(count, 0u);
        std::uint8_t want[8] = {};
        std::memcpy(want, start.data(), n);
        // The expected fields are put together low byte first. With n = 3 they are 0x4949, 0x2A
        // and 0; with n = 5 the offset becomes 8. The eighth byte is left out of the sum because
        // it is zero for every n.
        EXPECT_EQ(h.byteOrder, want[0] | want[1] << 8);
        EXPECT_EQ(h.version, want[2] | want[3] << 8);
        EXPECT_EQ(h.firstIfdOffset, static_cast<std::uint32_t>(want[4] | want[5] << 8 | want[6] << 16));
    }
}

}  // namespace

namespace tavik::platform {
namespace {

// A file as a vector and a position: what every sequence of operations on a
// File must give, with or without its buffer.
struct ModelFile {
    std::vector<std::uint8_t> bytes;
    // May lie past the end of bytes, after a seek or a truncation.
    std::uint64_t pos = 0;

    // Leaves pos alone; callers that model a sequential write advance it themselves. A gap before
    // the data is filled with zeros: 5 bytes written at 20 into a 10-byte file give 25 bytes, with
    // 10 to 19 zero. Without the early return, an empty write past the end would grow the model.
    void WriteAt(std::uint64_t at, const std::vector<std::uint8_t>& b) {
        if (b.empty()) return;  // writes nothing, also past the end
        if (bytes.size() < at + b.size()) bytes.resize(at + b.size());
        std::copy(b.begin(), b.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    }
    // Gives what is there and no more: 300 bytes asked for at 90 in a 100-byte file return 10, and
    // a start at or past the end returns none.
    std::vector<std::uint8_t> ReadAt(std::uint64_t at, std::size_t n) const {
        if (at >= bytes.size()) return {};
        const std::size_t got = std::min<std::size_t>(n, bytes.size() - at);
        return {bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + got)};
    }
};

// Applies the same random operations to a File and to the model and compares them after each step.
// The choices depend only on the seed and the model's size, so both modes run the same sequence
// for a seed, and a failing seed can be repeated.
TEST(FileLayer, BufferedAndPlainFilesAgreeWithTheModel) {
    for (const bool buffered : {false, true}) {
        for (std::uint32_t seed = 1; seed <= 12; ++seed) {
            SCOPED_TRACE(testing::Message() << (buffered ? "buffered" : "plain") << " seed " << seed);
            // A writable array, since mkstemp replaces the X characters in place. Once unlinked,
            // the file lives only through its descriptor and leaves nothing behind if an assertion
            // ends the test early.
            char name[] = "/tmp/tavik_file_layer_XXXXXX";
            const int fd = ::mkstemp(name);
            ASSERT_GE(fd, 0);
            ::unlink(name);
            File f = File::Adopt(fd);
            if (buffered) {
                ASSERT_TRUE(f.Buffer());
            }
            ModelFile m;
            std::mt19937 rng(seed);
            // Small transfers mostly, a few larger than the buffer.
            auto count = [&](std::size_t most) -> std::size_t {
                // One draw in ten allows up to 3 * most - 1, which is 209999 for 70000; the others
                // give 0 to 299, so empty transfers occur too.
                return rng() % 10 == 0 ? rng() % (3 * most) : rng() % 300;
            };
            auto some = [&](std::size_t most) {
                std::vector<std::uint8_t> b(count(most));
                for (auto& x : b) x = static_cast<std::uint8_t>(rng());
                return b;
            };
            for (int step = 0; step < 400; ++step) {
                const std::uint64_t size = m.bytes.size();
                switch (rng() % 8) {
                    case 0:
                    case 1: {
                        const auto b = some(70000);
                        ASSERT_TRUE(f.Write(b.data(), b.size()));
                        m.WriteAt(m.pos, b);
                        m.pos += b.size();
                        break;
                    }
                    case 2:
                    case 3: {
                        const std::size_t n = count(70000);
                        std::vector<std::uint8_t> got(n);
                        const std::size_t k = f.Read(got.data(), n);
                        // Cutting the buffer to the returned count makes one comparison check both
                        // the length and the contents, including short reads at the end.
                        got.resize(k);
                        ASSERT_EQ(got, m.ReadAt(m.pos, n));
                        m.pos += k;
                        break;
                    }
                    case 4: {
                        // Up to 99 bytes past the end, so later reads find nothing and later
                        // writes leave a gap.
                        const std::uint64_t at = rng() % (size + 100);
                        ASSERT_TRUE(f.Seek(at));
                        m.pos = at;
                        break;
                    }
                    case 5: {
                        const std::uint64_t at = rng() % (size + 10);
                        const auto b = some(20000);
                        // A positioned write must not move the sequential position; the Position
                        // check after the switch would show it.
                        ASSERT_TRUE(f.WriteAt(at, b.data(), b.size()));
                        m.WriteAt(at, b);
                        break;
                    }
                    case 6: {
                        const std::uint64_t at = rng() % (size + 10);
                        std::vector<std::uint8_t> got(rng() % 500);
                        std::size_t k = 0;
                        ASSERT_TRUE(f.ReadAt(at, got.data(), got.size(), k));
                        got.resize(k);
                        // Shrinking a vector keeps its capacity, so this still gives the length
                        // asked for after size() has become the length read.
                        ASSERT_EQ(got, m.ReadAt(at, got.capacity()));
                        break;
                    }
                    default: {
                        // Never grows the file. The model's position stays where it was, possibly
                        // beyond the new end.
                        const std::uint64_t to = rng() % (size + 1);
                        ASSERT_TRUE(f.Truncate(to));
                        m.bytes.resize(to);
                        break;
                    }
                }
                ASSERT_EQ(f.Position(), m.pos);
                std::uint64_t s = 0;
                // Size has to agree in buffered mode too, whatever the buffer holds at that
                // moment.
                ASSERT_TRUE(f.Size(s));
                // Writes past the end grow the file; a seek alone does not.
                ASSERT_EQ(s, m.bytes.size()) << "step " << step;
            }
            ASSERT_TRUE(f.Close());
        }
    }
}

}  // namespace
}  // namespace tavik::platform
