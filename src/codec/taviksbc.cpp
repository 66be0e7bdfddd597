// The SBC encoder (analysis tree, quantizers, frame packing) and decoder
// (frame unpacking, dequantization, synthesis tree).
#include "taviksbc.h"

#include <algorithm>
#include <cstring>

namespace tavik {
namespace {

using sbc::kCoef;

constexpr std::int16_t S16(int v) noexcept { return static_cast<std::int16_t>(v); }

// ----- Filter windows ------------------------------------------------------------
//
// Each delay line keeps every sample twice (entry i mirrors entry i + L), so
// the newest L samples always stand contiguously at w[0..L-1], oldest first.
// The sums of the Part's newest-first form become dot products of that
// window with a coefficient array laid out in window order; the integer sums
// are exact, so their order does not matter.

// Analysis: the window ends with x1 at w[31]. Low path A = sum d[p - 2m] a(m)
// takes the odd window entries, high path B = sum d[p - 2m - 1] a(15 - m)
// the even ones.
constexpr std::array<std::int16_t, 32> kAnalysisA = [] {
    std::array<std::int16_t, 32> c{};
    for (int m = 0; m < 16; ++m) c[31 - 2 * m] = kCoef[m];
    return c;
}();
constexpr std::array<std::int16_t, 32> kAnalysisB = [] {
    std::array<std::int16_t, 32> c{};
    for (int m = 0; m < 16; ++m) c[30 - 2 * m] = kCoef[15 - m];
    return c;
}();
// Synthesis: the window ends with the value just pushed at w[15].
// P = sum D[m] a(m), Q = sum U[m] a(15 - m).
constexpr std::array<std::int16_t, 16> kSynthesisP = [] {
    std::array<std::int16_t, 16> c{};
    for (int m = 0; m < 16; ++m) c[15 - m] = kCoef[m];
    return c;
}();
constexpr std::array<std::int16_t, 16> kSynthesisQ = [] {
    std::array<std::int16_t, 16> c{};
    for (int m = 0; m < 16; ++m) c[15 - m] = kCoef[15 - m];
    return c;
}();

template <std::size_t N>
inline std::int32_t Dot(const std::int16_t* w, const std::array<std::int16_t, N>& c) noexcept {
    std::int32_t sum = 0;
    for (std::size_t i = 0; i < N; ++i) sum += std::int32_t{w[i]} * c[i];
    return sum;
}

constexpr int kEncoderLine = 32;  // samples per analysis delay line (stored twice)
constexpr int kDecoderLine = 16;  // values per synthesis history (stored twice)

// A stored position taken into kLine..2 kLine - 1; the same for every valid
// record, and a zeroed record's 0 becomes the reset position.
template <int kLine>
constexpr int InRange(std::uint8_t pos) noexcept {
    return kLine + (pos & (kLine - 1));
}

static_assert(sizeof(SbcEncoderState{}.delay[0][0]) == 2 * kEncoderLine * sizeof(std::int16_t));
static_assert(sizeof(SbcDecoderState{}.diff[0][0]) == 2 * kDecoderLine * sizeof(std::int16_t));

// ----- Analysis ------------------------------------------------------------------

template <int kChannels>
void Split(const std::int16_t* in, std::int16_t* out, int n, std::int16_t (*lines)[2 * kEncoderLine],
           std::uint8_t* positions) noexcept {
    for (int c = 0; c < kChannels; ++c) {
        std::int16_t* d = lines[c];
        int p = InRange<kEncoderLine>(positions[c]);
        const std::int16_t* x = in + c;
        std::int16_t* low = out + 2 * c;
        for (int k = 0; k < n; k += 2) {
            d[p] = d[p - kEncoderLine] = x[kChannels * k];
            p = p == 2 * kEncoderLine - 1 ? kEncoderLine : p + 1;
            d[p] = d[p - kEncoderLine] = x[kChannels * (k + 1)];
            const std::int16_t* w = d + p - (kEncoderLine - 1);
            const int hA = Dot(w, kAnalysisA) >> 16;
            const int hB = Dot(w, kAnalysisB) >> 16;
            low[2 * kChannels * (k / 2)] = S16(hA + hB);
            low[2 * kChannels * (k / 2) + 1] = S16(hA - hB);
            p = p == 2 * kEncoderLine - 1 ? kEncoderLine : p + 1;
        }
        positions[c] = static_cast<std::uint8_t>(p);
    }
}

// Runs the four stages over `n` samples (n a multiple of 16) into `subbands`
// (16 interleaved channels of n / 16 samples).
void Analyse(SbcEncoderState& s, const std::int16_t* samples, int n, std::int16_t* subbands) noexcept {
    std::int16_t a[sbc::kPairSamples];
    std::int16_t b[sbc::kPairSamples];
    Split<1>(samples, a, n, s.delay[0], s.pos[0]);
    Split<2>(a, b, n / 2, s.delay[1], s.pos[1]);
    Split<4>(b, a, n / 4, s.delay[2], s.pos[2]);
    Split<8>(a, subbands, n / 8, s.delay[3], s.pos[3]);
}

// ----- Synthesis -----------------------------------------------------------------

inline std::int16_t Clip(int v) noexcept { return S16(std::clamp(v, -32768, 32767)); }

template <int kChannels>
void Merge(const std::int16_t* in, std::int16_t* out, int n, std::int16_t (*diff)[2 * kDecoderLine],
           std::int16_t (*sum)[2 * kDecoderLine], std::uint8_t* positions) noexcept {
    constexpr int kOut = kChannels / 2;
    for (int c = 0; c < kChannels; c += 2) {
        std::int16_t* D = diff[c / 2];
        std::int16_t* U = sum[c / 2];
        int p = InRange<kDecoderLine>(positions[c / 2]);
        std::int16_t* o = out + c / 2;
        for (int k = 0; k < n; ++k) {
            const int l = in[c + kChannels * k];
            const int h = in[c + 1 + kChannels * k];
            D[p] = D[p - kDecoderLine] = Clip(2 * (l - h));
            U[p] = U[p - kDecoderLine] = Clip(2 * (l + h));
            o[kOut * (2 * k)] = S16(Dot(D + p - (kDecoderLine - 1), kSynthesisP) >> 16);
            o[kOut * (2 * k + 1)] = S16(Dot(U + p - (kDecoderLine - 1), kSynthesisQ) >> 16);
            p = p == 2 * kDecoderLine - 1 ? kDecoderLine : p + 1;
        }
        positions[c / 2] = static_cast<std::uint8_t>(p);
    }
}

// Merges a pair's sub-band buffer into 256 samples in time order.
void Synthesise(SbcDecoderState& s, const std::int16_t* subbands, std::int16_t* samples) noexcept {
    std::int16_t a[sbc::kPairSamples];
    std::int16_t b[sbc::kPairSamples];
    Merge<16>(subbands, a, 16, s.diff[0], s.sum[0], s.pos[0]);
    Merge<8>(a, b, 32, s.diff[1], s.sum[1], s.pos[1]);
    Merge<4>(b, a, 64, s.diff[2], s.sum[2], s.pos[2]);
    Merge<2>(a, samples, 128, s.diff[3], s.sum[3], s.pos[3]);
}

}  // namespace

// ----- Encoder -------------------------------------------------------------------

void SbcEncoderReset(SbcEncoderState& state) noexcept {
    std::memset(state.delay, 0, sizeof state.delay);
    std::memset(state.pos, kEncoderLine, sizeof state.pos);
}

void SbcEncoderPrime(SbcEncoderState& state, const std::int16_t* samples) noexcept {
    std::int16_t subbands[sbc::kPrimeSamples];
    Analyse(state, samples, sbc::kPrimeSamples, subbands);
}

void SbcAnalysisStage(const std::int16_t* in, std::int16_t* out, int n, int channels, int stage,
                      SbcEncoderState& state) noexcept {
    const int st = stage & 3;
    switch (channels) {
        case 1: Split<1>(in, out, n, state.delay[st], state.pos[st]); break;
        case 2: Split<2>(in, out, n, state.delay[st], state.pos[st]); break;
        case 4: Split<4>(in, out, n, state.delay[st], state.pos[st]); break;
        case 8: Split<8>(in, out, n, state.delay[st], state.pos[st]); break;
        default: break;
    }
}

void SbcPackPair(const std::int16_t* subbands, std::uint16_t* out) noexcept {
    for (int half = 0; half < 2; ++half) {
        std::uint16_t* frame = out + half * sbc::kFrameWords;
        std::fill(frame, frame + sbc::kFrameWords, std::uint16_t{0});
        for (int j = 0; j < 12; ++j) {
            const int band = sbc::kPackOrder[j];
            const int shift = sbc::kPreShift[band];
            int magnitude[8];
            int signs = 0;
            int largest = 0;
            for (int t = 0; t < 8; ++t) {
                const int x = subbands[band + sbc::kBands * (8 * half + t)] * (1 << shift);
                magnitude[t] = std::min(x < 0 ? -x : x, 32767);
                largest = std::max(largest, magnitude[t]);
                signs = (signs >> 1) | (x < 0 ? 0x80 : 0);
            }
            const int scale = sbc::ScaleIndex(largest);
            const int step = sbc::kStep[scale];
            const auto& fields = sbc::kLayout.field[j];
            frame[fields[0].word] |= static_cast<std::uint16_t>(scale << fields[0].shift);
            for (int t = 0; t < 8; ++t) {
                const int q = sbc::kBits[band] == 2 ? sbc::Quantize2(magnitude[t], step)
                                                    : sbc::Quantize4(magnitude[t], step);
                const int code = q | (signs & 1);
                signs >>= 1;
                frame[fields[1 + t].word] |= static_cast<std::uint16_t>(code << fields[1 + t].shift);
            }
        }
    }
}

void SbcEncodePair(SbcEncoderState& state, const std::int16_t* samples, std::uint16_t* out) noexcept {
    std::int16_t subbands[sbc::kPairSamples];
    Analyse(state, samples, sbc::kPairSamples, subbands);
    SbcPackPair(subbands, out);
}

// ----- Decoder -------------------------------------------------------------------

void SbcDecoderReset(SbcDecoderState& state) noexcept {
    std::memset(state.diff, 0, sizeof state.diff);
    std::memset(state.sum, 0, sizeof state.sum);
    std::memset(state.pos, kDecoderLine, sizeof state.pos);
}

void SbcUnpackPair(const std::uint16_t* words, std::int16_t* subbands) noexcept {
    for (int t = 0; t < 16; ++t) {
        for (int band = 8; band < 12; ++band) subbands[band + sbc::kBands * t] = 0;
    }
    for (int half = 0; half < 2; ++half) {
        const std::uint16_t* frame = words + half * sbc::kFrameWords;
        for (int j = 0; j < 12; ++j) {
            const int band = sbc::kPackOrder[j];
            const auto& fields = sbc::kLayout.field[j];
            const int scale = (frame[fields[0].word] >> fields[0].shift) & 15;
            const int mask = (1 << sbc::kBits[band]) - 1;
            for (int t = 0; t < 8; ++t) {
                const int code = (frame[fields[1 + t].word] >> fields[1 + t].shift) & mask;
                subbands[band + sbc::kBands * (8 * half + t)] = S16(sbc::Dequantize(band, scale, code));
            }
        }
    }
}

void SbcSynthesisStage(const std::int16_t* in, std::int16_t* out, int n, int channels, int stage,
                       SbcDecoderState& state) noexcept {
    const int st = stage & 3;
    switch (channels) {
        case 16: Merge<16>(in, out, n, state.diff[st], state.sum[st], state.pos[st]); break;
        case 8: Merge<8>(in, out, n, state.diff[st], state.sum[st], state.pos[st]); break;
        case 4: Merge<4>(in, out, n, state.diff[st], state.sum[st], state.pos[st]); break;
        case 2: Merge<2>(in, out, n, state.diff[st], state.sum[st], state.pos[st]); break;
        default: break;
    }
}

void SbcDecodePair(SbcDecoderState& state, const std::uint16_t* words, std::int16_t* out) noexcept {
    std::int16_t subbands[sbc::kPairSamples];
    SbcUnpackPair(words, subbands);
    Synthesise(state, subbands, out);
}

void SbcDecodeFirstPair(SbcDecoderState& state, const std::uint16_t* words, std::int16_t* out) noexcept {
    std::int16_t subbands[sbc::kPairSamples];
    std::int16_t samples[sbc::kPairSamples];
    SbcUnpackPair(words, subbands);
    Synthesise(state, subbands, samples);
    std::copy(samples + sbc::kPairSamples - sbc::kFirstPairOutput, samples + sbc::kPairSamples, out);
}

void SbcDecodeFlush(SbcDecoderState& state, std::int16_t* out) noexcept {
    const std::int16_t silence[sbc::kPairSamples] = {};
    std::int16_t samples[sbc::kPairSamples];
    Synthesise(state, silence, samples);
    std::copy(samples, samples + sbc::kFlushOutput, out);
}

}  // namespace tavik
