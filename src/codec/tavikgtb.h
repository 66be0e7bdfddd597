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
// for yl below 0x50000 (above it dqthr is kThresholdMax).
inline constexpr auto kThreshold = [] {
    std::array<std::int16_t, 320> t{};
    for (int k = 0; k < 320; ++k) {
        const int thr = (32 + (k & 31)) << (k >> 5);
        t[k] = static_cast<std::int16_t>((thr + (thr >> 1)) >> 1);
    }
    return t;
}();
inline constexpr int kThresholdMax = 23808;  // 0.75 * (31 << 10)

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
// dln + kQuantizerBias in 0..1023. Every dln below the table is below all
// levels and every dln above it is above all of them.
inline constexpr int kQuantizerBias = 512;
inline constexpr auto kQuantizerIndex = [] {
    std::array<std::uint8_t, 1024> t{};
    for (int k = 0; k < 1024; ++k) {
        int i = 0;
        for (const int level : kQuantizerLevels) i += (k - kQuantizerBias) >= level;
        t[k] = static_cast<std::uint8_t>(i);
    }
    return t;
}();

}  // namespace tavik::g721
