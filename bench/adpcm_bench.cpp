// Speed of the G.721 and OKI buffer exports next to spandsp doing the same
// work: the whole speech sample per iteration, each side starting from a
// fresh coder state and packing two 4-bit codes per byte.
#include <benchmark/benchmark.h>
#include <spandsp.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "tavik.h"

namespace {

// The speech sample as 16-bit samples, cut to an even count so that every
// coder packs whole bytes.
const std::vector<std::int16_t>& Speech() {
    // Built on the first call and then shared, so the file is read once. If the lambda throws,
    // nothing is stored and the next call tries again.
    static const std::vector<std::int16_t> samples = [] {
        std::ifstream file(TAVIK_SAMPLE_SPEECH, std::ios::binary);
        const std::vector<char> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        // A file that cannot be opened gives an empty vector and ends here too. Four bytes are the
        // least that make one pair of samples.
        if (bytes.size() < 4) throw std::runtime_error("cannot read " + std::string(TAVIK_SAMPLE_SPEECH));
        // The division comes first so that an incomplete pair is dropped: 10 bytes give 10 / 4 * 2
        // = 4 samples, and the last two bytes are ignored.
        std::vector<std::int16_t> s(bytes.size() / 4 * 2);
        for (std::size_t i = 0; i < s.size(); ++i) {
            // Plain char may be signed. Without the cast, a low byte of 0x80 would widen to a
            // negative int and its sign bits would overwrite the high byte in the OR below.
            const auto lo = static_cast<std::uint8_t>(bytes[2 * i]);
            const auto hi = static_cast<std::uint8_t>(bytes[2 * i + 1]);
            // Low byte first, whatever the host's byte order: 0x34, 0x12 becomes 0x1234.
            s[i] = static_cast<std::int16_t>(lo | (hi << 8));
        }
        return s;
    }();
    return samples;
}

// Codes of the sample in each packing, made once by tavik's encoders.
struct Encoded {
    std::vector<std::uint8_t> g721High, g721Low, oki;
};

const Encoded& SpeechCodes() {
    static const Encoded codes = [] {
        const auto& pcm = Speech();
        const auto n = static_cast<std::uint32_t>(pcm.size());
        Encoded e;
        G721State g{};
        OkiState o{};
        // The pairs hold pointers because a list of vectors would hold copies, and the codes would
        // never reach e.
        for (auto [buf, high] : {std::pair{&e.g721High, 1}, std::pair{&e.g721Low, 0}}) {
            buf->resize(n / 2);
            // Passed by address, so it is set again for each packing and does not depend on what
            // the previous call left in it.
            std::uint32_t bytes = n / 2;
            if (TavikIffToG721(&g, pcm.data(), n, buf->data(), &bytes, static_cast<std::uint8_t>(high), 1) != TAVIK_OK)
                throw std::runtime_error("G.721 encoding failed");
        }
        e.oki.resize(n / 2);
        std::uint32_t bytes = n / 2;
        if (TavikIffToOki(&o, pcm.data(), static_cast<std::int32_t>(n), e.oki.data(), &bytes, 1) != TAVIK_OK)
            throw std::runtime_error("OKI encoding failed");
        return e;
    }();
    return codes;
}

// Items are samples; the inverted rate is seconds per sample, which the
// console shows with its SI prefix (for example "2.31ns").
void SetCounters(benchmark::State& state, std::size_t samples) {
    // Called after the timing loop, when the iteration count is final.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(samples));
    // For example, 80,000 samples in 0.2 ms per iteration are 4e8 samples per second, which
    // inverts to 2.5 ns.
    state.counters["ns_per_sample"] = benchmark::Counter(
        static_cast<double>(samples), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The packings compared: tavik's highNibbleFirst and the spandsp packing
// that puts the earlier code in the same nibble.
constexpr std::uint8_t kTavikHigh = 1;
// The spandsp decoder is fed codes packed by tavik, so this must match kTavikHigh, or each pair of
// codes would be decoded in swapped order.
constexpr int kSpandspHigh = G726_PACKING_LEFT;

void G721EncodeTavik(benchmark::State& state) {
    const auto& pcm = Speech();
    const auto n = static_cast<std::uint32_t>(pcm.size());
    std::vector<std::uint8_t> out(n / 2);
    // Nothing in the loop clears this state, so a fresh start in each iteration rests on the
    // call's final argument of 1.
    G721State g{};
    for (auto _ : state) {
        std::uint32_t bytes = n / 2;
        if (TavikIffToG721(&g, pcm.data(), n, out.data(), &bytes, kTavikHigh, 1) != TAVIK_OK) {
            // SkipWithError only marks the run as failed and does not leave the loop, hence the
            // break.
            state.SkipWithError("TavikIffToG721 failed");
            break;
        }
        // Makes the buffer's address escape. Together with ClobberMemory, this keeps the compiler
        // from discarding the encoder's writes as unused.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    SetCounters(state, pcm.size());
}

void G721EncodeSpandsp(benchmark::State& state) {
    const auto& pcm = Speech();
    const auto n = static_cast<int>(pcm.size());
    std::vector<std::uint8_t> out(pcm.size() / 2);
    // A null state makes spandsp allocate one. 32000 bit/s at 8000 samples/s is 4 bits per sample,
    // the G.721 rate.
    g726_state_t* g = g726_init(nullptr, 32000, G726_ENCODING_LINEAR, kSpandspHigh);
    for (auto _ : state) {
        // Resets the existing state in place, so the timed loop has the cost of the reset but not
        // of an allocation.
        g726_init(g, 32000, G726_ENCODING_LINEAR, kSpandspHigh);
        if (g726_encode(g, out.data(), pcm.data(), n) != n / 2) {
            state.SkipWithError("g726_encode gave a short output");
            break;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // The error path breaks instead of returning, so the state is freed there as well.
    g726_free(g);
    SetCounters(state, pcm.size());
}

void G721DecodeTavik(benchmark::State& state) {
    // Fetched before the loop, so that the encoding done on first use is not timed.
    const auto& codes = SpeechCodes().g721High;
    const auto bytes = static_cast<std::int32_t>(codes.size());
    std::vector<std::int16_t> out(codes.size() * 2);
    G721State g{};
    for (auto _ : state) {
        // The room in the output, counted in samples and not in bytes.
        std::uint32_t samples = static_cast<std::uint32_t>(out.size());
        if (TavikG721ToIff(&g, codes.data(), bytes, out.data(), &samples, kTavikHigh, 1) != TAVIK_OK) {
            state.SkipWithError("TavikG721ToIff failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    SetCounters(state, out.size());
}

void G721DecodeSpandsp(benchmark::State& state) {
    const auto& codes = SpeechCodes().g721High;
    const auto bytes = static_cast<int>(codes.size());
    std::vector<std::int16_t> out(codes.size() * 2);
    g726_state_t* g = g726_init(nullptr, 32000, G726_ENCODING_LINEAR, kSpandspHigh);
    for (auto _ : state) {
        g726_init(g, 32000, G726_ENCODING_LINEAR, kSpandspHigh);
        // Each byte holds two codes and each code yields one sample.
        if (g726_decode(g, out.data(), codes.data(), bytes) != 2 * bytes) {
            state.SkipWithError("g726_decode gave a short output");
            break;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    g726_free(g);
    SetCounters(state, out.size());
}

void OkiEncodeTavik(benchmark::State& state) {
    const auto& pcm = Speech();
    const auto n = static_cast<std::int32_t>(pcm.size());
    std::vector<std::uint8_t> out(pcm.size() / 2);
    OkiState o{};
    for (auto _ : state) {
        std::uint32_t bytes = static_cast<std::uint32_t>(out.size());
        if (TavikIffToOki(&o, pcm.data(), n, out.data(), &bytes, 1) != TAVIK_OK) {
            state.SkipWithError("TavikIffToOki failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    SetCounters(state, pcm.size());
}

void OkiEncodeSpandsp(benchmark::State& state) {
    const auto& pcm = Speech();
    const auto n = static_cast<int>(pcm.size());
    std::vector<std::uint8_t> out(pcm.size() / 2);
    // As with G.721, 32000 bit/s means 4 bits for each 8 kHz sample, which the n / 2 check below
    // relies on.
    oki_adpcm_state_t* o = oki_adpcm_init(nullptr, 32000);
    for (auto _ : state) {
        oki_adpcm_init(o, 32000);
        if (oki_adpcm_encode(o, out.data(), pcm.data(), n) != n / 2) {
            state.SkipWithError("oki_adpcm_encode gave a short output");
            break;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    oki_adpcm_free(o);
    SetCounters(state, pcm.size());
}

void OkiDecodeTavik(benchmark::State& state) {
    // OKI has one code buffer, as its calls take no nibble order.
    const auto& codes = SpeechCodes().oki;
    const auto bytes = static_cast<std::int32_t>(codes.size());
    std::vector<std::int16_t> out(codes.size() * 2);
    OkiState o{};
    for (auto _ : state) {
        std::uint32_t samples = static_cast<std::uint32_t>(out.size());
        if (TavikOkiToIff(&o, codes.data(), bytes, out.data(), &samples, 1) != TAVIK_OK) {
            state.SkipWithError("TavikOkiToIff failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    SetCounters(state, out.size());
}

void OkiDecodeSpandsp(benchmark::State& state) {
    // The same tavik-made codes as in OkiDecodeTavik, so both decoders work on identical input.
    const auto& codes = SpeechCodes().oki;
    const auto bytes = static_cast<int>(codes.size());
    std::vector<std::int16_t> out(codes.size() * 2);
    oki_adpcm_state_t* o = oki_adpcm_init(nullptr, 32000);
    for (auto _ : state) {
        oki_adpcm_init(o, 32000);
        if (oki_adpcm_decode(o, out.data(), codes.data(), bytes) != 2 * bytes) {
            state.SkipWithError("oki_adpcm_decode gave a short output");
            break;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    oki_adpcm_free(o);
    SetCounters(state, out.size());
}

}  // namespace

// The slashes group the results, so a filter such as G721/decode selects both sides of one
// comparison.
BENCHMARK(G721EncodeTavik)->Name("G721/encode/tavik");
BENCHMARK(G721EncodeSpandsp)->Name("G721/encode/spandsp");
BENCHMARK(G721DecodeTavik)->Name("G721/decode/tavik");
BENCHMARK(G721DecodeSpandsp)->Name("G721/decode/spandsp");
BENCHMARK(OkiEncodeTavik)->Name("OKI/encode/tavik");
BENCHMARK(OkiEncodeSpandsp)->Name("OKI/encode/spandsp");
BENCHMARK(OkiDecodeTavik)->Name("OKI/decode/tavik");
BENCHMARK(OkiDecodeSpandsp)->Name("OKI/decode/spandsp");

// Defines main, so a program can contain this macro only once, however many files register
// benchmarks.
BENCHMARK_MAIN();
