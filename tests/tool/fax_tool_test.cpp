// The tool with fax blocks and TIFF fax files: both conversions in both
// layouts, tavik info on a TIFF, and the failure lines.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tavik.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes Read(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}
void Write(const fs::path& p, const Bytes& b) {
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// One page of one all-white line (86 bytes, packed); `fine` sets the
// resolution word, `pad` adds the padding of the padded layout.
Bytes WhitePage(bool fine, bool pad) {
    const std::uint8_t head[] = {
        0x56, 0,    0,    0,    0,    0,    0xF0, 0,   fine ? std::uint8_t{1} : std::uint8_t{0}, 0, 0x02, 0xE0,
        0x00, 0x28, 0x9B, 0x15, 0xBE, 0xBA, 0xCE, 0xFA};
    Bytes b(pad ? 8192 : 86, 0);
    std::copy(std::begin(head), std::end(head), b.begin());
    return b;
}

struct ToolRun {
    int status = -1;
    std::string out, err;
};

class FaxTool : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("tavik_fax_tool_" + std::to_string(getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string At(const std::string& name) const { return (dir_ / name).string(); }

    ToolRun Tavik(const std::vector<std::string>& args) const {
        const std::string out = At(".out"), err = At(".err");
        std::vector<char*> argv{const_cast<char*>(TAVIK_CLI)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            if (!std::freopen(out.c_str(), "w", stdout) || !std::freopen(err.c_str(), "w", stderr)) _exit(127);
            execv(TAVIK_CLI, argv.data());
            _exit(127);
        }
        int status = 0;
        ToolRun r;
        if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.status = WEXITSTATUS(status);
        const Bytes o = Read(out), e = Read(err);
        r.out.assign(o.begin(), o.end());
        r.err.assign(e.begin(), e.end());
        return r;
    }

    fs::path dir_;
};

TEST_F(FaxTool, FaxToTiffAndBackInBothLayouts) {
    for (bool pad : {false, true}) {
        SCOPED_TRACE(pad);
        Bytes fax = WhitePage(false, pad);
        const Bytes second = WhitePage(true, pad);
        fax.insert(fax.end(), second.begin(), second.end());
        Write(At("in.fax"), fax);
        std::vector<std::string> opts = pad ? std::vector<std::string>{"-P"} : std::vector<std::string>{};
        auto with = [&](std::vector<std::string> files) {
            std::vector<std::string> a = opts;
            a.insert(a.end(), files.begin(), files.end());
            return a;
        };
        ToolRun r = Tavik(with({At("in.fax"), At("page.tif")}));
        ASSERT_EQ(r.status, 0) << r.err;
        TiffPageRecord pages[2];
        TiffHeader h;
        std::uint32_t n = 0;
        ASSERT_EQ(TavikTiffInfo(At("page.tif").c_str(), pages, 2, &h, &n), TAVIK_OK);
        ASSERT_EQ(n, 2u);
        EXPECT_EQ(pages[0].yResolution, 98u);
        EXPECT_EQ(pages[1].yResolution, 196u);
        r = Tavik(with({At("page.tif"), At("back.fax")}));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(Read(At("back.fax")), fax);
        // The .tiff extension and -t name the same format.
        r = Tavik(with({"-t", "tif", At("page.tif"), "-t", "faxblk", At("back2")}));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(Read(At("back2")), fax);
    }
}

TEST_F(FaxTool, InfoListsThePages) {
    Bytes fax = WhitePage(false, false);
    const Bytes fine = WhitePage(true, false);
    fax.insert(fax.end(), fine.begin(), fine.end());
    Write(At("in.fax"), fax);
    ASSERT_EQ(Tavik({At("in.fax"), At("doc.tiff")}).status, 0);
    const ToolRun r = Tavik({"info", At("doc.tiff")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("version 42, first directory at 12"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("pages    2"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("standard"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("fine"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('*'), std::string::npos) << r.out;  // nothing refused
}

TEST_F(FaxTool, FailuresNameTheFileAndTheCode) {
    Bytes bad = WhitePage(false, false);
    bad[6] = 0xF1;
    Write(At("bad.fax"), bad);
    ToolRun r = Tavik({At("bad.fax"), At("bad.tif")});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("bad.fax"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("0xAB33"), std::string::npos) << r.err;

    Write(At("mm.tif"), {'M', 'M', 0, 42, 0, 0, 0, 8});
    r = Tavik({"info", At("mm.tif")});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("0xAB41"), std::string::npos) << r.err;
    r = Tavik({At("mm.tif"), At("mm.fax")});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("0xAB41"), std::string::npos) << r.err;
}

}  // namespace
