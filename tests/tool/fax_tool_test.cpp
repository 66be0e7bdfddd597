// The tool with fax blocks and TIFF fax files: both conversions in both
// layouts, tavik info on a TIFF, and the failure lines.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tavik.h"
#include "tool_harness.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// One page of one all-white line (86 bytes, packed); `fine` sets the
// resolution word, `pad` adds the padding of the padded layout.
Bytes WhitePage(bool fine, bool pad) {
    // The type at bytes 6 and 7 is stored low byte first, so 0xF0, 0 reads as 0x00F0; byte 8 is
    // the one byte that differs between a fine page and a standard one.
    const std::uint8_t head[] = {
        0x56, 0,    0,    0,    0,    0,    0xF0, 0,   fine ? std::uint8_t{1} : std::uint8_t{0}, 0, 0x02, 0xE0,
        0x00, 0x28, 0x9B, 0x15, 0xBE, 0xBA, 0xCE, 0xFA};
    // The vector starts zeroed and the 20 bytes of `head` overwrite its front, so the rest of the
    // page, padding included, is zero.
    Bytes b(pad ? 8192 : 86, 0);
    std::copy(std::begin(head), std::end(head), b.begin());
    return b;
}

// Adds nothing to ToolTest; it gives these tests a suite name of their own.
class FaxTool : public tavik::tool::ToolTest {};

TEST_F(FaxTool, FaxToTiffAndBackInBothLayouts) {
    for (bool pad : {false, true}) {
        SCOPED_TRACE(pad);
        Bytes fax = WhitePage(false, pad);
        // The two pages differ in resolution, so pages swapped or written twice would show in the
        // checks below.
        const Bytes second = WhitePage(true, pad);
        fax.insert(fax.end(), second.begin(), second.end());
        tavik::tool::WriteBytes(At("in.fax"), fax);
        // The layout option has to go with both directions: the way back is compared with `fax`
        // byte for byte, padding included.
        std::vector<std::string> opts = pad ? std::vector<std::string>{"-P"} : std::vector<std::string>{};
        auto with = [&](std::vector<std::string> files) {
            std::vector<std::string> a = opts;
            a.insert(a.end(), files.begin(), files.end());
            return a;
        };
        tavik::tool::Exit r = Tavik(with({At("in.fax"), At("page.tif")}));
        ASSERT_EQ(r.status, 0) << r.err;
        TiffPageRecord pages[2];
        TiffHeader h;
        std::uint32_t n = 0;
        ASSERT_EQ(TavikTiffInfo(At("page.tif").c_str(), pages, 2, &h, &n), TAVIK_OK);
        // Stops the test before `pages` is read if the count is not the two entries the array
        // holds.
        ASSERT_EQ(n, 2u);
        EXPECT_EQ(pages[0].yResolution, 98u);
        EXPECT_EQ(pages[1].yResolution, 196u);
        r = Tavik(with({At("page.tif"), At("back.fax")}));
        ASSERT_EQ(r.status, 0) << r.err;
        // The whole file must return, 2 * 86 = 172 bytes packed or 2 * 8192 = 16384 padded.
        EXPECT_EQ(tavik::tool::ReadBytes(At("back.fax")), fax);
        // The .tiff extension and -t name the same format.
        r = Tavik(with({"-t", "tif", At("page.tif"), "-t", "faxblk", At("back2")}));
        ASSERT_EQ(r.status, 0) << r.err;
        // "back2" has no extension, so its format comes from the second -t alone; each -t stands
        // before the file it describes.
        EXPECT_EQ(tavik::tool::ReadBytes(At("back2")), fax);
    }
}

TEST_F(FaxTool, InfoListsThePages) {
    Bytes fax = WhitePage(false, false);
    const Bytes fine = WhitePage(true, false);
    // One page of each resolution, so that both "standard" and "fine" must turn up in the listing.
    fax.insert(fax.end(), fine.begin(), fine.end());
    tavik::tool::WriteBytes(At("in.fax"), fax);
    ASSERT_EQ(Tavik({At("in.fax"), At("doc.tiff")}).status, 0);
    const tavik::tool::Exit r = Tavik({"info", At("doc.tiff")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("version 42, first directory at 12"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("pages    2"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("standard"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("fine"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('*'), std::string::npos) << r.out;  // nothing refused
}

TEST_F(FaxTool, FailuresNameTheFileAndTheCode) {
    Bytes bad = WhitePage(false, false);
    // Changes the low byte of the first block's type, which the message then gives as 0x00F1 at
    // offset 0.
    bad[6] = 0xF1;
    tavik::tool::WriteBytes(At("bad.fax"), bad);
    tavik::tool::Exit r = Tavik({At("bad.fax"), At("bad.tif")});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("bad.fax: the block at 0 has the type 0x00F1, not 0x00F0"), std::string::npos) << r.err;

    // A big-endian header is listed, and refused with what to do.
    tavik::tool::WriteBytes(At("mm.tif"), {'M', 'M', 0, 42, 0, 0, 0, 8});
    // The file is a bare 8-byte header whose directory offset, 8, is the end of the file, so both
    // results below rest on the header alone.
    r = Tavik({"info", At("mm.tif")});
    // Listing a file that cannot be converted still succeeds; the conversion of the same file
    // exits with 2.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("converts no: byte order MM (big-endian)"), std::string::npos) << r.out;
    r = Tavik({At("mm.tif"), At("mm.fax")});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("mm.tif: byte order MM (big-endian)"), std::string::npos) << r.err;
    // tiffcp -L rewrites a TIFF in little-endian order, so the message must carry that command.
    EXPECT_NE(r.err.find("tiffcp -L"), std::string::npos) << r.err;
}

}  // namespace
