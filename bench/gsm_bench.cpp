// GSM 06.10 files on 10 minutes of speech (the bundled sample repeated; an
// odd count, so the last block is completed with silence): TavikIffToMSGsm
// and TavikMSGsmToIff next to bare libgsm coding the same samples with its
// WAV49 option, once in memory and once with the plain file read and write
// around it (the input read whole, the output written whole), and the two
// repackings between raw GSM and MS GSM files in bytes per second of input.
//
// The layer's figures over "libgsm+files" are its whole cost: its format
// negotiation, its 8192-byte steps, the temporary file of the encoder and
// the RIFF headers. The library's temporary files go to the benchmark's own
// folder while it runs.
#include <benchmark/benchmark.h>
#include <gsm.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tavik.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kSamples = 10 * 60 * 8000 + 77;
constexpr std::size_t kPairBytes = 65;
constexpr std::size_t kPairSamples = 320;
constexpr std::size_t kPairs = (kSamples + kPairSamples - 1) / kPairSamples;

void Check(TavikResult r) {
    if (r != TAVIK_OK) throw std::runtime_error("conversion failed: " + std::to_string(r));
}

Bytes ReadFile(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

bool WriteFile(const std::string& p, const void* data, std::size_t n) {
    std::FILE* f = std::fopen(p.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(data, 1, n, f) == n;
    return std::fclose(f) == 0 && ok;
}

// The whole file by one read, as the bare coder takes its input.
bool ReadWhole(const std::string& p, Bytes& into) {
    std::FILE* f = std::fopen(p.c_str(), "rb");
    if (f == nullptr) return false;
    const bool ok = std::fread(into.data(), 1, into.size(), f) == into.size();
    return std::fclose(f) == 0 && ok;
}

// Points TMP at a folder while it lives.
class TmpOverride {
public:
    explicit TmpOverride(const std::string& dir) {
        if (const char* old = getenv("TMP")) saved_ = old, had_ = true;
        setenv("TMP", dir.c_str(), 1);
    }
    ~TmpOverride() { had_ ? (void)setenv("TMP", saved_.c_str(), 1) : (void)unsetenv("TMP"); }
    TmpOverride(const TmpOverride&) = delete;
    TmpOverride& operator=(const TmpOverride&) = delete;

private:
    std::string saved_;
    bool had_ = false;
};

// The benchmark's folder: the speech as IFF, as an MS GSM file and as raw
// GSM, and the MS GSM file's data chunk in memory.
struct Files {
    std::string dir = (fs::temp_directory_path() / ("tavik_gsm_bench_" + std::to_string(::getpid()))).string();
    std::string tmp = dir + "/tmp";
    std::string iff = dir + "/in.iff", ms = dir + "/in.wav", raw = dir + "/in.gsm", out = dir + "/out";
    Bytes speech;  // little-endian 16-bit samples
    Bytes pairs;   // the MS GSM data
    std::size_t rawBytes = 0;
    Files() {
        fs::create_directories(tmp);
        const TmpOverride useTmp(tmp);
        const Bytes sample = ReadFile(TAVIK_SAMPLE_SPEECH);
        if (sample.size() < 2) throw std::runtime_error("no speech sample");
        speech.resize(kSamples * 2);
        for (std::size_t i = 0; i < speech.size(); ++i) speech[i] = sample[i % (sample.size() & ~std::size_t{1})];
        if (!WriteFile(iff, speech.data(), speech.size())) throw std::runtime_error("cannot write " + iff);
        Check(TavikIffToMSGsm(iff.c_str(), ms.c_str(), 0, 0));
        Check(TavikGsmMSToRaw(ms.c_str(), raw.c_str()));
        const Bytes file = ReadFile(ms);
        // The data starts at 60 (no note); an odd pair count is followed by a pad byte.
        if (file.size() < 60 + kPairs * kPairBytes) throw std::runtime_error("short MS GSM file");
        pairs.assign(file.begin() + 60, file.begin() + 60 + static_cast<std::ptrdiff_t>(kPairs * kPairBytes));
        rawBytes = fs::file_size(raw);
    }
    ~Files() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

const Files& BenchFiles() {
    static const Files files;
    return files;
}

struct GsmCloser {
    void operator()(::gsm g) const noexcept { gsm_destroy(g); }
};
using Gsm = std::unique_ptr<std::remove_pointer_t<::gsm>, GsmCloser>;

Gsm MakeWav49() {
    Gsm g(gsm_create());
    int on = 1;
    if (g == nullptr || gsm_option(g.get(), GSM_OPT_WAV49, &on) < 0) throw std::runtime_error("no libgsm state");
    return g;
}

// libgsm's WAV49 coding of the samples into `pairs` (one byte more than the
// data: the second frame's encoding writes 33 bytes from 32 in), the last
// block completed with silence.
void EncodePairs(const Bytes& speech, Bytes& pairs) {
    const Gsm g = MakeWav49();
    gsm_signal block[kPairSamples];
    for (std::size_t p = 0; p < kPairs; ++p) {
        for (std::size_t i = 0; i < kPairSamples; ++i) {
            const std::size_t at = 2 * (p * kPairSamples + i);
            block[i] = at + 1 < speech.size() ? static_cast<gsm_signal>(speech[at] | speech[at + 1] << 8) : 0;
        }
        gsm_byte* out = pairs.data() + p * kPairBytes;
        gsm_encode(g.get(), block, out);
        gsm_encode(g.get(), block + 160, out + 32);
    }
}

void DecodePairs(Bytes& pairs, std::vector<gsm_signal>& samples) {
    const Gsm g = MakeWav49();
    for (std::size_t p = 0; p < kPairs; ++p) {
        gsm_byte* in = pairs.data() + p * kPairBytes;
        if (gsm_decode(g.get(), in, samples.data() + p * kPairSamples) != 0 ||
            gsm_decode(g.get(), in + 33, samples.data() + p * kPairSamples + 160) != 0) {
            throw std::runtime_error("libgsm refused a pair");
        }
    }
}

// The output of the last iteration goes outside the timing: each
// iteration writes a new file, not over a file of the same size.
void RemoveOutput(benchmark::State& state, const std::string& out) {
    state.PauseTiming();
    std::remove(out.c_str());
    state.ResumeTiming();
}

void Speech(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations() * std::int64_t{kSamples});  // samples
}

// ----- Encoding --------------------------------------------------------------

void EncodeTavik(benchmark::State& state) {
    const Files& f = BenchFiles();
    const TmpOverride useTmp(f.tmp);
    for (auto _ : state) {
        RemoveOutput(state, f.out);
        Check(TavikIffToMSGsm(f.iff.c_str(), f.out.c_str(), 0, 0));
    }
    Speech(state);
}

void EncodeLibgsm(benchmark::State& state) {
    const Files& f = BenchFiles();
    Bytes pairs(kPairs * kPairBytes + 1);
    for (auto _ : state) {
        EncodePairs(f.speech, pairs);
        benchmark::DoNotOptimize(pairs.data());
    }
    Speech(state);
}

void EncodeLibgsmFiles(benchmark::State& state) {
    const Files& f = BenchFiles();
    Bytes speech(f.speech.size());
    Bytes pairs(kPairs * kPairBytes + 1);
    for (auto _ : state) {
        RemoveOutput(state, f.out);
        if (!ReadWhole(f.iff, speech)) throw std::runtime_error("cannot read " + f.iff);
        EncodePairs(speech, pairs);
        if (!WriteFile(f.out, pairs.data(), kPairs * kPairBytes)) throw std::runtime_error("cannot write");
    }
    Speech(state);
}

// ----- Decoding --------------------------------------------------------------

void DecodeTavik(benchmark::State& state) {
    const Files& f = BenchFiles();
    const TmpOverride useTmp(f.tmp);
    for (auto _ : state) {
        RemoveOutput(state, f.out);
        Check(TavikMSGsmToIff(f.ms.c_str(), f.out.c_str(), 0, 0.0));
    }
    Speech(state);
}

void DecodeLibgsm(benchmark::State& state) {
    const Files& f = BenchFiles();
    Bytes pairs = f.pairs;
    std::vector<gsm_signal> samples(kPairs * kPairSamples);
    for (auto _ : state) {
        DecodePairs(pairs, samples);
        benchmark::DoNotOptimize(samples.data());
    }
    Speech(state);
}

void DecodeLibgsmFiles(benchmark::State& state) {
    const Files& f = BenchFiles();
    Bytes pairs(f.pairs.size());
    const std::string data = f.dir + "/in.pairs";
    if (!WriteFile(data, f.pairs.data(), f.pairs.size())) throw std::runtime_error("cannot write " + data);
    std::vector<gsm_signal> samples(kPairs * kPairSamples);
    for (auto _ : state) {
        RemoveOutput(state, f.out);
        if (!ReadWhole(data, pairs)) throw std::runtime_error("cannot read " + data);
        DecodePairs(pairs, samples);
        if (!WriteFile(f.out, samples.data(), samples.size() * 2)) throw std::runtime_error("cannot write");
    }
    Speech(state);
}

// ----- Repacking -------------------------------------------------------------

void RawToMs(benchmark::State& state) {
    const Files& f = BenchFiles();
    const TmpOverride useTmp(f.tmp);
    for (auto _ : state) {
        RemoveOutput(state, f.out);
        Check(TavikGsmRawToMS(f.raw.c_str(), f.out.c_str()));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(f.rawBytes));
}

void MsToRaw(benchmark::State& state) {
    const Files& f = BenchFiles();
    const TmpOverride useTmp(f.tmp);
    for (auto _ : state) {
        RemoveOutput(state, f.out);
        Check(TavikGsmMSToRaw(f.ms.c_str(), f.out.c_str()));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(f.pairs.size()));
}

BENCHMARK(EncodeTavik)->Name("Gsm/encode/tavik")->Unit(benchmark::kMillisecond);
BENCHMARK(EncodeLibgsmFiles)->Name("Gsm/encode/libgsm+files")->Unit(benchmark::kMillisecond);
BENCHMARK(EncodeLibgsm)->Name("Gsm/encode/libgsm")->Unit(benchmark::kMillisecond);
BENCHMARK(DecodeTavik)->Name("Gsm/decode/tavik")->Unit(benchmark::kMillisecond);
BENCHMARK(DecodeLibgsmFiles)->Name("Gsm/decode/libgsm+files")->Unit(benchmark::kMillisecond);
BENCHMARK(DecodeLibgsm)->Name("Gsm/decode/libgsm")->Unit(benchmark::kMillisecond);
BENCHMARK(RawToMs)->Name("Gsm/repack/raw_to_ms")->Unit(benchmark::kMillisecond);
BENCHMARK(MsToRaw)->Name("Gsm/repack/ms_to_raw")->Unit(benchmark::kMillisecond);

}  // namespace
