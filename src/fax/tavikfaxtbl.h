// Code tables of ITU-T T.4 one-dimensional coding (modified Huffman), and the
// reading tables derived from them.
//
// The writing tables are the code lists of the Recommendation, each code
// right-aligned in `code` with its length in `bits`. The reading tables are
// built at compile time from the same lists: every index that a decoder can
// reach is filled from the one code whose bits begin it, and every index that
// no code begins is left not valid.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tavik::fax {

struct FaxCode {
    std::uint16_t code;  // right-aligned
    std::uint8_t bits;
};

// clang-format off
// White terminating codes, runs 0..63.
inline constexpr FaxCode kWhiteTerm[64] = {
    {0b00110101, 8}, {0b000111, 6},   {0b0111, 4},     {0b1000, 4},     {0b1011, 4},     {0b1100, 4},
    {0b1110, 4},     {0b1111, 4},     {0b10011, 5},    {0b10100, 5},    {0b00111, 5},    {0b01000, 5},
    {0b001000, 6},   {0b000011, 6},   {0b110100, 6},   {0b110101, 6},   {0b101010, 6},   {0b101011, 6},
    {0b0100111, 7},  {0b0001100, 7},  {0b0001000, 7},  {0b0010111, 7},  {0b0000011, 7},  {0b0000100, 7},
    {0b0101000, 7},  {0b0101011, 7},  {0b0010011, 7},  {0b0100100, 7},  {0b0011000, 7},  {0b00000010, 8},
    {0b00000011, 8}, {0b00011010, 8}, {0b00011011, 8}, {0b00010010, 8}, {0b00010011, 8}, {0b00010100, 8},
    {0b00010101, 8}, {0b00010110, 8}, {0b00010111, 8}, {0b00101000, 8}, {0b00101001, 8}, {0b00101010, 8},
    {0b00101011, 8}, {0b00101100, 8}, {0b00101101, 8}, {0b00000100, 8}, {0b00000101, 8}, {0b00001010, 8},
    {0b00001011, 8}, {0b01010010, 8}, {0b01010011, 8}, {0b01010100, 8}, {0b01010101, 8}, {0b00100100, 8},
    {0b00100101, 8}, {0b01011000, 8}, {0b01011001, 8}, {0b01011010, 8}, {0b01011011, 8}, {0b01001010, 8},
    {0b01001011, 8}, {0b00110010, 8}, {0b00110011, 8}, {0b00110100, 8},
};

// White make-up codes, runs 64, 128, ..., 1728 (index run / 64 - 1).
inline constexpr FaxCode kWhiteMakeup[27] = {
    {0b11011, 5},     {0b10010, 5},     {0b010111, 6},    {0b0110111, 7},   {0b00110110, 8},
    {0b00110111, 8},  {0b01100100, 8},  {0b01100101, 8},  {0b01101000, 8},  {0b01100111, 8},
    {0b011001100, 9}, {0b011001101, 9}, {0b011010010, 9}, {0b011010011, 9}, {0b011010100, 9},
    {0b011010101, 9}, {0b011010110, 9}, {0b011010111, 9}, {0b011011000, 9}, {0b011011001, 9},
    {0b011011010, 9}, {0b011011011, 9}, {0b010011000, 9}, {0b010011001, 9}, {0b010011010, 9},
    {0b011000, 6},    {0b010011011, 9},
};

// Black terminating codes, runs 0..63.
inline constexpr FaxCode kBlackTerm[64] = {
    {0b0000110111, 10},   {0b010, 3},           {0b11, 2},            {0b10, 2},
    {0b011, 3},           {0b0011, 4},          {0b0010, 4},          {0b00011, 5},
    {0b000101, 6},        {0b000100, 6},        {0b0000100, 7},       {0b0000101, 7},
    {0b0000111, 7},       {0b00000100, 8},      {0b00000111, 8},      {0b000011000, 9},
    {0b0000010111, 10},   {0b0000011000, 10},   {0b0000001000, 10},   {0b00001100111, 11},
    {0b00001101000, 11},  {0b00001101100, 11},  {0b00000110111, 11},  {0b00000101000, 11},
    {0b00000010111, 11},  {0b00000011000, 11},  {0b000011001010, 12}, {0b000011001011, 12},
    {0b000011001100, 12}, {0b000011001101, 12}, {0b000001101000, 12}, {0b000001101001, 12},
    {0b000001101010, 12}, {0b000001101011, 12}, {0b000011010010, 12}, {0b000011010011, 12},
    {0b000011010100, 12}, {0b000011010101, 12}, {0b000011010110, 12}, {0b000011010111, 12},
    {0b000001101100, 12}, {0b000001101101, 12}, {0b000011011010, 12}, {0b000011011011, 12},
    {0b000001010100, 12}, {0b000001010101, 12}, {0b000001010110, 12}, {0b000001010111, 12},
    {0b000001100100, 12}, {0b000001100101, 12}, {0b000001010010, 12}, {0b000001010011, 12},
    {0b000000100100, 12}, {0b000000110111, 12}, {0b000000111000, 12}, {0b000000100111, 12},
    {0b000000101000, 12}, {0b000001011000, 12}, {0b000001011001, 12}, {0b000000101011, 12},
    {0b000000101100, 12}, {0b000001011010, 12}, {0b000001100110, 12}, {0b000001100111, 12},
};

