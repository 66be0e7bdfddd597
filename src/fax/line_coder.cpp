// The fax line recoder. Input bits pass through a window of 9 to 16 bits
// whose first byte is always whole; each code is found by one look-up in a
// table chosen by that byte (tavikfaxtbl.h). Output codes go through the
// T.4 run writer, first bit in bit 0, into the caller's line buffer.
#include "fax/line_coder.h"

#include <algorithm>
#include <bit>
#include <cstdint>

#include "fax/t4_writer.h"
#include "fax/tavikfaxtbl.h"

namespace tavik::fax {
namespace {

// The output of one line: bytes, never more than kMaxLineBytes of them.
using LineWriter = T4Writer;

// ----- reading ---------------------------------------------------------------

inline std::uint8_t FetchByte(FaxLineCoder& c) noexcept {
    if (c.remaining > 0) {
        if (c.next != c.end) {
            --c.remaining;
            const std::uint8_t b = *c.next++;
            return c.lsbFirst ? kReverseBits[b] : b;
        }
        // Promised input that is not there: note it and go on with filler,
        // so the line in progress still ends; the caller gets the error.
        if (c.error == TAVIK_OK) c.error = TAVIK_E_READ;
        c.remaining = 0;
    }
    // Filler past the end of the input: 0x00, 0x10, 0x00, 0x10, ... an
    // endless series of EOL codes.
    const std::uint8_t filler = (c.remaining & 1) != 0 ? 0x10 : 0x00;
    --c.remaining;
    return filler;
}

// Reverses the bits within each byte of v.
inline std::uint64_t ReverseBitsInBytes(std::uint64_t v) noexcept {
    v = ((v >> 1) & 0x5555555555555555ull) | ((v & 0x5555555555555555ull) << 1);
    v = ((v >> 2) & 0x3333333333333333ull) | ((v & 0x3333333333333333ull) << 2);
    return ((v >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((v & 0x0F0F0F0F0F0F0F0Full) << 4);
}

inline void Refill(FaxLineCoder& c) noexcept {
    if (c.remaining >= 8 && c.end - c.next >= 8) {
        // Whole bytes while eight of them are there: one load.
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v = (v << 8) | c.next[i];
        if (c.lsbFirst) v = ReverseBitsInBytes(v);
        const int take = (64 - c.bitCount) >> 3;
        const int filled = c.bitCount + 8 * take;
        v >>= c.bitCount;
        if (filled < 64) v &= ~(~std::uint64_t{0} >> filled);
        c.bits |= v;
        c.bitCount = filled;
        c.next += take;
        c.remaining -= take;
        return;
    }
    while (c.bitCount <= 56) {
        c.bits |= std::uint64_t{FetchByte(c)} << (56 - c.bitCount);
        c.bitCount += 8;
    }
}

// Removes the next n (at most 16) bits; at least 16 stay visible.
inline void SkipBits(FaxLineCoder& c, int n) noexcept {
    c.bits <<= n;
    c.bitCount -= n;
    c.consumed += static_cast<unsigned>(n);
    if (c.bitCount < 16) Refill(c);
}

inline unsigned FirstByte(const FaxLineCoder& c) noexcept { return static_cast<unsigned>(c.bits >> 56); }

// Entered with a first byte of 0: passes over any number of zero bits and
// the 1 bit that ends them.
[[gnu::always_inline]] inline void SkipToEolEnd(FaxLineCoder& c) noexcept {
    SkipBits(c, 8);
    while (FirstByte(c) == 0) SkipBits(c, 8);
    SkipBits(c, std::countl_zero(static_cast<std::uint8_t>(FirstByte(c))) + 1);
}

// ----- writing ---------------------------------------------------------------

inline void PutTerminating(FaxLineCoder& c, LineWriter& w, bool black, unsigned run) noexcept {
    w.Terminating(black, run);
    c.outBlack = !black;
}

// A whole run of at most 1728 pixels.
inline void PutRun(FaxLineCoder& c, LineWriter& w, bool black, unsigned run) noexcept {
    w.Run(black, run);
    c.outBlack = !black;
}

// ----- decoding --------------------------------------------------------------

// Reads one run of the given colour: at most one make-up code, then one
// terminating code. Returns LINE_RUN_DONE, LINE_COMPLETE (an EOL stood where
// a code was due) or LINE_BAD_CODE.
[[gnu::always_inline]] inline TavikResult DecodeRun(FaxLineCoder& c, LineWriter& w, bool black) noexcept {
    bool afterMakeup = false;
    for (;;) {
        const unsigned b = FirstByte(c);
        if (b == 0) {
            SkipToEolEnd(c);
            // A make-up code already written is closed with the terminating
            // code for 0, so that the line stays well formed.
            if (afterMakeup && !c.lineFull) PutTerminating(c, w, black, 0);
            return LINE_COMPLETE;
        }
        const FaxReadEntry* e;
        int skipped;
        if (b == 1) {
            e = &kExtendedRead[(c.bits >> 52) & 0x0F];
            skipped = 8;
        } else if (!black) {
            e = b < 128 ? &kWhiteRead0[(c.bits >> 55) & 0xFF] : &kWhiteRead1[(c.bits >> 58) & 0x1F];
            skipped = 1;
        } else if (b < 4) {
            e = &kBlackRead2[(c.bits >> 51) & 0x3F];
            skipped = 7;
        } else if (b < 16) {
            e = &kBlackRead4[(c.bits >> 52) & 0xFF];
            skipped = 4;
        } else {
            e = &kBlackRead16[b >> 2];
            skipped = 0;
        }
        if (e->valid == 0 || (afterMakeup && e->makeup != 0)) {
            // The bits looked at before the table stay consumed. The run
            // ends here; the output still gets a terminating code of this
            // colour so that its colours keep step with the input's.
            if (skipped > 0) SkipBits(c, skipped);
            if (!c.lineFull) PutTerminating(c, w, black, 0);
            return LINE_BAD_CODE;
        }
        SkipBits(c, e->bits);

        if (!c.lineFull) {
            const std::uint32_t run = e->run;
            if (c.pixels + run >= kLineWidth) {
                // The run reaches the end of the line: write it shortened and
                // drop the codes that follow until the next EOL.
                c.lineFull = true;
                PutRun(c, w, black, kLineWidth - c.pixels);
                c.pixels = kLineWidth;
            } else {
                c.pixels += run;
                if (e->makeup != 0) {
                    w.Makeup(black, run);
                } else {
                    PutTerminating(c, w, black, run);
                }
            }
        }
        if (e->makeup == 0) return LINE_RUN_DONE;
        afterMakeup = true;
    }
}

}  // namespace

TavikResult StartLineReader(const std::uint8_t* data, std::size_t size, std::uint64_t byteCount,
                            std::uint16_t fillOrder, FaxLineCoder& coder) noexcept {
    coder = FaxLineCoder{};
    if (fillOrder != 1 && fillOrder != 2) return TAVIK_E_READ;
    byteCount = std::min<std::uint64_t>(byteCount, INT64_MAX / 8);
    const std::size_t there = static_cast<std::size_t>(std::min<std::uint64_t>(size, byteCount));
    coder.next = data;
    coder.end = data + there;
    coder.remaining = static_cast<std::int64_t>(byteCount);
    coder.inputBits = byteCount * 8;
    coder.truncated = there < byteCount;
    coder.lsbFirst = fillOrder == 2;
    // Where the input's last 1 bit stands: zero fill after it begins no line.
    for (std::size_t i = there; i > 0; --i) {
        std::uint8_t v = data[i - 1];
        if (v == 0) continue;
        if (coder.lsbFirst) v = kReverseBits[v];
        coder.lastOne = std::uint64_t{i - 1} * 8 + static_cast<unsigned>(7 - std::countr_zero(v)) + 1;
        break;
    }
    coder.firstLine = true;
    Refill(coder);
    return coder.truncated && there < 2 ? coder.error : TavikResult{TAVIK_OK};
}

TavikResult RecodeLine(std::uint8_t* out, std::uint32_t& outLen, FaxLineCoder& coder) noexcept {
    // Work on a copy that nothing else can reach, so that the stores into
    // the line buffer do not force the state out of registers.
    FaxLineCoder c = coder;
    c.outBlack = false;
    c.pixels = 0;
    c.lineFull = false;
    LineWriter w(out, kMaxLineBytes);
    w.Eol();  // the line's opening EOL

    bool black = false;
    for (;;) {
        const TavikResult st = DecodeRun(c, w, black);
        if (st != LINE_COMPLETE) {
            black = !black;
            continue;
        }
        if (c.firstLine) {
            // The strip's leading EOL: keep the opening EOL already written
            // and go on from white. Runs before it (a strip that does not
            // begin with an EOL) join the next line's.
            c.firstLine = false;
            if (c.outBlack && !c.lineFull) PutTerminating(c, w, true, 0);
            black = false;
            continue;
        }
        if (c.pixels < kLineWidth) {
            // A short line is completed with white.
            if (c.outBlack) PutTerminating(c, w, true, 0);
            PutRun(c, w, false, kLineWidth - c.pixels);
            c.pixels = kLineWidth;
        }
        break;
    }
    // The last bits of the line, zero-filled to a byte.
    outLen = static_cast<std::uint32_t>(w.FinishBytes());
    c.lineFull = false;
    coder = c;
    if (c.error != TAVIK_OK) return c.error;
    if (w.failed()) return TAVIK_E_WRITE;
    return LINE_COMPLETE;
}

bool HoldsInput(const FaxLineCoder& c) noexcept {
    if (c.truncated) return c.consumed < c.inputBits;
    return c.consumed < c.lastOne;
}

}  // namespace tavik::fax
