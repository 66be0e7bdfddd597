// The T.4 run writer of both fax coders: the BMP page builder's rows and
// the line recoder's output. Codes go out in the library's output form,
// first bit in bit 0, in little-endian 16-bit words: counted in words they
// are fax-block data words, counted in bytes a TIFF strip's line (the same
// bytes). Codes are gathered in the bit layer's 64-bit window and stored in
// whole 32-bit pieces (the bytes of two LSB-first 16-bit units) as they fill.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/bits.h"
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
    T4Writer(std::uint8_t* out, std::size_t bytes) noexcept : bits_(out, bytes & ~std::size_t{1}) {}

    void Put(EmitCode c) noexcept { bits_.putFitting(c.bits, c.length); }
    // The `n` (at most 32) low bits of `v`, first bit in bit 0: codes that
    // stand in the input already as they are written. v has no bits at or
    // above bit n.
    void PutBits(std::uint64_t v, int n) noexcept { bits_.putFitting(v, n); }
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
        const std::uint64_t bytes = (bits_.bitCount() + 7) / 8;
        bits_.flush();
        return static_cast<std::size_t>(bytes < bits_.bytes() ? bytes : bits_.bytes());
    }
    // Ends the codes with zero bits to a whole word, and with one more word
    // of zeros when they end on a word boundary: the word written to last
    // always counts, used or not. Returns the words.
    std::size_t FinishWords() noexcept {
        bits_.put(0, 16 - static_cast<int>(bits_.bitCount() % 16));
        bits_.flush();
        return bits_.bytes() / 2;
    }
    [[nodiscard]] bool failed() const noexcept { return bits_.failed(); }

private:
    static constexpr std::uint32_t Base(bool black) noexcept { return black ? t4_detail::kColourCodes : 0; }

    // Codes are stored in 32-bit pieces (the bytes of two 16-bit units) as
    // they fill the window; the last units go out one by one.
    BitWriter<BitOrder::kLsbFirst, std::uint16_t, std::uint32_t> bits_;
};

}  // namespace tavik::fax
