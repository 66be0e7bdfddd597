// The byte cursor and the bit writer and reader, against bytes worked out
// by hand.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "common/bits.h"
#include "common/bytes.h"

namespace tavik {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(ByteReader, FieldsOfARiffHeader) {
    const Bytes b = {'R', 'I', 'F', 'F', 0x24, 0x08, 0x00, 0x00, 'W', 'A', 'V', 'E', 0x01, 0x00, 0x7F};
    ByteReader r(b);
    EXPECT_EQ(r.tag4(), Tag4("RIFF"));
    EXPECT_EQ(r.u32le(), 0x824u);
    EXPECT_EQ(r.tag4(), Tag4("WAVE"));
    EXPECT_EQ(r.u16le(), 1u);
    EXPECT_EQ(r.tell(), 14u);
    EXPECT_EQ(r.remaining(), 1u);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.u8(), 0x7F);
    r.seek(4);
    EXPECT_EQ(r.bytes(2).size(), 2u);
    EXPECT_EQ(r.u16le(), 0u);
    EXPECT_TRUE(r.ok());
}

// Every read that passes the end fails, yields zero, leaves the position,
// and the failure sticks; nothing beyond the span is looked at (the bytes
// after it in memory are not zero).
TEST(ByteReader, ReadsPastTheEndFailAndStick) {
    const std::array<std::uint8_t, 8> memory = {1, 2, 3, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    struct Read {
        const char* name;
        std::size_t bytes;
        std::uint32_t (*read)(ByteReader&);
    };
    const Read reads[] = {
        {"u8", 1, [](ByteReader& r) -> std::uint32_t { return r.u8(); }},
        {"u16le", 2, [](ByteReader& r) -> std::uint32_t { return r.u16le(); }},
        {"u32le", 4, [](ByteReader& r) -> std::uint32_t { return r.u32le(); }},
        {"tag4", 4, [](ByteReader& r) -> std::uint32_t { return r.tag4(); }},
        {"bytes(3)", 3, [](ByteReader& r) -> std::uint32_t { return static_cast<std::uint32_t>(r.bytes(3).size()); }},
        {"skip(2)", 2,
         [](ByteReader& r) -> std::uint32_t {
             r.skip(2);
             return 0;
         }},
    };
    for (std::size_t size = 0; size <= 3; ++size) {
        for (std::size_t start = 0; start <= size; ++start) {
            for (const Read& rd : reads) {
                SCOPED_TRACE(testing::Message() << rd.name << " at " << start << " of " << size);
                ByteReader r(std::span<const std::uint8_t>(memory.data(), size));
                r.skip(start);
                ASSERT_TRUE(r.ok());
                const std::uint32_t v = rd.read(r);
                if (start + rd.bytes <= size) {
                    EXPECT_TRUE(r.ok());
                    EXPECT_EQ(r.tell(), start + rd.bytes);
                    continue;
                }
                EXPECT_TRUE(r.failed());
                EXPECT_EQ(v, 0u);
                EXPECT_EQ(r.tell(), start);
                r.seek(0);  // a later good read does not clear the flag
                (void)r.u8();
                EXPECT_TRUE(r.failed());
            }
        }
    }
    ByteReader r(std::span<const std::uint8_t>(memory.data(), 3));
    r.seek(3);
    EXPECT_TRUE(r.ok());
    r.seek(4);
    EXPECT_TRUE(r.failed());
}

TEST(ByteWriter, PatchFillsInSizesWrittenEarlier) {
    GrowingBytes out;
    ByteWriter w(out);
    w.tag4(Tag4("RIFF"));
    const std::size_t sizeAt = w.tell();
    w.u32le(0);
    for (int i = 0; i < 1000; ++i) w.u8(static_cast<std::uint32_t>(i));  // grows past the first buffer
    w.patch32(sizeAt, static_cast<std::uint32_t>(w.tell() - 8));
    w.patch16(8, 0xBEEF);
    ASSERT_TRUE(w.ok());
    ASSERT_EQ(out.size(), 1008u);
    const Bytes head(out.data(), out.data() + 12);
    EXPECT_EQ(head, (Bytes{'R', 'I', 'F', 'F', 0xE8, 0x03, 0, 0, 0xEF, 0xBE, 2, 3}));
    EXPECT_EQ(out.data()[1007], static_cast<std::uint8_t>(999));
    w.patch32(1005, 1);  // would pass the end of what was written
    EXPECT_TRUE(w.failed());
}

TEST(ByteWriter, FixedSpanNeverWritesPastItsEnd) {
    std::array<std::uint8_t, 8> memory{};
    memory.fill(0xEE);
    ByteWriter w(std::span<std::uint8_t>(memory.data(), 5));
    w.u32le(0x04030201);
    EXPECT_TRUE(w.ok());
    w.u16le(0xFFFF);  // one byte short
    EXPECT_TRUE(w.failed());
    w.u8(0x05);  // failure sticks: nothing more is written
    EXPECT_EQ(memory, (std::array<std::uint8_t, 8>{1, 2, 3, 4, 0xEE, 0xEE, 0xEE, 0xEE}));
    EXPECT_EQ(w.size(), 4u);
}

// A T.4 code as the tables hold it (first bit in the top of `bits` bits),
// reversed for a writer that takes a field's low bit first.
std::uint32_t Reversed(std::uint32_t code, int bits) {
    std::uint32_t r = 0;
    for (int i = 0; i < bits; ++i) r |= ((code >> i) & 1u) << (bits - 1 - i);
    return r;
}

TEST(BitWriter, HandWorkedBytesInBothOrders) {
    // 101, 1, 11110000: MSB-first 1011 1111 0000 (0000) = BF 00.
    std::array<std::uint8_t, 2> msb{};
    BitWriter<BitOrder::kMsbFirst> m(msb.data(), msb.size());
    m.put(0b101, 3);
    m.put(1, 1);
    m.put(0xF0, 8);
    m.flush();
    EXPECT_EQ(msb, (std::array<std::uint8_t, 2>{0xBF, 0x00}));
    EXPECT_EQ(m.bytes(), 2u);
    // LSB-first, each field low bit first: bits 0..3 of byte 0 are 1,0,1,1;
    // bits 4..11 are 0,0,0,0,1,1,1,1: 0D 0F.
    std::array<std::uint8_t, 2> lsb{};
    BitWriter<BitOrder::kLsbFirst> l(lsb.data(), lsb.size());
    l.put(0b101, 3);
    l.put(1, 1);
    l.put(0xF0, 8);
    l.flush();
    EXPECT_EQ(lsb, (std::array<std::uint8_t, 2>{0x0D, 0x0F}));
    // 16-bit little-endian units, MSB-first: 0xABC then 0xD make the word 0xABCD.
    std::array<std::uint8_t, 2> word{};
    BitWriter<BitOrder::kMsbFirst, std::uint16_t> mw(word.data(), word.size());
    mw.put(0xABC, 12);
    mw.put(0xD, 4);
    EXPECT_EQ(word, (std::array<std::uint8_t, 2>{0xCD, 0xAB}));
}

// The fax-block line of a row that is white but for pixel 0: EOL, white 0,
// black 1, white 1664 + 63, in the data words 0xC800 0x832A 0x0005.
TEST(BitWriter, FaxLineInDataWords) {
    std::array<std::uint8_t, 6> words{};
    BitWriter<BitOrder::kLsbFirst, std::uint16_t> w(words.data(), words.size());
    const std::pair<std::uint32_t, int> codes[] = {
        {0b000000000001, 12}, {0b00110101, 8}, {0b010, 3}, {0b011000, 6}, {0b00110100, 8}};
    for (const auto& [code, bits] : codes) w.put(Reversed(code, bits), bits);
    w.flush();
    EXPECT_EQ(words, (std::array<std::uint8_t, 6>{0x00, 0xC8, 0x2A, 0x83, 0x05, 0x00}));
    EXPECT_FALSE(w.failed());
}

TEST(BitWriter, FullOutputFailsWithoutWritingPastIt) {
    std::array<std::uint8_t, 4> memory{};
    memory.fill(0xEE);
    BitWriter<BitOrder::kMsbFirst, std::uint16_t> w(memory.data(), 3);  // one whole unit of room
    w.put(0xFFFF, 16);
    EXPECT_FALSE(w.failed());
    w.put(1, 1);
    w.flush();
    EXPECT_TRUE(w.failed());
    EXPECT_EQ(memory, (std::array<std::uint8_t, 4>{0xFF, 0xFF, 0xEE, 0xEE}));
}

TEST(BitReader, ReadsBackHandWorkedBytesAndZerosPastTheEnd) {
    const std::uint8_t msb[] = {0xBF, 0x00};
    BitReader<BitOrder::kMsbFirst> m(msb, sizeof msb);
    EXPECT_EQ(m.get(3), 0b101u);
    EXPECT_EQ(m.get(1), 1u);
    EXPECT_EQ(m.peek(8), 0xF0u);
    EXPECT_EQ(m.get(8), 0xF0u);
    EXPECT_EQ(m.get(4), 0u);
    EXPECT_FALSE(m.overrun());
    EXPECT_EQ(m.get(5), 0u);
    EXPECT_TRUE(m.overrun());

    const std::uint8_t lsb[] = {0x0D, 0x0F};
    BitReader<BitOrder::kLsbFirst> l(lsb, sizeof lsb);
    EXPECT_EQ(l.get(3), 0b101u);
    EXPECT_EQ(l.get(1), 1u);
    EXPECT_EQ(l.get(8), 0xF0u);
    EXPECT_EQ(l.consumed(), 12u);
}

template <BitOrder Order, class Unit, class Piece = Unit>
void RoundTrip(std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::pair<std::uint32_t, int>> fields(500);
    for (auto& [v, n] : fields) {
        n = static_cast<int>(rng() % 33);
        v = n == 0 ? 0 : static_cast<std::uint32_t>(rng()) & static_cast<std::uint32_t>((std::uint64_t{1} << n) - 1);
    }
    Bytes buffer(500 * 4 + 4);
    BitWriter<Order, Unit, Piece> w(buffer.data(), buffer.size());
    for (const auto& [v, n] : fields) w.put(v, n);
    w.flush();
    ASSERT_FALSE(w.failed());
    BitReader<Order, Unit> r(buffer.data(), w.bytes());
    for (const auto& [v, n] : fields) ASSERT_EQ(r.get(n), v) << "seed " << seed;
    EXPECT_FALSE(r.overrun());
}

// Bit i of a stream as the format defines it, looked up unit by unit; 0
// past the end.
template <BitOrder Order, class Unit>
std::uint32_t StreamBit(const Bytes& b, std::size_t units, std::uint64_t i) {
    constexpr int kBits = 8 * sizeof(Unit);
    const std::uint64_t u = i / kBits;
    if (u >= units) return 0;
    const std::uint32_t unit = sizeof(Unit) == 1 ? b[u] : b[2 * u] | (b[2 * u + 1] << 8);
    const int bit = static_cast<int>(i % kBits);
    return (unit >> (Order == BitOrder::kMsbFirst ? kBits - 1 - bit : bit)) & 1u;
}

// Fields of every width read from inputs of every length up to 20 bytes,
// against the stream read bit by bit: the reader's 64-bit loads while 8 or
// more bytes remain, its unit-by-unit reads near the end, and the zeros,
// counts and overrun flag past it.
template <BitOrder Order, class Unit>
void AgainstBitByBit(std::mt19937& rng) {
    for (std::size_t size = 0; size <= 20; ++size) {
        Bytes b(size);
        for (auto& v : b) v = static_cast<std::uint8_t>(rng());
        const std::size_t units = size / sizeof(Unit);
        const std::uint64_t inputBits = units * 8 * sizeof(Unit);
        BitReader<Order, Unit> r(b.data(), size);
        std::uint64_t at = 0;
        while (at < inputBits + 40) {
            const int n = static_cast<int>(rng() % 33);
            std::uint32_t want = 0;
            for (int j = 0; j < n; ++j) {
                const std::uint32_t bit = StreamBit<Order, Unit>(b, units, at + static_cast<std::uint64_t>(j));
                want |= Order == BitOrder::kMsbFirst ? bit << (n - 1 - j) : bit << j;
            }
            if (rng() % 2) {
                ASSERT_EQ(r.peek(n), want) << "size " << size << " at " << at << " n " << n;
            }
            ASSERT_EQ(r.get(n), want) << "size " << size << " at " << at << " n " << n;
            at += static_cast<std::uint64_t>(n);
            ASSERT_EQ(r.consumed(), at);
            ASSERT_EQ(r.overrun(), at > inputBits) << "size " << size << " at " << at;
        }
    }
}

TEST(BitReader, FieldsMatchTheStreamReadBitByBit) {
    std::mt19937 rng(64);
    for (int round = 0; round < 20; ++round) {
        AgainstBitByBit<BitOrder::kMsbFirst, std::uint8_t>(rng);
        AgainstBitByBit<BitOrder::kLsbFirst, std::uint8_t>(rng);
        AgainstBitByBit<BitOrder::kMsbFirst, std::uint16_t>(rng);
        AgainstBitByBit<BitOrder::kLsbFirst, std::uint16_t>(rng);
    }
}

// MSB-first 16-bit words in a run long enough for the 64-bit loads: each
// word's high byte is its first.
TEST(BitReader, MsbFirstWordsAcrossA64BitLoad) {
    const std::uint8_t words[] = {0xCD, 0xAB, 0x34, 0x12, 0x01, 0x80, 0xFF, 0x00, 0x5A, 0xA5};
    BitReader<BitOrder::kMsbFirst, std::uint16_t> r(words, sizeof words);
    EXPECT_EQ(r.get(4), 0xAu);
    EXPECT_EQ(r.get(16), 0xBCD1u);
    EXPECT_EQ(r.get(12), 0x234u);
    EXPECT_EQ(r.get(1), 1u);
    EXPECT_EQ(r.get(15), 0x0001u);
    EXPECT_EQ(r.get(8), 0x00u);
    EXPECT_EQ(r.get(8), 0xFFu);
    EXPECT_EQ(r.get(16), 0xA55Au);
    EXPECT_FALSE(r.overrun());
    EXPECT_EQ(r.get(1), 0u);
    EXPECT_TRUE(r.overrun());
}

TEST(BitReader, RandomFieldsRoundTripInEveryOrderAndUnit) {
    for (std::uint32_t seed = 1; seed <= 20; ++seed) {
        RoundTrip<BitOrder::kMsbFirst, std::uint8_t>(seed);
        RoundTrip<BitOrder::kLsbFirst, std::uint8_t>(seed);
        RoundTrip<BitOrder::kMsbFirst, std::uint16_t>(seed);
        RoundTrip<BitOrder::kLsbFirst, std::uint16_t>(seed);
        // Stored a 32-bit piece at a time, read back a word at a time.
        RoundTrip<BitOrder::kLsbFirst, std::uint16_t, std::uint32_t>(seed);
        RoundTrip<BitOrder::kLsbFirst, std::uint8_t, std::uint32_t>(seed);
        RoundTrip<BitOrder::kMsbFirst, std::uint8_t, std::uint32_t>(seed);
        RoundTrip<BitOrder::kMsbFirst, std::uint16_t, std::uint32_t>(seed);
    }
}

}  // namespace
}  // namespace tavik
