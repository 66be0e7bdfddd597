// The G.721 engine, included by g721.h once per compilation: within
// namespace tavik::g721::base (TAVIK_G721_AVX2 0, SSE2 vectors or scalar
// lanes) and within tavik::g721::avx2 (TAVIK_G721_AVX2 1), where every
// function carries TAVIK_G721_TARGET, the AVX2, BMI and LZCNT target, so that
// no code for those instructions is made outside these functions. Not a
// header of its own: it has no include guard and includes nothing.

// A predictor coefficient c converted for FMULT ahead of its signal: an =
// c >> 2 as FLOAT's exponent and mantissa, the exponent kept as the shift
// 28 - exponent that FMULT's scaling starts from, and the sign as a mask.
struct Coefficient {
    int shift;
    int mant;
    int sign;
};

TAVIK_G721_TARGET inline Coefficient Convert(int c) noexcept {
    const int an = c >> 2;
    const int sign = an >> 31;
    const int m = ((an ^ sign) - sign) & 0x1FFF;
    const int e = 31 - __builtin_clz(static_cast<unsigned>(m) * 2 | 1u);
    return {28 - e, ((m << 6) >> e) | 32, sign};
}

// FMULT of a converted coefficient and srn in floating format: the mantissa
// product shifted by the exponents' sum - 19, which (mant << 9) >> (28 -
// exponents) gives in one shift either way.
TAVIK_G721_TARGET inline int Fmult(const Coefficient& a, int srn) noexcept {
    const int product = ((a.mant * (srn & 63) + 48) >> 4) << 9;
    const int r = (product >> (a.shift - ((srn >> 6) & 15))) & 0x7FFF;
    const int sign = a.sign ^ (S16(srn) >> 15);
    return (r ^ sign) - sign;
}

// The zero predictor of the next sample, b1..b6 with the next dq1..dq6, and
// beside it the pole coefficient a2 for each sign of a moved dqsez (p = 0,
// 1) with the next sr2.
struct ZeroPart {
    int sum;       // FMULT of b1..b6 with dq1..dq6, summed (16-bit)
    int pole2[2];  // FMULT of a2 for p = 0 and 1 with sr2
};

#if TAVIK_G721_SSE2
// Eight 16-bit lanes: the zero predictor's coefficients b1..b6 and two a2, or
// the signal history dq1..dq6, sr1, sr2.
using Lanes = __m128i;
TAVIK_G721_TARGET inline Lanes LoadLanes(const std::int16_t* p) noexcept {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
TAVIK_G721_TARGET inline void StoreLanes(std::int16_t* p, Lanes v) noexcept {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

#if TAVIK_G721_AVX2
// Eight FMULT products of coefficients and signals side by side, in 32-bit
// lanes. The coefficient's exponent and mantissa in FLOAT form come from its
// single-precision image: a magnitude below 2^13 converts exactly, the float
// exponent is the bit width plus 126 and the top five fraction bits are the
// mantissa's bits below its leading one; zero takes the image of 0.5, whose
// exponent is 126 and mantissa 32 in FLOAT form. One multiply-add forms
// (mant * srn's mantissa + 48) * 32 from the mantissa * 32 beside 48 * 32 and
// srn's mantissa beside 1; its low 9 bits cleared, that is the product << 9,
// which then shifts by 28 - the exponents as in the scalar FMULT. Returns the
// products in 32-bit lanes.
[[gnu::always_inline]] TAVIK_G721_TARGET inline __m256i FmultLanes(__m128i coef, __m128i sig) noexcept {
    const __m256i c = _mm256_cvtepi16_epi32(coef);
    const __m256i s = _mm256_cvtepi16_epi32(sig);
    const __m256i an = _mm256_srai_epi32(c, 2);
    const __m256i mag = _mm256_and_si256(_mm256_abs_epi32(an), _mm256_set1_epi32(0x1FFF));
    const __m256i bits = _mm256_castps_si256(_mm256_max_ps(_mm256_cvtepi32_ps(mag), _mm256_set1_ps(0.5f)));
    const __m256i mant = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi32(bits, 18 - 5), _mm256_set1_epi32(31 << 5)),
                                         _mm256_set1_epi32(32 << 5 | (48 << 5) << 16));
    const __m256i sigMant = _mm256_or_si256(_mm256_and_si256(s, _mm256_set1_epi32(63)), _mm256_set1_epi32(1 << 16));
    const __m256i product = _mm256_and_si256(_mm256_madd_epi16(mant, sigMant), _mm256_set1_epi32(~511));
    const __m256i shift = _mm256_sub_epi32(_mm256_sub_epi32(_mm256_set1_epi32(28 + 126), _mm256_srli_epi32(bits, 23)),
                                           _mm256_and_si256(_mm256_srli_epi32(s, 6), _mm256_set1_epi32(15)));
    const __m256i r = _mm256_and_si256(_mm256_srlv_epi32(product, shift), _mm256_set1_epi32(0x7FFF));
    // The sign of each product, as a mask of -1 where an and srn differ.
    const __m256i negative = _mm256_srai_epi32(_mm256_xor_si256(an, s), 31);
    return _mm256_sub_epi32(_mm256_xor_si256(r, negative), negative);
}
#else
// One FMULT half, four 32-bit lanes of a mantissa product and the float
// exponent of its scale in the top half: scaling by 2^wexp, wexp = exponents
// - 19 in -19..9, is exact in single precision, and truncation floors the
// non-negative result.
TAVIK_G721_TARGET inline __m128i ScaleHalf(__m128i product, __m128i scale) noexcept {
    const __m128 scaled = _mm_mul_ps(_mm_cvtepi32_ps(product), _mm_castsi128_ps(scale));
    return _mm_and_si128(_mm_cvttps_epi32(scaled), _mm_set1_epi32(0x7FFF));
}

