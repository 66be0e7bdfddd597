// The codecs against independent implementations, through the public exports.
// G.721 must match spandsp code for code and sample for sample. OKI ADPCM
// decoders differ by design (ours limits and leaks), so OKI interworking with
// spandsp and sox is measured as signal-to-noise ratio; the OKI coder itself
// matches spandsp's while its tracker stays within 12 bits.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <numbers>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "tavik.h"

// telephony.h must come first; in C++ it also defines lrint and lrintf as
// truncating macros, which are dropped again.
// clang-format off
#include <spandsp/telephony.h>
#include <spandsp/g726.h>
#include <spandsp/oki_adpcm.h>
// clang-format on
#undef lrint
#undef lrintf

namespace {

using Samples = std::vector<std::int16_t>;
using Bytes = std::vector<std::uint8_t>;

constexpr int kRate = 8000;

// ---------------------------------------------------------------------------
// Input signals
// ---------------------------------------------------------------------------

// The seed of every random input; TAVIK_PEER_SEED=n repeats a run with another.
std::uint32_t Seed() {
    static const std::uint32_t seed = [] {
        const char* env = std::getenv("TAVIK_PEER_SEED");
        const auto s = env != nullptr ? static_cast<std::uint32_t>(std::strtoul(env, nullptr, 0)) : 20240517u;
        std::printf("random seed %u (TAVIK_PEER_SEED overrides it)\n", s);
        return s;
    }();
    return seed;
}

Bytes ReadFile(const std::filesystem::path& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

bool WriteFile(const std::filesystem::path& path, const void* data, std::size_t size) {
    std::ofstream f(path, std::ios::binary);
    f.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    return static_cast<bool>(f);
}

Samples FromLittleEndian(const Bytes& b) {
    Samples s(b.size() / 2);
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::int16_t>(b[2 * i] | (b[2 * i + 1] << 8));
    return s;
}

Bytes ToLittleEndian(const Samples& s) {
    Bytes b(s.size() * 2);
    for (std::size_t i = 0; i < s.size(); ++i) {
        b[2 * i] = static_cast<std::uint8_t>(s[i] & 0xFF);
        b[2 * i + 1] = static_cast<std::uint8_t>((s[i] >> 8) & 0xFF);
    }
    return b;
}

enum class Signal { kSpeech, kTone440, kTone3000, kSquare, kSweep, kNoise };
constexpr Signal kAllSignals[] = {Signal::kSpeech, Signal::kTone440, Signal::kTone3000,
                                  Signal::kSquare, Signal::kSweep,   Signal::kNoise};

std::string SignalName(Signal s) {
    switch (s) {
        case Signal::kSpeech:
            return "Speech";
        case Signal::kTone440:
            return "Tone440FullScale";
        case Signal::kTone3000:
            return "Tone3000NearFullScale";
        case Signal::kSquare:
            return "Square1000FullScale";
        case Signal::kSweep:
            return "Sweep50To3950";
        case Signal::kNoise:
            return "WhiteNoiseFullScale";
    }
    return "?";
}

void PrintTo(Signal s, std::ostream* os) { *os << SignalName(s); }

std::int16_t Clamp16(double v) {
    const long r = std::lround(v);
    return static_cast<std::int16_t>(r < -32768 ? -32768 : r > 32767 ? 32767 : r);
}

Samples Tone(double hz, double amplitude, int n) {
    Samples s(n);
    for (int i = 0; i < n; ++i) s[i] = Clamp16(amplitude * std::sin(2 * std::numbers::pi * hz * i / kRate));
    return s;
}

Samples MakeSignal(Signal signal) {
    switch (signal) {
        case Signal::kSpeech: {
            const Samples s = FromLittleEndian(ReadFile(TAVIK_SAMPLE_SPEECH));
            EXPECT_GT(s.size(), 8000u) << "speech sample missing: " << TAVIK_SAMPLE_SPEECH;
            return s;
        }
        case Signal::kTone440:
            return Tone(440, 32767, 2 * kRate);
        case Signal::kTone3000:
            return Tone(3000, 32000, 2 * kRate);
        case Signal::kSquare: {
            Samples s(2 * kRate);
            for (std::size_t i = 0; i < s.size(); ++i) s[i] = (i / 4) % 2 == 0 ? 32767 : -32768;
            return s;
        }
        case Signal::kSweep: {
            // Linear chirp over four seconds.
            const double f0 = 50, f1 = 3950, seconds = 4;
            Samples s(static_cast<std::size_t>(seconds * kRate));
            for (std::size_t i = 0; i < s.size(); ++i) {
                const double t = static_cast<double>(i) / kRate;
                s[i] = Clamp16(32000 * std::sin(2 * std::numbers::pi * (f0 * t + (f1 - f0) * t * t / (2 * seconds))));
            }
            return s;
        }
        case Signal::kNoise: {
            // The top 16 bits of mt19937 words: uniform over the whole 16-bit range.
            std::mt19937 gen(Seed());
            Samples s(2 * kRate);
            for (auto& v : s) v = static_cast<std::int16_t>(gen() >> 16);
            return s;
        }
    }
    return {};
}

Samples EvenLength(Samples s) {
    s.resize(s.size() & ~std::size_t{1});
    return s;
}

// Code i of a packed stream; highFirst: the earlier code of a byte in bits 4..7.
int CodeAt(const Bytes& packed, std::size_t i, bool highFirst) {
    const int shift = (i % 2 == 0) == highFirst ? 4 : 0;
    return (packed[i / 2] >> shift) & 15;
}

Bytes Pack(const Bytes& codes, bool highFirst) {
    Bytes packed((codes.size() + 1) / 2);
    for (std::size_t i = 0; i < codes.size(); ++i)
        packed[i / 2] |= static_cast<std::uint8_t>((codes[i] & 15) << ((i % 2 == 0) == highFirst ? 4 : 0));
    return packed;
}

// ---------------------------------------------------------------------------
// The library through its exports, one call per stream
// ---------------------------------------------------------------------------

Bytes TavikG721Encode(const Samples& in, bool highFirst) {
    G721State state;
    Bytes out((in.size() + 1) / 2);
    auto n = static_cast<std::uint32_t>(out.size());
    EXPECT_EQ(TavikIffToG721(&state, in.data(), static_cast<std::uint32_t>(in.size()), out.data(), &n, highFirst, 1),
              TAVIK_OK);
    EXPECT_EQ(n, out.size());
    return out;
}

Samples TavikG721Decode(const Bytes& in, bool highFirst) {
    G721State state;
    Samples out(in.size() * 2);
    auto n = static_cast<std::uint32_t>(out.size());
    EXPECT_EQ(TavikG721ToIff(&state, in.data(), static_cast<std::int32_t>(in.size()), out.data(), &n, highFirst, 1),
              TAVIK_OK);
    EXPECT_EQ(n, out.size());
    return out;
}

Bytes TavikOkiEncode(const Samples& in) {
    OkiState state;
    Bytes out((in.size() + 1) / 2);
    auto n = static_cast<std::uint32_t>(out.size());
    EXPECT_EQ(TavikIffToOki(&state, in.data(), static_cast<std::int32_t>(in.size()), out.data(), &n, 1), TAVIK_OK);
    EXPECT_EQ(n, out.size());
    return out;
}

Samples TavikOkiDecode(const Bytes& in) {
    OkiState state;
    Samples out(in.size() * 2);
    auto n = static_cast<std::uint32_t>(out.size());
    EXPECT_EQ(TavikOkiToIff(&state, in.data(), static_cast<std::int32_t>(in.size()), out.data(), &n, 1), TAVIK_OK);
    EXPECT_EQ(n, out.size());
    return out;
}

// ---------------------------------------------------------------------------
// spandsp
// ---------------------------------------------------------------------------

struct G726Free {
    void operator()(g726_state_t* s) const { g726_free(s); }
};
struct OkiFree {
    void operator()(oki_adpcm_state_t* s) const { oki_adpcm_free(s); }
};
using G726Ptr = std::unique_ptr<g726_state_t, G726Free>;
using OkiPtr = std::unique_ptr<oki_adpcm_state_t, OkiFree>;

// 32 kbit/s on 16-bit linear samples, unpacked: one code per byte.
G726Ptr NewG726() { return G726Ptr(g726_init(nullptr, 32000, G726_ENCODING_LINEAR, G726_PACKING_NONE)); }

Bytes SpandspG721Encode(const Samples& in) {
    const G726Ptr s = NewG726();
    Bytes codes(in.size());
    codes.resize(g726_encode(s.get(), codes.data(), in.data(), static_cast<int>(in.size())));
    return codes;
}

Samples SpandspG721Decode(const Bytes& codes) {
    const G726Ptr s = NewG726();
    Samples out(codes.size());
    out.resize(g726_decode(s.get(), out.data(), codes.data(), static_cast<int>(codes.size())));
    return out;
}

// spandsp's OKI at 32 kbit/s packs like ours (earlier code in bits 4..7) and
// scales like ours (sample >> 4 in, value << 4 out); an even count keeps the
// last byte whole.
Bytes SpandspOkiEncode(const Samples& in) {
    const OkiPtr s(oki_adpcm_init(nullptr, 32000));
    Bytes out(in.size() / 2);
    out.resize(oki_adpcm_encode(s.get(), out.data(), in.data(), static_cast<int>(in.size())));
    return out;
}

Samples SpandspOkiDecode(const Bytes& in) {
    const OkiPtr s(oki_adpcm_init(nullptr, 32000));
    Samples out(in.size() * 2);
    out.resize(oki_adpcm_decode(s.get(), out.data(), in.data(), static_cast<int>(in.size())));
    return out;
}

// ---------------------------------------------------------------------------
// sox, as a subprocess. Its vox format packs and scales like ours. -D turns
// off the dither that sox adds when writing 12-bit vox, which would make the
// figures change from run to run.
// ---------------------------------------------------------------------------

bool SoxOnPath() {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return false;
    std::string dirs = path;
    for (std::size_t begin = 0; begin <= dirs.size();) {
        const std::size_t end = std::min(dirs.find(':', begin), dirs.size());
        const std::string exe = dirs.substr(begin, end - begin) + "/sox";
        if (end > begin && ::access(exe.c_str(), X_OK) == 0) return true;
        begin = end + 1;
    }
    return false;
}

// A private scratch folder, removed with everything in it.
class ScratchDir {
public:
    ScratchDir() {
        std::string name = (std::filesystem::temp_directory_path() / "tavik-peer-XXXXXX").string();
        if (::mkdtemp(name.data()) != nullptr) path_ = name;
    }
    ~ScratchDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    bool ok() const { return !path_.empty(); }
    std::filesystem::path operator/(const char* name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Runs sox on `input` with the options of its input and output files; on
// failure reports it and returns the empty output.
Bytes RunSox(const Bytes& input, const char* inArgs, const char* outArgs) {
    const ScratchDir dir;
    const auto in = dir / "in";
    const auto out = dir / "out";
    const std::string cmd =
        std::string("sox -D ") + inArgs + " '" + in.string() + "' " + outArgs + " '" + out.string() + "'";
    if (!dir.ok() || !WriteFile(in, input.data(), input.size()) || std::system(cmd.c_str()) != 0) {
        ADD_FAILURE() << "failed: " << cmd;
        return {};
    }
    return ReadFile(out);
}

Samples SoxOkiDecode(const Bytes& vox) {
    return FromLittleEndian(RunSox(vox, "-t vox -r 8000 -c 1", "-t raw -e signed -b 16 -L"));
}

Bytes SoxOkiEncode(const Samples& in) {
    return RunSox(ToLittleEndian(in), "-t raw -r 8000 -e signed -b 16 -c 1 -L", "-t vox");
}

// ---------------------------------------------------------------------------
// Signal-to-noise ratio
// ---------------------------------------------------------------------------

// Whole-signal SNR in dB of `test` against the reference `ref`.
double Snr(const Samples& ref, const Samples& test) {
    double signal = 0, noise = 0;
    for (std::size_t i = 0; i < ref.size(); ++i) {
        const double r = ref[i], d = r - test[i];
        signal += r * r;
        noise += d * d;
    }
    return noise == 0 ? std::numeric_limits<double>::infinity() : 10 * std::log10(signal / noise);
}

// Mean SNR of 256-sample segments in dB. Segments below -50 dBFS count as
// silence and are left out; each segment's figure is held within -10..35 dB.
double SegmentalSnr(const Samples& ref, const Samples& test) {
    constexpr std::size_t kSegment = 256;
    const double silence = kSegment * std::pow(32768 * std::pow(10.0, -50 / 20.0), 2);
    double sum = 0;
    int count = 0;
    for (std::size_t begin = 0; begin + kSegment <= ref.size(); begin += kSegment) {
        double signal = 0, noise = 0;
        for (std::size_t i = begin; i < begin + kSegment; ++i) {
            const double r = ref[i], d = r - test[i];
            signal += r * r;
            noise += d * d;
        }
        if (signal < silence) continue;
        const double snr = noise == 0 ? 35 : 10 * std::log10(signal / noise);
        sum += std::clamp(snr, -10.0, 35.0);
        ++count;
    }
    return count == 0 ? 0 : sum / count;
}

// ---------------------------------------------------------------------------
// G.721 against spandsp
// ---------------------------------------------------------------------------

std::string OrderName(bool highFirst) { return highFirst ? "HighNibbleFirst" : "LowNibbleFirst"; }

class PeerG721Encoder : public testing::TestWithParam<std::tuple<Signal, bool>> {};

TEST_P(PeerG721Encoder, CodesEqualSpandsp) {
    const auto [signal, highFirst] = GetParam();
    const Samples in = MakeSignal(signal);
    const Bytes expected = SpandspG721Encode(in);
    ASSERT_EQ(expected.size(), in.size());
    const Bytes ours = TavikG721Encode(in, highFirst);
    for (std::size_t i = 0; i < in.size(); ++i) {
        ASSERT_EQ(CodeAt(ours, i, highFirst), expected[i])
            << "first differing code at sample " << i << " (input " << in[i] << ")";
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, PeerG721Encoder, testing::Combine(testing::ValuesIn(kAllSignals), testing::Bool()),
                         [](const auto& test) {
                             return SignalName(std::get<0>(test.param)) + OrderName(std::get<1>(test.param));
                         });

// The code streams decoded: spandsp's encoding of a signal, or (nullopt)
// seeded random codes, which walk the decoder through states no encoder leads to.
class PeerG721Decoder : public testing::TestWithParam<std::tuple<std::optional<Signal>, bool>> {};

TEST_P(PeerG721Decoder, SamplesEqualSpandspOutsideSaturation) {
    const auto [signal, highFirst] = GetParam();
    Bytes codes;
    if (signal) {
        codes = SpandspG721Encode(MakeSignal(*signal));
    } else {
        SCOPED_TRACE(testing::Message() << "seed " << Seed());
        std::mt19937 gen(Seed() + 1);
        codes.resize(4 * kRate);
        for (auto& c : codes) c = static_cast<std::uint8_t>(gen() >> 28);
    }
    const Samples expected = SpandspG721Decode(codes);
    ASSERT_EQ(expected.size(), codes.size());
    const Samples ours = TavikG721Decode(Pack(codes, highFirst), highFirst);
    ASSERT_GE(ours.size(), codes.size());

    // spandsp returns the reconstructed value sr times 4 truncated to 16
    // bits, so wherever 4 * sr is outside -32768..32767 it wraps (mostly, not
    // always, to the other sign) where ours saturates. Only those samples
    // may differ, and ours must be at full scale there.
    std::size_t saturated = 0;
    for (std::size_t i = 0; i < codes.size(); ++i) {
        if (ours[i] == expected[i]) continue;
        ASSERT_TRUE(ours[i] == 32767 || ours[i] == -32768)
            << "first differing sample " << i << " (code " << int{codes[i]} << "): ours " << ours[i] << ", spandsp "
            << expected[i];
        ++saturated;
    }
    std::printf("%zu of %zu samples saturated (spandsp wraps them)\n", saturated, codes.size());
    RecordProperty("saturated", static_cast<int>(saturated));
}

INSTANTIATE_TEST_SUITE_P(Codes, PeerG721Decoder,
                         testing::Combine(testing::Values(std::optional<Signal>{}, Signal::kSpeech, Signal::kTone440,
                                                          Signal::kTone3000, Signal::kSquare, Signal::kSweep,
                                                          Signal::kNoise),
                                          testing::Bool()),
                         [](const auto& test) {
                             const auto& signal = std::get<0>(test.param);
                             return (signal ? "SpandspCoded" + SignalName(*signal) : std::string("RandomCodes")) +
                                    OrderName(std::get<1>(test.param));
                         });

// ---------------------------------------------------------------------------
// Streams cut into calls
// ---------------------------------------------------------------------------

enum class Stream { kG721EncodeLow, kG721EncodeHigh, kG721DecodeLow, kG721DecodeHigh, kOkiEncode, kOkiDecode };

std::string StreamName(Stream s) {
    switch (s) {
        case Stream::kG721EncodeLow:
            return "G721EncodeLowNibbleFirst";
        case Stream::kG721EncodeHigh:
            return "G721EncodeHighNibbleFirst";
        case Stream::kG721DecodeLow:
            return "G721DecodeLowNibbleFirst";
        case Stream::kG721DecodeHigh:
            return "G721DecodeHighNibbleFirst";
        case Stream::kOkiEncode:
            return "OkiEncode";
        case Stream::kOkiDecode:
            return "OkiDecode";
    }
    return "?";
}

void PrintTo(Stream s, std::ostream* os) { *os << StreamName(s); }

// Random call sizes of 1..700 units (2..1400 when even) covering `total`;
// the last call takes the rest, whatever its parity.
std::vector<std::size_t> RandomCuts(std::size_t total, bool even, std::mt19937& gen) {
    std::vector<std::size_t> cuts;
    std::uniform_int_distribution<std::size_t> size(1, 700);
    for (std::size_t left = total; left > 0;) {
        const std::size_t n = std::min(left, size(gen) * (even ? 2 : 1));
        cuts.push_back(n);
        left -= n;
    }
    return cuts;
}

// Converts `in` in calls of the sizes `cuts`, reset on the first call only,
// each call given the output space that is left. The record starts as
// garbage, so the outcome rests on the reset alone.
template <class State, class Out, class In, class Call>
std::vector<Out> ConvertInCalls(const std::vector<In>& in, std::size_t outTotal, const std::vector<std::size_t>& cuts,
                                Call call) {
    State state;
    std::memset(&state, 0xA5, sizeof state);
    std::vector<Out> out(outTotal);
    std::size_t inPos = 0, outPos = 0;
    for (std::size_t k = 0; k < cuts.size(); ++k) {
        auto n = static_cast<std::uint32_t>(out.size() - outPos);
        EXPECT_EQ(call(&state, in.data() + inPos, cuts[k], out.data() + outPos, &n, k == 0 ? 1 : 0), TAVIK_OK)
            << "call " << k;
        inPos += cuts[k];
        outPos += n;
    }
    EXPECT_EQ(outPos, outTotal);
    return out;
}

template <class State, class Out, class In, class Call>
void ExpectCutsGiveOneCall(const std::vector<In>& in, std::size_t outTotal, bool evenCuts, Call call) {
    SCOPED_TRACE(testing::Message() << "seed " << Seed());
    std::mt19937 gen(Seed() + 2);
    const std::vector<std::size_t> cuts = RandomCuts(in.size(), evenCuts, gen);
    const auto whole = ConvertInCalls<State, Out>(in, outTotal, {in.size()}, call);
    const auto pieces = ConvertInCalls<State, Out>(in, outTotal, cuts, call);
    ASSERT_EQ(pieces.size(), whole.size());
    for (std::size_t i = 0; i < whole.size(); ++i)
        ASSERT_EQ(pieces[i], whole[i]) << "first difference at output " << i << " of " << cuts.size() << " calls";
}

class PeerStreamCuts : public testing::TestWithParam<Stream> {};

TEST_P(PeerStreamCuts, RandomEvenCallsGiveTheOutputOfOneCall) {
    // Speech then full-scale noise, an odd number of samples in all.
    Samples in = MakeSignal(Signal::kSpeech);
    const Samples noise = MakeSignal(Signal::kNoise);
    in.insert(in.end(), noise.begin(), noise.end());
    if (in.size() % 2 == 0) in.pop_back();
    const std::size_t bytes = (in.size() + 1) / 2;

    const auto g721Encode = [](bool high) {
        return [high](G721State* s, const std::int16_t* p, std::size_t n, std::uint8_t* o, std::uint32_t* c, int r) {
            return TavikIffToG721(s, p, static_cast<std::uint32_t>(n), o, c, high, static_cast<std::uint8_t>(r));
        };
    };
    const auto g721Decode = [](bool high) {
        return [high](G721State* s, const std::uint8_t* p, std::size_t n, std::int16_t* o, std::uint32_t* c, int r) {
            return TavikG721ToIff(s, p, static_cast<std::int32_t>(n), o, c, high, static_cast<std::uint8_t>(r));
        };
    };
    const auto okiEncode = [](OkiState* s, const std::int16_t* p, std::size_t n, std::uint8_t* o, std::uint32_t* c,
                              int r) { return TavikIffToOki(s, p, static_cast<std::int32_t>(n), o, c, r); };
    const auto okiDecode = [](OkiState* s, const std::uint8_t* p, std::size_t n, std::int16_t* o, std::uint32_t* c,
                              int r) { return TavikOkiToIff(s, p, static_cast<std::int32_t>(n), o, c, r); };

    switch (GetParam()) {
        case Stream::kG721EncodeLow:
        case Stream::kG721EncodeHigh: {
            const bool high = GetParam() == Stream::kG721EncodeHigh;
            ExpectCutsGiveOneCall<G721State, std::uint8_t>(in, bytes, true, g721Encode(high));
            break;
        }
        case Stream::kG721DecodeLow:
        case Stream::kG721DecodeHigh: {
            const bool high = GetParam() == Stream::kG721DecodeHigh;
            ExpectCutsGiveOneCall<G721State, std::int16_t>(TavikG721Encode(in, high), 2 * bytes, false,
                                                           g721Decode(high));
            break;
        }
        case Stream::kOkiEncode:
            ExpectCutsGiveOneCall<OkiState, std::uint8_t>(in, bytes, true, okiEncode);
            break;
        case Stream::kOkiDecode:
            ExpectCutsGiveOneCall<OkiState, std::int16_t>(TavikOkiEncode(in), 2 * bytes, false, okiDecode);
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, PeerStreamCuts,
                         testing::Values(Stream::kG721EncodeLow, Stream::kG721EncodeHigh, Stream::kG721DecodeLow,
                                         Stream::kG721DecodeHigh, Stream::kOkiEncode, Stream::kOkiDecode),
                         [](const auto& test) { return StreamName(test.param); });

// ---------------------------------------------------------------------------
// OKI ADPCM against spandsp and sox
// ---------------------------------------------------------------------------

// Our coder follows the signal without limiting its tracker, where spandsp's
// holds it within 12 bits: the codes must be equal up to the first sample
// after our tracker has left -2048..2047. Speech never takes it there.
class PeerOkiEncoder : public testing::TestWithParam<Signal> {};

TEST_P(PeerOkiEncoder, CodesEqualSpandspWhileTheTrackerStaysIn12Bits) {
    const Samples in = EvenLength(MakeSignal(GetParam()));
    const Bytes expected = SpandspOkiEncode(in);
    ASSERT_EQ(expected.size(), in.size() / 2);

    // One sample per call: its code stands in the high nibble, and the
    // record's last field shows the tracker after it.
    OkiState state;
    std::optional<std::size_t> leftRange;
    std::size_t equal = 0;
    for (; equal < in.size(); ++equal) {
        std::uint8_t byte = 0;
        std::uint32_t n = 1;
        ASSERT_EQ(TavikIffToOki(&state, &in[equal], 1, &byte, &n, equal == 0 ? 1 : 0), TAVIK_OK);
        const int theirs = CodeAt(expected, equal, true);
        if (byte >> 4 != theirs) {
            ASSERT_TRUE(leftRange) << "first differing code at sample " << equal << " (input " << in[equal]
                                   << "): ours " << (byte >> 4) << ", spandsp " << theirs;
            break;
        }
        if (!leftRange && (state.last < -2048 || state.last > 2047)) leftRange = equal;
    }
    if (GetParam() == Signal::kSpeech) {
        EXPECT_FALSE(leftRange) << "tracker left 12 bits at sample " << *leftRange;
    }
    std::printf("codes equal spandsp's for %zu of %zu samples; tracker left 12 bits %s\n", equal, in.size(),
                leftRange ? ("at sample " + std::to_string(*leftRange)).c_str() : "never");
}

INSTANTIATE_TEST_SUITE_P(Signals, PeerOkiEncoder, testing::ValuesIn(kAllSignals),
                         [](const auto& test) { return SignalName(test.param); });

enum class OkiPeer { kSpandsp, kSox };

// SNR floors in dB of the speech sample coded by one side and decoded by the
// other, whole-signal and segmental: about 3 dB below the measured figures.
struct OkiPeerCase {
    OkiPeer peer;
    double oursByPeer, oursByPeerSeg;  // our codes, the peer's decoder
    double peerByOurs, peerByOursSeg;  // the peer's codes, our decoder
};

void PrintTo(const OkiPeerCase& c, std::ostream* os) { *os << (c.peer == OkiPeer::kSox ? "sox" : "spandsp"); }

// How far our round trip may fall below the peer's own. Our decoder's limit
// and leak cost about 1 dB whole-signal and 4 dB segmental on the speech
// sample: under 1 dB in segments above -18 dBFS, 5 to 6 dB below -24 dBFS.
constexpr double kRoundTripMargin = 2;
constexpr double kRoundTripSegMargin = 5;

class PeerOkiSnr : public testing::TestWithParam<OkiPeerCase> {};

TEST_P(PeerOkiSnr, SpeechInterworksWithThePeer) {
    const OkiPeerCase& c = GetParam();
    const bool sox = c.peer == OkiPeer::kSox;
    if (sox && !SoxOnPath()) GTEST_SKIP() << "sox is not on PATH";
    const auto peerEncode = [&](const Samples& s) { return sox ? SoxOkiEncode(s) : SpandspOkiEncode(s); };
    const auto peerDecode = [&](const Bytes& b) { return sox ? SoxOkiDecode(b) : SpandspOkiDecode(b); };

    const Samples speech = EvenLength(MakeSignal(Signal::kSpeech));
    const Bytes ours = TavikOkiEncode(speech);
    const Bytes theirs = peerEncode(speech);
    ASSERT_EQ(theirs.size(), ours.size());

    struct Figure {
        const char* what;
        Samples decoded;
        double snr = 0, seg = 0;
    };
    Figure figures[] = {{"ours encoded, peer decoded", peerDecode(ours)},
                        {"peer encoded, ours decoded", TavikOkiDecode(theirs)},
                        {"ours round trip", TavikOkiDecode(ours)},
                        {"peer round trip", peerDecode(theirs)}};
    const char* name = sox ? "sox" : "spandsp";
    for (Figure& f : figures) {
        ASSERT_EQ(f.decoded.size(), speech.size()) << f.what;
        f.snr = Snr(speech, f.decoded);
        f.seg = SegmentalSnr(speech, f.decoded);
        std::printf("%-8s %-28s SNR %6.2f dB, segmental %6.2f dB\n", name, f.what, f.snr, f.seg);
    }
    const auto& [oursByPeer, peerByOurs, oursRoundTrip, peerRoundTrip] = figures;
    EXPECT_GE(oursByPeer.snr, c.oursByPeer);
    EXPECT_GE(oursByPeer.seg, c.oursByPeerSeg);
    EXPECT_GE(peerByOurs.snr, c.peerByOurs);
    EXPECT_GE(peerByOurs.seg, c.peerByOursSeg);
    EXPECT_GE(oursRoundTrip.snr, peerRoundTrip.snr - kRoundTripMargin);
    EXPECT_GE(oursRoundTrip.seg, peerRoundTrip.seg - kRoundTripSegMargin);
}

// sox's decoder drifts in DC on our codes (see below); with the drift taken
// out of both signals by a DC blocker (a one-pole high-pass near 40 Hz, below
// the telephone band), sox plays our OKI back as well as spandsp does.
TEST(PeerOkiSnrInBand, SoxPlaysOursBackApartFromDcDrift) {
    if (!SoxOnPath()) GTEST_SKIP() << "sox is not on PATH";
    const Samples speech = EvenLength(MakeSignal(Signal::kSpeech));
    const Samples decoded = SoxOkiDecode(TavikOkiEncode(speech));
    ASSERT_EQ(decoded.size(), speech.size());
    const auto blockDc = [](const Samples& s) {
        Samples out(s.size());
        double x1 = 0, y1 = 0;
        for (std::size_t i = 0; i < s.size(); ++i) {
            const double y = s[i] - x1 + 0.97 * y1;
            x1 = s[i];
            y1 = y;
            out[i] = static_cast<std::int16_t>(std::clamp(std::lround(y), -32768L, 32767L));
        }
        return out;
    };
    const Samples ref = blockDc(speech), test = blockDc(decoded);
    const double snr = Snr(ref, test), seg = SegmentalSnr(ref, test);
    std::printf("sox decoding ours, DC removed: SNR %.2f dB, segmental %.2f dB\n", snr, seg);
    EXPECT_GE(snr, 16);
    EXPECT_GE(seg, 15);
}

// Measured: spandsp decodes our codes at 18.9 dB (segmental 20.8), ours
// decodes spandsp's at 17.9 (17.0); sox decodes ours at 7.1 (5.8), ours
// decodes sox's at 17.8 (16.5). sox's decoder adds step * (2m + 1) / 8 in one
// piece where the coder (ours and spandsp's alike) adds the truncated step/8,
// step/4, step/2 and step terms, and it has no leak, so on our codes it
// drifts away in DC and scores far below the other pairings.
INSTANTIATE_TEST_SUITE_P(Peers, PeerOkiSnr,
                         testing::Values(OkiPeerCase{OkiPeer::kSpandsp, 16, 18, 15, 14},
                                         OkiPeerCase{OkiPeer::kSox, 4, 3, 15, 13.5}),
                         [](const auto& test) { return test.param.peer == OkiPeer::kSox ? "Sox" : "Spandsp"; });

}  // namespace
