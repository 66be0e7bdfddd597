// ITU-T G.721 (1988) 32 kbit/s ADPCM on 16-bit linear samples, bit-exact to
// the Recommendation's algorithm, in two forms:
//
// - the plain step (PlainEncode, PlainDecode) runs the Recommendation's
//   blocks in order on the caller's record, with FMULT through the FLOAT and
//   product tables of tavikgtb.h. It is exact for any record contents and is
//   the reference that the engine is tested against;
// - the engine (g721_engine.h) codes a stream with the record unpacked into
//   registers, for records within the ranges that every record reached from
//   a reset keeps. It is compiled twice: in namespace base with SSE2 vectors
//   (scalar lanes without SSE2 or with TAVIK_NO_SIMD), and on x86-64 in
//   namespace avx2 for processors with AVX2, BMI1, BMI2 and LZCNT, which
//   Avx2Usable() asks the C library about.
//
// LOG and FLOAT are computed from the leading one bit (LogOf, FloatOf; tested
// against the LOG and FLOAT tables), TRANS, QUAN and ANTILOG look up tables.
// All signal values are 16-bit: results marked so are truncated to 16 bits
// by two's complement, and >> is an arithmetic shift. No field of a record
// can drive a table index out of range.
#pragma once

#include <cstdint>
#include <cstdlib>

#if defined(__SSE2__) && !defined(TAVIK_NO_SIMD)
#include <immintrin.h>
#define TAVIK_G721_SSE2 1
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TAVIK_G721_HAS_AVX2 1
#endif
#endif

#include "tavik.h"
#include "tavikgtb.h"

extern "C" int tavik_g721_avx2_usable(void) noexcept;

