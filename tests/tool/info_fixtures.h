// Fixtures of the tests of `tavik info` and of the refusals: BMP files of
// any header, depth and row order, shell commands run in the test's folder
// (the peer programs: sox, netpbm, libtiff's tools), and listings with the
// folder's name left out.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "tool_harness.h"

namespace tavik::tool {

using Bytes = std::vector<std::uint8_t>;

inline bool OnPath(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// A BMP image whose pixel (x, y), y counted from the top, is black on a
// checkerboard of 64 x 8 squares, shifted one square down every 64 rows.
struct BmpShape {
    std::int32_t width = 1728;
    std::int32_t height = 40;    // negative: stored top-down
    std::uint16_t depth = 1;     // 1, or 8 (a grey ramp palette)
    bool os2 = false;            // the 12-byte OS/2 header and 3-byte palette entries
    bool whiteFirst = false;     // palette entry 0 white (else black)
    std::uint32_t trailing = 0;  // bytes after the rows, counted in the file-size field
};

inline bool Black(std::int64_t x, std::int64_t y) { return (x / 64 + y / 8 + y / 64) % 2 == 0; }

inline Bytes MakeBmp(const BmpShape& s) {
    const std::uint64_t rows = s.height < 0 ? -std::int64_t{s.height} : s.height;
    const std::uint64_t stride = (std::uint64_t(s.width) * s.depth + 31) / 32 * 4;
    const std::uint32_t colours = s.depth == 1 ? 2 : 256;
    const std::uint32_t entry = s.os2 ? 3 : 4;
    const std::uint32_t header = s.os2 ? 12 : 40;
    const std::uint32_t bitsAt = 14 + header + colours * entry;
    Bytes b;
    auto le = [&](std::uint64_t v, int n) {
        for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    b = {'B', 'M'};
    le(bitsAt + rows * stride + s.trailing, 4);
    le(0, 4);
    le(bitsAt, 4);
    le(header, 4);
    if (s.os2) {
        le(std::uint32_t(s.width), 2);
        le(std::uint32_t(s.height), 2);
        le(1, 2);
        le(s.depth, 2);
    } else {
        le(std::uint32_t(s.width), 4);
        le(std::uint32_t(s.height), 4);
        le(1, 2);
        le(s.depth, 2);
        le(0, 4);  // uncompressed
        le(rows * stride, 4);
        le(0, 4);
        le(0, 4);
        le(colours, 4);
        le(0, 4);
    }
    for (std::uint32_t i = 0; i < colours; ++i) {
        const std::uint8_t grey = s.depth == 1 ? ((i == 0) == s.whiteFirst ? 255 : 0) : static_cast<std::uint8_t>(i);
        for (std::uint32_t c = 0; c < 3; ++c) b.push_back(grey);
        if (!s.os2) b.push_back(0);
    }
    const std::uint8_t blackBit = s.whiteFirst ? 1 : 0;
    for (std::uint64_t r = 0; r < rows; ++r) {
        const std::uint64_t y = s.height > 0 ? rows - 1 - r : r;  // the image row stored at file row r
        Bytes row(stride, 0);
        for (std::int64_t x = 0; x < s.width; ++x) {
            if (s.depth == 8) {
                row[x] = Black(x, y) ? 0 : 255;
            } else if ((Black(x, y) ? blackBit : 1 - blackBit) != 0) {
                row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
            }
        }
        b.insert(b.end(), row.begin(), row.end());
    }
    b.insert(b.end(), s.trailing, 0xA5);
    return b;
}

// The same image as a PBM file, for the netpbm programs.
inline Bytes MakePbm(std::int32_t width, std::int32_t height) {
    const std::string head = "P4\n" + std::to_string(width) + " " + std::to_string(height) + "\n";
    Bytes b(head.begin(), head.end());
    const std::size_t stride = (width + 7) / 8;
    for (std::int32_t y = 0; y < height; ++y) {
        Bytes row(stride, 0);
        for (std::int32_t x = 0; x < width; ++x) {
            if (Black(x, y)) row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        }
        b.insert(b.end(), row.begin(), row.end());
    }
    return b;
}

class InfoFixture : public ToolTest {
protected:
    // Runs a shell command in the test's folder; true when it succeeds.
    bool Shell(const std::string& command) const {
        return std::system(("cd '" + dir_.string() + "' && (" + command + ") >/dev/null 2>&1").c_str()) == 0;
    }

    // `text` with the test folder's name ("/tmp/.../") left out.
    std::string Local(std::string text) const {
        const std::string prefix = dir_.string() + "/";
        for (std::size_t at; (at = text.find(prefix)) != std::string::npos;) text.erase(at, prefix.size());
        return text;
    }

    // Runs `tavik info ARGS`, expecting `status`; the listing, folder left out.
    std::string Info(const std::vector<std::string>& args, int status = 0) const {
        std::vector<std::string> all = {"info"};
        all.insert(all.end(), args.begin(), args.end());
        const Exit r = Tavik(all);
        EXPECT_EQ(r.status, status) << r.err;
        return Local(r.out);
    }

    // The text between the first pair of backticks of `line`: the command
    // that a message proposes.
    static std::string Proposed(const std::string& line) {
        const std::size_t open = line.find('`');
        const std::size_t close = line.find('`', open + 1);
        return open == std::string::npos || close == std::string::npos ? std::string()
                                                                       : line.substr(open + 1, close - open - 1);
    }
};

}  // namespace tavik::tool
