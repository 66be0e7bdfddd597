// The SBC encoder (analysis tree, quantizers, frame packing) and decoder
// (frame unpacking, dequantization, synthesis tree).
#include "taviksbc.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "../common/bits.h"

#if defined(__SSE2__) && !defined(TAVIK_NO_SIMD)
#include <emmintrin.h>
#define TAVIK_SBC_SSE2 1
#endif

namespace tavik {
namespace {

using sbc::kCoef;

constexpr std::int16_t S16(int v) noexcept { return static_cast<std::int16_t>(v); }

// ----- Filter windows ------------------------------------------------------------
//
// A filter's newest L inputs stand contiguously at w[0..L-1], oldest first
// (see the delay lines below). The filter sums, written newest input first,
// become dot products of that window with a coefficient array laid out in
// window order; the integer sums are exact, so their order does not matter.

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

// Two dot products of windows with coefficient arrays, x with cx and y with
// cy. With SSE2 eight 16-bit products are summed in pairs per instruction
// (pmaddwd); the sums are exact either way.
template <std::size_t N>
inline void Dot2(const std::int16_t* x, const std::array<std::int16_t, N>& cx, const std::int16_t* y,
                 const std::array<std::int16_t, N>& cy, std::int32_t& sx, std::int32_t& sy) noexcept {
#if TAVIK_SBC_SSE2
    static_assert(N % 8 == 0);
    __m128i ax = _mm_setzero_si128();
    __m128i ay = _mm_setzero_si128();
    for (std::size_t i = 0; i < N; i += 8) {
        const __m128i vx = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
        const __m128i vy = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + i));
        ax = _mm_add_epi32(ax, _mm_madd_epi16(vx, _mm_loadu_si128(reinterpret_cast<const __m128i*>(cx.data() + i))));
        ay = _mm_add_epi32(ay, _mm_madd_epi16(vy, _mm_loadu_si128(reinterpret_cast<const __m128i*>(cy.data() + i))));
    }
    // [x0 + x2, y0 + y2, x1 + x3, y1 + y3], then the two halves added.
    const __m128i u = _mm_add_epi32(_mm_unpacklo_epi32(ax, ay), _mm_unpackhi_epi32(ax, ay));
    const __m128i v = _mm_add_epi32(u, _mm_srli_si128(u, 8));
    sx = _mm_cvtsi128_si32(v);
    sy = _mm_cvtsi128_si32(_mm_srli_si128(v, 4));
#else
    sx = Dot(x, cx);
    sy = Dot(y, cy);
#endif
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

// ----- Delay lines ---------------------------------------------------------------
//
// A stage works on one channel at a time in a linear buffer: the line's last
// kLine values (oldest first), then the channel's new values. Every window
// is then a plain slice of that buffer, and no sum waits on a value that
// was just stored. At the end the newest kLine values go back to the line,
// each to its entry and its mirror, and the position moves on by n.

// The line's last kLine values, oldest first: entries p - kLine .. p - 1.
template <int kLine>
int LoadHistory(const std::int16_t* line, std::uint8_t pos, std::int16_t* buf) noexcept {
    const int p = InRange<kLine>(pos);
    std::copy(line + p - kLine, line + p, buf);
    return p;
}

// Stores `newest` (kLine values, oldest first) as the line after n more
// values, and returns the new position. The newest values stand in order at
// entries next - kLine .. next - 1; the entries on either side get their
// mirrors.
template <int kLine>
std::uint8_t StoreHistory(std::int16_t* line, int p, int n, const std::int16_t* newest) noexcept {
    const int next = kLine + ((p - kLine + n) & (kLine - 1));
    const int start = next - kLine;
    std::copy(newest, newest + kLine, line + start);
    std::copy(newest, newest + kLine - start, line + start + kLine);
    std::copy(newest + kLine - start, newest + kLine, line);
    return static_cast<std::uint8_t>(next);
}

// ----- Analysis ------------------------------------------------------------------

template <int kChannels>
void Split(const std::int16_t* in, std::int16_t* out, int n, std::int16_t (*lines)[2 * kEncoderLine],
           std::uint8_t* positions) noexcept {
    std::int16_t buf[kEncoderLine + sbc::kPairSamples];
    for (int c = 0; c < kChannels; ++c) {
        const int p = LoadHistory<kEncoderLine>(lines[c], positions[c], buf);
        for (int k = 0; k < n; ++k) buf[kEncoderLine + k] = in[c + kChannels * k];
        std::int16_t* low = out + 2 * c;
        for (int k = 0; k < n; k += 2) {
            // The 32 samples up to x1 = sample k + 1.
            std::int32_t sumA, sumB;
            Dot2(buf + k + 2, kAnalysisA, buf + k + 2, kAnalysisB, sumA, sumB);
            const int hA = sumA >> 16;
            const int hB = sumB >> 16;
            low[2 * kChannels * (k / 2)] = S16(hA + hB);
            low[2 * kChannels * (k / 2) + 1] = S16(hA - hB);
        }
        positions[c] = StoreHistory<kEncoderLine>(lines[c], p, n, buf + n);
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
    std::int16_t d[kDecoderLine + sbc::kPairSamples / 2];
    std::int16_t u[kDecoderLine + sbc::kPairSamples / 2];
    for (int c = 0; c < kChannels; c += 2) {
        const int p = LoadHistory<kDecoderLine>(diff[c / 2], positions[c / 2], d);
        LoadHistory<kDecoderLine>(sum[c / 2], positions[c / 2], u);
        for (int k = 0; k < n; ++k) {
            const int l = in[c + kChannels * k];
            const int h = in[c + 1 + kChannels * k];
            d[kDecoderLine + k] = Clip(2 * (l - h));
            u[kDecoderLine + k] = Clip(2 * (l + h));
        }
        std::int16_t* o = out + c / 2;
        for (int k = 0; k < n; ++k) {
            // The 16 values up to the one pushed at time k.
            std::int32_t sumP, sumQ;
            Dot2(d + k + 1, kSynthesisP, u + k + 1, kSynthesisQ, sumP, sumQ);
            o[kOut * (2 * k)] = S16(sumP >> 16);
            o[kOut * (2 * k + 1)] = S16(sumQ >> 16);
        }
        StoreHistory<kDecoderLine>(diff[c / 2], p, n, d + n);
        positions[c / 2] = StoreHistory<kDecoderLine>(sum[c / 2], p, n, u + n);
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
    n = std::clamp(n, 0, sbc::kPairSamples) & ~1;
    switch (channels) {
        case 1:
            Split<1>(in, out, n, state.delay[st], state.pos[st]);
            break;
        case 2:
            Split<2>(in, out, n, state.delay[st], state.pos[st]);
            break;
        case 4:
            Split<4>(in, out, n, state.delay[st], state.pos[st]);
            break;
        case 8:
            Split<8>(in, out, n, state.delay[st], state.pos[st]);
            break;
        default:
            break;
    }
}

namespace {

// The fields of a frame follow one another MSB-first over its words (the
// word map of taviksbc.h), so each frame is one run of the bit writer.
using FrameWriter = BitWriter<BitOrder::kMsbFirst, std::uint16_t>;
using FrameReader = BitReader<BitOrder::kMsbFirst, std::uint16_t>;
constexpr int kScaleBits = 4;
constexpr std::size_t kFrameBytes = TAVIK_SBC_FRAME_BYTES;
// The bit layer stores and loads the words little-endian; the frames are
// arrays of words in memory.
static_assert(std::endian::native == std::endian::little, "SBC words are little-endian in memory");

// The j-th band of the packing order, quantized from the sub-band buffer
// and written. The band and its width are constants, so with every band
// written in turn (PackFrame) the writer's state is known at each field and
// its shifts fold to constants.
template <int J>
[[gnu::always_inline]] inline void PackBand(const std::int16_t* subbands, int half, FrameWriter& w) noexcept {
    constexpr int kBand = sbc::kPackOrder[J];
    constexpr int kShift = sbc::kPreShift[kBand];
    constexpr int kWidth = sbc::kBits[kBand];
    int magnitude[8];
    int signs = 0;
    int largest = 0;
    for (int t = 0; t < 8; ++t) {
        const int x = subbands[kBand + sbc::kBands * (8 * half + t)] * (1 << kShift);
        magnitude[t] = std::min(x < 0 ? -x : x, 32767);
        largest = std::max(largest, magnitude[t]);
        signs = (signs >> 1) | (x < 0 ? 0x80 : 0);
    }
    const int scale = sbc::ScaleIndex(largest);
    const int step = sbc::kStep[scale];
    w.put(static_cast<std::uint32_t>(scale), kScaleBits);
#pragma GCC unroll 8
    for (int t = 0; t < 8; ++t) {
        const int q = kWidth == 2 ? sbc::Quantize2(magnitude[t], step) : sbc::Quantize4(magnitude[t], step);
        w.put(static_cast<std::uint32_t>(q | (signs & 1)), kWidth);
        signs >>= 1;
    }
}

template <int... J>
[[gnu::always_inline]] inline void PackFrame(const std::int16_t* subbands, int half, FrameWriter& w,
                                             std::integer_sequence<int, J...>) noexcept {
    (PackBand<J>(subbands, half, w), ...);
}

using CodedBands = std::make_integer_sequence<int, static_cast<int>(sbc::kPackOrder.size())>;

// The 8 codes of a band of width kWidth, read and dequantized.
template <int kWidth>
[[gnu::always_inline]] inline void UnpackCodes(FrameReader& r, int band, int scale, std::int16_t* at) noexcept {
    for (int t = 0; t < 8; ++t) {
        const int code = static_cast<int>(r.get(kWidth));
        at[sbc::kBands * t] = S16(sbc::Dequantize(band, scale, code));
    }
}

}  // namespace

void SbcPackPair(const std::int16_t* subbands, std::uint16_t* out) noexcept {
    for (int half = 0; half < 2; ++half) {
        // The fields fill the frame's 288 bits exactly: nothing is left to flush.
        FrameWriter w(reinterpret_cast<std::uint8_t*>(out + half * sbc::kFrameWords), kFrameBytes);
        PackFrame(subbands, half, w, CodedBands{});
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
        // The frame with 8 bytes of zeros after it: every refill of the
        // reader within the frame's 288 bits is then one 64-bit load.
        std::uint8_t frame[kFrameBytes + 8] = {};
        std::memcpy(frame, words + half * sbc::kFrameWords, kFrameBytes);
        FrameReader r(frame, sizeof frame);
        for (const int band : sbc::kPackOrder) {
            const int scale = static_cast<int>(r.get(kScaleBits));
            std::int16_t* at = subbands + band + sbc::kBands * 8 * half;
            if (sbc::kBits[band] == 2) {
                UnpackCodes<2>(r, band, scale, at);
            } else {
                UnpackCodes<4>(r, band, scale, at);
            }
        }
    }
}

void SbcSynthesisStage(const std::int16_t* in, std::int16_t* out, int n, int channels, int stage,
                       SbcDecoderState& state) noexcept {
    const int st = stage & 3;
    n = std::clamp(n, 0, sbc::kPairSamples / 2);
    switch (channels) {
        case 16:
            Merge<16>(in, out, n, state.diff[st], state.sum[st], state.pos[st]);
            break;
        case 8:
            Merge<8>(in, out, n, state.diff[st], state.sum[st], state.pos[st]);
            break;
        case 4:
            Merge<4>(in, out, n, state.diff[st], state.sum[st], state.pos[st]);
            break;
        case 2:
            Merge<2>(in, out, n, state.diff[st], state.sum[st], state.pos[st]);
            break;
        default:
            break;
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
