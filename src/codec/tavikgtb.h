// Tables of the G.721 codec. FLOAT, product, LOG, threshold and the QUAN
// index are derived at compile time from the Recommendation's own rules;
// DQLN, W and F are the Recommendation's tables for the 4-bit code I (codes
// 8..15 are the negative values, magnitude 15 - code).
#pragma once

#include <array>
#include <cstdint>

namespace tavik::g721 {

// Number of the powers of two 1, 2, 4 ... 16384 that are not greater than m.
constexpr int PowersNotAbove(int m) noexcept {
    int e = 0;
    while (e < 15 && (1 << e) <= m) ++e;
    return e;
}

// FLOAT: magnitude m (0..32767) -> exponent * 64 + 6-bit mantissa (FLOATA,
// FLOATB and the normalisation step of FMULT). Zero is exponent 0, mantissa 32.
inline constexpr auto kFloat = [] {
    std::array<std::int16_t, 32768> t{};
    for (int m = 0; m < 32768; ++m) {
        const int e = PowersNotAbove(m);
        const int mant = m == 0 ? 32 : (m * 64) >> e;
        t[m] = static_cast<std::int16_t>(e * 64 + mant);
    }
    return t;
}();

// product[coefficient mantissa][signal mantissa]: the mantissa product of FMULT.
inline constexpr auto kProduct = [] {
    std::array<std::array<std::int16_t, 64>, 64> t{};
    for (int r = 0; r < 64; ++r)
        for (int c = 0; c < 64; ++c) t[r][c] = static_cast<std::int16_t>((r * c + 48) >> 4);
    return t;
}();

// LOG: difference magnitude m (0..32767) -> base-2 logarithm, 7 fraction bits.
// The codec computes LOG directly (LogOf); this table is what it is tested
// against.
inline constexpr auto kLog = [] {
    std::array<std::int16_t, 32768> t{};
    for (int m = 0; m < 32768; ++m) {
        const int e = PowersNotAbove(m >> 1);
        t[m] = static_cast<std::int16_t>(e * 128 + (((m * 128) >> e) & 127));
    }
    return t;
}();

// threshold[yl >> 10]: the transition threshold dqthr of the TRANS block,
// for yl below 0x50000; above it dqthr is kThresholdMax, which entry 320
// also holds.
inline constexpr int kThresholdMax = 23808;  // 0.75 * (31 << 10)
inline constexpr auto kThreshold = [] {
    std::array<std::int16_t, 321> t{};
    for (int k = 0; k < 320; ++k) {
        const int thr = (32 + (k & 31)) << (k >> 5);
        t[k] = static_cast<std::int16_t>((thr + (thr >> 1)) >> 1);
    }
    t[320] = kThresholdMax;
    return t;
}();

// DQLN: inverse-quantizer output log2|dq| - y, 7 fraction bits.
inline constexpr std::array<std::int16_t, 16> kDqln = {-2048, 4,   135, 213, 273, 323, 373, 425,
                                                       425,   373, 323, 273, 213, 135, 4,   -2048};

// W: scale-factor multiplier W(I) at 16 per unit, here pre-multiplied by 32.
inline constexpr std::array<std::int32_t, 16> kW = [] {
    constexpr std::int32_t w16[16] = {-12, 18, 41, 64, 112, 198, 355, 1122, 1122, 355, 198, 112, 64, 41, 18, -12};
    std::array<std::int32_t, 16> t{};
    for (int i = 0; i < 16; ++i) t[i] = w16[i] * 32;
    return t;
}();

// F: rate-of-change value F(I) at 512 per unit (the scale of dms and dml).
inline constexpr std::array<std::int16_t, 16> kF = {0,     0,     0,     0x200, 0x200, 0x200, 0x600, 0xE00,
                                                    0xE00, 0x600, 0x200, 0x200, 0x200, 0,     0,     0};

// Decision levels of the adaptive quantizer, in the log domain of dln.
inline constexpr std::array<std::int16_t, 7> kQuantizerLevels = {-124, 80, 178, 246, 300, 349, 400};

// QUAN as a table: the number of decision levels that dln is not below, for
// dln + kQuantizerBias in 0..4095. Every dln below the table is below all
// levels and every dln above it is above all of them; every dln of a scale
// factor within 544..5120 falls inside it.
inline constexpr int kQuantizerBias = 2048;
inline constexpr auto kQuantizerIndex = [] {
    std::array<std::uint8_t, 4096> t{};
    for (int k = 0; k < 4096; ++k) {
        int i = 0;
        for (const int level : kQuantizerLevels) i += (k - kQuantizerBias) >= level;
        t[k] = static_cast<std::uint8_t>(i);
    }
    return t;
}();

// QUAN with the DQLN of its result: for the same index, the magnitude i in
// bits 0..2 and DQLN[i] + 2048 above them.
inline constexpr auto kQuantizerDqln = [] {
    std::array<std::uint16_t, 4096> t{};
    for (int k = 0; k < 4096; ++k)
        t[k] = static_cast<std::uint16_t>((kDqln[kQuantizerIndex[k]] + 2048) << 3 | kQuantizerIndex[k]);
    return t;
}();

// ANTILOG with FLOAT: for dql in 0..2047 (entry dql + 1) the magnitude
// (dqt << 7) >> (14 - dex) of the reconstructed difference in the low 16
// bits and its FLOAT form above; entry 0 is a negative dql, magnitude 0.
inline constexpr auto kAntilog = [] {
    std::array<std::uint32_t, 2049> t{};
    t[0] = std::uint32_t{32} << 16;  // FLOAT of 0
    for (int dql = 0; dql < 2048; ++dql) {
        const int dex = (dql >> 7) & 15;
        const int magnitude = ((128 + (dql & 127)) << 7) >> ((14 - dex) & 15);
        t[dql + 1] = static_cast<std::uint32_t>(kFloat[magnitude]) << 16 | static_cast<std::uint32_t>(magnitude);
    }
    return t;
}();

// The smallest magnitude m whose LOG is at least l, for l up to 1919: LOG(m)
// is the exponent * 128 plus the 7 bits below m's leading one, so m is (128
// + those bits) << exponent >> 7, rounded up.
constexpr int LogAtLeast(int l) noexcept { return l < 1 ? 0 : (((128 + (l & 127)) << (l >> 7)) + 127) >> 7; }

// QUAN's first decision level as a magnitude, by y >> 2 for y within 0..5123:
// the differences below it quantize to magnitude 0.
inline constexpr auto kZeroBelow = [] {
    std::array<std::int16_t, 1281> t{};
    for (int yq = 0; yq < 1281; ++yq) t[yq] = static_cast<std::int16_t>(LogAtLeast(yq + kQuantizerLevels[0]));
    return t;
}();

// What the engine looks up for a code: DQLN, the sign as a mask, the move of
// the zero predictor's b (128 signed by dq; 0 for the magnitude-0 codes,
// whose dq is 0), F(I), W(I) / 32 (W is a multiple of 32, so (W - y) >> 5 is
// W / 32 + (-y >> 5)) and the code. Padded to 16 bytes.
struct CodeInfo {
    std::int16_t dqln, negative, move, f, w, code, unused[2];
};

constexpr CodeInfo InfoOf(int code) noexcept {
    const int negative = -(code >> 3);
    const int magnitude = code ^ (negative & 15);
    const int move = magnitude == 0 ? 0 : negative != 0 ? -128 : 128;
    return {kDqln[code], static_cast<std::int16_t>(negative),      static_cast<std::int16_t>(move),
            kF[code],    static_cast<std::int16_t>(kW[code] / 32), static_cast<std::int16_t>(code),
            {}};
}

// By code, for the decoder.
inline constexpr auto kInfoOfCode = [] {
    std::array<CodeInfo, 16> t{};
    for (int c = 0; c < 16; ++c) t[c] = InfoOf(c);
    return t;
}();

// By the quantizer's magnitude i with the sign of the difference in bit 3,
// for the encoder: the code i for a positive difference, 15 - i for a
// negative one, and 15 (negative zero) for i = 0 of either sign.
inline constexpr auto kInfoOfMagnitude = [] {
    std::array<CodeInfo, 16> t{};
    for (int k = 0; k < 16; ++k) {
        const int i = k & 7;
        t[k] = InfoOf(i == 0 ? 15 : (k & 8) != 0 ? 15 - i : i);
    }
    return t;
}();

}  // namespace tavik::g721
