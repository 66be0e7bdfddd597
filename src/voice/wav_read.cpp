// WavReadHeader, WavDataToIff and the filter and resampler they use.
#include "wav_read.h"

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "../common/heap.h"
#include "../platform/file.h"

namespace tavik {
namespace {

static_assert(std::endian::native == std::endian::little, "IFF samples are written as they lie in memory");

using platform::FourCc;

constexpr std::uint16_t U16(const std::uint8_t* p) noexcept { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

constexpr std::uint32_t U32(const std::uint8_t* p) noexcept {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

constexpr std::int16_t S16(const std::uint8_t* p) noexcept { return static_cast<std::int16_t>(U16(p)); }

// G.711 expansion tables, built from the segment rule of the Recommendation.
constexpr std::int16_t ExpandMuLaw(std::uint8_t code) noexcept {
    const int u = ~code & 0xFF;
    const int magnitude = (((u & 0x0F) << 3) + 0x84) << ((u & 0x70) >> 4);
    return static_cast<std::int16_t>((u & 0x80) ? 0x84 - magnitude : magnitude - 0x84);
}

constexpr std::int16_t ExpandALaw(std::uint8_t code) noexcept {
    const int a = code ^ 0x55;
    const int segment = (a & 0x70) >> 4;
    int magnitude = (a & 0x0F) << 4;
    if (segment == 0) {
        magnitude += 8;
    } else {
        magnitude = (magnitude + 0x108) << (segment - 1);
    }
    return static_cast<std::int16_t>((a & 0x80) ? magnitude : -magnitude);
}

template <std::int16_t (*Expand)(std::uint8_t)>
struct G711Table {
    std::int16_t v[256];
    constexpr G711Table() : v() {
        for (int i = 0; i < 256; ++i) v[i] = Expand(static_cast<std::uint8_t>(i));
    }
};

constexpr G711Table<ExpandMuLaw> kMuLaw;  // code -> 16-bit linear
constexpr G711Table<ExpandALaw> kALaw;    // code -> 16-bit linear

// Truncates toward zero and saturates to 16 bits.
inline std::int16_t Saturate(double v) noexcept {
    if (v >= 32767.0) return 32767;
    if (v <= -32768.0) return -32768;
    return static_cast<std::int16_t>(v);
}

// The sample encodings that WavDataToIff reads.
enum class Encoding { kPcm, kMuLaw, kALaw };

// Mixes `count` samples (frames) of `data` to 16-bit mono.
void MixToMono(const std::uint8_t* data, std::uint32_t count, Encoding encoding, unsigned bits, unsigned channels,
               std::int16_t* out) noexcept {
    if (encoding != Encoding::kPcm) {
        const std::int16_t* table = encoding == Encoding::kMuLaw ? kMuLaw.v : kALaw.v;
        if (channels == 1) {
            for (std::uint32_t i = 0; i < count; ++i) out[i] = table[data[i]];
        } else {
            for (std::uint32_t i = 0; i < count; ++i) {
                out[i] = static_cast<std::int16_t>((table[data[2 * i]] + table[data[2 * i + 1]]) >> 1);
            }
        }
        return;
    }
    if (bits == 8) {
        if (channels == 1) {
            for (std::uint32_t i = 0; i < count; ++i) out[i] = static_cast<std::int16_t>((data[i] - 128) * 256);
        } else {
            for (std::uint32_t i = 0; i < count; ++i) {
                out[i] = static_cast<std::int16_t>((data[2 * i] + data[2 * i + 1] - 256) * 128);
            }
        }
    } else if (channels == 1) {
        for (std::uint32_t i = 0; i < count; ++i) out[i] = S16(data + 2 * i);
    } else {
        for (std::uint32_t i = 0; i < count; ++i) {
            out[i] = static_cast<std::int16_t>((S16(data + 4 * i) + S16(data + 4 * i + 2)) >> 1);
        }
    }
}

}  // namespace

std::int16_t MuLawToLinear(std::uint8_t code) noexcept { return kMuLaw.v[code]; }
std::int16_t ALawToLinear(std::uint8_t code) noexcept { return kALaw.v[code]; }

WaveFormat ParseWaveFormat(std::span<const std::uint8_t> record) noexcept {
    WaveFormat f;
    if (record.size() < kWaveFormatMinBytes) return f;
    const std::uint8_t* p = record.data();
    f.tag = U16(p);
    f.channels = U16(p + 2);
    f.samplesPerSec = U32(p + 4);
    f.avgBytesPerSec = U32(p + 8);
    f.blockAlign = U16(p + 12);
    f.bitsPerSample = U16(p + 14);
    if (record.size() >= 18) f.extraBytes = U16(p + 16);
    if (record.size() >= 26) {
        f.subFormat = U16(p + 24);
        f.hasSubFormat = true;
    }
    return f;
}

bool IsTargetFormat(const WaveFormat& f) noexcept {
    const WaveFormat& t = kTargetFormat;
    return f.tag == t.tag && f.channels == t.channels && f.samplesPerSec == t.samplesPerSec &&
           f.avgBytesPerSec == t.avgBytesPerSec && f.blockAlign == t.blockAlign && f.bitsPerSample == t.bitsPerSample;
}

TavikResult WavReadHeader(platform::RiffReader& file, std::span<std::uint8_t> format, std::uint32_t& formatBytes,
                          std::uint32_t& dataSize) noexcept {
    platform::Chunk riff;
    platform::Chunk fmt;
    platform::Chunk data;
    if (!file.DescendRiff(FourCc("WAVE"), riff)) return TAVIK_E_WAV_HEADER;
    if (!file.Descend(riff, FourCc("fmt "), fmt)) return TAVIK_E_WAV_HEADER;
    // The fixed fields must all be there; a longer record than the buffer
    // holds (WAVE_FORMAT_EXTENSIBLE has 40 bytes) is cut to the buffer.
    if (fmt.size < kWaveFormatMinBytes || format.size() < kWaveFormatMinBytes) return TAVIK_E_WAV_HEADER;
    const std::size_t keep = std::min<std::size_t>(fmt.size, format.size());
    if (file.Read(format.data(), keep) != static_cast<std::int64_t>(keep)) return TAVIK_E_WAV_HEADER;
    if (!file.Ascend(fmt)) return TAVIK_E_WAV_HEADER;
    if (!file.Descend(riff, FourCc("data"), data)) return TAVIK_E_WAV_HEADER;
    formatBytes = static_cast<std::uint32_t>(keep);
    dataSize = data.size;
    return TAVIK_OK;
}

namespace {

// The IFF samples of a data chunk: `samples` points into `mono` or
// `filtered`, whichever holds the last step's output.
struct IffSamples {
    HeapArray<std::int16_t> mono;
    HeapArray<std::int16_t> filtered;
    const std::int16_t* samples = nullptr;
    std::uint32_t count = 0;
};

TavikResult ConvertData(platform::RiffReader& file, const WaveFormat& source, const WaveFormat& target,
                        std::int32_t dataSize, IffSamples& result) noexcept {
    const std::uint32_t fs = source.samplesPerSec;
    const std::uint32_t fd = target.samplesPerSec;
    if (fs < fd) return TAVIK_E_NO_CONVERSION;

    Encoding encoding = Encoding::kPcm;
    switch (source.tag) {
        case kWaveFormatPcm:
            break;
        case kWaveFormatExtensible:
            if (!source.hasSubFormat) return TAVIK_E_WAV_HEADER;
            if (source.subFormat != kWaveFormatPcm) return TAVIK_E_NO_CONVERSION;
            break;
        case kWaveFormatMuLaw:
            encoding = Encoding::kMuLaw;
            break;
        case kWaveFormatALaw:
            encoding = Encoding::kALaw;
            break;
        default:
            return TAVIK_E_NO_CONVERSION;
    }
    const unsigned bits = source.bitsPerSample;
    if (bits != 8 && (bits != 16 || encoding != Encoding::kPcm)) return TAVIK_E_WAV_BITS;

    // The whole data chunk is read at once: a size that the rest of the file
    // cannot hold is refused before anything of that size is allocated.
    if (dataSize < 0 || static_cast<std::uint64_t>(dataSize) > file.Remaining()) return TAVIK_E_READ;
    const auto bytes = static_cast<std::uint32_t>(dataSize);
    HeapArray<std::uint8_t> data = HeapArray<std::uint8_t>::Allocate(bytes);
    if (!data.ok()) return TAVIK_E_NO_MEMORY;
    if (file.Read(data.data(), bytes) != static_cast<std::int64_t>(bytes)) return TAVIK_E_READ;

    const unsigned channels = source.channels;
    if (channels != 1 && channels != 2) return TAVIK_E_WAV_CHANNELS;
    const std::uint32_t count = bytes / (bits / 8 * channels);

    HeapArray<std::int16_t>& mono = result.mono;
    mono = HeapArray<std::int16_t>::Allocate(count);
    if (!mono.ok()) return TAVIK_E_NO_MEMORY;
    MixToMono(data.data(), count, encoding, bits, channels, mono.data());
    data = HeapArray<std::uint8_t>();

    HeapArray<std::int16_t>& filtered = result.filtered;
    const std::int16_t* samples = mono.data();
    std::uint32_t outCount = count;
    if (fs > fd) {
        // The low-pass filter (cut-off half the target rate, transition a
        // sixteenth of the source rate) and the resampler, in one pass.
        HeapArray<double> taps;
        if (TavikResult r = LowpassTaps(fs, static_cast<double>(fd / 2), static_cast<double>(fs / 16), taps);
            r != TAVIK_OK) {
            return r;
        }
        filtered = HeapArray<std::int16_t>::Allocate(count);
        if (!filtered.ok()) return TAVIK_E_NO_MEMORY;
        if (TavikResult r = FilterAndResample(mono.data(), count, fs, fd, taps.data(),
                                              static_cast<std::uint32_t>(taps.size()), filtered.data(), outCount);
            r != TAVIK_OK) {
            return r;
        }
        samples = filtered.data();
    }
    result.samples = samples;
    result.count = outCount;
    return TAVIK_OK;
}

}  // namespace

TavikResult WavDataToIff(platform::RiffReader& file, const WaveFormat& source, const WaveFormat& target,
                         std::int32_t dataSize, const char* outPath) noexcept {
    IffSamples iff;
    if (TavikResult r = ConvertData(file, source, target, dataSize, iff); r != TAVIK_OK) return r;
    platform::File out = platform::File::CreateOutput(outPath, file.id());
    if (!out.ok()) return TAVIK_E_OPEN_WRITE;
    if (!out.Write(iff.samples, std::size_t{iff.count} * 2)) return TAVIK_E_WRITE;
    // A written file that cannot be closed may not hold what was written.
    if (!out.Close()) return TAVIK_E_CLOSE_OUTPUT;
    return TAVIK_OK;
}

TavikResult WavDataToIff(platform::RiffReader& file, const WaveFormat& source, const WaveFormat& target,
                         std::int32_t dataSize, platform::File& out) noexcept {
    IffSamples iff;
    if (TavikResult r = ConvertData(file, source, target, dataSize, iff); r != TAVIK_OK) return r;
    if (!out.ok() || !out.Truncate(0) || !out.Seek(0)) return TAVIK_E_OPEN_WRITE;
    if (!out.Write(iff.samples, std::size_t{iff.count} * 2)) return TAVIK_E_WRITE;
    return TAVIK_OK;
}

TavikResult LowpassTaps(std::uint32_t sourceRate, double cutoff, double transition, HeapArray<double>& taps) noexcept {
    if (sourceRate == 0 || !(cutoff > 0.0) || !(transition > 0.0)) return TAVIK_E_WAV_HEADER;
    const double rate = static_cast<double>(sourceRate);
    const double count = 3.3 / (transition / rate);
    // A tap count beyond what can be held is an allocation that fails.
    if (!(count < static_cast<double>(std::numeric_limits<std::int32_t>::max()))) return TAVIK_E_NO_MEMORY;
    auto n = static_cast<std::uint32_t>(count);
    if (n % 2 == 0) ++n;
    const double fc = (transition / 2 + cutoff) / rate;

    taps = HeapArray<double>::Allocate(n);
    if (!taps.ok()) return TAVIK_E_NO_MEMORY;
    constexpr double kPi = std::numbers::pi;
    const auto half = static_cast<std::int64_t>((n - 1) / 2);
    for (std::int64_t k = -half; k <= half; ++k) {
        double h;
        if (k == 0) {
            h = 2.0 * fc;
        } else {
            const double x = 2.0 * kPi * static_cast<double>(k) * fc;
            h = std::sin(x) * 2.0 * fc / x;
        }
        const double w = 0.54 + 0.46 * std::cos(2.0 * kPi * static_cast<double>(k) / static_cast<double>(n));
        taps[static_cast<std::size_t>(k + half)] = h * w;
    }
    return TAVIK_OK;
}

TavikResult LowpassFilter(const std::int16_t* in, std::int16_t* out, std::uint32_t count, std::uint32_t sourceRate,
                          double cutoff, double transition) noexcept {
    if (sourceRate == 0 || !(cutoff > 0.0) || !(transition > 0.0)) return TAVIK_E_WAV_HEADER;
    if (in == nullptr || out == nullptr) return TAVIK_E_NULL_POINTER;
    HeapArray<double> taps;
    if (TavikResult r = LowpassTaps(sourceRate, cutoff, transition, taps); r != TAVIK_OK) return r;
    FirFilter(in, out, count, taps.data(), static_cast<std::uint32_t>(taps.size()));
    return TAVIK_OK;
}

void FirFilter(const std::int16_t* in, std::int16_t* out, std::uint32_t count, const double* taps,
               std::uint32_t tapCount) noexcept {
    if (tapCount == 0) {
        std::fill(out, out + count, std::int16_t{0});
        return;
    }
    // The first outputs see fewer than tapCount inputs.
    const std::uint32_t head = std::min(count, tapCount - 1);
    for (std::uint32_t i = 0; i < head; ++i) {
        double acc = 0.0;
        for (std::uint32_t j = 0; j <= i; ++j) acc += taps[j] * in[i - j];
        out[i] = Saturate(acc);
    }
    // Then blocks of outputs, each tap applied to the whole block before the
    // next: every output still sums its products in tap order, and the inner
    // loop runs over consecutive samples.
    constexpr std::uint32_t kBlock = 256;
    double acc[kBlock];
    std::uint32_t i = head;
    while (i < count) {
        const std::uint32_t len = std::min(kBlock, count - i);
        std::fill(acc, acc + len, 0.0);
        for (std::uint32_t j = 0; j < tapCount; ++j) {
            const double t = taps[j];
            const std::int16_t* x = in + (i - j);
            for (std::uint32_t k = 0; k < len; ++k) acc[k] += t * static_cast<double>(x[k]);
        }
        for (std::uint32_t k = 0; k < len; ++k) out[i + k] = Saturate(acc[k]);
        i += len;
    }
}

namespace {

// Walks the output times m / targetRate of the resampler and calls
// f(m, t, k, exact) for every output after the first: k is the first input
// index whose time k / sourceRate (as a double) is not before t, exact says
// the two times are equal. Stepping the inputs one at a time and comparing
// each time is what defines k; this walk jumps near it from an estimate and
// steps from there, which finds the same k because k / sourceRate grows with
// k. Returns the output count.
template <class F>
std::uint32_t WalkOutputs(std::uint32_t n, std::uint32_t sourceRate, std::uint32_t targetRate, F&& f) noexcept {
    const double fs = static_cast<double>(sourceRate);
    const double fd = static_cast<double>(targetRate);
    std::uint32_t m = 1;
    std::uint32_t k = 1;
    for (;;) {
        const double t = static_cast<double>(m) / fd;
        double t1 = static_cast<double>(k) / fs;
        if (t > t1) {
            const double estimate = std::floor(t * fs);
            std::uint64_t g = k + 1;
            if (estimate > static_cast<double>(g)) {
                g = estimate < static_cast<double>(n) ? static_cast<std::uint64_t>(estimate) : n;
            }
            while (g > k + 1 && static_cast<double>(g - 1) / fs >= t) --g;
            while (g < n && static_cast<double>(g) / fs < t) ++g;
            if (g >= n) break;
            k = static_cast<std::uint32_t>(g);
            t1 = static_cast<double>(k) / fs;
        }
        if (t < t1) {
            f(m, t, k, false);
            ++m;
        } else {
            f(m, t, k, true);
            ++m;
            if (++k == n) break;
        }
    }
    return m;
}

}  // namespace

std::uint32_t Resample(std::int16_t* x, std::uint32_t n, std::uint32_t sourceRate, std::uint32_t targetRate) noexcept {
    if (n < 2) return n;
    const double fs = static_cast<double>(sourceRate);
    // Written over the input: output m never lies after input m, and the
    // inputs k - 1 and k that it reads lie after every output written so far.
    return WalkOutputs(n, sourceRate, targetRate, [&](std::uint32_t m, double t, std::uint32_t k, bool exact) {
        if (exact) {
            x[m] = x[k];
        } else {
            const double s0 = x[k - 1];
            const double s1 = x[k];
            const double t0 = static_cast<double>(k - 1) / fs;
            x[m] = static_cast<std::int16_t>(s0 + (s1 - s0) * (t - t0) * fs);
        }
    });
}

namespace {

// One filter output, summing in tap order over the inputs that exist.
std::int16_t FirAt(const std::int16_t* x, std::uint32_t i, const double* taps, std::uint32_t tapCount) noexcept {
    double acc = 0.0;
    const std::uint32_t last = std::min(i, tapCount - 1);
    for (std::uint32_t j = 0; j <= last; ++j) acc += taps[j] * x[i - j];
    return Saturate(acc);
}

// The filter at the pairs (s, s + 1) of `starts`, four pairs at a time with
// SSE2: each lane sums its own products in tap order, as FirAt does. Every
// start is at least tapCount - 1 and below n - 1.
inline __m128d PairAt(const std::int16_t* p) noexcept {
    std::int32_t two;
    std::memcpy(&two, p, sizeof two);
    const __m128i v = _mm_cvtsi32_si128(two);
    return _mm_cvtepi32_pd(_mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16));  // sign-extended, then to doubles
}

void FirPairs(const std::int16_t* x, const std::uint32_t* starts, std::size_t count, const double* taps,
              std::uint32_t tapCount, std::int16_t* y) noexcept {
    std::size_t p = 0;
    for (; p + 4 <= count; p += 4) {
        const std::int16_t* a = x + starts[p];
        const std::int16_t* b = x + starts[p + 1];
        const std::int16_t* c = x + starts[p + 2];
        const std::int16_t* d = x + starts[p + 3];
        __m128d sa = _mm_setzero_pd(), sb = _mm_setzero_pd(), sc = _mm_setzero_pd(), sd = _mm_setzero_pd();
        for (std::uint32_t j = 0; j < tapCount; ++j) {
            const __m128d t = _mm_set1_pd(taps[j]);
            sa = _mm_add_pd(sa, _mm_mul_pd(t, PairAt(a - j)));
            sb = _mm_add_pd(sb, _mm_mul_pd(t, PairAt(b - j)));
            sc = _mm_add_pd(sc, _mm_mul_pd(t, PairAt(c - j)));
            sd = _mm_add_pd(sd, _mm_mul_pd(t, PairAt(d - j)));
        }
        double v[8];
        _mm_storeu_pd(v, sa);
        _mm_storeu_pd(v + 2, sb);
        _mm_storeu_pd(v + 4, sc);
        _mm_storeu_pd(v + 6, sd);
        for (int g = 0; g < 4; ++g) {
            y[starts[p + g]] = Saturate(v[2 * g]);
            y[starts[p + g] + 1] = Saturate(v[2 * g + 1]);
        }
    }
    for (; p < count; ++p) {
        const std::int16_t* a = x + starts[p];
        __m128d sa = _mm_setzero_pd();
        for (std::uint32_t j = 0; j < tapCount; ++j)
            sa = _mm_add_pd(sa, _mm_mul_pd(_mm_set1_pd(taps[j]), PairAt(a - j)));
        double v[2];
        _mm_storeu_pd(v, sa);
        y[starts[p]] = Saturate(v[0]);
        y[starts[p] + 1] = Saturate(v[1]);
    }
}

}  // namespace

TavikResult FilterAndResample(const std::int16_t* x, std::uint32_t n, std::uint32_t sourceRate,
                              std::uint32_t targetRate, const double* taps, std::uint32_t tapCount, std::int16_t* out,
                              std::uint32_t& outCount) noexcept {
    outCount = 0;
    if (n == 0) return TAVIK_OK;
    if (n == 1 || tapCount == 0) {
        FirFilter(x, out, n, taps, tapCount);
        outCount = Resample(out, n, sourceRate, targetRate);
        return TAVIK_OK;
    }
    // First the input samples that the resampler reads (output m reads inputs
    // k - 1 and k, or k alone when their times are equal), in rising order.
    // The first ones, before the filter is full, and the last one are
    // computed at once; the others are gathered as pairs of neighbours. The
    // resampler reads no other sample of `out`.
    HeapArray<std::uint32_t> starts = HeapArray<std::uint32_t>::Allocate(n);
    if (!starts.ok()) return TAVIK_E_NO_MEMORY;
    const std::uint32_t head = std::min(n, tapCount - 1);
    std::size_t pairs = 0;
    std::int64_t covered = 0;  // out[0..covered] is computed or gathered
    out[0] = FirAt(x, 0, taps, tapCount);
    auto need = [&](std::uint32_t i) {
        if (static_cast<std::int64_t>(i) <= covered) return;
        if (i < head || i + 1 == n) {
            out[i] = FirAt(x, i, taps, tapCount);
            covered = i;
        } else {
            starts[pairs++] = i;
            covered = i + 1;
        }
    };
    WalkOutputs(n, sourceRate, targetRate, [&](std::uint32_t, double, std::uint32_t k, bool exact) {
        if (!exact) need(k - 1);
        need(k);
    });
    FirPairs(x, starts.data(), pairs, taps, tapCount, out);
    outCount = Resample(out, n, sourceRate, targetRate);
    return TAVIK_OK;
}

}  // namespace tavik