// Black make-up codes, runs 64..1728, followed by the extended make-up codes
// of both colours, runs 1792..2560 (index run / 64 - 1 throughout).
inline constexpr FaxCode kBlackMakeup[40] = {
    {0b0000001111, 10},    {0b000011001000, 12},  {0b000011001001, 12},  {0b000001011011, 12},
    {0b000000110011, 12},  {0b000000110100, 12},  {0b000000110101, 12},  {0b0000001101100, 13},
    {0b0000001101101, 13}, {0b0000001001010, 13}, {0b0000001001011, 13}, {0b0000001001100, 13},
    {0b0000001001101, 13}, {0b0000001110010, 13}, {0b0000001110011, 13}, {0b0000001110100, 13},
    {0b0000001110101, 13}, {0b0000001110110, 13}, {0b0000001110111, 13}, {0b0000001010010, 13},
    {0b0000001010011, 13}, {0b0000001010100, 13}, {0b0000001010101, 13}, {0b0000001011010, 13},
    {0b0000001011011, 13}, {0b0000001100100, 13}, {0b0000001100101, 13},
    // extended make-up codes, 1792..2560
    {0b00000001000, 11}, {0b00000001100, 11}, {0b00000001101, 11}, {0b000000010010, 12},
    {0b000000010011, 12}, {0b000000010100, 12}, {0b000000010101, 12}, {0b000000010110, 12},
    {0b000000010111, 12}, {0b000000011100, 12}, {0b000000011101, 12}, {0b000000011110, 12},
    {0b000000011111, 12},
};

// clang-format on

inline constexpr int kExtendedMakeupFirst = 27;  // index of 1792 in kBlackMakeup

// One entry of a reading table.
struct FaxReadEntry {
    std::uint16_t run = 0;
    std::uint8_t bits = 0;    // length of the whole code
    std::uint8_t makeup = 0;  // 1 for make-up codes (extended ones included)
    std::uint8_t valid = 0;   // 0: no code begins with this index
    std::uint8_t zero = 0;
};

namespace detail {

struct CodeList {
    const FaxCode* codes;
    int count;
    int runStep;   // 1 for terminating codes, 64 for make-up codes
    int runFirst;  // run of codes[0]
    std::uint8_t makeup;
};

// Fills the table for the codes that begin with the `prefixBits` bits of
// `prefix` and whose remaining bits fit in `indexBits`; indices below
// `firstIndex` cannot be reached by the decoder and stay not valid.
template <std::size_t N>
constexpr std::array<FaxReadEntry, N> BuildReadTable(unsigned prefix, int prefixBits, int indexBits,
                                                     unsigned firstIndex, const CodeList* lists, int listCount) {
    std::array<FaxReadEntry, N> t{};
    for (int l = 0; l < listCount; ++l) {
        const CodeList& list = lists[l];
        for (int i = 0; i < list.count; ++i) {
            const FaxCode c = list.codes[i];
            const int rest = c.bits - prefixBits;
            if (rest <= 0 || rest > indexBits) continue;
            if ((static_cast<unsigned>(c.code) >> rest) != prefix) continue;
            const unsigned tail = c.code & ((1u << rest) - 1u);
            const unsigned lo = tail << (indexBits - rest);
            const unsigned hi = (tail + 1u) << (indexBits - rest);
            for (unsigned idx = lo; idx < hi; ++idx) {
                if (idx < firstIndex) continue;
                if (t[idx].valid) throw "two codes share a reading-table index";
                t[idx] = FaxReadEntry{static_cast<std::uint16_t>(list.runFirst + i * list.runStep), c.bits, list.makeup,
                                      1, 0};
            }
        }
    }
    return t;
}

inline constexpr CodeList kWhiteLists[] = {
    {kWhiteTerm, 64, 1, 0, 0},
    {kWhiteMakeup, 27, 64, 64, 1},
};
inline constexpr CodeList kBlackLists[] = {
    {kBlackTerm, 64, 1, 0, 0},
    {kBlackMakeup, kExtendedMakeupFirst, 64, 64, 1},
};
inline constexpr CodeList kBlackTermList[] = {
    {kBlackTerm, 64, 1, 0, 0},
};
inline constexpr CodeList kExtendedList[] = {
    {kBlackMakeup + kExtendedMakeupFirst, 40 - kExtendedMakeupFirst, 64, 1792, 1},
};

}  // namespace detail

// First window byte 1 (00000001), either colour: the 4 bits after those 8
// index the extended make-up codes.
inline constexpr auto kExtendedRead = detail::BuildReadTable<16>(0b00000001, 8, 4, 0, detail::kExtendedList, 1);
// White, first byte 2..127: after the leading 0, the next 8 bits.
inline constexpr auto kWhiteRead0 = detail::BuildReadTable<256>(0b0, 1, 8, 4, detail::kWhiteLists, 2);
// White, first byte 128..255: after the leading 1, the next 5 bits.
inline constexpr auto kWhiteRead1 = detail::BuildReadTable<32>(0b1, 1, 5, 0, detail::kWhiteLists, 2);
// Black, first byte 2..3: after the leading 0000001, the next 6 bits.
inline constexpr auto kBlackRead2 = detail::BuildReadTable<64>(0b0000001, 7, 6, 0, detail::kBlackLists, 2);
// Black, first byte 4..15: after the leading 0000, the next 8 bits.
inline constexpr auto kBlackRead4 = detail::BuildReadTable<256>(0b0000, 4, 8, 0x40, detail::kBlackLists, 2);
// Black, first byte 16..255: the first 6 bits (terminating codes only).
inline constexpr auto kBlackRead16 = detail::BuildReadTable<64>(0, 0, 6, 4, detail::kBlackTermList, 1);

// Reverses the order of the eight bits of a byte.
inline constexpr auto kReverseBits = [] {
    std::array<std::uint8_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned r = 0;
        for (int b = 0; b < 8; ++b) r |= ((i >> b) & 1u) << (7 - b);
        t[i] = static_cast<std::uint8_t>(r);
    }
    return t;
}();

}  // namespace tavik::fax
