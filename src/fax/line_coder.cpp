// The fax line recoder. Input bits pass through a window of 9 to 16 bits
// whose first byte is always whole; each code is found by one look-up in a
// table chosen by that byte (tavikfaxtbl.h). Output codes are gathered most
// significant bit first and each finished byte is stored bit-reversed.
#include "fax/line_coder.h"

#include <algorithm>
#include <bit>

#include "fax/tavikfaxtbl.h"

namespace tavik::fax {
namespace {

// ----- reading ---------------------------------------------------------------

std::uint8_t FetchByte(FaxLineCoder& c) noexcept {
    if (c.remaining > 0) {
        LineSource& s = *c.source;
        if (s.next == s.end && !s.Refill(static_cast<std::uint64_t>(c.remaining))) {
            // Unreadable input: note it and go on with filler, so the line in
            // progress still ends; the caller gets the error.
            if (c.error == TAVIK_OK) c.error = TAVIK_E_READ;
            c.remaining = 0;
        } else {
            --c.remaining;
            const std::uint8_t b = *s.next++;
            return c.lsbFirst ? kReverseBits[b] : b;
        }
    }
    // Filler past the end of the input: 0x00, 0x10, 0x00, 0x10, ... an
    // endless series of EOL codes.
    const std::uint8_t filler = (c.remaining & 1) != 0 ? 0x10 : 0x00;
    --c.remaining;
    return filler;
}

// Removes the next n (1..8) bits.
inline void SkipBits(FaxLineCoder& c, int n) noexcept {
    c.window <<= n;
    c.windowBits -= n;
    c.bitsLeft = c.bitsLeft > static_cast<unsigned>(n) ? c.bitsLeft - static_cast<unsigned>(n) : 0;
    if (c.windowBits <= 8) {
        c.window |= std::uint32_t{FetchByte(c)} << (24 - c.windowBits);
        c.windowBits += 8;
    }
}

inline unsigned FirstByte(const FaxLineCoder& c) noexcept { return c.window >> 24; }

// Entered with a first window byte of 0: passes over any number of zero bits
// and the 1 bit that ends them.
void SkipToEolEnd(FaxLineCoder& c) noexcept {
    SkipBits(c, 8);
    while (FirstByte(c) == 0) SkipBits(c, 8);
    const int zeros = std::countl_zero(static_cast<std::uint8_t>(FirstByte(c)));
    SkipBits(c, zeros + 1);
}

// ----- writing ---------------------------------------------------------------

inline void PutCode(FaxLineCoder& c, unsigned code, int bits) noexcept {
    c.acc |= code << (32 - c.accBits - bits);
    c.accBits += bits;
    while (c.accBits >= 8) {
        if (c.outLen < kMaxLineBytes) {
            c.out[c.outLen++] = kReverseBits[c.acc >> 24];
        } else {
            c.overflow = true;
        }
        c.acc <<= 8;
        c.accBits -= 8;
    }
}

inline void PutTerminating(FaxLineCoder& c, bool black, unsigned run) noexcept {
    const FaxCode code = black ? kBlackTerm[run] : kWhiteTerm[run];
    PutCode(c, code.code, code.bits);
    c.outBlack = !black;
}

inline void PutMakeup(FaxLineCoder& c, bool black, unsigned run) noexcept {
    const FaxCode code = black ? kBlackMakeup[run / 64 - 1] : kWhiteMakeup[run / 64 - 1];
    PutCode(c, code.code, code.bits);
}

// A whole run of at most 1728 pixels: make-up code when 64 or more, then the
// terminating code.
inline void PutRun(FaxLineCoder& c, bool black, unsigned run) noexcept {
    if (run >= 64) PutMakeup(c, black, run & ~63u);
    PutTerminating(c, black, run & 63u);
}

// ----- decoding --------------------------------------------------------------

// Reads one run of the given colour: at most one make-up code, then one
// terminating code. Returns LINE_RUN_DONE, LINE_COMPLETE (an EOL stood where
// a code was due) or LINE_BAD_CODE.
TavikResult DecodeRun(FaxLineCoder& c, bool black) noexcept {
    bool afterMakeup = false;
    for (;;) {
        const unsigned b = FirstByte(c);
        if (b == 0) {
            SkipToEolEnd(c);
            // A make-up code already written is closed with the terminating
            // code for 0, so that the line stays well formed.
            if (afterMakeup && !c.lineFull) PutTerminating(c, black, 0);
            return LINE_COMPLETE;
        }
        const FaxReadEntry* e;
        int skipped;
        if (b == 1) {
            SkipBits(c, 8);
            e = &kExtendedRead[c.window >> 28];
            skipped = 8;
        } else if (!black) {
            SkipBits(c, 1);
            e = b < 128 ? &kWhiteRead0[c.window >> 24] : &kWhiteRead1[c.window >> 27];
            skipped = 1;
        } else if (b < 4) {
            SkipBits(c, 7);
            e = &kBlackRead2[c.window >> 26];
            skipped = 7;
        } else if (b < 16) {
            SkipBits(c, 4);
            e = &kBlackRead4[c.window >> 24];
            skipped = 4;
        } else {
            e = &kBlackRead16[b >> 2];
            skipped = 0;
        }
        if (e->valid == 0 || (afterMakeup && e->makeup != 0)) {
            // The run ends here; the output still gets a terminating code of
            // this colour so that its colours keep step with the input's.
            if (!c.lineFull) PutTerminating(c, black, 0);
            return LINE_BAD_CODE;
        }
        int rest = e->bits - skipped;
        while (rest > 8) {
            SkipBits(c, 8);
            rest -= 8;
        }
        if (rest > 0) SkipBits(c, rest);

        if (!c.lineFull) {
            const std::uint32_t run = e->run;
            if (c.pixels + run >= kLineWidth) {
                // The run reaches the end of the line: write it shortened and
                // drop the codes that follow until the next EOL.
                c.lineFull = true;
                PutRun(c, black, kLineWidth - c.pixels);
                c.pixels = kLineWidth;
            } else {
                c.pixels += run;
                if (e->makeup != 0) {
                    PutMakeup(c, black, run);
                } else {
                    PutTerminating(c, black, run);
                }
            }
        }
        if (e->makeup == 0) return LINE_RUN_DONE;
        afterMakeup = true;
    }
}

}  // namespace

TavikResult StartLineReader(LineSource& source, std::uint64_t byteCount, std::uint16_t fillOrder,
                            FaxLineCoder& coder) noexcept {
    coder = FaxLineCoder{};
    coder.source = &source;
    coder.remaining = static_cast<std::int64_t>(std::min<std::uint64_t>(byteCount, INT64_MAX / 8));
    coder.bitsLeft = static_cast<std::uint64_t>(coder.remaining) * 8;
    if (fillOrder != 1 && fillOrder != 2) return TAVIK_E_READ;
    coder.lsbFirst = fillOrder == 2;
    coder.window = std::uint32_t{FetchByte(coder)} << 24;
    coder.window |= std::uint32_t{FetchByte(coder)} << 16;
    coder.windowBits = 16;
    coder.firstLine = true;
    return coder.error;
}

TavikResult RecodeLine(std::uint8_t* out, std::uint32_t& outLen, FaxLineCoder& c) noexcept {
    c.out = out;
    c.outLen = 0;
    c.acc = 0;
    c.accBits = 0;
    c.overflow = false;
    c.outBlack = false;
    c.pixels = 0;
    c.lineFull = false;
    PutCode(c, 0x001, 12);  // the line's opening EOL

    bool black = false;
    for (;;) {
        const TavikResult st = DecodeRun(c, black);
        if (st != LINE_COMPLETE) {
            black = !black;
            continue;
        }
        if (c.firstLine) {
            // The strip's leading EOL: keep the opening EOL already written
            // and go on from white. Runs before it (a strip that does not
            // begin with an EOL) join the next line's.
            c.firstLine = false;
            if (c.outBlack && !c.lineFull) PutTerminating(c, true, 0);
            black = false;
            continue;
        }
        if (c.pixels < kLineWidth) {
            // A short line is completed with white.
            if (c.outBlack) PutTerminating(c, true, 0);
            PutRun(c, false, kLineWidth - c.pixels);
            c.pixels = kLineWidth;
        }
        if (c.accBits > 0) PutCode(c, 0, 8 - c.accBits);
        break;
    }
    c.lineFull = false;
    outLen = c.outLen;
    if (c.error != TAVIK_OK) return c.error;
    if (c.overflow) return TAVIK_E_WRITE;
    return LINE_COMPLETE;
}

bool HoldsInput(const FaxLineCoder& c) noexcept {
    if (c.bitsLeft == 0 || c.error != TAVIK_OK) return false;
    if (c.remaining > 0) return true;
    // Every input bit still to come stands in the window.
    const int n = static_cast<int>(std::min<std::uint64_t>(c.bitsLeft, static_cast<std::uint64_t>(c.windowBits)));
    return (c.window >> (32 - n)) != 0;
}

}  // namespace tavik::fax
