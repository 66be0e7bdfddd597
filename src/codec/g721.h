// ITU-T G.721 (1988) 32 kbit/s ADPCM on 16-bit linear samples, bit-exact to
// the Recommendation's algorithm. LOG and FLOATA/FLOATB are computed from
// the leading one bit (FloatOf, LogOf; tested against the FLOAT and LOG
// tables of tavikgtb.h), TRANS and QUAN look up tables of tavikgtb.h, and
// the eight FMULT products of the predictor are computed side by side in one
// SSE2 register (with the table form of FMULT, through FLOAT and the product
// table, as the portable fallback and as the reference that the vector form
// is tested against).
//
// All signal values are 16-bit: results marked so are truncated to 16 bits
// by two's complement, and >> is an arithmetic shift. The arithmetic is well
// defined for any record contents, reset or not: no field of the caller's
// record can drive a table index out of range.
#pragma once

#include <cstdint>

#if defined(__SSE2__) && !defined(TAVIK_NO_SIMD)
#include <emmintrin.h>
#define TAVIK_G721_SSE2 1
#endif

#include "tavik.h"
#include "tavikgtb.h"

namespace tavik {

namespace g721 {

constexpr std::int16_t S16(int v) noexcept { return static_cast<std::int16_t>(v); }

// FMULT: an is a predictor coefficient shifted right by 2, srn a value in
// floating format (4-bit exponent, 6-bit mantissa, sign as -0x400).
inline int Fmult(int an, int srn) noexcept {
    const int f = kFloat[(an < 0 ? -an : an) & 0x1FFF];
    const int wexp = (f >> 6) + ((srn >> 6) & 15) - 19;
    const int mant = kProduct[f & 63][srn & 63];
    const int r = wexp >= 0 ? (mant << wexp) & 0x7FFF : mant >> -wexp;
    return (an ^ srn) < 0 ? -r : r;
}

// FLOAT and LOG computed from the leading one, as the table rows are made;
// both sit on the encoder's per-sample chain, where a load from the 64 KB
// tables would miss the first-level cache. m is 0..32767.
inline int FloatOf(int m) noexcept {
    const int e = 32 - __builtin_clz(static_cast<unsigned>(m) | 1u);
    return m == 0 ? 32 : e * 64 + ((m << 6) >> e);
}

inline int LogOf(int m) noexcept {
    const int e = 31 - __builtin_clz(static_cast<unsigned>(m) | 1u);
    return e * 128 + (((m << 7) >> e) & 127);
}

// FLOATA and FLOATB: a magnitude and sign in floating format. Only the low
// 15 bits of the magnitude count, so -32768 comes out as a negative zero.
inline int ToFloat(int magnitude, bool negative) noexcept {
    const int f = FloatOf(magnitude & 0x7FFF);
    return negative ? f - 0x400 : f;
}

// LOG, SUBTB and QUAN: the 4-bit code of difference d at step size y.
inline int Quantize(int d, int y) noexcept {
    const int dl = LogOf((d < 0 ? -d : d) & 0x7FFF);
    const int dln = S16(dl - (y >> 2));
    const int k = dln + kQuantizerBias;
    const int i = kQuantizerIndex[k < 0 ? 0 : k > 1023 ? 1023 : k];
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

// Eight 16-bit lanes: the predictor's coefficients (b1..b6, a1, a2) or its
// signal history (dq1..dq6, sr1, sr2).
struct Lanes {
#if TAVIK_G721_SSE2
    using Vector = __m128i;
    static Vector Load(const std::int16_t* p) noexcept { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static void Store(std::int16_t* p, Vector v) noexcept { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    static Vector Zero() noexcept { return _mm_setzero_si128(); }

    // UPB: each b[k] leaks by 1/256 and moves by 128 towards the sign
    // agreement of dq and dq[k] (step is 0 when dq is 0); then a1, a2.
    static Vector UpdateZeros(Vector coef, Vector sig, int dq, int step, int a0, int a1) noexcept {
        const __m128i differ = _mm_srai_epi16(_mm_xor_si128(_mm_set1_epi16(S16(dq)), sig), 15);
        const __m128i delta = _mm_sub_epi16(_mm_xor_si128(_mm_set1_epi16(S16(step)), differ), differ);
        const __m128i b = _mm_add_epi16(_mm_sub_epi16(coef, _mm_srai_epi16(coef, 8)), delta);
        return _mm_insert_epi16(_mm_insert_epi16(b, a0, 6), a1, 7);
    }

    // DELAY: dq[5..1] = dq[4..0], dq[0] = dq0; sr[1] = sr[0], sr[0] = sr0.
    static Vector ShiftHistory(Vector sig, int dq0, int sr0) noexcept {
        return _mm_insert_epi16(_mm_insert_epi16(_mm_slli_si128(sig, 2), dq0, 0), sr0, 6);
    }
#else
    struct Vector {
        std::int16_t v[8];
    };
    static Vector Load(const std::int16_t* p) noexcept {
        Vector r;
        for (int k = 0; k < 8; ++k) r.v[k] = p[k];
        return r;
    }
    static void Store(std::int16_t* p, const Vector& x) noexcept {
        for (int k = 0; k < 8; ++k) p[k] = x.v[k];
    }
    static Vector Zero() noexcept { return Vector{}; }
    static Vector UpdateZeros(Vector coef, const Vector& sig, int dq, int step, int a0, int a1) noexcept {
        for (int k = 0; k < 6; ++k) {
            const int differ = (dq ^ sig.v[k]) >> 31;
            coef.v[k] = S16(coef.v[k] - (coef.v[k] >> 8) + ((step ^ differ) - differ));
        }
        coef.v[6] = S16(a0);
        coef.v[7] = S16(a1);
        return coef;
    }
    static Vector ShiftHistory(Vector sig, int dq0, int sr0) noexcept {
        for (int k = 5; k > 0; --k) sig.v[k] = sig.v[k - 1];
        sig.v[0] = S16(dq0);
        sig.v[7] = sig.v[6];
        sig.v[6] = S16(sr0);
        return sig;
    }
#endif
};

// The codec state unpacked for a run of samples: scalars in registers, and
// the predictor's eight coefficient and signal pairs in two vectors with
// lanes (b1..b6, a1, a2) and (dq1..dq6, sr1, sr2).
class Engine {
public:
    explicit Engine(const G721State& s) noexcept
        : yl_(s.yl),
          yu_(s.yu),
          dms_(s.dms),
          dml_(s.dml),
          ap_(s.ap),
          a0_(s.a[0]),
          a1_(s.a[1]),
          pk0_(s.pk[0]),
          pk1_(s.pk[1]),
          td_(s.td) {
        const std::int16_t coef[8] = {s.b[0], s.b[1], s.b[2], s.b[3], s.b[4], s.b[5], s.a[0], s.a[1]};
        const std::int16_t sig[8] = {s.dq[0], s.dq[1], s.dq[2], s.dq[3], s.dq[4], s.dq[5], s.sr[0], s.sr[1]};
        coef_ = Lanes::Load(coef);
        sig_ = Lanes::Load(sig);
    }

    void Store(G721State& s) const noexcept {
        s.yl = yl_;
        s.yu = S16(yu_);
        s.dms = S16(dms_);
        s.dml = S16(dml_);
        s.ap = S16(ap_);
        s.a[0] = S16(a0_);
        s.a[1] = S16(a1_);
        std::int16_t coef[8], sig[8];
        Lanes::Store(coef, coef_);
        Lanes::Store(sig, sig_);
        for (int k = 0; k < 6; ++k) {
            s.b[k] = coef[k];
            s.dq[k] = sig[k];
        }
        s.sr[0] = sig[6];
        s.sr[1] = sig[7];
        s.pk[0] = S16(pk0_);
        s.pk[1] = S16(pk1_);
        s.td = static_cast<std::int8_t>(td_);
    }

    // Encodes one sample; returns the code 0..15.
    int Encode(std::int16_t sample) noexcept {
        const int sl = sample >> 2;
        const Prediction p = Predict();
        const int d = S16(sl - p.se);
        const int y = StepSize();
        const int code = Quantize(d, y);
        const int dq = Reconstruct(code, y);
        const int sr = S16(dq < 0 ? p.se - (dq & 0x3FFF) : p.se + dq);
        Update(y, code, dq, sr, S16(sr + p.sez - p.se));
        return code;
    }

    // Decodes one code (its low four bits); returns the linear sample, which
    // is sr * 4 clamped to 16 bits while the state keeps the 16-bit sr.
    std::int16_t Decode(int code) noexcept {
        code &= 15;
        const Prediction p = Predict();
        const int y = StepSize();
        const int dq = Reconstruct(code, y);
        const int srWide = dq < 0 ? p.se - (dq & 0x3FFF) : p.se + dq;
        const int sr = S16(srWide);
        Update(y, code, dq, sr, S16(sr + p.sez - p.se));
        const int out = srWide * 4;
        return S16(out < -32768 ? -32768 : out > 32767 ? 32767 : out);
    }

    struct Prediction {
        int sez;  // zero-predictor part of the estimate
        int se;   // signal estimate
    };

    // FMULT and ACCUM over the zero and pole predictors.
    Prediction Predict() const noexcept {
        int sezi;
        int pole;
#if TAVIK_G721_SSE2
        const __m128i zero = _mm_setzero_si128();
        const __m128i coef = coef_;
        const __m128i sig = sig_;
        const __m128i an = _mm_srai_epi16(coef, 2);
        const __m128i mag = _mm_and_si128(_mm_max_epi16(an, _mm_sub_epi16(zero, an)), _mm_set1_epi16(0x1FFF));
        // The sign of each product, as a mask of -1 where an and srn differ.
        const __m128i negative = _mm_srai_epi16(_mm_xor_si128(an, sig), 15);
        const __m128i sigExp = _mm_and_si128(_mm_srli_epi16(sig, 6), _mm_set1_epi16(15));
        const __m128i sigMant = _mm_and_si128(sig, _mm_set1_epi16(63));
        // The coefficient's exponent and mantissa in FLOAT form come from its
        // single-precision image: a magnitude below 2^13 converts exactly,
        // the float exponent is the bit width plus 126 and the top five
        // fraction bits are the mantissa's bits below its leading one. Zero
        // takes the image of 0.5 (exponent 0, mantissa 32 in FLOAT form).
        const __m128i r = _mm_packs_epi32(FmultHalf(_mm_unpacklo_epi16(mag, zero), _mm_unpacklo_epi16(sigExp, zero),
                                                    _mm_unpacklo_epi16(sigMant, zero)),
                                          FmultHalf(_mm_unpackhi_epi16(mag, zero), _mm_unpackhi_epi16(sigExp, zero),
                                                    _mm_unpackhi_epi16(sigMant, zero)));
        const __m128i signedR = _mm_sub_epi16(_mm_xor_si128(r, negative), negative);
        // Pair sums (b1+b2, b3+b4, b5+b6, a1+a2), then sezi in lane 0 and the
        // pole sum in lane 3.
        const __m128i pairs = _mm_madd_epi16(signedR, _mm_set1_epi16(1));
        const __m128i quad = _mm_add_epi32(pairs, _mm_shuffle_epi32(pairs, _MM_SHUFFLE(3, 3, 3, 1)));
        sezi = _mm_cvtsi128_si32(_mm_add_epi32(quad, _mm_shuffle_epi32(pairs, _MM_SHUFFLE(3, 3, 3, 2))));
        pole = _mm_cvtsi128_si32(_mm_shuffle_epi32(pairs, _MM_SHUFFLE(3, 3, 3, 3)));
#else
        sezi = 0;
        for (int k = 0; k < 6; ++k) sezi += Fmult(coef_.v[k] >> 2, sig_.v[k]);
        pole = Fmult(coef_.v[7] >> 2, sig_.v[7]) + Fmult(coef_.v[6] >> 2, sig_.v[6]);
#endif
        sezi = S16(sezi);
        return {sezi >> 1, S16(sezi + pole) >> 1};
    }

private:
#if TAVIK_G721_SSE2
    // Four FMULT magnitudes from 32-bit lanes of the coefficient magnitude and
    // the signal's exponent and mantissa.
    static __m128i FmultHalf(__m128i mag, __m128i sigExp, __m128i sigMant) noexcept {
        const __m128i isZero = _mm_cmpeq_epi32(mag, _mm_setzero_si128());
        const __m128i bits =
            _mm_or_si128(_mm_castps_si128(_mm_cvtepi32_ps(mag)), _mm_and_si128(isZero, _mm_set1_epi32(0x3F000000)));
        const __m128i exp = _mm_sub_epi32(_mm_srli_epi32(bits, 23), _mm_set1_epi32(126));
        const __m128i mant =
            _mm_or_si128(_mm_and_si128(_mm_srli_epi32(bits, 18), _mm_set1_epi32(31)), _mm_set1_epi32(32));
        // The mantissa product (mant * sigMant + 48) >> 4; both fit 16 bits.
        const __m128i product = _mm_srli_epi32(_mm_add_epi32(_mm_mullo_epi16(mant, sigMant), _mm_set1_epi32(48)), 4);
        // Scaling by 2^wexp, wexp = exp + sigExp - 19 in -19..9, is exact in
        // single precision, and truncation floors the non-negative result.
        const __m128i scaleBits =
            _mm_slli_epi32(_mm_add_epi32(_mm_add_epi32(exp, sigExp), _mm_set1_epi32(127 - 19)), 23);
        const __m128i scaled = _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(product), _mm_castsi128_ps(scaleBits)));
        return _mm_and_si128(scaled, _mm_set1_epi32(0x7FFF));
    }
#endif

    // MIX: the quantizer scale factor y from yu, yl and the speed control ap.
    // al = 64 (ap >= 256) gives yu itself, as the Recommendation's switch.
    int StepSize() const noexcept {
        const int yl = S16(yl_ >> 6);  // 544..5120 for any reachable yl
        const int dif = yu_ - yl;
        const int al = ap_ >= 256 ? 64 : ap_ >> 2;
        return S16(yl + ((dif * al + (dif < 0 ? 63 : 0)) >> 6));
    }

    // The adaptation of every state variable after one sample.
    void Update(int y, int code, int dq, int sr, int dqsez) noexcept {
        const int wi = kW[code];
        const int fi = kF[code];
        const int pk0 = dqsez < 0 ? 1 : 0;
        const int mag = dq & 0x7FFF;

        // TRANS: the transition threshold.
        const int dqthr = static_cast<std::uint32_t>(yl_) < 0x50000u ? kThreshold[yl_ >> 10] : kThresholdMax;

        // FILTA, FILTB: short- and long-term averages of F(I).
        dms_ = S16(dms_ + ((fi - dms_) >> 5));
        dml_ = S16(dml_ + ((fi * 4 - dml_) >> 7));

        if (mag > dqthr && td_ == 1) {
            // TONE and TRIGB: a transition from a tone to data resets the predictor.
            a0_ = a1_ = 0;
            coef_ = Lanes::Zero();
            td_ = 0;
            ap_ = 256;
        } else {
            // UPA2 and UPA1: the pole coefficients. Written without branches:
            // in the encoder dqsez is known only at the end of the sample's
            // chain, where a mispredicted branch costs the most.
            const bool moved = dqsez != 0;
            const bool pks1 = (pk0 ^ pk0_) != 0;
            const int fa1 = pks1 ? a0_ : -a0_;
            // FA1 beyond +-8191 counts as -256 or +255: the clamped value >> 5.
            const int fa = (fa1 < -8192 ? -8192 : fa1 > 8191 ? 8191 : fa1) >> 5;
            const int a2leak = a1_ - (a1_ >> 7);
            // LIMC: +-128 by the sign agreement of p and p-2, within +-12288.
            int a2t = a2leak + fa + (pk0 != pk1_ ? -128 : 128);
            a2t = a2t < -12288 ? -12288 : a2t > 12288 ? 12288 : a2t;
            const int a2p = moved ? a2t : a2leak;
            a0_ = S16(a0_ - (a0_ >> 8) + (moved ? (pks1 ? -192 : 192) : 0));

            // TONE and the adaptation speed control (FILTC, SUBTC, TRIGA).
            const int dif = dms_ * 4 - dml_;
            const bool tone = a2p < -11776;
            const bool fast = tone || y < 1536 || (dif < 0 ? -dif : dif) >= (dml_ >> 3);
            td_ = tone ? 1 : 0;
            ap_ = S16(ap_ + (((fast ? 512 : 0) - ap_) >> 4));

            // LIMD: the first pole coefficient within the stability limit.
            a1_ = S16(a2p);
            const int a1ul = 15360 - a2p;
            if (a0_ < -a1ul) a0_ = S16(-a1ul);
            if (a0_ > a1ul) a0_ = S16(a1ul);

            // UPB: the zero predictor, against the signs of the old dq history.
            coef_ = Lanes::UpdateZeros(coef_, sig_, dq, mag != 0 ? 128 : 0, a0_, a1_);
        }

        // FUNCTW, FILTD, LIMB, FILTE: the scale factors.
        int yu = y + ((wi - y) >> 5);
        yu = yu < 544 ? 544 : yu > 5120 ? 5120 : yu;
        yu_ = yu;
        const std::int64_t yl = std::int64_t{yl_} + yu + ((-std::int64_t{yl_}) >> 6);
        yl_ = static_cast<std::int32_t>(static_cast<std::uint32_t>(yl));

        // DELAY: the histories, in floating format.
        sig_ = Lanes::ShiftHistory(sig_, ToFloat(mag, dq < 0), ToFloat(sr < 0 ? -sr : sr, sr < 0));
        pk1_ = pk0_;
        pk0_ = pk0;
    }

    Lanes::Vector coef_;  // b1..b6, a1, a2
    Lanes::Vector sig_;   // dq1..dq6, sr1, sr2
    std::int32_t yl_;
    int yu_, dms_, dml_, ap_, a0_, a1_, pk0_, pk1_, td_;
};

}  // namespace g721

inline void G721InitState(G721State& s) noexcept {
    s = G721State{};
    s.yl = 34816;
    s.yu = 544;
    for (auto& v : s.dq) v = 32;
    s.sr[0] = s.sr[1] = 32;
}

// Encodes one 16-bit linear sample; returns the code 0..15.
inline int G721EncodeSample(std::int16_t sample, G721State& s) noexcept {
    g721::Engine e(s);
    const int code = e.Encode(sample);
    e.Store(s);
    return code;
}

// Decodes one code (low four bits); returns the 16-bit linear sample.
inline std::int16_t G721DecodeSample(int code, G721State& s) noexcept {
    g721::Engine e(s);
    const std::int16_t sample = e.Decode(code);
    e.Store(s);
    return sample;
}

}  // namespace tavik
