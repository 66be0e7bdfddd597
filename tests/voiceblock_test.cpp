// Voice blocks: packing and unpacking against the format's worked bytes and
// an independent writer of the format in this file, the validation walk on
// hostile input, and block-wise file reading with the header functions.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tavik.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Words = std::vector<std::uint16_t>;

constexpr std::uint32_t kFrameWords = 18;

// Frames of recognisable words: frame f, word w holds (f << 6) + w + 1 with a
// varying high byte, so that a swapped byte or a misplaced frame shows.
Words MakeFrames(std::uint32_t frames, std::uint32_t seed = 1) {
    Words w(frames * kFrameWords);
    std::mt19937 rng(seed);
    for (auto& v : w) v = static_cast<std::uint16_t>(rng());
    return w;
}

Bytes Pack(const Words& sbc, std::uint8_t pad) {
    const std::uint16_t none = 0;  // the stream pointer must not be null, even for no frames
    const std::uint16_t* in = sbc.empty() ? &none : sbc.data();
    std::uint32_t need = 0;
    EXPECT_EQ(TavikSbcToVoiceblk(in, static_cast<std::uint32_t>(sbc.size()), nullptr, &need, pad), TAVIK_OK);
    Bytes out(need);
    std::uint32_t n = need;
    if (need > 0) {
        EXPECT_EQ(TavikSbcToVoiceblk(in, static_cast<std::uint32_t>(sbc.size()), out.data(), &n, pad), TAVIK_OK);
    }
    EXPECT_EQ(n, need);
    return out;
}

// Unpacks with a buffer of exactly the queried size; returns the words.
Words Unpack(const Bytes& vb, std::uint8_t pad, TavikResult* result = nullptr) {
    std::uint32_t need = 0;
    TavikResult r = TavikVoiceblkToSbc(vb.data(), static_cast<std::uint32_t>(vb.size()), nullptr, &need, pad);
    Words out;
    if (r == TAVIK_OK) {
        out.assign(need, 0);
        std::uint32_t n = need;
        r = TavikVoiceblkToSbc(vb.data(), static_cast<std::uint32_t>(vb.size()), out.data(), &n, pad);
        out.resize(r == TAVIK_OK ? n : 0);
    }
    if (result != nullptr)
        *result = r;
    else
        EXPECT_EQ(r, TAVIK_OK);
    return out;
}

// ----- An independent writer of the format -------------------------------------
// Builds blocks from a list of groups; the slot stream is assembled first in
// reading order and then stored with the bytes of each word swapped.

struct Group {
    bool silence = false;
    std::uint16_t count = 0;  // silence: frames
    std::vector<int> slots;   // speech: frame index per slot, -1 for an empty slot
};

void PutLe16(Bytes& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}

Bytes WriteBlock(const std::vector<Group>& groups, const Words& frames, bool marker, bool pad) {
    Bytes body;
    for (const Group& g : groups) {
        if (g.silence) {
            body.push_back(0xFF);
            body.push_back(4);
            PutLe16(body, g.count);
            continue;
        }
        Bytes stream;  // in reading order
        for (int f : g.slots) {
            if (f < 0) {
                stream.push_back(1);
                continue;
            }
            stream.push_back(37);
            for (std::uint32_t w = 0; w < kFrameWords; ++w) {  // each word high byte first
                const std::uint16_t v = frames[f * kFrameWords + w];
                stream.push_back(static_cast<std::uint8_t>(v >> 8));
                stream.push_back(static_cast<std::uint8_t>(v));
            }
        }
        if (stream.size() % 2) stream.push_back(0);
        body.push_back(0x00);
        body.push_back(static_cast<std::uint8_t>(2 + stream.size()));
        for (std::size_t i = 0; i < stream.size(); i += 2) {
            body.push_back(stream[i + 1]);
            body.push_back(stream[i]);
        }
    }
    Bytes block;
    const std::size_t length = 6 + body.size() + (marker ? 70 : 0);
    PutLe16(block, static_cast<std::uint32_t>(length));
    PutLe16(block, 0x1234);
    PutLe16(block, 0x5678);
    block.insert(block.end(), body.begin(), body.end());
    if (marker) {
        const std::uint8_t m[4] = {0xAD, 0xDE, 0xEF, 0xBE};
        block.insert(block.end(), m, m + 4);
        block.resize(block.size() + 66, 0);
    }
    if (pad) block.resize(8192, 0);
    return block;
}