// Eight FMULT products of coefficients and signals side by side. The
// coefficient's exponent and mantissa in FLOAT form come from its
// single-precision image: a magnitude below 2^13 converts exactly, the float
// exponent is the bit width plus 126 and the top five fraction bits are the
// mantissa's bits below its leading one; zero (image 0) comes out as
// exponent 0 and mantissa 32 once the exponent is held at 126 or above.
[[gnu::always_inline]] TAVIK_G721_TARGET inline __m128i FmultLanes(__m128i coef, __m128i sig) noexcept {
    const __m128i zero = _mm_setzero_si128();
    const __m128i an = _mm_srai_epi16(coef, 2);
    const __m128i mag = _mm_and_si128(_mm_max_epi16(an, _mm_sub_epi16(zero, an)), _mm_set1_epi16(0x1FFF));
    const __m128i top =
        _mm_packs_epi32(_mm_srli_epi32(_mm_castps_si128(_mm_cvtepi32_ps(_mm_unpacklo_epi16(mag, zero))), 16),
                        _mm_srli_epi32(_mm_castps_si128(_mm_cvtepi32_ps(_mm_unpackhi_epi16(mag, zero))), 16));
    const __m128i mant = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(top, 2), _mm_set1_epi16(31)), _mm_set1_epi16(32));
    const __m128i product = _mm_srli_epi16(
        _mm_add_epi16(_mm_mullo_epi16(mant, _mm_and_si128(sig, _mm_set1_epi16(63))), _mm_set1_epi16(48)), 4);
    // The float exponent of 2^wexp in the top half of each 32-bit lane: the
    // coefficient's float exponent less 126, plus the signal's, plus 127 - 19.
    const __m128i scale = _mm_slli_epi16(
        _mm_add_epi16(_mm_max_epi16(_mm_srli_epi16(top, 7), _mm_set1_epi16(126)),
                      _mm_add_epi16(_mm_and_si128(_mm_srli_epi16(sig, 6), _mm_set1_epi16(15)), _mm_set1_epi16(1 - 19))),
        7);
    const __m128i r = _mm_packs_epi32(ScaleHalf(_mm_unpacklo_epi16(product, zero), _mm_unpacklo_epi16(zero, scale)),
                                      ScaleHalf(_mm_unpackhi_epi16(product, zero), _mm_unpackhi_epi16(zero, scale)));
    // The sign of each product, as a mask of -1 where an and srn differ.
    const __m128i negative = _mm_srai_epi16(_mm_xor_si128(an, sig), 15);
    return _mm_sub_epi16(_mm_xor_si128(r, negative), negative);
}
#endif

