#include "t4_lines.h"

#include <array>
#include <bit>
#include <cstddef>

#include "tavikfaxtbl.h"

namespace tavik::tool {
namespace {

using fax::FaxCode;

// A reading entry: the run of the code that the next bits begin with and
// the code's length, in 16 bits (run << 4 | length). A run of 64 or more is
// a make-up code, a shorter one terminates; length 0: no code begins so.
using ReadEntry = std::uint16_t;
constexpr unsigned Run(ReadEntry e) noexcept { return e >> 4; }
constexpr int Length(ReadEntry e) noexcept { return e & 0xF; }

// White codes have at most 12 bits (the extended make-up codes), black
// codes 13 (the make-up codes of 640 and more): the next 12 or 13 bits of a
// line index the entry of the code that they begin with.
constexpr int kWhiteLookBits = 12;
constexpr int kBlackLookBits = 13;

// The reading table of one colour, built from the code lists: terminating
// codes 0..63, make-up codes 64..1728 and the extended make-up codes
// 1792..2560 that both colours share.
template <int kLookBits>
constexpr std::array<ReadEntry, std::size_t{1} << kLookBits> BuildReadTable(bool black) {
    std::array<ReadEntry, std::size_t{1} << kLookBits> t{};
    auto add = [&t](const FaxCode& c, unsigned run) {
        const unsigned free = static_cast<unsigned>(kLookBits - c.bits);
        const unsigned first = static_cast<unsigned>(c.code) << free;
        for (unsigned i = 0; i < (1u << free); ++i) {
            if (t[first + i] != 0) throw "two T.4 codes of one colour share a prefix";
            t[first + i] = static_cast<ReadEntry>(run << 4 | c.bits);
        }
    };
    const FaxCode* term = black ? fax::kBlackTerm : fax::kWhiteTerm;
    const FaxCode* makeup = black ? fax::kBlackMakeup : fax::kWhiteMakeup;
    for (unsigned run = 0; run < 64; ++run) add(term[run], run);
    for (unsigned i = 0; i < fax::kExtendedMakeupFirst; ++i) add(makeup[i], 64 * (i + 1));
    for (unsigned i = fax::kExtendedMakeupFirst; i < std::size(fax::kBlackMakeup); ++i)
        add(fax::kBlackMakeup[i], 64 * (i + 1));
    return t;
}

constexpr auto kWhiteRead = BuildReadTable<kWhiteLookBits>(false);
constexpr auto kBlackRead = BuildReadTable<kBlackLookBits>(true);

// The coded bits, first bit first, in a 64-bit window; past the end of the
// data the window fills with zero bits, and `over()` tells that bits were
// taken from there.
class BitSource {
public:
    BitSource(std::span<const std::uint8_t> bytes, bool lsbFirst) noexcept
        : bytes_(bytes), lsbFirst_(lsbFirst), total_(std::uint64_t{bytes.size()} * 8) {}

    // The next n bits (1..16), first bit highest.
    unsigned Look(int n) noexcept {
        if (count_ < 16) Fill();
        return static_cast<unsigned>(window_ >> (64 - n));
    }
    void Take(int n) noexcept {
        window_ <<= n;
        count_ -= n;
        taken_ += static_cast<std::uint64_t>(n);
    }
    bool over() const noexcept { return taken_ > total_; }
    bool atEnd() const noexcept { return taken_ >= total_; }

private:
    // Four more bytes into the window (below 16 bits, so they fit).
    void Fill() noexcept {
        std::uint32_t word = 0;
        for (int i = 0; i < 4; ++i, ++next_) {
            std::uint8_t b = next_ < bytes_.size() ? bytes_[next_] : 0;
            if (lsbFirst_) b = fax::kReverseBits[b];
            word = word << 8 | b;
        }
        window_ |= std::uint64_t{word} << (32 - count_);
        count_ += 32;
    }

    std::span<const std::uint8_t> bytes_;
    bool lsbFirst_;
    std::uint64_t total_;
    std::size_t next_ = 0;
    std::uint64_t window_ = 0;
    int count_ = 0;
    std::uint64_t taken_ = 0;
};

// Sets the pixels [from, to) of a row to black (0 bits).
void Blacken(std::uint8_t* row, std::uint32_t from, std::uint32_t to) noexcept {
    if (from >= to) return;
    const std::uint32_t first = from / 8, last = (to - 1) / 8;
    const auto head = static_cast<std::uint8_t>(0xFFu >> (from % 8));          // pixels from `from` on
    const auto tail = static_cast<std::uint8_t>(0xFFu << (7 - (to - 1) % 8));  // pixels up to `to` - 1
    if (first == last) {
        row[first] &= static_cast<std::uint8_t>(~(head & tail));
        return;
    }
    row[first] &= static_cast<std::uint8_t>(~head);
    for (std::uint32_t i = first + 1; i < last; ++i) row[i] = 0;
    row[last] &= static_cast<std::uint8_t>(~tail);
}

std::string AtLine(std::uint32_t line, const char* text) { return "line " + std::to_string(line + 1) + ": " + text; }

// Passes over the zero fill and the EOL (eleven or more 0 bits and a 1) that open a line.
std::string SkipEol(BitSource& in, std::uint32_t line) {
    std::uint64_t zeros = 0;
    for (;;) {
        if (in.atEnd()) return AtLine(line, "the coded data ends before it");
        const unsigned next = in.Look(16);
        if (next == 0) {
            in.Take(16);
            zeros += 16;
            continue;
        }
        const int lead = std::countl_zero(static_cast<std::uint16_t>(next));
        in.Take(lead + 1);
        zeros += static_cast<std::uint64_t>(lead);
        break;
    }
    if (zeros < 11) return AtLine(line, "it does not begin with an EOL");
    return {};
}

}  // namespace

bool BeginsWithEol(std::span<const std::uint8_t> coded, bool lsbFirst) {
    BitSource in(coded, lsbFirst);
    return SkipEol(in, 0).empty() && !in.over();
}

std::string DecodeT4Lines(std::span<const std::uint8_t> coded, bool lsbFirst, std::uint32_t width, std::uint32_t rows,
                          BitRows& out) {
    if (width == 1728 && !CanHoldLines(coded.size(), rows)) return "the coded data cannot hold its lines";
    out.width = width;
    out.rows = rows;
    out.bits.assign(out.stride() * rows, 0xFF);
    BitSource in(coded, lsbFirst);
    for (std::uint32_t line = 0; line < rows; ++line) {
        if (std::string e = SkipEol(in, line); !e.empty()) return e;
        std::uint8_t* row = out.bits.data() + out.stride() * line;
        std::uint32_t x = 0;
        bool black = false;
        while (x < width) {
            // One run: make-up codes, then the terminating code.
            std::uint64_t run = 0;
            for (;;) {
                const ReadEntry e = black ? kBlackRead[in.Look(kBlackLookBits)] : kWhiteRead[in.Look(kWhiteLookBits)];
                if (Length(e) == 0) return AtLine(line, "a bit pattern that is no T.4 code");
                in.Take(Length(e));
                run += Run(e);
                if (Run(e) < 64 || x + run > width) break;
            }
            if (in.over()) return AtLine(line, "the coded data ends inside it");
            if (x + run > width) return AtLine(line, "its runs pass the end of the line");
            const auto end = static_cast<std::uint32_t>(x + run);
            if (black) Blacken(row, x, end);
            x = end;
            black = !black;
        }
    }
    return {};
}

}  // namespace tavik::tool
