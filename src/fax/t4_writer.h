// The T.4 run writer of both fax coders: the BMP page builder's rows and
// the line recoder's output. Codes go out in the library's output form,
// first bit in bit 0, in little-endian 16-bit words: counted in words they
// are fax-block data words, counted in bytes a TIFF strip's line (the same
// bytes). Codes are gathered in a 64-bit window and stored in whole 32-bit
// pieces (the bytes of two LSB-first 16-bit units) as they fill; the bits
// after the last piece, and the padding, go through the bit layer's
// LSB-first word writer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/bits.h"
#include "common/bytes.h"
#include "fax/tavikfaxtbl.h"

namespace tavik::fax {

// A code as it is appended: its bits reversed (first bit in bit 0) and its
// length.
struct EmitCode {
    std::uint16_t bits;
    std::uint8_t length;
};

namespace t4_detail {

constexpr EmitCode Reversed(FaxCode c) noexcept {
    std::uint16_t r = 0;
    for (int i = 0; i < c.bits; ++i) r = static_cast<std::uint16_t>(r | (((c.code >> i) & 1u) << (c.bits - 1 - i)));
    return {r, c.bits};
}

inline constexpr int kMakeups = 27;                 // 64 .. 1728
inline constexpr int kColourCodes = 64 + kMakeups;  // a colour's terminating, then make-up codes

}  // namespace t4_detail

// The emission table: white terminating codes 0..63, white make-up codes
// 64..1728, then the same for black; 182 codes.
inline constexpr auto kEmitCodes = [] {
    using namespace t4_detail;
    std::array<EmitCode, 2 * kColourCodes> t{};
    for (int i = 0; i < 64; ++i) t[i] = Reversed(kWhiteTerm[i]);
    for (int i = 0; i < kMakeups; ++i) t[64 + i] = Reversed(kWhiteMakeup[i]);
    for (int i = 0; i < 64; ++i) t[kColourCodes + i] = Reversed(kBlackTerm[i]);
    for (int i = 0; i < kMakeups; ++i) t[kColourCodes + 64 + i] = Reversed(kBlackMakeup[i]);
    return t;
}();

// The EOL code 000000000001, first bit in bit 0.
inline constexpr EmitCode kEmitEol{0x0800, 12};

class T4Writer {
public:
    // Writes into `bytes` (even) bytes at `out`; fails (sticky) when they
    // are full.
    T4Writer(std::uint8_t* out, std::size_t bytes) noexcept
        : begin_(out), next_(out), end_(out + (bytes & ~std::size_t{1})) {}

    void Put(EmitCode c) noexcept {
        acc_ |= std::uint64_t{c.bits} << used_;
        used_ += c.length;
        if (used_ >= 32) {
            // A whole 32-bit piece: the bytes of two 16-bit units.
            if (end_ - next_ >= 4) {
                StoreU32le(next_, static_cast<std::uint32_t>(acc_));
                next_ += 4;
            } else {
                failed_ = true;
            }
            acc_ >>= 32;
            used_ -= 32;
        }
    }
    void Eol() noexcept { Put(kEmitEol); }
    // The terminating code of `run` (0..63).
    void Terminating(bool black, std::uint32_t run) noexcept { Put(kEmitCodes[Base(black) + run]); }
    // The make-up code of the multiple of 64 in `run` (64..1791).
    void Makeup(bool black, std::uint32_t run) noexcept { Put(kEmitCodes[Base(black) + 64 + run / 64 - 1]); }
    // A whole run of at most 1728 pixels: its make-up code when 64 or more,
    // then its terminating code.
    void Run(bool black, std::uint32_t run) noexcept {
        if (run >= 64) Makeup(black, run);
        Terminating(black, run % 64);
    }

    // Ends the codes with zero bits to a whole byte; returns the bytes.
    // The last word may hold one zero byte more, stored but not counted.
    std::size_t FinishBytes() noexcept {
        Tail tail = Drain();
        const std::uint64_t bytes = (tail.bitCount() + 7) / 8;
        tail.flush();
        return Stored(tail, bytes);
    }
    // Ends the codes with zero bits to a whole word, and with one more word
    // of zeros when they end on a word boundary: the word written to last
    // always counts, used or not. Returns the words.
    std::size_t FinishWords() noexcept {
        Tail tail = Drain();
        tail.put(0, 16 - static_cast<int>(tail.bitCount() % 16));
        return Stored(tail, SIZE_MAX) / 2;
    }
    [[nodiscard]] bool failed() const noexcept { return failed_; }

private:
    // The bits after the last whole piece go through the bit writer.
    using Tail = BitWriter<BitOrder::kLsbFirst, std::uint16_t>;

    static constexpr std::uint32_t Base(bool black) noexcept { return black ? t4_detail::kColourCodes : 0; }
    Tail Drain() noexcept {
        Tail tail(next_, static_cast<std::size_t>(end_ - next_));
        tail.put(static_cast<std::uint32_t>(acc_), used_);
        acc_ = 0;
        used_ = 0;
        return tail;
    }
    // The bytes stored in all: the pieces', then the tail's (at most
    // `counted` of those).
    std::size_t Stored(const Tail& tail, std::uint64_t counted) noexcept {
        failed_ = failed_ || tail.failed();
        const auto pieces = static_cast<std::size_t>(next_ - begin_);
        next_ += tail.bytes();
        return pieces + static_cast<std::size_t>(counted < tail.bytes() ? counted : tail.bytes());
    }

    std::uint8_t* begin_;
    std::uint8_t* next_;
    std::uint8_t* end_;
    std::uint64_t acc_ = 0;
    int used_ = 0;
    bool failed_ = false;
};

}  // namespace tavik::fax