namespace tavik {

namespace g721 {

constexpr std::int16_t S16(int v) noexcept { return static_cast<std::int16_t>(v); }
constexpr int Clamp(int v, int lo, int hi) noexcept { return v < lo ? lo : v > hi ? hi : v; }
// mask ? a : b for a mask of 0 or -1, written so that it stays free of branches.
constexpr int Select(int mask, int a, int b) noexcept { return b ^ ((a ^ b) & mask); }

// FMULT: an is a predictor coefficient shifted right by 2, srn a value in
// floating format (4-bit exponent, 6-bit mantissa, sign as -0x400).
inline int Fmult(int an, int srn) noexcept {
    const int f = kFloat[(an < 0 ? -an : an) & 0x1FFF];
    const int wexp = (f >> 6) + ((srn >> 6) & 15) - 19;
    const int mant = kProduct[f & 63][srn & 63];
    const int r = wexp >= 0 ? (mant << wexp) & 0x7FFF : mant >> -wexp;
    return (an ^ srn) < 0 ? -r : r;
}

// FLOAT and LOG computed from the leading one, as the table rows are made.
// m is 0..32767. FLOAT's mantissa always has its bit 5 set, which also gives
// zero its mantissa of 32.
inline int FloatOf(int m) noexcept {
    const int e = 31 - __builtin_clz(static_cast<unsigned>(m) * 2 | 1u);
    return e * 64 + (((m << 6) >> e) | 32);
}

inline int LogOf(int m) noexcept {
    const int e = 31 - __builtin_clz(static_cast<unsigned>(m) | 1u);
    return e * 128 + (((m << 7) >> e) & 127);
}

// FLOATA and FLOATB: a magnitude and sign in floating format. Only the low
// 15 bits of the magnitude count, so -32768 comes out as a negative zero.
inline int ToFloat(int magnitude, bool negative) noexcept {
    return FloatOf(magnitude & 0x7FFF) - (-static_cast<int>(negative) & 0x400);
}

// LOG, SUBTB and QUAN: the 4-bit code of difference d at step size y.
inline int Quantize(int d, int y) noexcept {
    const int dl = LogOf((d < 0 ? -d : d) & 0x7FFF);
    const int dln = S16(dl - (y >> 2));
    const int k = dln + kQuantizerBias;
    const int i = kQuantizerIndex[k < 0 ? 0 : k > 4095 ? 4095 : k];
    // Positive differences code i, except that i = 0 codes 15 (negative zero).
    const int positive = i == 0 ? 15 : i;
    return d < 0 ? 15 - i : positive;
}

// ADDA, ANTILOG and RECONST: the quantized difference dq of a code, as a
// sign-and-magnitude value (bit 15 the sign, bits 0..14 the magnitude).
inline int Reconstruct(int code, int y) noexcept {
    const int dql = S16(kDqln[code & 15] + (y >> 2));
    const int dex = (dql >> 7) & 15;
    const int dqt = 128 + (dql & 127);
    // dex stays below 15 for every reachable y; the mask only keeps the
    // shift defined for a record that was never reset.
    const int magnitude = dql < 0 ? 0 : (dqt << 7) >> ((14 - dex) & 15);
    return magnitude - ((code & 8) << 12);  // the sign bit as -32768
}

// ---------------------------------------------------------------------------
// The plain step.

struct Prediction {
    int sez;  // zero-predictor part of the estimate
    int se;   // signal estimate
};

// FMULT and ACCUM over the zero and pole predictors.
inline Prediction Predict(const G721State& s) noexcept {
    int sezi = 0;
    for (int k = 0; k < 6; ++k) sezi += Fmult(s.b[k] >> 2, s.dq[k]);
    sezi = S16(sezi);
    const int pole = Fmult(s.a[1] >> 2, s.sr[1]) + Fmult(s.a[0] >> 2, s.sr[0]);
    return {sezi >> 1, S16(sezi + pole) >> 1};
}

// MIX: the quantizer scale factor y from yu, yl and the speed control ap.
// al = 64 (ap >= 256) gives yu itself, as the Recommendation's switch.
inline int StepSize(const G721State& s) noexcept {
    const int yl = S16(s.yl >> 6);  // 544..5120 for any reachable yl
    const int dif = s.yu - yl;
    const int al = s.ap >= 256 ? 64 : s.ap >> 2;
    return S16(yl + ((dif * al + (dif < 0 ? 63 : 0)) >> 6));
}

// The adaptation of every state variable after one sample.
inline void Update(G721State& s, int y, int code, int dq, int sr, int dqsez) noexcept {
    const int pk0 = dqsez < 0 ? 1 : 0;
    const int mag = dq & 0x7FFF;

    // TRANS: the transition threshold.
    const int dqthr = static_cast<std::uint32_t>(s.yl) < 0x50000u ? kThreshold[s.yl >> 10] : kThresholdMax;

    // FILTA, FILTB: short- and long-term averages of F(I).
    const int fi = kF[code];
    s.dms = S16(s.dms + ((fi - s.dms) >> 5));
    s.dml = S16(s.dml + ((fi * 4 - s.dml) >> 7));

    if (mag > dqthr && s.td == 1) {
        // TONE and TRIGB: a transition from a tone to data resets the predictor.
        s.a[0] = s.a[1] = 0;
        for (auto& b : s.b) b = 0;
        s.td = 0;
        s.ap = 256;
    } else {
        // UPA2 and UPA1: the pole coefficients.
        const int a1 = s.a[0];
        const int a2 = s.a[1];
        const bool pks1 = pk0 != s.pk[0];
        int a2p = a2 - (a2 >> 7);
        int a1p = a1 - (a1 >> 8);
        if (dqsez != 0) {
            // FA1 beyond +-8191 counts as -256 or +255: the clamped value >> 5.
            const int fa1 = pks1 ? a1 : -a1;
            a2p += (fa1 < -8192 ? -8192 : fa1 > 8191 ? 8191 : fa1) >> 5;
            // LIMC: +-128 by the sign agreement of p and p-2, within +-12288.
            a2p += pk0 != s.pk[1] ? -128 : 128;
            a2p = a2p < -12288 ? -12288 : a2p > 12288 ? 12288 : a2p;
            a1p += pks1 ? -192 : 192;
        }
        a1p = S16(a1p);

        // TONE and the adaptation speed control (FILTC, SUBTC, TRIGA).
        const int dif = s.dms * 4 - s.dml;
        const bool tone = a2p < -11776;
        const bool fast = tone || y < 1536 || (dif < 0 ? -dif : dif) >= (s.dml >> 3);
        s.td = tone ? 1 : 0;
        s.ap = S16(s.ap + (((fast ? 512 : 0) - s.ap) >> 4));

        // LIMD: the first pole coefficient within the stability limit.
        const int a1ul = 15360 - a2p;
        s.a[0] = S16(a1p < -a1ul ? -a1ul : a1p > a1ul ? a1ul : a1p);
        s.a[1] = S16(a2p);

        // UPB: each b[k] leaks by 1/256 and moves by 128 towards the sign
        // agreement of dq and dq[k] (not at all when dq is 0).
        for (int k = 0; k < 6; ++k) {
            const int step = mag == 0 ? 0 : (dq ^ s.dq[k]) < 0 ? -128 : 128;
            s.b[k] = S16(s.b[k] - (s.b[k] >> 8) + step);
        }
    }

    // FUNCTW, FILTD, LIMB, FILTE: the scale factors.
    int yu = y + ((kW[code] - y) >> 5);
    yu = yu < 544 ? 544 : yu > 5120 ? 5120 : yu;
    s.yu = S16(yu);
    const std::int64_t yl = std::int64_t{s.yl} + yu + ((-std::int64_t{s.yl}) >> 6);
    s.yl = static_cast<std::int32_t>(static_cast<std::uint32_t>(yl));

    // DELAY: the histories, in floating format.
    for (int k = 5; k > 0; --k) s.dq[k] = s.dq[k - 1];
    s.dq[0] = S16(ToFloat(mag, dq < 0));
    s.sr[1] = s.sr[0];
    s.sr[0] = S16(ToFloat(sr < 0 ? -sr : sr, sr < 0));
    s.pk[1] = s.pk[0];
    s.pk[0] = S16(pk0);
}

// Encodes one sample; returns the code 0..15.
inline int PlainEncode(G721State& s, std::int16_t sample) noexcept {
    const Prediction p = Predict(s);
    const int d = S16((sample >> 2) - p.se);
    const int y = StepSize(s);
    const int code = Quantize(d, y);
    const int dq = Reconstruct(code, y);
    const int sr = S16(dq < 0 ? p.se - (dq & 0x3FFF) : p.se + dq);
    Update(s, y, code, dq, sr, S16(sr + p.sez - p.se));
    return code;
}

// Decodes one code (its low four bits); returns the linear sample, which is
// sr * 4 clamped to 16 bits while the state keeps the 16-bit sr.
inline std::int16_t PlainDecode(G721State& s, int code) noexcept {
    code &= 15;
    const Prediction p = Predict(s);
    const int y = StepSize(s);
    const int dq = Reconstruct(code, y);
    const int srWide = dq < 0 ? p.se - (dq & 0x3FFF) : p.se + dq;
    const int sr = S16(srWide);
    Update(s, y, code, dq, sr, S16(sr + p.sez - p.se));
    const int out = srWide * 4;
    return S16(out < -32768 ? -32768 : out > 32767 ? 32767 : out);
}

// ---------------------------------------------------------------------------
// The engine, in its two compilations.

}  // namespace g721
}  // namespace tavik

