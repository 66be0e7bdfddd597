// OKI (Dialogic) 4-bit ADPCM on 12-bit linear values. The coder follows the
// published algorithm; the decoder also limits its value to -2047..2047 and
// subtracts a leak of 1/49 of its previous output, primed by a warm-up at
// reset. A code is sign (bit 3) and magnitude bits of weight step, step/2
// and step/4 (bits 2, 1, 0).
#pragma once

#include <array>
#include <cstdint>

#include "tavik.h"

namespace tavik {

namespace oki {

// Step sizes of the 49 quantizer levels.
inline constexpr std::array<std::int16_t, 49> kStep = {
    16,  17,  19,  21,  23,  25,  28,  31,  34,  37,  41,  45,   50,   55,   60,   66,   73,
    80,  88,  97,  107, 118, 130, 143, 157, 173, 190, 209, 230,  253,  279,  307,  337,  371,
    408, 449, 494, 544, 598, 658, 724, 796, 876, 963, 1060, 1166, 1282, 1411, 1552};

// Step-index change for the code's three magnitude bits.
inline constexpr std::array<std::int8_t, 8> kIndexAdjust = {-1, -1, -1, -1, 2, 4, 6, 8};

inline constexpr int kMaxIndex = 48;
inline constexpr int kHistory = 49;

constexpr std::int16_t S16(int v) noexcept { return static_cast<std::int16_t>(v); }

// Keeps a record's index inside the step table whatever the caller stored.
constexpr int SafeIndex(int index) noexcept { return index < 0 ? 0 : index > kMaxIndex ? kMaxIndex : index; }

// The adaptation step shared by both directions.
inline void Adapt(OkiState& s, int code) noexcept {
    const int index = SafeIndex(s.index);
    const int step = kStep[index];
    int delta = step >> 3;
    if (code & 1) delta += step >> 2;
    if (code & 2) delta += step >> 1;
    if (code & 4) delta += step;
    if (code & 8) delta = -delta;
    s.last = S16(s.last + delta);
    s.index = S16(SafeIndex(index + kIndexAdjust[code & 7]));
}

}  // namespace oki

inline void OkiEncoderReset(OkiState& s) noexcept {
    s = OkiState{};
    s.ready = 1;
}

// Encodes one 12-bit value (held in 16 bits); returns the code 0..15.
inline int OkiEncodeSample(OkiState& s, std::int16_t x) noexcept {
    int diff = x - s.last;
    int step = oki::kStep[oki::SafeIndex(s.index)];
    int code = 0;
    if (diff < 0) {
        code = 8;
        diff = -diff;
    }
    if (diff >= step) {
        code += 4;
        diff -= step;
    }
    step >>= 1;
    if (diff >= step) {
        code += 2;
        diff -= step;
    }
    step >>= 1;
    if (diff >= step) code += 1;
    oki::Adapt(s, code);
    return code;
}

// Decodes one code; the decoded 12-bit value is then s.last.
inline void OkiDecodeSample(OkiState& s, int code) noexcept {
    oki::Adapt(s, code & 15);
    int last = s.last < -2047 ? -2047 : s.last > 2047 ? 2047 : s.last;
    last -= s.sum / oki::kHistory;
    s.last = oki::S16(last);
    // The position saturates at the last slot: hist[0..47] keep the first
    // values after the reset and hist[48] the previous output. A stored
    // position outside 0..48 is taken as the last slot.
    const int pos = s.pos < 0 || s.pos > oki::kMaxIndex ? oki::kMaxIndex : s.pos;
    s.sum = static_cast<std::int32_t>(static_cast<std::uint32_t>(s.sum) + static_cast<std::uint32_t>(s.last) -
                                      static_cast<std::uint32_t>(s.hist[pos]));
    s.hist[pos] = s.last;
    s.pos = oki::S16(pos < oki::kMaxIndex ? pos + 1 : pos);
}

inline void OkiDecoderReset(OkiState& s) noexcept {
    s = OkiState{};
    s.ready = 1;
    s.last = -1;
    for (int i = 0; i < 24; ++i) {
        OkiDecodeSample(s, 0);
        OkiDecodeSample(s, 8);
    }
}

}  // namespace tavik