// UPB (each b leaks by 1/256 and moves by w, signed by the agreement of dq
// and dq[k]) and the next sample's zero predictor, with the two a2 in the
// free lanes and the next sr2. sig becomes the history shifted, with the new
// dq1 (sr1 is set by SetSr1).
[[gnu::always_inline]] TAVIK_G721_TARGET inline Lanes UpdateZeros(Lanes b, Lanes& sig, int w, int a2p0, int a2p1,
                                                                  int dq1, ZeroPart& out) noexcept {
    const __m128i leak = _mm_sub_epi16(b, _mm_srai_epi16(b, 8));
#if TAVIK_G721_AVX2
    // +1 where dq[k] is not negative, -1 where it is, 0 in the a2 lanes.
    const __m128i agreement = _mm_and_si128(_mm_or_si128(_mm_srai_epi16(sig, 15), _mm_set1_epi16(1)),
                                            _mm_set_epi16(0, 0, -1, -1, -1, -1, -1, -1));
    const __m128i coef = _mm_add_epi16(_mm_insert_epi16(_mm_insert_epi16(leak, a2p0, 6), a2p1, 7),
                                       _mm_sign_epi16(_mm_set1_epi16(S16(w)), agreement));
    sig = _mm_insert_epi16(_mm_slli_si128(sig, 2), dq1, 0);
    // sr1, now in lane 7, also in lane 6.
    const __m256i r = FmultLanes(coef, _mm_shufflehi_epi16(sig, _MM_SHUFFLE(3, 3, 1, 0)));
    const __m256i zeros = _mm256_blend_epi32(r, _mm256_setzero_si256(), 0xC0);
    const __m128i four = _mm_add_epi32(_mm256_castsi256_si128(zeros), _mm256_extracti128_si256(zeros, 1));
    const __m128i two = _mm_add_epi32(four, _mm_shuffle_epi32(four, _MM_SHUFFLE(3, 2, 3, 2)));
    out.sum = _mm_cvtsi128_si32(_mm_add_epi32(two, _mm_shuffle_epi32(two, _MM_SHUFFLE(3, 2, 1, 1))));
    const std::uint64_t poles = static_cast<std::uint64_t>(_mm_extract_epi64(_mm256_extracti128_si256(r, 1), 1));
    out.pole2[0] = static_cast<std::int32_t>(poles);
    out.pole2[1] = static_cast<std::int32_t>(poles >> 32);
#else
    const __m128i differ = _mm_srai_epi16(sig, 15);
    const __m128i step = _mm_and_si128(_mm_set1_epi16(S16(w)), _mm_set_epi16(0, 0, -1, -1, -1, -1, -1, -1));
    const __m128i coef = _mm_add_epi16(_mm_insert_epi16(_mm_insert_epi16(leak, a2p0, 6), a2p1, 7),
                                       _mm_sub_epi16(_mm_xor_si128(step, differ), differ));
    sig = _mm_insert_epi16(_mm_slli_si128(sig, 2), dq1, 0);
    // sr1, now in lane 7, also in lane 6.
    const __m128i r = FmultLanes(coef, _mm_shufflehi_epi16(sig, _MM_SHUFFLE(3, 3, 1, 0)));
    const __m128i pairs = _mm_madd_epi16(r, _mm_set_epi16(0, 0, 1, 1, 1, 1, 1, 1));
    const __m128i two = _mm_add_epi32(pairs, _mm_shuffle_epi32(pairs, _MM_SHUFFLE(3, 2, 3, 2)));
    out.sum = _mm_cvtsi128_si32(_mm_add_epi32(two, _mm_shuffle_epi32(two, _MM_SHUFFLE(3, 2, 1, 1))));
    out.pole2[0] = S16(_mm_extract_epi16(r, 6));
    out.pole2[1] = S16(_mm_extract_epi16(r, 7));
#endif
    return coef;
}

