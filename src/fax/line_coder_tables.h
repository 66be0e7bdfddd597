// The line recoder's tables for the common case, derived at compile time
// from the code lists of tavikfaxtbl.h: codes and whole runs looked up by
// the next bits of the stream with the first bit in bit 0 of the index, the
// order in which the recoder holds its input and writes its output. Kept
// apart from tavikfaxtbl.h, whose users need not build them.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "fax/tavikfaxtbl.h"

namespace tavik::fax {

// One code by the next bits. The tables hold only the codes that the
// first-byte tables of tavikfaxtbl.h give the same way: terminating and
// make-up codes of up to 1728 pixels (each has a 1 among its first 7
// bits). Everything else (an EOL or zero fill, an extended make-up code,
// bits that begin no code) is left to the first-byte tables.

enum FaxFastKind : std::uint8_t {
    kFastTerminating = 0,
    kFastMakeup = 1,
    kFastOther = 2,   // left to the first-byte tables
    kFastLonger = 3,  // black: a code of more than 6 bits; look in kBlackFastLong
};

struct FaxFastEntry {
    std::uint16_t run = 0;
    std::uint8_t bits = 0;  // length of the code
    std::uint8_t kind = kFastOther;
};

namespace detail {

// Index i stands for `zeros` 0 bits and then the bits of i from bit 0 up.
template <std::size_t N>
constexpr std::array<FaxFastEntry, N> BuildFastTable(int zeros, const CodeList* lists, int listCount,
                                                     bool longerBelow16) {
    std::array<FaxFastEntry, N> t{};
    constexpr int kIndexBits = std::countr_zero(N);
    for (unsigned idx = 0; idx < N; ++idx) {
        auto streamBit = [&](int i) { return i < zeros ? 0u : (idx >> (i - zeros)) & 1u; };
        if (longerBelow16 && (idx & 0x0Fu) == 0) {
            t[idx].kind = kFastLonger;
            continue;
        }
        bool lead = false;  // a 1 among the first 7 bits
        for (int i = 0; i < 7; ++i) lead = lead || streamBit(i) != 0;
        if (!lead) continue;
        for (int l = 0; l < listCount; ++l) {
            const CodeList& list = lists[l];
            for (int k = 0; k < list.count; ++k) {
                const FaxCode c = list.codes[k];
                if (c.bits > zeros + kIndexBits) continue;
                bool match = true;
                for (int i = 0; i < c.bits && match; ++i) match = streamBit(i) == ((c.code >> (c.bits - 1 - i)) & 1u);
                if (!match) continue;
                if (t[idx].kind != kFastOther) throw "two codes share a fast-table index";
                t[idx] = FaxFastEntry{static_cast<std::uint16_t>(list.runFirst + k * list.runStep), c.bits,
                                      list.makeup != 0 ? kFastMakeup : kFastTerminating};
            }
        }
    }
    return t;
}

}  // namespace detail

// White: the next 9 bits (every white code but the extended ones fits).
inline constexpr auto kWhiteFast = detail::BuildFastTable<512>(0, detail::kWhiteLists, 2, false);
// Black: the next 6 bits, which hold every code whose first 4 bits are not
// all zero; kFastLonger for those that begin 0000.
inline constexpr auto kBlackFast = detail::BuildFastTable<64>(0, detail::kBlackLists, 2, true);
// Black after 0000: the 9 bits after those 4 (codes of up to 13 bits).
inline constexpr auto kBlackFastLong = detail::BuildFastTable<512>(4, detail::kBlackLists, 2, false);

// Runs of whole codes at once: for the colour of the next run and the next
// kRunsIndexBits bits of the stream (first bit in bit 0), the longest
// series of whole runs (each a terminating code, or a make-up code of up to
// 1728 and the terminating code after it) that those bits hold. Index:
// the colour (kRunsBlack for black) ORed with those bits. Entry, packed in
// 32 bits: the pixels of the runs together in the top 16 bits; kRunsBlack
// set when the runs are odd in number (the next run has the other colour);
// the bits of their codes together in the low 4 bits, 0 when no whole run
// is there.
inline constexpr int kRunsIndexBits = 12;
inline constexpr std::uint32_t kRunsBlack = 1u << kRunsIndexBits;
inline constexpr std::uint32_t kRunsBitsMask = 0x0F;
static_assert(kRunsIndexBits <= 15, "the bits of an entry's codes fit in its low 4 bits");

namespace detail {

// The code of one colour that the stream bits of `idx` from bit `pos` on
// begin, as the fast tables give it, when it lies whole within the index;
// otherwise an entry of kind kFastOther.
constexpr FaxFastEntry CodeAt(unsigned idx, int pos, bool black) {
    const unsigned v = idx >> pos;
    FaxFastEntry e = black ? kBlackFast[v & 0x3F] : kWhiteFast[v & 0x1FF];
    if (e.kind == kFastLonger) e = kBlackFastLong[(v >> 4) & 0x1FF];
    if (e.kind == kFastOther || pos + e.bits > kRunsIndexBits) return FaxFastEntry{};
    return e;
}

constexpr std::array<std::uint32_t, 2 * kRunsBlack> BuildRunsTable() {
    std::array<std::uint32_t, 2 * kRunsBlack> t{};
    for (unsigned i = 0; i < t.size(); ++i) {
        const unsigned idx = i & (kRunsBlack - 1);
        bool colour = (i & kRunsBlack) != 0;
        int pos = 0;
        std::uint32_t pixels = 0, flip = 0;
        for (;;) {
            const FaxFastEntry first = CodeAt(idx, pos, colour);
            if (first.kind == kFastOther) break;
            int end = pos + first.bits;
            std::uint32_t run = first.run;
            if (first.kind == kFastMakeup) {
                const FaxFastEntry term = CodeAt(idx, end, colour);
                if (term.kind != kFastTerminating) break;
                end += term.bits;
                run += term.run;
            }
            pos = end;
            pixels += run;
            flip ^= kRunsBlack;
            colour = !colour;
            t[i] = (pixels << 16) | flip | static_cast<std::uint32_t>(pos);
        }
    }
    return t;
}

}  // namespace detail

inline constexpr auto kRunsRead = detail::BuildRunsTable();

}  // namespace tavik::fax
