// Temporary work files: where the names go (TMP first, then the fixed work
// directory), the prefix, the owner-only file made when the name is drawn,
// and TavikWavToIff's rule: a temporary file only with normalisation, deleted
// on every path.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/temp_name.h"
#include "tavik.h"
#include "wav_fixture.h"

namespace tavik {
namespace {

using namespace wavtest;
namespace fs = std::filesystem;

// Points TMP at a scratch folder for the test's lifetime.
class TempFiles : public testing::Test {
protected:
    ScratchDir tmp_;    // what TMP names
    ScratchDir files_;  // inputs and outputs
    // Last: the folders above are made before TMP names one of them.
    TmpOverride useTmp_{tmp_.path()};
};

TEST_F(TempFiles, NameIsDrawnInTmpWithThePrefixAsAnOwnerOnlyFile) {
    platform::TempName a;
    platform::TempName b;
    ASSERT_TRUE(a.Draw(platform::TempDir::kWorkDir));
    ASSERT_TRUE(b.Draw(platform::TempDir::kDefaultDir));
    for (const platform::TempName* t : {&a, &b}) {
        const fs::path p = t->path();
        EXPECT_EQ(p.parent_path(), tmp_.path());
        EXPECT_EQ(p.filename().string().rfind("_tavtmp", 0), 0u) << p;
        struct stat st {};
        ASSERT_EQ(stat(t->path(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(st.st_uid, geteuid());
    }
    EXPECT_NE(std::string(a.path()), std::string(b.path()));
    EXPECT_TRUE(a.Remove());
    EXPECT_FALSE(fs::exists(a.path()));
    EXPECT_FALSE(a.Remove());  // already gone
    // Releasing a name does not delete its file.
    std::string kept;
    {
        platform::TempName c;
        ASSERT_TRUE(c.Draw(platform::TempDir::kWorkDir));
        kept = c.path();
    }
    EXPECT_TRUE(fs::exists(kept));
}

// The file is used through the descriptor of its creation: what is put
// under the name afterwards is neither read, written nor deleted.
TEST_F(TempFiles, FileIsKeptOpenAndOnlyItsOwnNameIsDeleted) {
    platform::TempName t;
    ASSERT_TRUE(t.Draw(platform::TempDir::kWorkDir));
    ASSERT_TRUE(t.file().ok());
    ASSERT_TRUE(t.file().Write("abcdef", 6));
    const std::string name = t.path();
    const std::string other = files_ / "other";
    WriteBytes(other, {1, 2, 3});
    ASSERT_EQ(rename(name.c_str(), (files_ / "moved").c_str()), 0);
    ASSERT_EQ(symlink(other.c_str(), name.c_str()), 0);
    char back[6] = {};
    std::size_t got = 0;
    ASSERT_TRUE(t.file().ReadAt(0, back, sizeof back, got));
    EXPECT_EQ(std::string(back, got), "abcdef");
    EXPECT_FALSE(t.Remove());  // the name is the link's now
    EXPECT_TRUE(fs::is_symlink(name));
    EXPECT_EQ(ReadBytes(other), (Bytes{1, 2, 3}));
    EXPECT_EQ(ReadBytes(files_ / "moved"), (Bytes{'a', 'b', 'c', 'd', 'e', 'f'}));
    EXPECT_FALSE(t.file().ok());
    fs::remove(name);
}

TEST_F(TempFiles, WithoutAUsableTmpTheFixedWorkDirectoryIsUsed) {
    const std::string notADir = files_ / "plain";
    WriteBytes(notADir, {1});
    for (const std::string& tmp : {std::string(files_ / "missing"), notADir, std::string()}) {
        setenv("TMP", tmp.c_str(), 1);
        platform::TempName t;
        ASSERT_TRUE(t.Draw(platform::TempDir::kWorkDir)) << tmp;
        EXPECT_EQ(fs::path(t.path()).parent_path(), fs::path(platform::kWorkDirectory)) << tmp;
        EXPECT_TRUE(t.Remove());
    }
}

TEST_F(TempFiles, WavToIffMakesATemporaryFileOnlyToNormaliseAndAlwaysDeletesIt) {
    std::vector<std::int16_t> tone(16000);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<std::int16_t>(i % 16 < 8 ? 3000 : -3000);
    const std::string in = files_ / "in.wav";
    const std::string out = files_ / "out.iff";
    // 8000 Hz 16-bit mono takes the copy path; 16000 Hz goes through the resampler.
    for (const std::uint32_t rate : {8000u, 16000u}) {
        WriteBytes(in, Riff({Chunk("fmt ", Fmt(1, 1, rate, 16)), Chunk("data", Samples16(tone))}));
        for (const std::uint8_t mode : {0, 1, 2}) {
            ASSERT_EQ(TavikWavToIff(in.c_str(), out.c_str(), mode, -20.0), TAVIK_OK) << rate << " " << int(mode);
            EXPECT_TRUE(tmp_.List().empty()) << rate << " " << int(mode);
            // Forced failures after the name was drawn: the output cannot be
            // created by the level pass, or the WAV's data is cut short.
            if (mode != 0) {
                EXPECT_EQ(TavikWavToIff(in.c_str(), (files_ / "no/dir/out.iff").c_str(), mode, -20.0),
                          TAVIK_E_LEVEL_CREATE);
                EXPECT_TRUE(tmp_.List().empty());
            }
        }
    }
    WriteBytes(in, Riff({Chunk("fmt ", Fmt(1, 1, 16000, 16)), Chunk("data", Samples16(tone), 99999)}));
    EXPECT_EQ(TavikWavToIff(in.c_str(), out.c_str(), 1, -20.0), TAVIK_E_READ);
    EXPECT_TRUE(tmp_.List().empty());
    WriteBytes(in, Riff({Chunk("fmt ", Fmt(1, 1, 8000, 16)), Chunk("data", {})}));
    EXPECT_EQ(TavikWavToIff(in.c_str(), out.c_str(), 2, -20.0), TAVIK_E_LEVEL_EMPTY);
    EXPECT_TRUE(tmp_.List().empty());
}

TEST_F(TempFiles, NoNameMeansTheTempNameCode) {
    // TMP names a folder in which no file can be made.
    if (geteuid() == 0) GTEST_SKIP() << "root can write into any folder";
    const std::string locked = files_ / "locked";
    fs::create_directory(locked);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    setenv("TMP", locked.c_str(), 1);
    const std::string in = files_ / "in.wav";
    WriteBytes(in, Riff({Chunk("fmt ", Fmt(1, 1, 8000, 16)), Chunk("data", Samples16({1, 2, 3}))}));
    EXPECT_EQ(TavikWavToIff(in.c_str(), (files_ / "out.iff").c_str(), 1, -20.0), TAVIK_E_TEMP_NAME);
    EXPECT_EQ(TavikWavToIff(in.c_str(), (files_ / "out.iff").c_str(), 0, -20.0), TAVIK_OK);
    fs::permissions(locked, fs::perms::owner_all);
}

}  // namespace
}  // namespace tavik
