// The harness of the tool tests: each test runs the built tool as a program
// in a folder of its own and sees its exit status, stdout and stderr.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "taviktyp.h"

namespace tavik::tool {

namespace fs = std::filesystem;

inline std::vector<std::uint8_t> ReadBytes(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

inline std::string ReadText(const fs::path& path) {
    const std::vector<std::uint8_t> b = ReadBytes(path);
    return {b.begin(), b.end()};
}

inline void WriteBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A 1-bit BMP of fax width (1728 pixels, 216 bytes a row), bottom-up, with
// a BITMAPINFOHEADER and the colour table black, white: byte(y, i) is byte i
// of the y-th row stored.
inline std::vector<std::uint8_t> FaxWidthBmp(std::uint32_t rows,
                                             const std::function<std::uint8_t(std::uint32_t, std::uint32_t)>& byte) {
    constexpr std::uint32_t kStride = 216;
    std::vector<std::uint8_t> b = {'B', 'M'};
    auto le = [&](std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    for (const std::uint32_t v : {62 + kStride * rows, 0u, 62u, 40u, 1728u, rows}) le(v, 4);
    le(1, 2);  // planes
    le(1, 2);  // bits a pixel
    for (int i = 0; i < 6; ++i) le(0, 4);
    le(0, 4);           // entry 0: black
    le(0x00FFFFFF, 4);  // entry 1: white
    for (std::uint32_t y = 0; y < rows; ++y)
        for (std::uint32_t i = 0; i < kStride; ++i) b.push_back(byte(y, i));
    return b;
}

// The 16-bit little-endian units of a file (IFF samples, SBC words) and back.
template <class T = std::int16_t>
std::vector<T> ToSamples(const std::vector<std::uint8_t>& bytes) {
    std::vector<T> s(bytes.size() / 2);
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<T>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return s;
}

template <class T>
std::vector<std::uint8_t> ToBytes(const std::vector<T>& units) {
    std::vector<std::uint8_t> b(2 * units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const auto u = static_cast<std::uint16_t>(units[i]);
        b[2 * i] = static_cast<std::uint8_t>(u & 0xFF);
        b[2 * i + 1] = static_cast<std::uint8_t>(u >> 8);
    }
    return b;
}

// Calls a buffer export as a caller should: the size query, then the
// conversion into a buffer of that size. `call(out, &count)` makes the call.
template <class T, class Call>
std::vector<T> Convert(Call&& call) {
    std::uint32_t count = 0;
    EXPECT_EQ(call(static_cast<T*>(nullptr), &count), TAVIK_OK);
    std::vector<T> out(count);
    EXPECT_EQ(call(out.data(), &count), TAVIK_OK);
    out.resize(count);
    return out;
}

struct Exit {
    int status = -1;
    std::string out;
    std::string err;
};

// Each test works in a folder of its own, removed at the end.
class ToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "." + info->name();
        for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        dir_ = fs::path(::testing::TempDir()) / ("tavik_tool_" + name + "_" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string At(const std::string& name) const { return (dir_ / name).string(); }

    // Runs the tool with `args`, catching its exit status, stdout and stderr.
    Exit Tavik(const std::vector<std::string>& args) const {
        const std::string out = At(".stdout"), err = At(".stderr");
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
        Exit r;
        if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.status = WEXITSTATUS(status);
        r.out = ReadText(out);
        r.err = ReadText(err);
        return r;
    }

    // Runs the tool and expects it to succeed.
    void Ok(const std::vector<std::string>& args) const {
        const Exit r = Tavik(args);
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(r.err, "");
    }

    fs::path dir_;
    const std::string sample_ = TAVIK_SAMPLE_SPEECH;
    const std::vector<std::uint8_t> sampleBytes_ = ReadBytes(TAVIK_SAMPLE_SPEECH);
    const std::vector<std::int16_t> samples_ = ToSamples(sampleBytes_);
};

}  // namespace tavik::tool
