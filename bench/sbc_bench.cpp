// Speed of the SBC buffer exports on the speech sample, and of the six
// codec-to-codec exports on a long recording (the sample four times over),
// which takes their chunked paths (the SBC encoder does not pause there).
// Counters: ns per sample and the real-time factor (seconds of 8 kHz
// speech per second of work).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "tavik.h"

namespace {

// G.721 or OKI bytes of one SBC frame's samples, two codes to a byte.
constexpr std::size_t kFrameBytesOfCodes = TAVIK_SBC_FRAME_SAMPLES / 2;

// Reads the sample as little-endian 16-bit words. A file that cannot be opened gives an empty
// vector, so the size check catches that too; passing it means at least 512 samples. An odd last
// byte is dropped by the division.
std::vector<std::int16_t> ReadSpeech() {
    std::ifstream file(TAVIK_SAMPLE_SPEECH, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (bytes.size() < 1024) throw std::runtime_error("cannot read " + std::string(TAVIK_SAMPLE_SPEECH));
    std::vector<std::int16_t> s(bytes.size() / 2);
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Going through uint8_t stops sign extension: bytes 80 01 give 0x0180 = 384, while a
        // negative low byte would set all the high bits in the OR.
        s[i] = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[2 * i]) |
                                         (static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8));
    }
    return s;
}

// The library multiplies each counter by the iterations and divides by the measured time. kInvert
// then takes the reciprocal, leaving seconds per sample, so a printed 5n means 5 ns. For
// x_realtime, 8000 samples handled in 1 ms give 1000. `samples` is the count for one iteration.
void SetCounters(benchmark::State& state, std::size_t samples) {
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(samples));
    state.counters["ns_per_sample"] = benchmark::Counter(
        static_cast<double>(samples), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(samples) / 8000.0, benchmark::Counter::kIsIterationInvariantRate);
}

// A stream in two calls, mode 0 over the priming and all whole pairs and
// mode 2 over the rest; it codes like mode 3 without the pauses.
std::uint32_t EncodeSbc(std::vector<std::int16_t>& pcm, std::vector<std::uint16_t>& out) {
    SbcEncoderState s;
    const auto n = static_cast<std::uint32_t>(pcm.size());
    // Needs n to be at least TAVIK_SBC_PRIME_SAMPLES, as the unsigned subtraction would wrap below
    // it. Dividing and multiplying back rounds down to whole pairs, so less than one pair is left
    // for the second call.
    const std::uint32_t first =
        TAVIK_SBC_PRIME_SAMPLES + (n - TAVIK_SBC_PRIME_SAMPLES) / TAVIK_SBC_PAIR_SAMPLES * TAVIK_SBC_PAIR_SAMPLES;
    // Room for one pair of frames per 256 samples and four more: n = 512 gives 2 + 4 = 6 pairs.
    // Both calls write into this one buffer.
    out.resize(((n >> 8) + 4) * TAVIK_SBC_PAIR_WORDS);
    // The count goes in as the room in words and comes back as the words written, so `a` is also
    // where the second call's output starts.
    std::uint32_t a = static_cast<std::uint32_t>(out.size());
    if (TavikIffToSbc(&s, pcm.data(), first, out.data(), &a, 0) != TAVIK_OK) throw std::runtime_error("SBC mode 0");
    std::uint32_t b = static_cast<std::uint32_t>(out.size()) - a;
    // Called even when no samples are left over, because mode 2 is what ends the stream. It must
    // get the same state as the first call.
    if (TavikIffToSbc(&s, pcm.data() + first, n - first, out.data() + a, &b, 2) != TAVIK_OK)
        throw std::runtime_error("SBC mode 2");
    return a + b;
}

struct Recordings {
    std::vector<std::int16_t> speech, longSpeech;
    std::vector<std::uint16_t> sbc, longSbc;
    std::vector<std::uint8_t> longG721, longOki;
};

// Built on the first call and shared from then on. Each benchmark calls it before its timed loop,
// so the reading and encoding here are not measured.
const Recordings& Data() {
    static const Recordings r = [] {
        Recordings d;
        d.speech = ReadSpeech();
        for (int i = 0; i < 4; ++i) d.longSpeech.insert(d.longSpeech.end(), d.speech.begin(), d.speech.end());
        // The ADPCM buffers hold two codes to a byte, so n / 2 bytes cover the recording only if n
        // is even.
        d.longSpeech.resize(d.longSpeech.size() & ~std::size_t{1});
        // Encoding changes its input, so it works on a copy and the speech stays intact for the
        // later encoders and for SbcEncode.
        auto copy = d.speech;
        // EncodeSbc first sizes the vector for the worst case; the outer resize then cuts it to
        // the words really written.
        d.sbc.resize(EncodeSbc(copy, d.sbc));
        copy = d.longSpeech;
        d.longSbc.resize(EncodeSbc(copy, d.longSbc));
        const auto n = static_cast<std::uint32_t>(d.longSpeech.size());
        d.longG721.resize(n / 2);
        d.longOki.resize(n / 2);
        G721State g{};
        OkiState o{};
        std::uint32_t bytes = n / 2;
        if (TavikIffToG721(&g, d.longSpeech.data(), n, d.longG721.data(), &bytes, 0, 1) != TAVIK_OK ||
            TavikIffToOki(&o, d.longSpeech.data(), static_cast<std::int32_t>(n), d.longOki.data(), &bytes, 1) !=
                TAVIK_OK)
            throw std::runtime_error("ADPCM encoding failed");
        return d;
    }();
    return r;
}

