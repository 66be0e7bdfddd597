// The tool with raw SBC files: its chunked streaming against one library
// call over the whole input (a whole-stream buffer call, or a codec-to-codec
// export), and its refusals.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tavik.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes ReadBytes(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void WriteBytes(const fs::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

template <class T>
std::vector<T> FromBytes(const Bytes& b) {
    std::vector<T> v(b.size() / 2);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<T>(b[2 * i] | b[2 * i + 1] << 8);
    return v;
}

template <class T>
Bytes ToBytes(const std::vector<T>& v) {
    Bytes b(2 * v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
        const auto u = static_cast<std::uint16_t>(v[i]);
        b[2 * i] = static_cast<std::uint8_t>(u & 0xFF);
        b[2 * i + 1] = static_cast<std::uint8_t>(u >> 8);
    }
    return b;
}

// Calls a buffer export twice, as a caller should: size query, then convert.
template <class T, class Call>
std::vector<T> Convert(Call&& call) {
    std::uint32_t count = 0;
    EXPECT_EQ(call(static_cast<T*>(nullptr), &count), TAVIK_OK);
    std::vector<T> out(count);
    EXPECT_EQ(call(out.data(), &count), TAVIK_OK);
    out.resize(count);
    return out;
}

class SbcTool : public ::testing::Test {
protected:
    void SetUp() override {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        dir_ = fs::path(::testing::TempDir()) / ("tavik_sbc_tool_" + name + "_" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string At(const std::string& name) const { return (dir_ / name).string(); }

    // Runs the tool; returns its exit status and puts its stderr in `err`.
    int Tavik(const std::vector<std::string>& args, std::string* err = nullptr) const {
        const std::string errPath = At(".stderr");
        std::vector<char*> argv{const_cast<char*>(TAVIK_CLI)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            if (!std::freopen("/dev/null", "w", stdout) || !std::freopen(errPath.c_str(), "w", stderr)) _exit(127);
            execv(TAVIK_CLI, argv.data());
            _exit(127);
        }
        int status = 0;
        const int code = pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        const Bytes e = ReadBytes(errPath);
        if (err) *err = std::string(e.begin(), e.end());
        EXPECT_TRUE(code != 0 || e.empty()) << std::string(e.begin(), e.end());
        return code;
    }

    fs::path dir_;
    const Bytes speechBytes_ = ReadBytes(TAVIK_SAMPLE_SPEECH);
    const std::vector<std::int16_t> speech_ = FromBytes<std::int16_t>(speechBytes_);
};

TEST_F(SbcTool, IffToSbcAndBackMatchWholeStreamCalls) {
    ASSERT_GT(speech_.size(), 2 * 32768u) << "the sample must span several chunks";
    ASSERT_EQ(Tavik({TAVIK_SAMPLE_SPEECH, At("speech.sbc")}), 0);
    // One call in mode 3 over the whole sample (it pauses 5 ms a pair).
    std::vector<std::int16_t> pcm = speech_;
    SbcEncoderState es{};
    const auto words = Convert<std::uint16_t>([&](std::uint16_t* out, std::uint32_t* n) {
        return TavikIffToSbc(&es, pcm.data(), static_cast<std::uint32_t>(pcm.size()), out, n, 3);
    });
    const Bytes sbc = ReadBytes(At("speech.sbc"));
    EXPECT_EQ(sbc, ToBytes(words));

    ASSERT_EQ(Tavik({At("speech.sbc"), At("back.iff")}), 0);
    SbcDecoderState ds{};
    const auto decoded = Convert<std::int16_t>([&](std::int16_t* out, std::uint32_t* n) {
        return TavikSbcToIff(&ds, words.data(), static_cast<std::uint32_t>(words.size()), out, n, 3);
    });
    EXPECT_EQ(ReadBytes(At("back.iff")), ToBytes(decoded));
    EXPECT_EQ(decoded.size(), words.size() / 36 * 256);
}

TEST_F(SbcTool, CodecToCodecMatchesTheLibrarysExports) {
    // A G.721 and an OKI file of whole 64-byte units (the exports into SBC
    // ignore a partial one), long enough for their chunked paths.
    ASSERT_EQ(Tavik({TAVIK_SAMPLE_SPEECH, At("speech.g721")}), 0);
    ASSERT_EQ(Tavik({TAVIK_SAMPLE_SPEECH, At("speech.vox")}), 0);
    for (const char* name : {"speech.g721", "speech.vox"}) {
        Bytes b = ReadBytes(At(name));
        b.resize(b.size() / 64 * 64);
        WriteBytes(At(name), b);
    }
    const Bytes g721 = ReadBytes(At("speech.g721"));
    const Bytes oki = ReadBytes(At("speech.vox"));
    const auto n = [](const Bytes& b) { return static_cast<std::uint32_t>(b.size()); };

    ASSERT_EQ(Tavik({"-N", At("speech.g721"), At("g.sbc")}), 0);
    EXPECT_EQ(ReadBytes(At("g.sbc")), ToBytes(Convert<std::uint16_t>([&](std::uint16_t* o, std::uint32_t* c) {
                  return TavikG721ToSbc(g721.data(), n(g721), o, c, 1);
              })));
    ASSERT_EQ(Tavik({At("speech.vox"), At("o.sbc")}), 0);
    const Bytes sbcBytes = ReadBytes(At("o.sbc"));
    EXPECT_EQ(sbcBytes, ToBytes(Convert<std::uint16_t>([&](std::uint16_t* o, std::uint32_t* c) {
                  return TavikOkiToSbc(oki.data(), n(oki), o, c);
              })));

    const auto words = FromBytes<std::uint16_t>(sbcBytes);
    const auto w = static_cast<std::uint32_t>(words.size());
    ASSERT_EQ(Tavik({At("o.sbc"), At("back.g721")}), 0);
    EXPECT_EQ(ReadBytes(At("back.g721")), Convert<std::uint8_t>([&](std::uint8_t* o, std::uint32_t* c) {
                  return TavikSbcToG721(words.data(), w, o, c, 0);
              }));
    ASSERT_EQ(Tavik({At("o.sbc"), At("back.vox")}), 0);
    EXPECT_EQ(ReadBytes(At("back.vox")), Convert<std::uint8_t>([&](std::uint8_t* o, std::uint32_t* c) {
                  return TavikSbcToOki(words.data(), w, o, c);
              }));
}

TEST_F(SbcTool, ShortAndBrokenInputsAreRefused) {
    std::string err;
    // 100 samples make no SBC stream.
    WriteBytes(At("short.iff"), Bytes(speechBytes_.begin(), speechBytes_.begin() + 200));
    EXPECT_EQ(Tavik({At("short.iff"), At("short.sbc")}, &err), 2);
    EXPECT_NE(err.find("0xAB19"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(At("short.sbc")));
    // A frame cut short.
    WriteBytes(At("cut.sbc"), Bytes(36 * 3 + 10, 0));
    EXPECT_EQ(Tavik({At("cut.sbc"), At("cut.iff")}, &err), 2);
    EXPECT_NE(err.find("36 bytes"), std::string::npos) << err;
    // One frame alone is a partial pair: decoded padded, 256 samples.
    WriteBytes(At("one.sbc"), Bytes(36, 0));
    EXPECT_EQ(Tavik({At("one.sbc"), At("one.iff")}), 0);
    EXPECT_EQ(fs::file_size(At("one.iff")), 512u);
}

}  // namespace
