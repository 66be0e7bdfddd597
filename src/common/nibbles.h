// Two 4-bit codes to a byte, in either order. The order is a template
// argument so that the packing loops compile to constant shifts.
#pragma once

#include <cstdint>

namespace tavik {

enum class NibbleOrder {
    kLowFirst,   // the earlier code in bits 0..3
    kHighFirst,  // the earlier code in bits 4..7
};

template <NibbleOrder Order>
struct Nibbles {
    static constexpr int kFirstShift = Order == NibbleOrder::kLowFirst ? 0 : 4;
    static constexpr int kSecondShift = 4 - kFirstShift;

    static constexpr std::uint8_t Pack(int first, int second) noexcept {
        return static_cast<std::uint8_t>(((first & 15) << kFirstShift) | ((second & 15) << kSecondShift));
    }
    static constexpr int First(std::uint8_t byte) noexcept { return (byte >> kFirstShift) & 15; }
    static constexpr int Second(std::uint8_t byte) noexcept { return (byte >> kSecondShift) & 15; }
};

}  // namespace tavik
