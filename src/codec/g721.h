// ITU-T G.721 (1988) 32 kbit/s ADPCM on 16-bit linear samples, bit-exact to
// the Recommendation's algorithm. The blocks LOG, FLOATA/FLOATB, FMULT and
// TRANS are evaluated through the tables of tavikgtb.h.
//
// All signal values are 16-bit: results marked so are truncated to 16 bits
// by two's complement, and >> is an arithmetic shift. The arithmetic is well
// defined for any record contents, reset or not: no field of the caller's
// record can drive a table index out of range.
#pragma once

#include <cstdint>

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

// FLOATA and FLOATB: a magnitude and sign in floating format. Only the low
// 15 bits of the magnitude count, so -32768 comes out as a negative zero.
inline std::int16_t ToFloat(int magnitude, bool negative) noexcept {
    const int f = kFloat[magnitude & 0x7FFF];
    return S16(negative ? f - 0x400 : f);
}

struct Prediction {
    int sez;  // zero-predictor part of the estimate
    int se;   // signal estimate
};

// ACCUM over the zero and pole predictors, from the state before the update.
inline Prediction Predict(const G721State& s) noexcept {
    int sezi = 0;
    for (int k = 0; k < 6; ++k) sezi += Fmult(s.b[k] >> 2, s.dq[k]);
    sezi = S16(sezi);
    const int pole = Fmult(s.a[1] >> 2, s.sr[1]) + Fmult(s.a[0] >> 2, s.sr[0]);
    return {sezi >> 1, S16(sezi + pole) >> 1};
}

// MIX: the quantizer scale factor y from yu, yl and the speed control ap.
inline int StepSize(const G721State& s) noexcept {
    if (s.ap >= 256) return s.yu;
    int y = S16(s.yl >> 6);  // 544..5120 for any reachable yl
    const int dif = s.yu - y;
    const int al = s.ap >> 2;
    if (dif > 0) y += (dif * al) >> 6;
    if (dif < 0) y += (dif * al + 63) >> 6;
    return S16(y);
}

// LOG, SUBTB and QUAN: the 4-bit code of difference d at step size y.
inline int Quantize(int d, int y) noexcept {
    const int dl = kLog[(d < 0 ? -d : d) & 0x7FFF];
    const int dln = S16(dl - (y >> 2));
    int i = 0;
    while (i < 7 && dln >= kQuantizerLevels[i]) ++i;
    if (d < 0) return 15 - i;
    return i == 0 ? 15 : i;
}

// ADDA, ANTILOG and RECONST: the quantized difference dq of a code, as a
// sign-and-magnitude value (bit 15 the sign, bits 0..14 the magnitude).
inline int Reconstruct(int code, int y) noexcept {
    const bool sign = (code & 8) != 0;
    const int dql = S16(kDqln[code & 15] + (y >> 2));
    if (dql < 0) return sign ? S16(-32768) : 0;
    const int dex = (dql >> 7) & 15;
    const int dqt = 128 + (dql & 127);
    // dex stays below 15 for every reachable y; the other branch only keeps
    // the shift defined for a record that was never reset.
    const int dq = dex <= 14 ? (dqt << 7) >> (14 - dex) : dqt << 8;
    return sign ? S16(dq - 32768) : S16(dq);
}

