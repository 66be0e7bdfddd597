// The fax line recoder. Input bits pass through a 64-bit window with the
// next bit in bit 0: bytes of FillOrder 2 go in as they are, bytes of
// FillOrder 1 bit-reversed as they are loaded. That is the order of the
// output too, and the codes of a well-formed line are, but for its EOL and
// fill, the output's own bits (T.4 codes of the same runs). So most of a
// line is found several whole runs at a time by one look-up over the
// window's next 12 bits (line_coder_tables.h) and copied to the T.4 run
// writer a window at a time. What is not a plain copy (EOLs and fill, a
// run past the end of the line, codes out of place, a line that ends
// early) takes the general decoder, one code at a time, with the tables
// indexed by the first byte (tavikfaxtbl.h).
#include "fax/line_coder.h"

#include <algorithm>
#include <bit>
#include <cstdint>

#include "fax/line_coder_tables.h"
#include "fax/t4_writer.h"
#include "fax/tavikfaxtbl.h"

namespace tavik::fax {
namespace {

// The output of one line: bytes, never more than kMaxLineBytes of them.
using LineWriter = T4Writer;

// ----- reading ---------------------------------------------------------------

// A byte of the stream with its first bit in bit 0.
inline std::uint8_t FetchByte(FaxLineCoder& c) noexcept {
    if (c.remaining > 0) {
        if (c.next != c.end) {
            --c.remaining;
            const std::uint8_t b = *c.next++;
            return c.lsbFirst ? b : kReverseBits[b];
        }
        // Promised input that is not there: note it and go on with filler,
        // so the line in progress still ends; the caller gets the error.
        if (c.error == TAVIK_OK) c.error = TAVIK_E_READ;
        c.remaining = 0;
    }
    // Filler past the end of the input: the bytes 00000000, 00010000 (first
    // bit first), again and again: an endless series of EOL codes.
    const std::uint8_t filler = (c.remaining & 1) != 0 ? 0x08 : 0x00;
    --c.remaining;
    return filler;
}

// Reverses the bits within each byte of v.
inline std::uint64_t ReverseBitsInBytes(std::uint64_t v) noexcept {
    v = ((v >> 1) & 0x5555555555555555ull) | ((v & 0x5555555555555555ull) << 1);
    v = ((v >> 2) & 0x3333333333333333ull) | ((v & 0x3333333333333333ull) << 2);
    return ((v >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((v & 0x0F0F0F0F0F0F0F0Full) << 4);
}

inline std::uint64_t LoadU64le(const std::uint8_t* p) noexcept {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= std::uint64_t{p[i]} << (8 * i);
    return v;  // compilers make one load of it
}

// Tops a window of `count` bits up to 57..64 with whole bytes from one
// load, when eight promised bytes are there; false when they are not.
[[gnu::always_inline]] inline bool LoadBytes(FaxLineCoder& c, std::uint64_t& bits, int& count) noexcept {
    if (c.remaining < 8 || c.end - c.next < 8) return false;
    std::uint64_t v = LoadU64le(c.next);
    if (!c.lsbFirst) v = ReverseBitsInBytes(v);
    const int take = (64 - count) >> 3;
    const int filled = count + 8 * take;
    v <<= count;
    if (filled < 64) v &= ~(~std::uint64_t{0} << filled);
    bits |= v;
    c.next += take;
    c.remaining -= take;
    c.loaded += static_cast<unsigned>(8 * take);
    count = filled;
    return true;
}

// Tops the window up with whole bytes to 57..64 bits.
inline void Refill(FaxLineCoder& c) noexcept {
    if (LoadBytes(c, c.bits, c.bitCount)) return;
    while (c.bitCount <= 56) {
        c.bits |= std::uint64_t{FetchByte(c)} << c.bitCount;
        c.bitCount += 8;
        c.loaded += 8;
    }
}

// Removes the next n (at most 16) bits; at least 16 stay visible.
[[gnu::always_inline]] inline void SkipBits(FaxLineCoder& c, int n) noexcept {
    c.bits >>= n;
    c.bitCount -= n;
    if (c.bitCount < 16) Refill(c);
}

// The next 8 and 16 bits with the first bit highest, as the tables indexed
// by the first byte take them.
inline unsigned FirstByte(const FaxLineCoder& c) noexcept { return kReverseBits[c.bits & 0xFF]; }
inline unsigned FirstBits16(const FaxLineCoder& c) noexcept {
    return (unsigned{kReverseBits[c.bits & 0xFF]} << 8) | kReverseBits[(c.bits >> 8) & 0xFF];
}

// Entered with a first byte of 0: passes over any number of zero bits and
// the 1 bit that ends them.
[[gnu::always_inline]] inline void SkipToEolEnd(FaxLineCoder& c) noexcept {
    SkipBits(c, 8);
    while ((c.bits & 0xFF) == 0) SkipBits(c, 8);
    SkipBits(c, std::countr_zero(static_cast<std::uint8_t>(c.bits)) + 1);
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

// The code at the window in the fast tables.
template <bool kBlack>
[[gnu::always_inline]] inline FaxFastEntry FastLookup(std::uint64_t bits) noexcept {
    if constexpr (kBlack) {
        const FaxFastEntry e = kBlackFast[bits & 0x3F];
        return e.kind == kFastLonger ? kBlackFastLong[(bits >> 4) & 0x1FF] : e;
    } else {
        return kWhiteFast[bits & 0x1FF];
    }
}

// Reads one run of the given colour: at most one make-up code, then one
// terminating code. Returns LINE_RUN_DONE, LINE_COMPLETE (an EOL stood where
// a code was due) or LINE_BAD_CODE.
template <bool kBlack>
[[gnu::always_inline]] inline TavikResult DecodeRun(FaxLineCoder& c, LineWriter& w) noexcept {
    constexpr bool black = kBlack;
    bool afterMakeup = false;
    for (;;) {
        // A code inside the line is written as it stands in the input. (A
        // full line has 1728 pixels, so its codes never come this way.)
        const FaxFastEntry f = FastLookup<kBlack>(c.bits);
        if (f.kind <= (afterMakeup ? kFastTerminating : kFastMakeup) && c.pixels + f.run < kLineWidth) {
            w.PutBits(c.bits & ~(~std::uint64_t{0} << f.bits), f.bits);
            c.pixels += f.run;
            SkipBits(c, f.bits);
            if (f.kind == kFastTerminating) {
                c.outBlack = !black;
                return LINE_RUN_DONE;
            }
            afterMakeup = true;
            continue;
        }

        const unsigned b = FirstByte(c);
        if (b == 0) {
            SkipToEolEnd(c);
            // A make-up code already written is closed with the terminating
            // code for 0, so that the line stays well formed.
            if (afterMakeup && !c.lineFull) PutTerminating(c, w, black, 0);
            return LINE_COMPLETE;
        }
        const unsigned m = FirstBits16(c);
        const FaxReadEntry* e;
        int skipped;
        if (b == 1) {
            e = &kExtendedRead[(m >> 4) & 0x0F];
            skipped = 8;
        } else if (!black) {
            e = b < 128 ? &kWhiteRead0[(m >> 7) & 0xFF] : &kWhiteRead1[(m >> 10) & 0x1F];
            skipped = 1;
        } else if (b < 4) {
            e = &kBlackRead2[(m >> 3) & 0x3F];
            skipped = 7;
        } else if (b < 16) {
            e = &kBlackRead4[(m >> 4) & 0xFF];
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

// After an EOL: true when it ends the line (completed with white), false
// when it was the strip's leading EOL, after which the line goes on from
// white.
inline bool EndOfLine(FaxLineCoder& c, LineWriter& w) noexcept {
    if (c.firstLine) {
        // Keep the opening EOL already written. Runs before it (a strip
        // that does not begin with an EOL) join the next line's.
        c.firstLine = false;
        if (c.outBlack && !c.lineFull) PutTerminating(c, w, true, 0);
        return false;
    }
    if (c.pixels < kLineWidth) {
        // A short line is completed with white.
        if (c.outBlack) PutTerminating(c, w, true, 0);
        PutRun(c, w, false, kLineWidth - c.pixels);
        c.pixels = kLineWidth;
    }
    return true;
}

// Takes the runs of a line while their codes are the output's own bits
// (whole runs that stay inside the line, the last one ending it exactly),
// and the EOL after them; the bits passed over are handed to the writer a
// window at a time. `black` is the colour of the next run. Returns true
// when the line is complete; false when it stopped at a run boundary,
// leaving the rest of the line to the general decoder. Used only where
// every promised byte is there, so that the window may be refilled at any
// time.
[[gnu::always_inline]] inline bool CopyRuns(FaxLineCoder& c, LineWriter& w, bool& black) noexcept {
    // Codes after a full line are dropped, not copied.
    if (c.lineFull) return false;
    // The hot state in locals, written back on the way out.
    std::uint64_t bits = c.bits;
    int count = c.bitCount;
    std::uint32_t pixels = c.pixels;
    std::uint32_t colour = black ? kRunsBlack : 0;
    // The window as it stood after the last hand-over, and its bits then.
    std::uint64_t span = bits;
    int spanCount = count;
    bool moved = false;
    bool complete = false;
    auto handOver = [&]() __attribute__((always_inline)) {
        const int n = spanCount - count;
        if (n > 32) {
            w.PutBits(span & 0xFFFFFFFFu, 32);
            w.PutBits((span >> 32) & ~(~std::uint64_t{0} << (n - 32)), n - 32);
        } else if (n > 0) {
            w.PutBits(span & ~(~std::uint64_t{0} << n), n);
        }
    };
    auto refill = [&]() __attribute__((always_inline)) {
        handOver();
        if (!LoadBytes(c, bits, count)) {
            c.bits = bits;
            c.bitCount = count;
            Refill(c);
            bits = c.bits;
            count = c.bitCount;
        }
        span = bits;
        spanCount = count;
    };
    for (;;) {
        const std::uint32_t e = kRunsRead[colour | (bits & (kRunsBlack - 1))];
        const int n = static_cast<int>(e & kRunsBitsMask);
        if (n != 0 && pixels + (e >> 16) < kLineWidth) {
            moved = true;
            pixels += e >> 16;
            colour ^= e & kRunsBlack;
            bits >>= n;
            count -= n;
            if (count < 16) refill();
            continue;
        }
        // One run by itself: its make-up and terminating codes take up to
        // 25 bits.
        if (count < 32) refill();
        const bool runBlack = colour != 0;
        const FaxFastEntry first = runBlack ? FastLookup<true>(bits) : FastLookup<false>(bits);
        if (first.kind > kFastMakeup) break;
        int len = first.bits;
        std::uint32_t run = first.run;
        if (first.kind == kFastMakeup) {
            const FaxFastEntry term = runBlack ? FastLookup<true>(bits >> len) : FastLookup<false>(bits >> len);
            if (term.kind != kFastTerminating) break;
            len += term.bits;
            run += term.run;
        }
        // A run past the end of the line is cut, which the general
        // decoder does.
        if (pixels + run > kLineWidth) break;
        moved = true;
        pixels += run;
        colour ^= kRunsBlack;
        bits >>= len;
        count -= len;
        if (pixels < kLineWidth) {
            if (count < 16) refill();
            continue;
        }
        // The run ends the line exactly; an EOL must follow: zero bits
        // (at least 8 of them, or they would begin a code) and a 1.
        if (count < 32) refill();
        const int zeros = bits != 0 ? std::countr_zero(bits) : 64;
        if (c.firstLine || (bits & 0xFF) != 0 || zeros >= count) break;
        handOver();  // the EOL is not the line's
        bits = (bits >> zeros) >> 1;
        count -= zeros + 1;
        span = bits;
        spanCount = count;
        if (count < 16) refill();
        complete = true;
        break;
    }
    handOver();
    c.bits = bits;
    c.bitCount = count;
    if (moved) {
        c.pixels = pixels;
        c.lineFull = pixels == kLineWidth;
        black = colour != 0;
        c.outBlack = black;
    }
    return complete;
}

// Recodes one line. kRuns: runs may be taken several at a time; without
// it every code is taken by itself, and the window is refilled after each
// one, so that bytes promised but missing are met (and reported) in the
// same line whatever the codes.
template <bool kRuns>
TavikResult RecodeOneLine(std::uint8_t* out, std::uint32_t& outLen, FaxLineCoder& coder) noexcept {
    // Work on a copy that nothing else can reach, so that the stores into
    // the line buffer do not force the state out of registers.
    FaxLineCoder c = coder;
    c.outBlack = false;
    c.pixels = 0;
    c.lineFull = false;
    LineWriter w(out, kMaxLineBytes);
    w.Eol();  // the line's opening EOL

    // Runs alternate from white; an EOL ends the line, or after the
    // strip's leading EOL starts it again from white.
    bool black = false;
    for (;;) {
        if constexpr (kRuns) {
            if (CopyRuns(c, w, black)) break;
        }
        const TavikResult st = black ? DecodeRun<true>(c, w) : DecodeRun<false>(c, w);
        if (st != LINE_COMPLETE) {
            black = !black;
        } else if (EndOfLine(c, w)) {
            break;
        } else {
            black = false;
        }
    }
    // The last bits of the line, zero-filled to a byte.
    outLen = static_cast<std::uint32_t>(w.FinishBytes());
    c.lineFull = false;
    coder = c;
    if (c.error != TAVIK_OK) return c.error;
    if (w.failed()) return TAVIK_E_WRITE;
    return LINE_COMPLETE;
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
    return coder.truncated ? RecodeOneLine<false>(out, outLen, coder) : RecodeOneLine<true>(out, outLen, coder);
}

bool HoldsInput(const FaxLineCoder& c) noexcept {
    const std::uint64_t consumed = c.loaded - static_cast<unsigned>(c.bitCount);
    if (c.truncated) return consumed < c.inputBits;
    return consumed < c.lastOne;
}

}  // namespace tavik::fax
