// SBC, the library's sub-band speech codec: 8000 samples per second at
// 18 kbit/s. A four-stage tree of two-band QMF splits the signal into 16
// sub-bands; 12 of them are coded with a fixed allocation of 2 or 4 bits per
// sample and one 4-bit scale index per band and 8 samples. A frame is 18
// 16-bit words coding 128 samples; the coder works on pairs of frames (256
// samples, 36 words).
//
// Frame layout: the words form one bit stream read from bit 15 of word 0
// down, word after word. For each coded band, in the packing order below, a
// scale index and then the band's 8 codes in time order; no field crosses a
// word boundary. A code's bit 0 is its sign (1 = negative); the bits above
// it are the magnitude, most significant first.
//
// The encoder takes samples one bit below IFF scale and the decoder yields
// them at that scale; the buffer conversions halve and double.
//
// All filtering is 16-bit samples with 32-bit sums (the sums cannot
// overflow: 32768 times the sum of the coefficient magnitudes is below
// 2^31). A record's positions are taken into their range before use, so no
// record content can drive an access outside the record; an all-zero record
// behaves as a reset one.
#pragma once

#include <array>
#include <cstdint>

#include "tavik.h"

namespace tavik {

namespace sbc {

inline constexpr int kBands = 16;
inline constexpr int kPairSamples = TAVIK_SBC_PAIR_SAMPLES;
inline constexpr int kFrameWords = TAVIK_SBC_FRAME_WORDS;
inline constexpr int kPairWords = TAVIK_SBC_PAIR_WORDS;
inline constexpr int kPrimeSamples = TAVIK_SBC_PRIME_SAMPLES;  // the encoder's priming at the start of a stream
static_assert(kPairWords == 2 * kFrameWords && kPairSamples == 2 * TAVIK_SBC_FRAME_SAMPLES);
inline constexpr int kFirstPairOutput = 31;  // samples 225..255 of a stream's first pair
inline constexpr int kFlushOutput = 225;     // samples 0..224 of the closing silent pair

// Bits per code of each band (0: the band is not coded).
inline constexpr std::array<std::uint8_t, kBands> kBits = {2, 4, 4, 4, 2, 2, 2, 2, 0, 0, 0, 0, 2, 2, 2, 2};
// Left shift of each band's samples before quantization (right shift after).
inline constexpr std::array<std::uint8_t, kBands> kPreShift = {2, 1, 1, 1, 3, 2, 2, 2, 7, 6, 4, 5, 3, 4, 4, 4};
// Quantizer step of each scale index: 96 * 2^j - 64 and 128 * 2^j - 64.
inline constexpr std::array<std::int16_t, 16> kStep = [] {
    std::array<std::int16_t, 16> t{};
    for (int j = 0; j < 8; ++j) {
        t[2 * j] = static_cast<std::int16_t>((96 << j) - 64);
        t[2 * j + 1] = static_cast<std::int16_t>((128 << j) - 64);
    }
    return t;
}();
// Johnston's 32-tap QMF prototype 32D times 65536: taps h[2m] = a[m] and
// h[2m + 1] = a[15 - m].
inline constexpr std::array<std::int16_t, 16> kCoef = {148,   -130,  56,   136,   -522, 1276, -2918, 8714,
                                                       30388, -6510, 3592, -2292, 1488, -932, 536,   -260};
// The order in which the coded bands stand in a frame.
inline constexpr std::array<std::uint8_t, 12> kPackOrder = {0, 4, 12, 2, 6, 14, 1, 5, 13, 3, 7, 15};

// One field of a frame: the word that holds it, the shift of its lowest bit
// and its width.
struct Field {
    std::uint8_t word;
    std::uint8_t shift;
    std::uint8_t width;
};

// Where each field of a frame stands: for the j-th band of the packing
// order, kLayout[j][0] is its scale index and kLayout[j][1 + t] its code at
// time t. Made by running the frame's bit writer over the field widths: a
// word is emitted when the next code does not fit, and after a band's last
// code when another code of its width would not fit.
struct FrameLayout {
    std::array<std::array<Field, 9>, 12> field{};
    int words = 0;
};

inline constexpr FrameLayout kLayout = [] {
    FrameLayout l;
    int word = 0;
    int free = 16;
    for (int j = 0; j < 12; ++j) {
        const int width = kBits[kPackOrder[j]];
        free -= 4;
        l.field[j][0] = {static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(free), 4};
        for (int t = 0; t < 8; ++t) {
            if (free < width) {
                ++word;
                free = 16;
            }
            free -= width;
            l.field[j][1 + t] = {static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(free),
                                 static_cast<std::uint8_t>(width)};
        }
        if (free < width) {
            ++word;
            free = 16;
        }
    }
    l.words = free == 16 ? word : word + 1;
    return l;
}();
static_assert(kLayout.words == kFrameWords, "the fixed allocation fills exactly 18 words");

// With the fixed allocation no field is moved to the next word: every field
// starts where the one before it ends, so a frame is its fields written one
// after another MSB-first over its words (which is how it is packed).
inline constexpr bool kLayoutIsGapless = [] {
    int at = 0;
    for (const auto& band : kLayout.field) {
        for (const Field& f : band) {
            if (16 * f.word + 16 - f.shift - f.width != at) return false;
            at += f.width;
        }
    }
    return at == 16 * kFrameWords;
}();
static_assert(kLayoutIsGapless, "the word map is one gapless MSB-first bit stream");

// The scale index of a band from its largest magnitude (0..32767): up to
// 16317 the smallest s with m <= step[s] - 3; above, the rule's own
// alternation of 14 and 15.
constexpr int ScaleIndex(int largest) noexcept {
    const int m = largest < 32701 ? largest + 66 : 32767;
    int e = 112;
    for (int v = m; e >= 0 && v < 8192; v *= 2) e -= 16;
    return (e + ((m >> (e / 16 + 2)) & 15)) >> 3;
}

// The code of magnitude q at step `step`, without its sign bit.
constexpr int Quantize2(int q, int step) noexcept { return q > (step >> 1) ? 2 : 0; }
constexpr int Quantize4(int q, int step) noexcept {
    int t = step >> 1;
    int d = step >> 2;
    int code = 0;
    if (q > t) {
        code |= 8;
        t += d;
    } else {
        t -= d;
    }
    d >>= 1;
    if (q > t) {
        code |= 4;
        t += d;
    } else {
        t -= d;
    }
    if (q > t) code |= 2;
    return code;
}

// The sub-band value of code c of band b at scale index s (dequantization).
constexpr int Dequantize(int band, int scale, int c) noexcept {
    const int unit = kStep[scale & 15] >> kBits[band];
    // -c units for an odd code, c + 1 for an even one, without a branch on
    // the sign bit (which is as good as random).
    const int odd = c & 1;
    const int magnitude = (c + 1 - odd) * unit;
    const int v = static_cast<std::int16_t>((magnitude ^ -odd) + odd);
    return v >> kPreShift[band];
}

}  // namespace sbc

// ----- Encoder -----------------------------------------------------------------

// Every delay entry 0, every position 32.
void SbcEncoderReset(SbcEncoderState& state) noexcept;
// Feeds a stream's first 240 samples through the four stages; writes nothing.
void SbcEncoderPrime(SbcEncoderState& state, const std::int16_t* samples) noexcept;
// Encodes 256 samples into one frame pair (36 words).
void SbcEncodePair(SbcEncoderState& state, const std::int16_t* samples, std::uint16_t* out) noexcept;
// One two-band split of `channels` interleaved channels of n samples each
// (n even, at most 256) into 2 * channels interleaved channels of n / 2
// samples.
void SbcAnalysisStage(const std::int16_t* in, std::int16_t* out, int n, int channels, int stage,
                      SbcEncoderState& state) noexcept;
// Quantizes and packs a sub-band buffer (band b at time t at b + 16t) into
// a frame pair.
void SbcPackPair(const std::int16_t* subbands, std::uint16_t* out) noexcept;

// ----- Decoder -----------------------------------------------------------------

// Clears every history and position.
void SbcDecoderReset(SbcDecoderState& state) noexcept;
// Decodes a stream's first pair: writes its samples 225..255 (31).
void SbcDecodeFirstPair(SbcDecoderState& state, const std::uint16_t* words, std::int16_t* out) noexcept;
// Decodes one pair: writes 256 samples.
void SbcDecodePair(SbcDecoderState& state, const std::uint16_t* words, std::int16_t* out) noexcept;
// Runs a pair of silent sub-bands through the synthesis (no frame is read)
// and writes samples 0..224 of it (225).
void SbcDecodeFlush(SbcDecoderState& state, std::int16_t* out) noexcept;
// One two-band merge of each pair of `channels` interleaved channels of n
// samples (at most 128) into channels / 2 interleaved channels of 2n samples.
void SbcSynthesisStage(const std::int16_t* in, std::int16_t* out, int n, int channels, int stage,
                       SbcDecoderState& state) noexcept;
// Unpacks and dequantizes a frame pair (36 words, no more are read) into a
// sub-band buffer; bands 8..11 come out 0.
void SbcUnpackPair(const std::uint16_t* words, std::int16_t* subbands) noexcept;

}  // namespace tavik