Words FramesOf(const Words& frames, std::initializer_list<int> which) {
    Words out;
    for (int f : which) {
        if (f < 0) {
            out.resize(out.size() + kFrameWords, 0);
        } else {
            out.insert(out.end(), frames.begin() + f * kFrameWords, frames.begin() + (f + 1) * kFrameWords);
        }
    }
    return out;
}

// ----- Packing -------------------------------------------------------------------

TEST(VoiceBlockPack, WorkedBytesOfAFullGroup) {
    Words sbc(4 * kFrameWords);
    auto* f = reinterpret_cast<std::uint8_t*>(sbc.data());
    for (std::uint32_t i = 0; i < 4 * 36; ++i) f[i] = static_cast<std::uint8_t>(i + 1);  // f0 = 1, f1 = 2, ...
    const Bytes vb = Pack(sbc, 0);
    ASSERT_GE(vb.size(), 6u + 150u);
    const Bytes start(vb.begin() + 6, vb.begin() + 12);
    EXPECT_EQ(start, (Bytes{0x00, 0x96, 2, 0x25, 4, 1}));  // 00 96 f1 25 f3 f0
    // The second frame (f36..f71) stands in its own byte order after 0x25,
    // on a word boundary: stream offset 37 holds 0x25, stored at 36; then
    // f37 f36 f39 f38 ... in reading order, stored pairwise swapped.
    const std::uint8_t* body = vb.data() + 8;
    EXPECT_EQ(body[37 ^ 1], 0x25);
    EXPECT_EQ(body[38 ^ 1], f[37]);
    EXPECT_EQ(body[39 ^ 1], f[36]);
    EXPECT_EQ(vb.size(), 6u + 150u + 70u);
    EXPECT_EQ(Bytes(vb.end() - 70, vb.end() - 66), (Bytes{0xAD, 0xDE, 0xEF, 0xBE}));
}

TEST(VoiceBlockPack, BlockSizesAtTheBlockBoundary) {
    struct Case {
        std::uint32_t frames;
        std::uint8_t pad;
        std::uint32_t bytes;
    };
    for (const Case c : {Case{216, 0, 8176}, Case{216, 1, 8192}, Case{217, 0, 8176 + 118}, Case{217, 1, 2 * 8192},
                         Case{1, 0, 6 + 2 + 37 + 3 + 70}, Case{0, 0, 0}, Case{0, 1, 0}}) {
        const Bytes vb = Pack(MakeFrames(c.frames), c.pad);
        EXPECT_EQ(vb.size(), c.bytes) << c.frames << " frames, pad " << int{c.pad};
        if (c.frames > 216) {
            EXPECT_EQ(vb[0] | (vb[1] << 8), 8176);
            const std::size_t second = c.pad == 1 ? 8192 : 8176;
            EXPECT_EQ(vb[second] | (vb[second + 1] << 8), 118);
        }
    }
}

// The size query is the bytes written for every frame count, and each
// remainder of the last group is filled up with empty slots. Against the
// writer above, packing gives the same bytes but for the stamp.
TEST(VoiceBlockPack, EveryFrameCountMatchesTheIndependentWriter) {
    const Words frames = MakeFrames(440);
    for (std::uint32_t n = 0; n <= 440; ++n) {
        const Words sbc(frames.begin(), frames.begin() + n * kFrameWords);
        for (const std::uint8_t pad : {0, 1}) {
            Bytes expected;
            for (std::uint32_t first = 0; first < n; first += 216) {
                std::vector<Group> groups;
                for (std::uint32_t g = first; g < std::min(n, first + 216); g += 4) {
                    Group group;
                    for (std::uint32_t k = g; k < g + 4; ++k) group.slots.push_back(k < n ? static_cast<int>(k) : -1);
                    groups.push_back(group);
                }
                Bytes block = WriteBlock(groups, frames, true, pad == 1);
                std::fill(block.begin() + 2, block.begin() + 6, 0);  // the packer's stamp is 0
                expected.insert(expected.end(), block.begin(), block.end());
            }
            ASSERT_EQ(Pack(sbc, pad), expected) << n << " frames, pad " << int{pad};
        }
    }
}

