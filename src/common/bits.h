// Bit-packed fields: one writer and one reader for every bit-packed format
// of the library (T.4 lines, the GSM packings, nibbles, SBC frames). The bit
// order and the storage unit are template arguments, so the inner loops
// compile to constant shifts:
//
//   BitOrder::kMsbFirst  a field's most significant bit comes first, and the
//                        first bit of a unit is its top bit (T.4 FillOrder 1,
//                        raw GSM 06.10 frames);
//   BitOrder::kLsbFirst  a field's least significant bit comes first, and the
//                        first bit of a unit is its bit 0 (fax-block data
//                        words, MS GSM pairs).
//
// The unit is a byte (std::uint8_t) or a little-endian 16-bit word
// (std::uint16_t). A window of 64 bits keeps whole fields in one register.
// Fields are up to 32 bits. Both sides are bounded: the writer fails sticky
// when its output is full (writing nothing more), the reader reads zeros
// past its input and says so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace tavik {

enum class BitOrder { kMsbFirst, kLsbFirst };

namespace bits_detail {

template <class Unit>
constexpr void StoreUnit(std::uint8_t* p, std::uint64_t v) noexcept {
    // Little-endian; compilers make one store of it.
    for (std::size_t i = 0; i < sizeof(Unit); ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
template <class Unit>
constexpr std::uint64_t LoadUnit(const std::uint8_t* p) noexcept {
    if constexpr (sizeof(Unit) == 2) return std::uint64_t{p[0]} | (std::uint64_t{p[1]} << 8);
    return p[0];
}
constexpr std::uint64_t Mask(int n) noexcept { return n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1; }
// The mask of a field, 0 <= n <= 32.
constexpr std::uint64_t FieldMask(int n) noexcept { return (std::uint64_t{1} << n) - 1; }

// The next 64 bits of a stream at p in the reader's order: for MSB-first
// the first bit highest (over 16-bit units the bytes of each word swap),
// for LSB-first the first bit lowest. Compilers make one load of each.
template <BitOrder Order, class Unit>
constexpr std::uint64_t Load64(const std::uint8_t* p) noexcept {
    std::uint64_t v = 0;
    if constexpr (Order == BitOrder::kLsbFirst) {
        for (int i = 0; i < 8; ++i) v |= std::uint64_t{p[i]} << (8 * i);
    } else {
        for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
        if constexpr (sizeof(Unit) == 2) {
            constexpr std::uint64_t kLow = 0x00FF00FF00FF00FFu;
            v = ((v >> 8) & kLow) | ((v & kLow) << 8);
        }
    }
    return v;
}

}  // namespace bits_detail

// `Piece` is the width stored while whole pieces fill the window: the unit
// itself, or a 32-bit one (its units in stream order: for LSB-first the
// bytes of two 16-bit units, for MSB-first the first unit highest), so that
// a writer of many short codes stores once per piece.
template <BitOrder Order, class Unit = std::uint8_t, class Piece = Unit>
class BitWriter {
    static_assert(std::is_same_v<Unit, std::uint8_t> || std::is_same_v<Unit, std::uint16_t>);
    static_assert(std::is_same_v<Piece, Unit> || std::is_same_v<Piece, std::uint32_t>);
    static constexpr int kUnitBits = 8 * sizeof(Unit);
    static constexpr int kPieceBits = 8 * sizeof(Piece);

public:
    // Writes into `bytes` bytes at `out` (whole units only).
    constexpr BitWriter(std::uint8_t* out, std::size_t bytes) noexcept
        : begin_(out), next_(out), end_(out + bytes / sizeof(Unit) * sizeof(Unit)) {}

    // Appends the low `n` bits of `value` (0 <= n <= 32) in the writer's order.
    constexpr void put(std::uint32_t value, int n) noexcept { putFitting(value & bits_detail::FieldMask(n), n); }
    // The same for a value known to have no bits at or above bit n (a code
    // from a table), without masking it.
    constexpr void putFitting(std::uint64_t value, int n) noexcept {
        if constexpr (Order == BitOrder::kLsbFirst) {
            acc_ |= value << used_;
        } else {
            acc_ = (acc_ << n) | value;
        }
        used_ += n;
        if constexpr (kPieceBits >= 32) {
            // At most one piece fills per field.
            if (used_ >= kPieceBits) Emit<Piece>();
        } else {
            while (used_ >= kPieceBits) Emit<Piece>();
        }
    }

    // Pads the last unit with zero bits and writes every unit still held
    // (nothing when the bits so far fill whole units and are stored).
    constexpr void flush() noexcept {
        if (used_ % kUnitBits != 0) put(0, kUnitBits - used_ % kUnitBits);
        while (used_ >= kUnitBits) Emit<Unit>();
    }

    // Bits written so far, the unwritten ones in the window included.
    [[nodiscard]] constexpr std::uint64_t bitCount() const noexcept {
        return static_cast<std::uint64_t>(next_ - begin_) * 8 + static_cast<std::uint64_t>(used_);
    }
    // Bytes stored so far (whole units).
    [[nodiscard]] constexpr std::size_t bytes() const noexcept { return static_cast<std::size_t>(next_ - begin_); }
    [[nodiscard]] constexpr bool failed() const noexcept { return failed_; }

private:
    // The window holds `used_` bits not yet stored: for MSB-first in its low
    // `used_` bits, the first one highest (the bits above are stale and
    // never stored); for LSB-first from bit 0 up, with zeros above.
    // Stores the next W bits (a unit or a piece).
    template <class W>
    constexpr void Emit() noexcept {
        constexpr int kBits = 8 * sizeof(W);
        std::uint64_t unit;
        used_ -= kBits;
        if constexpr (Order == BitOrder::kLsbFirst) {
            unit = acc_ & bits_detail::Mask(kBits);
            acc_ >>= kBits;
        } else {
            unit = (acc_ >> used_) & bits_detail::Mask(kBits);
        }
        if (static_cast<std::size_t>(end_ - next_) < sizeof(W)) {
            failed_ = true;
            return;
        }
        if constexpr (Order == BitOrder::kMsbFirst && sizeof(W) > sizeof(Unit)) {
            // The first unit of the piece is its top one.
            constexpr int kUnits = sizeof(W) / sizeof(Unit);
            for (int i = 0; i < kUnits; ++i) {
                bits_detail::StoreUnit<Unit>(next_ + i * sizeof(Unit), unit >> (kUnitBits * (kUnits - 1 - i)));
            }
        } else {
            bits_detail::StoreUnit<W>(next_, unit);
        }
        next_ += sizeof(W);
    }

    std::uint8_t* begin_;
    std::uint8_t* next_;
    std::uint8_t* end_;
    std::uint64_t acc_ = 0;
    int used_ = 0;
    bool failed_ = false;
};

template <BitOrder Order, class Unit = std::uint8_t>
class BitReader {
    static_assert(std::is_same_v<Unit, std::uint8_t> || std::is_same_v<Unit, std::uint16_t>);
    static constexpr int kUnitBits = 8 * sizeof(Unit);

public:
    // Reads the whole units of `bytes` bytes at `in`.
    constexpr BitReader(const std::uint8_t* in, std::size_t bytes) noexcept
        : begin_(in), next_(in), end_(in + bytes / sizeof(Unit) * sizeof(Unit)) {}

    // The next `n` bits (0 <= n <= 32) without taking them.
    [[nodiscard]] constexpr std::uint32_t peek(int n) noexcept {
        Fill(n);
        return Front(n);
    }
    constexpr void skip(int n) noexcept {
        Fill(n);
        Drop(n);
    }
    [[nodiscard]] constexpr std::uint32_t get(int n) noexcept {
        Fill(n);
        const std::uint32_t v = Front(n);
        Drop(n);
        return v;
    }

    // Bits taken so far.
    [[nodiscard]] constexpr std::uint64_t consumed() const noexcept {
        return static_cast<std::uint64_t>(next_ - begin_) * 8 + pad_ - static_cast<std::uint64_t>(have_);
    }
    // True once a bit past the input has been taken (it read as zero): the
    // zero bits stand in the window after every input bit.
    [[nodiscard]] constexpr bool overrun() const noexcept { return pad_ > static_cast<std::uint64_t>(have_); }

private:
    // The window holds the next `have_` bits (at most 63), with zeros
    // after them: for MSB-first from bit 63 down, the next one highest; for
    // LSB-first from bit 0 up. A field of a constant width is then taken
    // with constant shifts.
    constexpr std::uint32_t Front(int n) const noexcept {
        if constexpr (Order == BitOrder::kLsbFirst) {
            return static_cast<std::uint32_t>(window_ & bits_detail::FieldMask(n));
        } else {
            return n == 0 ? 0 : static_cast<std::uint32_t>(window_ >> (64 - n));
        }
    }
    constexpr void Drop(int n) noexcept {
        have_ -= n;
        if constexpr (Order == BitOrder::kLsbFirst) {
            window_ >>= n;
        } else {
            window_ <<= n;
        }
    }

    constexpr void Fill(int n) noexcept {
        if (have_ >= n) return;
        if (end_ - next_ >= 8) {
            // The fast path: as many whole units as the window takes, from
            // one 64-bit load (have_ < n <= 32, so at least one fits).
            const int units = (63 - have_) / kUnitBits;
            const int k = units * kUnitBits;
            const std::uint64_t next = bits_detail::Load64<Order, Unit>(next_);
            if constexpr (Order == BitOrder::kLsbFirst) {
                window_ |= (next & bits_detail::Mask(k)) << have_;
            } else {
                window_ |= (next & ~bits_detail::Mask(64 - k)) >> have_;
            }
            next_ += units * static_cast<int>(sizeof(Unit));
            have_ += k;
            return;
        }
        // Near the end: unit by unit, zeros past it.
        while (have_ < n) {
            std::uint64_t unit = 0;
            if (next_ != end_) {
                unit = bits_detail::LoadUnit<Unit>(next_);
                next_ += sizeof(Unit);
            } else {
                pad_ += kUnitBits;
            }
            if constexpr (Order == BitOrder::kLsbFirst) {
                window_ |= unit << have_;
            } else {
                window_ |= unit << (64 - kUnitBits - have_);
            }
            have_ += kUnitBits;
        }
    }

    const std::uint8_t* begin_;
    const std::uint8_t* next_;
    const std::uint8_t* end_;
    std::uint64_t window_ = 0;
    int have_ = 0;
    std::uint64_t pad_ = 0;  // zero bits past the input loaded into the window
};

}  // namespace tavik
