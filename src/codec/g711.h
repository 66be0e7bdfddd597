// ITU-T G.711 expansion: mu-law and A-law codes to 16-bit linear samples.
// The two 256-entry tables are computed at compile time from the segment
// rule of the Recommendation (a 3-bit segment and a 4-bit step, with the
// bits of the code inverted for mu-law and every other bit inverted for
// A-law); nothing is read or written but the tables.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tavik {

namespace g711 {

// mu-law: magnitude ((step << 3) + 0x84) << segment, less the bias 0x84.
constexpr std::int16_t ExpandMuLaw(std::uint8_t code) noexcept {
    const int u = ~code & 0xFF;
    const int magnitude = (((u & 0x0F) << 3) + 0x84) << ((u & 0x70) >> 4);
    return static_cast<std::int16_t>((u & 0x80) ? 0x84 - magnitude : magnitude - 0x84);
}

// A-law: segment 0 is linear (step << 4, plus half a step); above it the
// magnitude (step << 4) + 0x108 doubles with each segment.
constexpr std::int16_t ExpandALaw(std::uint8_t code) noexcept {
    const int a = code ^ 0x55;
    const int segment = (a & 0x70) >> 4;
    int magnitude = (a & 0x0F) << 4;
    if (segment == 0) {
        magnitude += 8;
    } else {
        magnitude = (magnitude + 0x108) << (segment - 1);
    }
    return static_cast<std::int16_t>((a & 0x80) ? magnitude : -magnitude);
}

template <std::int16_t (*Expand)(std::uint8_t)>
constexpr std::array<std::int16_t, 256> MakeTable() noexcept {
    std::array<std::int16_t, 256> t{};
    for (int i = 0; i < 256; ++i) t[static_cast<std::size_t>(i)] = Expand(static_cast<std::uint8_t>(i));
    return t;
}

// Code -> 16-bit linear.
inline constexpr std::array<std::int16_t, 256> kMuLawToLinear = MakeTable<ExpandMuLaw>();
inline constexpr std::array<std::int16_t, 256> kALawToLinear = MakeTable<ExpandALaw>();

}  // namespace g711

[[nodiscard]] constexpr std::int16_t MuLawToLinear(std::uint8_t code) noexcept { return g711::kMuLawToLinear[code]; }
[[nodiscard]] constexpr std::int16_t ALawToLinear(std::uint8_t code) noexcept { return g711::kALawToLinear[code]; }

}  // namespace tavik