void SbcEncode(benchmark::State& state) {
    const auto& speech = Data().speech;
    std::vector<std::int16_t> pcm(speech.size());
    std::vector<std::uint16_t> out;
    for (auto _ : state) {
        // The copy is part of the measured time, but it reuses the storage allocated above the
        // loop.
        pcm = speech;  // the export halves its input in place
        benchmark::DoNotOptimize(EncodeSbc(pcm, out));
    }
    SetCounters(state, speech.size());
}
BENCHMARK(SbcEncode);

void SbcDecode(benchmark::State& state) {
    const auto& sbc = Data().sbc;
    const auto words = static_cast<std::uint32_t>(sbc.size());
    std::vector<std::int16_t> out((words / TAVIK_SBC_PAIR_WORDS + 2) * TAVIK_SBC_PAIR_SAMPLES);
    SbcDecoderState s;
    std::uint32_t produced = 0;
    for (auto _ : state) {
        // Set again for each pass, since the call replaces the room with the number of samples
        // produced. The last value also gives SetCounters its sample count.
        produced = static_cast<std::uint32_t>(out.size());
        if (TavikSbcToIff(&s, sbc.data(), words, out.data(), &produced, 3) != TAVIK_OK) {
            state.SkipWithError("decoding failed");
            // SkipWithError does not leave a range-for loop by itself, so the break is needed.
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    SetCounters(state, produced);
}
BENCHMARK(SbcDecode);

// A codec-to-codec export over the long recording; `samples` is the
// recording's length in samples.
template <class In, class Out, class Call>
void CrossCodec(benchmark::State& state, const std::vector<In>& in, std::size_t outCount, std::size_t samples,
                Call&& call) {
    // outCount is in elements of Out, not bytes, and the input size passed below is likewise in
    // elements of In. `call` gets these four arguments, and the callers' lambdas add the trailing
    // 0 where an export takes one.
    std::vector<Out> out(outCount);
    for (auto _ : state) {
        std::uint32_t count = static_cast<std::uint32_t>(out.size());
        if (call(in.data(), static_cast<std::uint32_t>(in.size()), out.data(), &count) != TAVIK_OK) {
            state.SkipWithError("conversion failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    SetCounters(state, samples);
}

void CrossOkiToG721(benchmark::State& state) {
    const auto& d = Data();
    // Both codecs pack two codes to a byte, so the output needs exactly as many bytes as the
    // input.
    CrossCodec<std::uint8_t, std::uint8_t>(state, d.longOki, d.longOki.size(), d.longSpeech.size(),
                                           [](auto... a) { return TavikOkiToG721(a..., 0); });
}
void CrossG721ToOki(benchmark::State& state) {
    const auto& d = Data();
    CrossCodec<std::uint8_t, std::uint8_t>(state, d.longG721, d.longG721.size(), d.longSpeech.size(),
                                           [](auto... a) { return TavikG721ToOki(a..., 0); });
}
void CrossSbcToG721(benchmark::State& state) {
    const auto& d = Data();
    // The output has room for every SBC frame and two more. The sample count comes from the whole
    // pairs in the stream, not from the length of the recording it was made from.
    CrossCodec<std::uint16_t, std::uint8_t>(state, d.longSbc,
                                            (d.longSbc.size() / TAVIK_SBC_FRAME_WORDS + 2) * kFrameBytesOfCodes,
                                            d.longSbc.size() / TAVIK_SBC_PAIR_WORDS * TAVIK_SBC_PAIR_SAMPLES,
                                            [](auto... a) { return TavikSbcToG721(a..., 0); });
}
void CrossSbcToOki(benchmark::State& state) {
    const auto& d = Data();
    CrossCodec<std::uint16_t, std::uint8_t>(state, d.longSbc,
                                            (d.longSbc.size() / TAVIK_SBC_FRAME_WORDS + 2) * kFrameBytesOfCodes,
                                            d.longSbc.size() / TAVIK_SBC_PAIR_WORDS * TAVIK_SBC_PAIR_SAMPLES,
                                            [](auto... a) { return TavikSbcToOki(a...); });
}
void CrossG721ToSbc(benchmark::State& state) {
    const auto& d = Data();
    // The division gives the whole frames of codes and the + 1 makes room for a partial last one.
    // Sizes are in 16-bit words here.
    CrossCodec<std::uint8_t, std::uint16_t>(state, d.longG721,
                                            (d.longG721.size() / kFrameBytesOfCodes + 1) * TAVIK_SBC_FRAME_WORDS,
                                            d.longSpeech.size(), [](auto... a) { return TavikG721ToSbc(a..., 0); });
}
void CrossOkiToSbc(benchmark::State& state) {
    const auto& d = Data();
    CrossCodec<std::uint8_t, std::uint16_t>(state, d.longOki,
                                            (d.longOki.size() / kFrameBytesOfCodes + 1) * TAVIK_SBC_FRAME_WORDS,
                                            d.longSpeech.size(), [](auto... a) { return TavikOkiToSbc(a...); });
}
BENCHMARK(CrossOkiToG721);
BENCHMARK(CrossG721ToOki);
BENCHMARK(CrossSbcToG721);
BENCHMARK(CrossSbcToOki);
BENCHMARK(CrossG721ToSbc);
BENCHMARK(CrossOkiToSbc);

}  // namespace