#define TAVIK_G721_TARGET
#define TAVIK_G721_AVX2 0
namespace tavik::g721::base {
#include "g721_engine.h"
}  // namespace tavik::g721::base
#undef TAVIK_G721_TARGET
#undef TAVIK_G721_AVX2

#if TAVIK_G721_HAS_AVX2
#define TAVIK_G721_TARGET [[gnu::target("avx2,bmi,bmi2,lzcnt")]]
#define TAVIK_G721_AVX2 1
namespace tavik::g721::avx2 {
#include "g721_engine.h"
}  // namespace tavik::g721::avx2
#undef TAVIK_G721_TARGET
#undef TAVIK_G721_AVX2
#endif

namespace tavik {

namespace g721 {

// Whether this processor runs the avx2 engine (g721_cpu.c).
inline bool Avx2Usable() noexcept {
#if TAVIK_G721_HAS_AVX2
    return tavik_g721_avx2_usable() != 0;
#else
    return false;
#endif
}

}  // namespace g721

inline void G721InitState(G721State& s) noexcept {
    s = G721State{};
    s.yl = 34816;
    s.yu = 544;
    for (auto& v : s.dq) v = 32;
    s.sr[0] = s.sr[1] = 32;
}

// Encodes one 16-bit linear sample; returns the code 0..15.
inline int G721EncodeSample(std::int16_t sample, G721State& s) noexcept { return g721::PlainEncode(s, sample); }

// Decodes one code (low four bits); returns the 16-bit linear sample.
inline std::int16_t G721DecodeSample(int code, G721State& s) noexcept { return g721::PlainDecode(s, code); }

}  // namespace tavik