TAVIK_G721_TARGET inline Lanes SetSr1(Lanes sig, int sr1) noexcept { return _mm_insert_epi16(sig, sr1, 6); }
TAVIK_G721_TARGET inline int Sr2(Lanes sig) noexcept { return S16(_mm_extract_epi16(sig, 7)); }
#else
struct Lanes {
    std::int16_t v[8];
};
inline Lanes LoadLanes(const std::int16_t* p) noexcept {
    Lanes r;
    for (int k = 0; k < 8; ++k) r.v[k] = p[k];
    return r;
}
inline void StoreLanes(std::int16_t* p, const Lanes& x) noexcept {
    for (int k = 0; k < 8; ++k) p[k] = x.v[k];
}
inline Lanes UpdateZeros(Lanes b, Lanes& sig, int w, int a2p0, int a2p1, int dq1, ZeroPart& out) noexcept {
    for (int k = 0; k < 6; ++k) {
        const int differ = sig.v[k] >> 15;
        b.v[k] = S16(b.v[k] - (b.v[k] >> 8) + ((w ^ differ) - differ));
    }
    for (int k = 7; k > 0; --k) sig.v[k] = sig.v[k - 1];
    sig.v[0] = S16(dq1);
    out.sum = 0;
    for (int k = 0; k < 6; ++k) out.sum += g721::Fmult(b.v[k] >> 2, sig.v[k]);
    out.pole2[0] = g721::Fmult(a2p0 >> 2, sig.v[7]);
    out.pole2[1] = g721::Fmult(a2p1 >> 2, sig.v[7]);
    return b;
}
inline Lanes SetSr1(Lanes sig, int sr1) noexcept {
    sig.v[6] = S16(sr1);
    return sig;
}
inline int Sr2(const Lanes& sig) noexcept { return sig.v[7]; }
#endif

// The codec state unpacked for a run of samples of one stream, with the
// estimate, its zero-predictor part and the step size of the coming sample.
//
// The chain from one sample to the next runs through the code: the code
// gives dq and sr, and they give the next estimate. Advance keeps the rest
// off that chain where the arithmetic allows. The zero predictor's b move by
// the sign of the difference, known before the code (a magnitude of 0 is a
// difference below QUAN's first level), so its FMULT vector starts early and
// takes the new dq1 last; the pole coefficient a2 takes one of three values
// by the sign of dqsez (or its being 0), and the two of a moved dqsez are
// multiplied with sr2 in the same vector. What remains on the chain is one
// scalar FMULT, a1 with the new sr1, and the choice of a2. The pole and speed
// updates are free of branches but for rare cases that predict well: a
// transition from a tone, a dqsez of 0 (silence), a2 near LIMC's bounds and
// the speed control below 256.
class Engine {
public:
    // The ranges that every update keeps and Advance relies on: yu within
    // LIMB's 544..5120, yl within 544 << 6 and (5120 << 6) + 63, ap within
    // 0..512, a2 within LIMC's +-12288 and a1 within LIMD's 15360 - a2, the
    // signs pk and td 0 or 1. They hold from a reset on; then y is within
    // 544..5120, dq's magnitude below 16384, sr and dqsez within 16 bits, and
    // a zero magnitude exactly the codes of magnitude 0.
    TAVIK_G721_TARGET static bool Takes(const G721State& s) noexcept {
        const int a1ul = 15360 - s.a[1];
        return s.yu >= 544 && s.yu <= 5120 && s.yl >= 544 * 64 && s.yl <= 5120 * 64 + 63 && s.ap >= 0 && s.ap <= 512 &&
               s.a[1] >= -12288 && s.a[1] <= 12288 && s.a[0] >= -a1ul && s.a[0] <= a1ul &&
               (s.pk[0] | s.pk[1] | s.td) >> 1 == 0;
    }

    TAVIK_G721_TARGET explicit Engine(const G721State& s) noexcept
        : yl_(s.yl),
          yu_(s.yu),
          dms_(s.dms),
          dml_(s.dml),
          ap_(s.ap),
          a1_(s.a[0]),
          a2_(s.a[1]),
          pk0_(s.pk[0]),
          pk1_(s.pk[1]),
          td_(s.td) {
        const std::int16_t b[8] = {s.b[0], s.b[1], s.b[2], s.b[3], s.b[4], s.b[5], 0, 0};
        const std::int16_t sig[8] = {s.dq[0], s.dq[1], s.dq[2], s.dq[3], s.dq[4], s.dq[5], s.sr[0], s.sr[1]};
        b_ = LoadLanes(b);
        sig_ = LoadLanes(sig);
        const Prediction p = Predict(s);
        se_ = p.se;
        sez_ = p.sez;
        SetStepSize();
    }

    TAVIK_G721_TARGET void Store(G721State& s) const noexcept {
        std::int16_t b[8], sig[8];
        StoreLanes(b, b_);
        StoreLanes(sig, sig_);
        s.yl = yl_;
        s.yu = S16(yu_);
        s.dms = S16(dms_);
        s.dml = S16(dml_);
        s.ap = S16(ap_);
        s.a[0] = S16(a1_);
        s.a[1] = S16(a2_);
        for (int k = 0; k < 6; ++k) s.b[k] = b[k];
        s.pk[0] = S16(pk0_);
        s.pk[1] = S16(pk1_);
        for (int k = 0; k < 6; ++k) s.dq[k] = sig[k];
        s.sr[0] = sig[6];
        s.sr[1] = sig[7];
        s.td = static_cast<std::int8_t>(td_);
    }

