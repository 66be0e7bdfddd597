// Helpers of the fax tests: a plain T.4 line writer that makes coded input
// from runs, and a decoder that reads coded lines back into runs by
// searching the code lists one code at a time (not through the reading
// tables that the library derives from them).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fax/tavikfaxtbl.h"

namespace tavik::fax::test {

using Runs = std::vector<unsigned>;  // alternating white, black, ... starting with white

// Collects bits, first bit first, into bytes in either bit order.
class Bits {
public:
    void Put(unsigned code, int bits) {
        for (int i = bits - 1; i >= 0; --i) PutBit((code >> i) & 1u);
    }
    void PutBit(unsigned bit) {
        if (n_ % 8 == 0) bytes_.push_back(0);
        if (bit) bytes_.back() |= static_cast<std::uint8_t>(0x80u >> (n_ % 8));
        ++n_;
    }
    void Eol() { Put(1, 12); }
    // Zero bits up to the next byte boundary.
    void Align() {
        while (n_ % 8 != 0) PutBit(0);
    }
    // Zero fill so that the next 12 bits (an EOL) end on a byte boundary.
    void AlignForEol() {
        while ((n_ + 12) % 8 != 0) PutBit(0);
    }
    void Run(bool black, unsigned run) {
        while (run >= 2560 + 64) {  // runs longer than the longest make-up code
            Put(kBlackMakeup[39].code, kBlackMakeup[39].bits);
            run -= 2560;
            // a terminating 0 and a zero run of the other colour keep the colours
            const FaxCode t = black ? kBlackTerm[0] : kWhiteTerm[0];
            Put(t.code, t.bits);
            const FaxCode o = black ? kWhiteTerm[0] : kBlackTerm[0];
            Put(o.code, o.bits);
        }
        if (run >= 1792) {
            const FaxCode m = kBlackMakeup[run / 64 - 1];
            Put(m.code, m.bits);
        } else if (run >= 64) {
            const FaxCode m = black ? kBlackMakeup[run / 64 - 1] : kWhiteMakeup[run / 64 - 1];
            Put(m.code, m.bits);
        }
        const FaxCode t = black ? kBlackTerm[run % 64] : kWhiteTerm[run % 64];
        Put(t.code, t.bits);
    }
    void Line(const Runs& runs) {
        Eol();
        for (std::size_t i = 0; i < runs.size(); ++i) Run(i % 2 == 1, runs[i]);
    }
    // The bytes, with the first bit in each byte's most significant bit
    // (lsbFirst false) or least significant bit (true).
    std::vector<std::uint8_t> Bytes(bool lsbFirst) const {
        std::vector<std::uint8_t> b = bytes_;
        if (lsbFirst)
            for (auto& x : b) x = kReverseBits[x];
        return b;
    }
    std::size_t BitCount() const { return n_; }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t n_ = 0;
};

// Reads coded lines from bytes stored first bit in bit 0 (our output form).
// Each line must start with an EOL (after any zero fill); returns nullopt on
// a code that is not in the lists.
inline std::optional<std::vector<Runs>> DecodeLines(const std::vector<std::uint8_t>& bytes, bool lsbFirst = true) {
    std::size_t pos = 0;
    const std::size_t total = bytes.size() * 8;
    auto bit = [&](std::size_t i) -> unsigned {
        const std::uint8_t b = bytes[i / 8];
        return lsbFirst ? (b >> (i % 8)) & 1u : (b >> (7 - i % 8)) & 1u;
    };
    auto match = [&](const FaxCode& c) {
        if (pos + c.bits > total) return false;
        for (int i = 0; i < c.bits; ++i)
            if (bit(pos + static_cast<std::size_t>(i)) != ((c.code >> (c.bits - 1 - i)) & 1u)) return false;
        return true;
    };
    std::vector<Runs> lines;
    for (;;) {
        // zero fill and the EOL
        std::size_t zeros = 0;
        while (pos < total && bit(pos) == 0) {
            ++pos;
            ++zeros;
        }
        if (pos >= total) break;
        if (zeros < 11) return std::nullopt;
        ++pos;
        Runs runs;
        unsigned pixels = 0;
        bool black = false;
        while (pixels < 1728) {
            unsigned run = 0;
            bool done = false;
            while (!done) {
                bool found = false;
                const FaxCode* term = black ? kBlackTerm : kWhiteTerm;
                for (unsigned r = 0; r < 64 && !found; ++r)
                    if (match(term[r])) {
                        pos += term[r].bits;
                        run += r;
                        found = done = true;
                    }
                const FaxCode* mk = black ? kBlackMakeup : kWhiteMakeup;
                const unsigned mkCount = black ? 27 : 27;
                for (unsigned i = 0; i < mkCount && !found; ++i)
                    if (match(mk[i])) {
                        pos += mk[i].bits;
                        run += (i + 1) * 64;
                        found = true;
                    }
                if (!found) return std::nullopt;
            }
            runs.push_back(run);
            pixels += run;
            black = !black;
        }
        if (pixels != 1728) return std::nullopt;
        lines.push_back(runs);
    }
    return lines;
}

// Expected normalised runs of a line: cut at 1728 pixels, completed with
// white, starting with white.
inline Runs Normalised(const Runs& in) {
    Runs out;
    unsigned pixels = 0;
    for (std::size_t i = 0; i < in.size() && pixels < 1728; ++i) {
        const unsigned r = std::min(in[i], 1728 - pixels);
        out.push_back(r);
        pixels += r;
    }
    if (pixels < 1728) {
        if (out.size() % 2 == 1) out.push_back(0);
        out.push_back(1728 - pixels);
    }
    return out;
}

}  // namespace tavik::fax::test