TEST(VoiceBlockPack, Refusals) {
    const Words sbc = MakeFrames(2);
    Bytes out(1000, 0xEE);
    std::uint32_t n = 0;
    EXPECT_EQ(TavikSbcToVoiceblk(nullptr, 18, out.data(), &n, 0), TAVIK_E_NULL_POINTER);
    EXPECT_EQ(TavikSbcToVoiceblk(sbc.data(), 18, out.data(), nullptr, 0), TAVIK_E_NULL_POINTER);
    EXPECT_EQ(TavikSbcToVoiceblk(sbc.data(), 17, out.data(), &n, 0), TAVIK_E_FRAME_COUNT);
    EXPECT_EQ(TavikSbcToVoiceblk(sbc.data(), 19, out.data(), &n, 0), TAVIK_E_FRAME_COUNT);
    n = 6 + 2 + 74 + 2 + 70 - 1;  // one byte short for two frames
    EXPECT_EQ(TavikSbcToVoiceblk(sbc.data(), 36, out.data(), &n, 0), TAVIK_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(n, 6u + 2 + 74 + 2 + 70 - 1);
    n = 1000;
    EXPECT_EQ(TavikSbcToVoiceblk(sbc.data(), 36, nullptr, &n, 0), TAVIK_E_NULL_POINTER);
    EXPECT_EQ(out, Bytes(1000, 0xEE));
    // The largest word count needs more than 4 GB of blocks: refused, not wrapped.
    n = 0;
    EXPECT_EQ(TavikSbcToVoiceblk(sbc.data(), 0xFFFFFFFFu / 18 * 18, nullptr, &n, 1), TAVIK_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(n, 0u);
    n = 100;
    EXPECT_EQ(TavikSbcToVoiceblk(sbc.data(), 0, out.data(), &n, 0), TAVIK_OK);
    EXPECT_EQ(n, 0u);
}

// ----- Unpacking -----------------------------------------------------------------

TEST(VoiceBlockUnpack, RoundTripsAndQueryBounds) {
    for (const std::uint32_t n : {1u, 2u, 3u, 4u, 5u, 215u, 216u, 217u, 433u, 1000u}) {
        const Words sbc = MakeFrames(n, n);
        for (const std::uint8_t pad : {0, 1}) {
            const Bytes vb = Pack(sbc, pad);
            std::uint32_t need = 0;
            ASSERT_EQ(TavikVoiceblkToSbc(vb.data(), static_cast<std::uint32_t>(vb.size()), nullptr, &need, pad),
                      TAVIK_OK);
            // Every speech group counts four frames in the query.
            EXPECT_EQ(need, (n + 3) / 4 * 4 * kFrameWords) << n;
            EXPECT_EQ(Unpack(vb, pad), sbc) << n << " frames, pad " << int{pad};
        }
    }
}

// Voice blocks from other sources: groups with empty slots in mid-stream (two
// packing calls joined), silence groups, blocks without an end marker
// (short ones and long ones), other group types read as speech.
TEST(VoiceBlockUnpack, BlocksOfTheIndependentWriter) {
    const Words f = MakeFrames(12, 5);
    struct Case {
        const char* name;
        std::vector<Bytes> blocks;
        Words expected;
        bool pad;
    };
    const std::vector<Case> cases = {
        {"joined calls",
         {WriteBlock({Group{false, 0, {0, 1, -1, -1}}}, f, true, false),
          WriteBlock({Group{false, 0, {2, 3, 4, -1}}, Group{false, 0, {5, -1, -1, -1}}}, f, true, false)},
         FramesOf(f, {0, 1, 2, 3, 4, 5}),
         false},
        {"mid-stream empty slots",
         {WriteBlock({Group{false, 0, {0, -1, -1, -1}}, Group{false, 0, {1, 2, 3, 4}}}, f, true, true)},
         FramesOf(f, {0, 1, 2, 3, 4}),
         true},
        {"silence",
         {WriteBlock(
             {Group{false, 0, {0, 1, 2, 3}}, Group{true, 3, {}}, Group{true, 0, {}}, Group{false, 0, {4, -1, -1, -1}}},
             f, true, false)},
         FramesOf(f, {0, 1, 2, 3, -1, -1, -1, 4}),
         false},
        {"short block without marker",
         {WriteBlock({Group{false, 0, {7, -1, -1, -1}}}, f, false, false)},
         FramesOf(f, {7}),
         false},
        {"long block without marker",
         {WriteBlock({Group{false, 0, {0, 1, 2, 3}}, Group{false, 0, {4, 5, 6, 7}}}, f, false, false)},
         FramesOf(f, {0, 1, 2, 3, 4, 5, 6, 7}),
         false},
        {"marker-only blocks between",
         {WriteBlock({}, f, true, false), WriteBlock({Group{false, 0, {8, 9, -1, -1}}}, f, true, false),
          WriteBlock({}, f, false, false)},
         FramesOf(f, {8, 9}),
         false},
    };
    for (const Case& c : cases) {
        Bytes vb;
        for (const Bytes& b : c.blocks) vb.insert(vb.end(), b.begin(), b.end());
        EXPECT_EQ(Unpack(vb, c.pad ? 1 : 0), c.expected) << c.name;
    }
    // Another group type is read as a speech group.
    Bytes vb = WriteBlock({Group{false, 0, {3, 4, 5, 6}}}, f, true, false);
    vb[6] = 0x42;
    EXPECT_EQ(Unpack(vb, 0), FramesOf(f, {3, 4, 5, 6}));
}

// Malformed input: each case returns its code, leaves the count and the
// output as they were, and (under ASan) reads nothing past the input, which
// is held in a buffer of exactly its size.
TEST(VoiceBlockUnpack, HostileInputs) {
    const Words f = MakeFrames(4, 9);
    const Bytes good = WriteBlock({Group{false, 0, {0, 1, 2, 3}}}, f, true, false);  // 226 bytes
    const Bytes two = WriteBlock({Group{false, 0, {0, 1, 2, 3}}, Group{false, 0, {3, 2, 1, 0}}}, f, true, false);
    auto with = [&](std::size_t at, std::initializer_list<std::uint8_t> bytes, Bytes base) {
        std::size_t i = at;
        for (const std::uint8_t b : bytes) base[i++] = b;
        return base;
    };
    auto block = [](std::uint32_t length, std::initializer_list<std::uint8_t> groups) {
        Bytes b{static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8), 0, 0, 0, 0};
        b.insert(b.end(), groups);
        b.resize(length, 0);
        return b;
    };
    struct Case {
        const char* name;
        Bytes input;
        std::uint8_t pad;
        TavikResult code;
    };
    const std::vector<Case> cases = {
        {"1 byte", Bytes{6}, 0, TAVIK_E_VB_TRUNCATED},
        {"5 bytes", Bytes{6, 0, 0, 0, 0}, 0, TAVIK_E_VB_TRUNCATED},
        {"block length 0", block(6, {}) /* patched below */, 0, TAVIK_E_VB_TRUNCATED},
        {"block length 5", with(0, {5, 0}, block(6, {})), 0, TAVIK_E_VB_TRUNCATED},
        {"block length 70", block(70, {}), 0, TAVIK_E_VB_TRUNCATED},
        {"block length 75", block(75, {}), 0, TAVIK_E_VB_TRUNCATED},
        {"block past the input", with(0, {227, 0}, good), 0, TAVIK_E_VB_TRUNCATED},
        {"padded block above 8192", with(0, {0x01, 0x20}, Bytes(8193 + 0, 0)), 1, TAVIK_E_VB_TRUNCATED},
        {"padding cut", Bytes(good.begin(), good.end()), 1, TAVIK_E_VB_TRUNCATED},
        {"header cut after a block",
         [&] {
             Bytes b = good;
             b.insert(b.end(), {10, 0, 0});
             return b;
         }(),
         0, TAVIK_E_VB_TRUNCATED},
        {"speech length 5", block(12, {0x00, 5, 1, 1, 1, 1}), 0, TAVIK_E_VB_SPEECH_LENGTH},
        {"speech length 151", with(6, {0x00, 151}, good), 0, TAVIK_E_VB_SPEECH_LENGTH},
        {"speech length 0", block(12, {0x00, 0}), 0, TAVIK_E_VB_SPEECH_LENGTH},
        {"silence length 3", block(10, {0xFF, 3, 1, 0}), 0, TAVIK_E_VB_SILENCE_LENGTH},
        {"silence length 5", block(11, {0xFF, 5, 1, 0, 0}), 0, TAVIK_E_VB_SILENCE_LENGTH},
        {"group past its area", block(12, {0x00, 10, 1, 1, 1, 1}), 0, TAVIK_E_VB_OVERRUN},
        {"group into the marker", with(7, {150}, WriteBlock({Group{false, 0, {0, -1, -1, -1}}}, f, true, false)), 0,
         TAVIK_E_VB_OVERRUN},
        {"one byte left in the area", block(7, {0x00}), 0, TAVIK_E_VB_OVERRUN},
        {"block cut mid-group", with(0, {250, 0}, Bytes(two.begin(), two.begin() + 250)), 0, TAVIK_E_VB_OVERRUN},
        {"slot length 36", block(12, {0x00, 6, 36, 1, 1, 1}), 0, TAVIK_E_VB_SPEECH_LENGTH},
        {"slot length 0", block(12, {0x00, 6, 1, 0, 1, 1}), 0, TAVIK_E_VB_SPEECH_LENGTH},
        {"slot length 255", block(12, {0x00, 6, 255, 1, 1, 1}), 0, TAVIK_E_VB_SPEECH_LENGTH},
        {"frame slot past its group", block(12, {0x00, 6, 1, 37, 1, 1}), 0, TAVIK_E_VB_OVERRUN},
        // Stored body byte j is slot-stream byte j ^ 1: these bodies read as
        // a frame slot, an empty slot, and then nothing left for the others.
        {"fewer than four slots", with(8, {0, 37}, with(8 + 36, {1}, block(46, {0x00, 40}))), 0, TAVIK_E_VB_OVERRUN},
        {"slots past an odd body", with(8, {0, 37}, with(8 + 36, {1, 1}, block(47, {0x00, 41}))), 0,
         TAVIK_E_VB_OVERRUN},
    };
    for (Case c : cases) {
        if (std::string(c.name) == "block length 0") c.input = with(0, {0, 0}, c.input);
        const std::vector<std::uint8_t> input(c.input.begin(), c.input.end());  // exact size
        for (const std::uint32_t capacity : {0u, 1000u}) {
            Words out(1000, 0xBEEF);
            std::uint32_t n = capacity;
            EXPECT_EQ(TavikVoiceblkToSbc(input.data(), static_cast<std::uint32_t>(input.size()), out.data(), &n, c.pad),
                      c.code)
                << c.name << ", capacity " << capacity;
            EXPECT_EQ(n, capacity) << c.name;
            EXPECT_EQ(out, Words(1000, 0xBEEF)) << c.name;
        }
    }
}

// A frame total beyond any buffer: 3700 silence groups of 65535 frames need
// more than 2^32 words. Refused before anything is written.
TEST(VoiceBlockUnpack, FrameTotalBeyondAnyBuffer) {
    std::vector<Group> groups(3700, Group{true, 65535, {}});
    const Bytes vb = WriteBlock(groups, {}, true, false);
    Words out(16, 7);
    for (const std::uint32_t capacity : {0u, 0xFFFFFFFFu}) {
        std::uint32_t n = capacity;
        EXPECT_EQ(TavikVoiceblkToSbc(vb.data(), static_cast<std::uint32_t>(vb.size()), out.data(), &n, 0),
                  TAVIK_E_SYSTEM_CALL);
        EXPECT_EQ(n, capacity);
    }
    EXPECT_EQ(out, Words(16, 7));
}

TEST(VoiceBlockUnpack, SizeProtocol) {
    const Bytes vb = Pack(MakeFrames(3), 0);
    Words out(100, 1);
    std::uint32_t n = 0;
    EXPECT_EQ(TavikVoiceblkToSbc(nullptr, 10, out.data(), &n, 0), TAVIK_E_NULL_POINTER);
    EXPECT_EQ(TavikVoiceblkToSbc(vb.data(), static_cast<std::uint32_t>(vb.size()), out.data(), nullptr, 0),
              TAVIK_E_NULL_POINTER);
    n = 71;  // the query's 72 words, one short
    EXPECT_EQ(TavikVoiceblkToSbc(vb.data(), static_cast<std::uint32_t>(vb.size()), out.data(), &n, 0),
              TAVIK_E_BUFFER_TOO_SMALL);
    n = 72;
    EXPECT_EQ(TavikVoiceblkToSbc(vb.data(), static_cast<std::uint32_t>(vb.size()), nullptr, &n, 0),
              TAVIK_E_NULL_POINTER);
    EXPECT_EQ(TavikVoiceblkToSbc(vb.data(), static_cast<std::uint32_t>(vb.size()), out.data(), &n, 0), TAVIK_OK);
    EXPECT_EQ(n, 54u);
    EXPECT_EQ(out[54], 1);
    // No frames: the query says so; a call with a capacity writes nothing.
    const Bytes empty = WriteBlock({Group{true, 0, {}}}, {}, true, false);
    n = 0;
    EXPECT_EQ(TavikVoiceblkToSbc(empty.data(), static_cast<std::uint32_t>(empty.size()), out.data(), &n, 0),
              TAVIK_E_VB_EMPTY);
    EXPECT_EQ(TavikVoiceblkToSbc(empty.data(), 0, out.data(), &n, 0), TAVIK_E_VB_EMPTY);
    n = 10;
    EXPECT_EQ(TavikVoiceblkToSbc(empty.data(), static_cast<std::uint32_t>(empty.size()), out.data(), &n, 0), TAVIK_OK);
    EXPECT_EQ(n, 0u);
}

// ----- Files and headers -------------------------------------------------------------

class VoiceBlockFile : public ::testing::Test {
protected:
    void SetUp() override { path_ = ::testing::TempDir() + "vbk_test_" + std::to_string(::getpid()) + ".vbk"; }
    void TearDown() override { std::remove(path_.c_str()); }
    void Write(const Bytes& b) {
        std::FILE* f = std::fopen(path_.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        if (!b.empty()) {
            ASSERT_EQ(std::fwrite(b.data(), 1, b.size(), f), b.size());
        }
        ASSERT_EQ(std::fclose(f), 0);
    }
    std::string path_;
};

// Alternating length queries and reads visit every block and end exactly at
// the file size, in both layouts.
TEST_F(VoiceBlockFile, WalksAPackedFileBlockByBlock) {
    const Words sbc = MakeFrames(216 * 2 + 7, 3);
    for (const std::uint8_t pad : {0, 1}) {
        const Bytes vb = Pack(sbc, pad);
        Write(vb);
        std::uint32_t offset = 0;
        Bytes back;
        std::vector<std::uint32_t> lengths;
        for (int guard = 0; guard < 10; ++guard) {
            std::uint32_t len = 0;
            ASSERT_EQ(TavikReadVBK(path_.c_str(), nullptr, &len, &offset, pad), TAVIK_OK);
            if (len == 0) break;
            lengths.push_back(len);
            Bytes block(len);
            const std::uint32_t before = offset;
            ASSERT_EQ(TavikReadVBK(path_.c_str(), block.data(), &len, &offset, pad), TAVIK_OK);
            EXPECT_EQ(offset, before + len);
            back.insert(back.end(), block.begin(), block.end());
        }
        EXPECT_EQ(offset, 0u);
        EXPECT_EQ(back, vb);
        if (pad == 1)
            EXPECT_EQ(lengths, (std::vector<std::uint32_t>{8192, 8192, 8192}));
        else
            EXPECT_EQ(lengths, (std::vector<std::uint32_t>{8176, 8176, 6 + 2 * 2 + 7 * 37 + 1 + 70}));
    }
}

TEST_F(VoiceBlockFile, EdgesAndFailures) {
    Write({});
    std::uint32_t len = 0, offset = 0;
    std::uint8_t buf[16];
    EXPECT_EQ(TavikReadVBK(path_.c_str(), buf, &len, &offset, 0), TAVIK_OK);
    EXPECT_EQ(len, 0u);
    len = 4;
    EXPECT_EQ(TavikReadVBK(path_.c_str(), buf, &len, &offset, 0), TAVIK_OK);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(offset, 0u);

    Write({0, 0, 1, 2, 3});
    len = 0;
    EXPECT_EQ(TavikReadVBK(path_.c_str(), buf, &len, &offset, 0), TAVIK_E_READ);  // block length 0
    offset = 9;
    EXPECT_EQ(TavikReadVBK(path_.c_str(), buf, &len, &offset, 0), TAVIK_E_READ);  // past the end
    len = 2;
    EXPECT_EQ(TavikReadVBK(path_.c_str(), buf, &len, &offset, 0), TAVIK_E_READ);
    offset = 4;
    len = 0;
    EXPECT_EQ(TavikReadVBK(path_.c_str(), buf, &len, &offset, 0), TAVIK_E_READ);  // half a word left
    len = 2;
    EXPECT_EQ(TavikReadVBK(path_.c_str(), buf, &len, &offset, 0), TAVIK_E_READ);  // short read
    EXPECT_EQ(len, 2u);
    EXPECT_EQ(offset, 4u);
    EXPECT_EQ(TavikReadVBK(path_.c_str(), nullptr, &len, &offset, 0), TAVIK_E_NULL_POINTER);
    EXPECT_EQ(TavikReadVBK(nullptr, buf, &len, &offset, 0), TAVIK_E_NULL_POINTER);
    EXPECT_EQ(TavikReadVBK(path_.c_str(), buf, nullptr, &offset, 0), TAVIK_E_NULL_POINTER);
    EXPECT_EQ(TavikReadVBK((path_ + ".missing").c_str(), buf, &len, &offset, 0), TAVIK_E_OPEN_READ);
    // The padded layout reports 8192 whatever the word holds (not 0).
    Write({7, 0, 0, 0});
    len = 0;
    offset = 0;
    EXPECT_EQ(TavikReadVBK(path_.c_str(), buf, &len, &offset, 1), TAVIK_OK);
    EXPECT_EQ(len, 8192u);
}

TEST(VoiceBlockHeader, StampRoundTripAndShortBuffers) {
    Bytes vb = Pack(MakeFrames(2), 0);
    const Bytes before = vb;
    ASSERT_EQ(TavikWriteVbkStamp(vb.data(), static_cast<std::uint32_t>(vb.size()), 0x89ABCDEFu), TAVIK_OK);
    EXPECT_EQ(Bytes(vb.begin() + 2, vb.begin() + 6), (Bytes{0xEF, 0xCD, 0xAB, 0x89}));
    EXPECT_TRUE(std::equal(vb.begin() + 6, vb.end(), before.begin() + 6));
    std::uint32_t stamp = 0;
    std::uint16_t length = 0;
    ASSERT_EQ(TavikReadVbkHdr(vb.data(), static_cast<std::uint32_t>(vb.size()), &stamp, &length), TAVIK_OK);
    EXPECT_EQ(stamp, 0x89ABCDEFu);
    EXPECT_EQ(length, vb.size());
    // The unpacker ignores the stamp.
    EXPECT_EQ(Unpack(vb, 0), MakeFrames(2));

    for (const std::uint32_t n : {0u, 1u, 5u}) {
        EXPECT_EQ(TavikWriteVbkStamp(vb.data(), n, 1), TAVIK_E_READ) << n;
        EXPECT_EQ(TavikReadVbkHdr(vb.data(), n, &stamp, &length), TAVIK_E_READ) << n;
    }
    EXPECT_EQ(TavikWriteVbkStamp(nullptr, 6, 1), TAVIK_E_NULL_POINTER);
    EXPECT_EQ(TavikReadVbkHdr(nullptr, 6, &stamp, &length), TAVIK_E_NULL_POINTER);
    EXPECT_EQ(TavikReadVbkHdr(vb.data(), 6, nullptr, &length), TAVIK_E_NULL_POINTER);
}

}  // namespace