    // Encodes one sample; returns the code 0..15.
    [[gnu::always_inline]] TAVIK_G721_TARGET int Encode(std::int16_t sample) noexcept {
        // d stays within 16 bits and m below 2^15 for the engine's estimates.
        const int d = (sample >> 2) - se_;
        const int negative = d >> 31;
        const int m = (d ^ negative) - negative;
        const int yq = y_ >> 2;
        const int q = kQuantizerDqln[LogOf(m) - yq + kQuantizerBias];
        const CodeInfo& c = kInfoOfMagnitude[(q & 7) | (negative & 8)];
        // b's move from the difference itself: none below the first decision
        // level, and the sign of d otherwise.
        const int w = ((128 ^ negative) - negative) & ~((m - kZeroBelow[yq]) >> 31);
        Advance(c, (q >> 3) - 2048 + yq, w);
        return c.code;
    }

    // Decodes one code (its low four bits); returns the linear sample, sr * 4
    // clamped to 16 bits.
    [[gnu::always_inline]] TAVIK_G721_TARGET std::int16_t Decode(int code) noexcept {
        const CodeInfo& c = kInfoOfCode[code & 15];
        const int out = Advance(c, c.dqln + (y_ >> 2), c.move) * 4;
        return S16(Clamp(out, -32768, 32767));
    }

private:
    // MIX for the coming sample. ap stays at 256 or above for long runs (the
    // speed control then gives yu itself), so the branch is seldom missed.
    [[gnu::always_inline]] TAVIK_G721_TARGET void SetStepSize() noexcept {
        if (ap_ >= 256) {
            y_ = yu_;
            return;
        }
        const int yl = yl_ >> 6;
        const int dif = yu_ - yl;
        y_ = yl + ((dif * (ap_ >> 2) + (dif < 0 ? 63 : 0)) >> 6);
    }

