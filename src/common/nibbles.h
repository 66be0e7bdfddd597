// Two 4-bit codes to a byte, in either order, on the bit layer: a nibble is
// a 4-bit field, and the two nibble orders are the two bit orders over
// bytes (LSB-first puts the earlier code in bits 0..3, MSB-first in bits
// 4..7). An odd code count ends with a byte whose second nibble is 0 (the
// writer's flush). The order is a template argument, so the packing loops
// compile to constant shifts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bits.h"

namespace tavik {

enum class NibbleOrder {
    kLowFirst,   // the earlier code in bits 0..3
    kHighFirst,  // the earlier code in bits 4..7
};

template <NibbleOrder Order>
inline constexpr BitOrder kNibbleBitOrder = Order == NibbleOrder::kLowFirst ? BitOrder::kLsbFirst : BitOrder::kMsbFirst;

template <NibbleOrder Order>
using NibbleWriter = BitWriter<kNibbleBitOrder<Order>>;
template <NibbleOrder Order>
using NibbleReader = BitReader<kNibbleBitOrder<Order>>;

inline constexpr int kNibbleBits = 4;

}  // namespace tavik
