// Helpers of the fax tests: a plain T.4 line writer that makes coded input
// from runs, and a decoder that reads coded lines back into runs by
// searching the code lists one code at a time (not through the reading
// tables that the library derives from them).
#pragma once

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "fax/tavikfax.h"
#include "fax/tavikfaxtbl.h"
#include "platform/stream_io.h"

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

// The runs of a row of bits (first pixel in the top bit, 1 white), the
// pixels from `width` on white, cut at 1728 pixels.
inline Runs RowRuns(const std::uint8_t* row, std::uint32_t width) {
    Runs runs;
    bool black = false;
    unsigned run = 0;
    for (std::uint32_t x = 0; x < 1728; ++x) {
        const bool b = x < width && (row[x / 8] & (0x80u >> (x % 8))) == 0;
        if (b != black) {
            runs.push_back(run);
            run = 0;
            black = b;
        }
        ++run;
    }
    runs.push_back(run);
    return runs;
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

// ----- containers ------------------------------------------------------------

namespace tavik::fax::test {

// A growing write stream over a vector.
class VectorOutStream final : public platform::OutStream {
public:
    std::uint64_t Position() const noexcept override { return pos_; }
    bool Write(const void* src, std::size_t n) noexcept override {
        if (pos_ + n > bytes.size()) bytes.resize(pos_ + n);
        if (n) std::memcpy(bytes.data() + pos_, src, n);
        pos_ += n;
        return true;
    }
    bool Seek(std::uint64_t pos) noexcept override {
        if (pos > bytes.size()) return false;
        pos_ = pos;
        return true;
    }
    std::vector<std::uint8_t> bytes;

private:
    std::size_t pos_ = 0;
};

// The coded form of a line as a fax-block record holds it: EOL and runs,
// zero fill to a whole 16-bit word, first bit in bit 0.
inline std::vector<std::uint8_t> CodedLine(const Runs& runs) {
    Bits b;
    b.Line(runs);
    while (b.BitCount() % 16 != 0) b.PutBit(0);
    return b.Bytes(true);
}

// Fax blocks of one page per element of `pages`, each line a record.
inline std::vector<std::uint8_t> FaxPages(const std::vector<std::vector<Runs>>& pages, bool padded,
                                          std::uint8_t fine = 0) {
    VectorOutStream out;
    std::vector<std::uint8_t> block(kFaxBlockSize);
    FaxBlockWriter w(out, block.data(), padded);
    for (const auto& page : pages) {
        w.Begin(fine);
        for (std::size_t i = 0; i < page.size(); ++i) {
            const auto data = CodedLine(page[i]);
            if (w.AppendLine(data.data(), static_cast<std::uint32_t>(data.size()), i + 1 == page.size()) != TAVIK_OK)
                return {};
        }
        if (w.End() != TAVIK_OK) return {};
    }
    return out.bytes;
}

// One IFD of a TIFF as read back by the tests.
struct TestIfd {
    std::uint32_t offset = 0;
    std::map<std::uint16_t, std::array<std::uint32_t, 3>> tags;  // tag -> type, count, value field
    std::uint32_t Value(std::uint16_t tag) const { return tags.at(tag)[2]; }
    std::uint32_t next = 0;
};

inline std::uint32_t Le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b.at(at) | (b.at(at + 1) << 8) | (b.at(at + 2) << 16) | (std::uint32_t{b.at(at + 3)} << 24);
}
inline std::uint16_t Le16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint16_t>(b.at(at) | (b.at(at + 1) << 8));
}

inline std::vector<TestIfd> ReadIfds(const std::vector<std::uint8_t>& tiff) {
    std::vector<TestIfd> ifds;
    for (std::uint32_t off = Le32(tiff, 4); off != 0 && ifds.size() < 2000;) {
        TestIfd d;
        d.offset = off;
        const unsigned n = Le16(tiff, off);
        for (unsigned i = 0; i < n; ++i) {
            const std::size_t e = off + 2 + 12 * i;
            d.tags[Le16(tiff, e)] = {Le16(tiff, e + 2), Le32(tiff, e + 4), Le32(tiff, e + 8)};
        }
        d.next = Le32(tiff, off + 2 + 12 * n);
        off = d.next;
        ifds.push_back(d);
    }
    return ifds;
}

// The strip of a one-strip page.
inline std::vector<std::uint8_t> StripOf(const std::vector<std::uint8_t>& tiff, const TestIfd& d) {
    const std::uint32_t at = d.Value(273), n = d.Value(279);
    return {tiff.begin() + at, tiff.begin() + at + n};
}

}  // namespace tavik::fax::test