    // One sample of code c, whose ADDA gave dql and whose move of b is w.
    // Returns sr.
    [[gnu::always_inline]] TAVIK_G721_TARGET int Advance(const CodeInfo& c, int dql, int w) noexcept {
        const int y = y_;

        // ANTILOG, RECONST, ADDB and ADDC.
        const std::uint32_t antilog = kAntilog[dql < 0 ? 0 : dql + 1];
        const int mag = static_cast<int>(antilog & 0xFFFF);
        const int negative = c.negative;
        const int dq = (mag ^ negative) - negative;
        const int sr = se_ + dq;
        const int dqsez = sez_ + dq;
        const int dq1 = static_cast<int>(antilog >> 16) - (negative & 0x400);

        // TRANS, in a tone only.
        bool transition = false;
        if (td_ != 0) [[unlikely]]
            transition = mag > kThreshold[yl_ >> 10];

        // UPA2 for each sign p of a moved dqsez: FA1 is a1 for a change of
        // sign (p != pk0) and -a1 otherwise, and the step of +-128 goes by the
        // agreement of p and pk1.
        const int a2leak = a2_ - (a2_ >> 7);
        const int fa1 = (a1_ ^ (pk0_ - 1)) - (pk0_ - 1);  // for p = 0
        const int agree = 128 - (pk1_ << 8);              // for p = 0
        int a2p0 = a2leak + (Clamp(fa1, -8192, 8191) >> 5) + agree;
        int a2p1 = a2leak + (Clamp(-fa1, -8192, 8191) >> 5) - agree;
        // LIMC's bounds are within reach only for a2 near them (FA1's part and
        // the step add at most 384).
        if (static_cast<unsigned>(a2leak + 11904) > 2 * 11904) [[unlikely]] {
            a2p0 = Clamp(a2p0, -12288, 12288);
            a2p1 = Clamp(a2p1, -12288, 12288);
        }

        // The zero predictor, started before the sign of dqsez is known.
        ZeroPart zero;
        b_ = UpdateZeros(b_, sig_, w, a2p0, a2p1, dq1, zero);

        // UPA2 and UPA1 for this sample's dqsez.
        const int p = dqsez >> 31;                    // -1 for a negative dqsez
        const int a1move = (192 - (pk0_ * 384)) ^ p;  // +-192 by the change of sign, less 1 for p = 1
        int a2p, a1p, pole2;
        if (dqsez != 0) [[likely]] {
            a2p = Select(p, a2p1, a2p0);
            a1p = a1_ - (a1_ >> 8) + a1move - p;
            pole2 = Select(p, zero.pole2[1], zero.pole2[0]);
        } else {
            a2p = a2leak;
            a1p = a1_ - (a1_ >> 8);
            pole2 = Fmult(Convert(a2p), Sr2(sig_));
        }

        // FILTA, FILTB, TONE, FILTC, SUBTC, TRIGA.
        dms_ += (c.f - dms_) >> 5;
        dml_ += (c.f * 4 - dml_) >> 7;
        const int dif = dms_ * 4 - dml_;
        const int tone = (a2p + 11776) >> 31;  // masks of -1
        const int fast = tone | ((y - 1536) >> 31) | (((dml_ >> 3) - std::abs(dif) - 1) >> 31);
        td_ = -tone;
        ap_ += ((fast & 512) - ap_) >> 4;

        // LIMD.
        const int a1ul = 15360 - a2p;
        a1p = Clamp(a1p, -a1ul, a1ul);

        // FUNCTW, FILTD, LIMB, FILTE.
        yu_ = Clamp(y + c.w + ((-y) >> 5), 544, 5120);
        yl_ += yu_ + ((-yl_) >> 6);

        // The next estimate, and DELAY.
        const int srNegative = sr >> 31;
        const int sr1 = FloatOf((sr ^ srNegative) - srNegative) - (srNegative & 0x400);
        const int sezi = S16(zero.sum);
        sez_ = sezi >> 1;
        se_ = S16(sezi + pole2 + Fmult(Convert(a1p), sr1)) >> 1;
        sig_ = SetSr1(sig_, sr1);
        pk1_ = pk0_;
        pk0_ = -p;
        a1_ = a1p;
        a2_ = a2p;
        if (transition) [[unlikely]] {
            // TONE and TRIGB: a transition from a tone to data resets the
            // predictor, after the other updates of this sample.
            a1_ = a2_ = td_ = 0;
            ap_ = 256;
            const std::int16_t none[8] = {};
            b_ = LoadLanes(none);
            const Prediction next = PredictWithoutCoefficients(sig_);
            se_ = next.se;
            sez_ = next.sez;
        }
        SetStepSize();
        return sr;
    }

    // The estimate after a transition: every coefficient 0.
    [[gnu::noinline]] TAVIK_G721_TARGET static Prediction PredictWithoutCoefficients(Lanes sig) noexcept {
        std::int16_t v[8];
        StoreLanes(v, sig);
        int sezi = 0;
        for (int k = 0; k < 6; ++k) sezi += g721::Fmult(0, v[k]);
        sezi = S16(sezi);
        return {sezi >> 1, S16(sezi + g721::Fmult(0, v[6]) + g721::Fmult(0, v[7])) >> 1};
    }

    Lanes b_;    // b1..b6
    Lanes sig_;  // dq1..dq6, sr1, sr2
    std::int32_t yl_;
    int yu_, dms_, dml_, ap_, a1_, a2_, pk0_, pk1_, td_;
    int y_, se_, sez_;
};

// A run of samples of one stream: the plain step while the record is outside
// the engine's ranges (one that was never reset), the engine for the rest.
// put takes each code in turn.
template <class Put>
TAVIK_G721_TARGET void EncodeRun(G721State& s, const std::int16_t* in, std::size_t n, Put&& put) noexcept {
    std::size_t i = 0;
    for (; i < n && !Engine::Takes(s); ++i) put(PlainEncode(s, in[i]));
    if (i == n) return;
    Engine e(s);
    for (; i < n; ++i) put(e.Encode(in[i]));
    e.Store(s);
}

// The same for decoding, get giving each code in turn.
template <class Get>
TAVIK_G721_TARGET void DecodeRun(G721State& s, std::size_t n, Get&& get, std::int16_t* out) noexcept {
    std::size_t i = 0;
    for (; i < n && !Engine::Takes(s); ++i) out[i] = PlainDecode(s, get());
    if (i == n) return;
    Engine e(s);
    for (; i < n; ++i) out[i] = e.Decode(get());
    e.Store(s);
}
