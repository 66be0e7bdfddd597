// OKI (Dialogic) 4-bit ADPCM on 12-bit linear values. The coder follows the
// published algorithm; the decoder also limits its value to -2047..2047 and
// subtracts a leak of 1/49 of its previous output, primed by a warm-up at
// reset. A code is sign (bit 3) and magnitude bits of weight step, step/2
// and step/4 (bits 2, 1, 0), plus step/8 always.
//
// All arithmetic on values, steps and differences is signed 16-bit. No field
// of the caller's record can drive an access outside the tables or the
// record's own history, whatever it holds.
#pragma once

#include <array>
#include <cstdint>

#include "tavik.h"

namespace tavik {

namespace oki {

// Step sizes of the 49 quantizer levels.
inline constexpr std::array<std::int16_t, 49> kStep = {
    16,  17,  19,  21,  23,  25,  28,  31,  34,  37,  41,   45,   50,   55,   60,  66,  73,
    80,  88,  97,  107, 118, 130, 143, 157, 173, 190, 209,  230,  253,  279,  307, 337, 371,
    408, 449, 494, 544, 598, 658, 724, 796, 876, 963, 1060, 1166, 1282, 1411, 1552};

// Step-index change for the code's three magnitude bits.
inline constexpr std::array<std::int8_t, 8> kIndexAdjust = {-1, -1, -1, -1, 2, 4, 6, 8};

inline constexpr int kMaxIndex = 48;
inline constexpr int kHistory = 49;   // the leak divides by the history length
inline constexpr int kLastSlot = 48;  // where the history position comes to rest

constexpr std::int16_t S16(int v) noexcept { return static_cast<std::int16_t>(v); }

// Keeps a record's index inside the step table whatever the caller stored.
constexpr int SafeIndex(int index) noexcept { return index < 0 ? 0 : index > kMaxIndex ? kMaxIndex : index; }

// kDelta[index][code]: the signed change of the value for a code at a step.
inline constexpr auto kDelta = [] {
    std::array<std::array<std::int16_t, 16>, 49> t{};
    for (int index = 0; index < 49; ++index) {
        const int step = kStep[index];
        for (int code = 0; code < 16; ++code) {
            int delta = step >> 3;
            if (code & 1) delta += step >> 2;
            if (code & 2) delta += step >> 1;
            if (code & 4) delta += step;
            t[index][code] = S16(code & 8 ? -delta : delta);
        }
    }
    return t;
}();

// kNextIndex[index][code & 7]: the step index after a code, within 0..48.
inline constexpr auto kNextIndex = [] {
    std::array<std::array<std::uint8_t, 8>, 49> t{};
    for (int index = 0; index < 49; ++index)
        for (int m = 0; m < 8; ++m) t[index][m] = static_cast<std::uint8_t>(SafeIndex(index + kIndexAdjust[m]));
    return t;
}();

// The coder over a run of samples, its state in registers.
class Encoder {
public:
    explicit Encoder(const OkiState& s) noexcept : last_(s.last), index_(SafeIndex(s.index)) {}

    void Store(OkiState& s) const noexcept {
        s.last = S16(last_);
        s.index = S16(index_);
    }

    // Codes one 12-bit value (held in 16 bits); returns the code 0..15.
    int Encode(int x) noexcept {
        int diff = x - last_;
        const int step = kStep[index_];
        const int sign = diff < 0 ? 8 : 0;
        diff = diff < 0 ? -diff : diff;
        // The three magnitude bits by successive halving of the step.
        const int b2 = diff >= step;
        diff -= b2 ? step : 0;
        const int b1 = diff >= (step >> 1);
        diff -= b1 ? step >> 1 : 0;
        const int b0 = diff >= (step >> 2);
        const int code = sign | (b2 << 2) | (b1 << 1) | b0;
        last_ = S16(last_ + kDelta[index_][code]);
        index_ = kNextIndex[index_][code & 7];
        return code;
    }

private:
    int last_;
    int index_;
};

// The decoder over a run of codes. Once the history position has come to
// rest in the last slot (from the warm-up on), that slot, the previous
// output, is kept in a register.
class Decoder {
public:
    explicit Decoder(OkiState& s) noexcept
        : s_(s),
          last_(s.last),
          index_(SafeIndex(s.index)),
          sum_(s.sum),
          // A stored position outside 0..48 is taken as the last slot.
          pos_(s.pos < 0 || s.pos > kLastSlot ? kLastSlot : s.pos),
          previous_(s.hist[kLastSlot]) {}

    void Store() const noexcept {
        s_.last = S16(last_);
        s_.index = S16(index_);
        s_.sum = sum_;
        s_.pos = S16(pos_);
        if (pos_ == kLastSlot) s_.hist[kLastSlot] = S16(previous_);
    }

    // Decodes one code; returns the 12-bit value.
    int Decode(int code) noexcept {
        code &= 15;
        int last = S16(last_ + kDelta[index_][code]);
        index_ = kNextIndex[index_][code & 7];
        last = last < -2047 ? -2047 : last > 2047 ? 2047 : last;
        last = S16(last - sum_ / kHistory);
        if (pos_ == kLastSlot) {
            sum_ = Wrap(sum_, last, previous_);
            previous_ = last;
        } else {
            sum_ = Wrap(sum_, last, s_.hist[pos_]);
            s_.hist[pos_] = S16(last);
            if (++pos_ == kLastSlot) previous_ = s_.hist[kLastSlot];
        }
        last_ = last;
        return last;
    }

private:
    // sum + added - removed in 32-bit two's complement (a record full of
    // noise may hold any sum).
    static std::int32_t Wrap(std::int32_t sum, int added, int removed) noexcept {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(sum) + static_cast<std::uint32_t>(added) -
                                         static_cast<std::uint32_t>(removed));
    }

    OkiState& s_;
    int last_;
    int index_;
    std::int32_t sum_;
    int pos_;
    int previous_;
};

}  // namespace oki

inline void OkiEncoderReset(OkiState& s) noexcept {
    s = OkiState{};
    s.ready = 1;
}

// Encodes one 12-bit value (held in 16 bits); returns the code 0..15.
inline int OkiEncodeSample(OkiState& s, std::int16_t x) noexcept {
    oki::Encoder e(s);
    const int code = e.Encode(x);
    e.Store(s);
    return code;
}

// Decodes one code; the decoded 12-bit value is then s.last.
inline void OkiDecodeSample(OkiState& s, int code) noexcept {
    oki::Decoder d(s);
    d.Decode(code);
    d.Store();
}

inline void OkiDecoderReset(OkiState& s) noexcept {
    s = OkiState{};
    s.ready = 1;
    s.last = -1;
    // The warm-up: 48 steps alternating codes 0 and 8, whose outputs are
    // dropped. It leaves the position in the last slot and a sum of 0.
    oki::Decoder d(s);
    for (int i = 0; i < 24; ++i) {
        d.Decode(0);
        d.Decode(8);
    }
    d.Store();
}

}  // namespace tavik