namespace tavik::fax::test {

// Builds little-endian TIFF files entry by entry.
struct TiffEntry {
    std::uint16_t tag, type;
    std::uint32_t count, value;
};

class TiffBuilder {
public:
    TiffBuilder() : bytes{'I', 'I', 42, 0, 0, 0, 0, 0} {}
    // Appends data, returns its offset.
    std::uint32_t Append(const std::vector<std::uint8_t>& data) {
        const auto at = static_cast<std::uint32_t>(bytes.size());
        bytes.insert(bytes.end(), data.begin(), data.end());
        return at;
    }
    std::uint32_t Rational(std::uint32_t num, std::uint32_t den) {
        std::vector<std::uint8_t> r(8);
        StoreU32le(r.data(), num);
        StoreU32le(r.data() + 4, den);
        return Append(r);
    }
    // Appends an IFD with these entries (in the order given) and links it
    // from the previous one.
    std::uint32_t AddIfd(const std::vector<TiffEntry>& entries) {
        std::vector<std::uint8_t> d(2 + 12 * entries.size() + 4);
        StoreU16le(d.data(), static_cast<std::uint32_t>(entries.size()));
        for (std::size_t i = 0; i < entries.size(); ++i) {
            std::uint8_t* e = d.data() + 2 + 12 * i;
            StoreU16le(e, entries[i].tag);
            StoreU16le(e + 2, entries[i].type);
            StoreU32le(e + 4, entries[i].count);
            StoreU32le(e + 8, entries[i].value);
        }
        const std::uint32_t at = Append(d);
        StoreU32le(bytes.data() + link_, at);
        link_ = at + 2 + 12 * static_cast<std::uint32_t>(entries.size());
        return at;
    }
    std::vector<std::uint8_t> bytes;

private:
    std::uint32_t link_ = 4;
};

// The entries of a G3 page of one strip, with `edit` applied: a tag
// mapped to nullopt is left out, others replace or add entries.
inline std::vector<TiffEntry> G3Entries(TiffBuilder& t, std::uint32_t stripAt, std::uint32_t stripBytes,
                                        std::uint32_t rows, std::uint32_t fillOrder = 2,
                                        const std::map<std::uint16_t, std::optional<TiffEntry>>& edit = {}) {
    std::map<std::uint16_t, TiffEntry> m = {
        {254, {254, 4, 1, 2}}, {256, {256, 3, 1, 1728}}, {257, {257, 4, 1, rows}},      {258, {258, 3, 1, 1}},
        {259, {259, 3, 1, 3}}, {262, {262, 3, 1, 0}},    {266, {266, 3, 1, fillOrder}}, {273, {273, 4, 1, stripAt}},
        {274, {274, 3, 1, 1}}, {277, {277, 3, 1, 1}},    {278, {278, 4, 1, rows}},      {279, {279, 4, 1, stripBytes}},
        {292, {292, 4, 1, 0}}, {296, {296, 3, 1, 2}},
    };
    m[282] = {282, 5, 1, t.Rational(204, 1)};
    m[283] = {283, 5, 1, t.Rational(196, 1)};
    for (const auto& [tag, e] : edit) {
        if (e)
            m[tag] = *e;
        else
            m.erase(tag);
    }
    std::vector<TiffEntry> v;
    for (const auto& [tag, e] : m) v.push_back(e);
    return v;
}

// A strip of lines coded as TIFF writers do: each line EOL-first, MSB or
// LSB first.
inline std::vector<std::uint8_t> StripBytes(const std::vector<Runs>& lines, bool lsbFirst, bool alignEol = false) {
    Bits b;
    for (const Runs& r : lines) {
        if (alignEol) b.AlignForEol();
        b.Line(r);
    }
    b.Align();
    return b.Bytes(lsbFirst);
}

}  // namespace tavik::fax::test

namespace tavik::fax::test {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir()
        : dir_(fs::temp_directory_path() / ("tavik_fax_" + std::to_string(::getpid()) + "_" + std::to_string(Next()))) {
        fs::create_directories(dir_);
    }
    ~TempDir() { fs::remove_all(dir_); }
    fs::path operator/(const std::string& name) const { return dir_ / name; }
    const fs::path& path() const { return dir_; }

private:
    static int Next() {
        static int n = 0;
        return ++n;
    }
    fs::path dir_;
};

inline void WriteFile(const fs::path& p, const std::vector<std::uint8_t>& b) {
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}
inline std::vector<std::uint8_t> ReadFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

}  // namespace tavik::fax::test