// The adaptation of every state variable after one sample.
inline void Update(G721State& s, int y, int wi, int fi, int dq, int sr, int dqsez) noexcept {
    const int pk0 = dqsez < 0 ? 1 : 0;
    const int mag = dq & 0x7FFF;

    // TRANS: the transition threshold.
    const int dqthr = static_cast<std::uint32_t>(s.yl) < 0x50000u ? kThreshold[s.yl >> 10] : kThresholdMax;

    // FILTA, FILTB: short- and long-term averages of F(I).
    s.dms = S16(s.dms + ((fi - s.dms) >> 5));
    s.dml = S16(s.dml + ((fi * 4 - s.dml) >> 7));

    if (mag > dqthr && s.td == 1) {
        // TONE and TRIGB: a transition from a tone to data resets the predictor.
        s.a[0] = s.a[1] = 0;
        for (auto& bk : s.b) bk = 0;
        s.td = 0;
        s.ap = 256;
    } else {
        // UPA2: the second pole coefficient.
        const int pks1 = pk0 ^ s.pk[0];
        int a2p = s.a[1] - (s.a[1] >> 7);
        if (dqsez != 0) {
            const int fa1 = pks1 ? s.a[0] : -s.a[0];
            s.a[0] = S16(s.a[0] - (s.a[0] >> 8) + (pks1 ? -192 : 192));
            if (fa1 < -8191)
                a2p -= 256;
            else if (fa1 > 8191)
                a2p += 255;
            else
                a2p += fa1 >> 5;
            // LIMC
            if (pk0 != s.pk[1]) {
                a2p = a2p <= -12160 ? -12288 : a2p >= 12416 ? 12288 : a2p - 128;
            } else {
                a2p = a2p <= -12416 ? -12288 : a2p >= 12160 ? 12288 : a2p + 128;
            }
        } else {
            // UPA1 without a sign change to follow.
            s.a[0] = S16(s.a[0] - (s.a[0] >> 8));
        }

        // TONE and the adaptation speed control (FILTC, SUBTC, TRIGA).
        if (a2p < -11776) {
            s.td = 1;
            s.ap = S16(s.ap + ((512 - s.ap) >> 4));
        } else {
            s.td = 0;
            const int dif = s.dms * 4 - s.dml;
            if (y < 1536 || (dif < 0 ? -dif : dif) >= (s.dml >> 3))
                s.ap = S16(s.ap + ((512 - s.ap) >> 4));
            else
                s.ap = S16(s.ap + ((-s.ap) >> 4));
        }

        // LIMD: the first pole coefficient within the stability limit.
        s.a[1] = S16(a2p);
        const int a1ul = 15360 - a2p;
        if (s.a[0] < -a1ul) s.a[0] = S16(-a1ul);
        if (s.a[0] > a1ul) s.a[0] = S16(a1ul);

        // UPB: the zero predictor.
        for (int k = 0; k < 6; ++k) {
            int bk = s.b[k] - (s.b[k] >> 8);
            if (mag != 0) bk += ((dq ^ s.dq[k]) >= 0) ? 128 : -128;
            s.b[k] = S16(bk);
        }
    }

    // FUNCTW, FILTD, LIMB, FILTE: the scale factors.
    int yu = y + ((wi - y) >> 5);
    yu = yu < 544 ? 544 : yu > 5120 ? 5120 : yu;
    s.yu = S16(yu);
    const std::int64_t yl = std::int64_t{s.yl} + yu + ((-std::int64_t{s.yl}) >> 6);
    s.yl = static_cast<std::int32_t>(static_cast<std::uint32_t>(yl));

    // DELAY: the histories, in floating format.
    for (int k = 5; k > 0; --k) s.dq[k] = s.dq[k - 1];
    s.dq[0] = ToFloat(mag, dq < 0);
    s.sr[1] = s.sr[0];
    s.sr[0] = sr >= 0 ? ToFloat(sr, false) : ToFloat(-sr, true);
    s.pk[1] = s.pk[0];
    s.pk[0] = S16(pk0);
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
inline int G721EncodeSample(std::int16_t sample, G721State& s) noexcept {
    using namespace g721;
    const int sl = sample >> 2;
    const Prediction p = Predict(s);
    const int d = S16(sl - p.se);
    const int y = StepSize(s);
    const int code = Quantize(d, y);
    const int dq = Reconstruct(code, y);
    const int sr = S16(dq < 0 ? p.se - (dq & 0x3FFF) : p.se + dq);
    const int dqsez = S16(sr + p.sez - p.se);
    Update(s, y, kW[code], kF[code], dq, sr, dqsez);
    return code;
}

// Decodes one code (low four bits); returns the 16-bit linear sample.
inline std::int16_t G721DecodeSample(int code, G721State& s) noexcept {
    using namespace g721;
    code &= 15;
    const Prediction p = Predict(s);
    const int y = StepSize(s);
    const int dq = Reconstruct(code, y);
    const int srWide = dq < 0 ? p.se - (dq & 0x3FFF) : p.se + dq;
    const int sr = S16(srWide);
    const int dqsez = S16(sr + p.sez - p.se);
    Update(s, y, kW[code], kF[code], dq, sr, dqsez);
    const int out = srWide * 4;
    return S16(out < -32768 ? -32768 : out > 32767 ? 32767 : out);
}

}  // namespace tavik
