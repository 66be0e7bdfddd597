// Voice blocks to IFF and WAV and WAV files to voice blocks and back, each
// next to the same work done with the exports it is made of (unpacking,
// decoding or coding, packing, TavikWavToIff and TavikIffToWav through
// files), on 20 s of the bundled speech sample.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "tavik.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kSamples = 20 * 8000;

// Nothing in these benchmarks catches the exception, so a failed conversion ends the run instead
// of marking one benchmark as skipped.
void Check(TavikResult r) {
    if (r != TAVIK_OK) throw std::runtime_error("conversion failed");
}

// A file that cannot be opened gives an empty vector, not an error, which is why Files checks the
// sample's size itself.
Bytes ReadFile(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The temporary stream is closed at the end of the statement, so the file is complete before the
// next export opens it.
void WriteFile(const std::string& p, const void* data, std::size_t n) {
    std::ofstream(p, std::ios::binary).write(static_cast<const char*>(data), static_cast<std::streamsize>(n));
}

// A folder of the benchmark's files: the speech as IFF and WAV, and its
// voice blocks.
struct Files {
    // `dir` must stay declared before the paths, whose initialisers read it. The process id keeps
    // two runs at the same time in separate folders.
    std::string dir = (fs::temp_directory_path() / ("tavik_vb_wav_bench_" + std::to_string(::getpid()))).string();
    std::string iff = dir + "/in.iff", wav = dir + "/in.wav", vbk = dir + "/in.vbk";
    Bytes vb;
    // Each step feeds the next: the IFF file makes the WAV, the WAV makes the voice-block file,
    // and that file is read into `vb`. The order cannot change.
    Files() {
        fs::create_directories(dir);
        const Bytes sample = ReadFile(TAVIK_SAMPLE_SPEECH);
        if (sample.size() < 2) throw std::runtime_error("no speech sample");
        Bytes speech(kSamples * 2);
        // The repeat length is made even so that low and high bytes keep their places. With a
        // 5-byte sample the period is 4; a period of 5 would put a low byte at index 5, where a
        // high byte belongs.
        for (std::size_t i = 0; i < speech.size(); ++i) speech[i] = sample[i % (sample.size() & ~std::size_t{1})];
        WriteFile(iff, speech.data(), speech.size());
        Check(TavikIffToWav(iff.c_str(), wav.c_str(), 0, 0));
        Check(TavikWavToVoiceblk(wav.c_str(), vbk.c_str(), 0, 0, 0));
        vb = ReadFile(vbk);
    }
    // Runs at program exit, as the object is static, and takes the benchmarks' own output files
    // along with the inputs. The error_code overload keeps a failed removal from throwing out of
    // the destructor.
    ~Files() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

const Files& Data() {
    static const Files files;
    return files;
}

// Asks for the size with a null output, then unpacks into a buffer of that size. `words` carries
// the room into the second call and the final count out of it, hence the last resize.
std::vector<std::uint16_t> Unpack(const Bytes& vb) {
    std::uint32_t words = 0;
    Check(TavikVoiceblkToSbc(vb.data(), static_cast<std::uint32_t>(vb.size()), nullptr, &words, 0));
    std::vector<std::uint16_t> sbc(words);
    Check(TavikVoiceblkToSbc(vb.data(), static_cast<std::uint32_t>(vb.size()), sbc.data(), &words, 0));
    sbc.resize(words);
    return sbc;
}

// Works in the same two steps as Unpack, with the input counted in words and the output in
// samples.
std::vector<std::int16_t> Decode(const std::vector<std::uint16_t>& sbc) {
    SbcDecoderState st{};
    std::uint32_t n = 0;
    const auto words = static_cast<std::uint32_t>(sbc.size());
    Check(TavikSbcToIff(&st, sbc.data(), words, nullptr, &n, TAVIK_SBC_MODE_WHOLE));
    std::vector<std::int16_t> iff(n);
    Check(TavikSbcToIff(&st, sbc.data(), words, iff.data(), &n, TAVIK_SBC_MODE_WHOLE));
    iff.resize(n);
    return iff;
}

// The size query is timed along with the conversion, as it also is inside Unpack and Decode. `out`
// keeps its storage between iterations, and its size is in bytes, not samples.
void VBToIffBuf(benchmark::State& state) {
    const Files& f = Data();
    Bytes out;
    for (auto _ : state) {
        std::uint32_t n = 0;
        Check(TavikVBToIffBuf(f.vb.data(), static_cast<std::uint32_t>(f.vb.size()), nullptr, &n, 0));
        out.resize(n);
        Check(TavikVBToIffBuf(f.vb.data(), static_cast<std::uint32_t>(f.vb.size()), out.data(), &n, 0));
        benchmark::DoNotOptimize(out.data());
    }
}

void VBToIffBufByParts(benchmark::State& state) {
    const Files& f = Data();
    // The decoded vector is a temporary that lives until the end of the full expression, so the
    // pointer is still valid when DoNotOptimize gets it.
    for (auto _ : state) benchmark::DoNotOptimize(Decode(Unpack(f.vb)).data());
}

void VBToWavBuf(benchmark::State& state) {
    const Files& f = Data();
    Bytes out;
    for (auto _ : state) {
        std::uint32_t n = 0;
        Check(TavikVBToWavBuf(f.vb.data(), static_cast<std::uint32_t>(f.vb.size()), nullptr, &n, 0));
        out.resize(n);
        Check(TavikVBToWavBuf(f.vb.data(), static_cast<std::uint32_t>(f.vb.size()), out.data(), &n, 0));
        benchmark::DoNotOptimize(out.data());
    }
}

// Unpacking, decoding, an IFF file, TavikIffToWav and reading the WAV back.
void VBToWavBufByParts(benchmark::State& state) {
    const Files& f = Data();
    // Other by-parts benchmarks use the same file names; each pass writes the files afresh before
    // reading them.
    const std::string iff = f.dir + "/parts.iff", wav = f.dir + "/parts.wav";
    for (auto _ : state) {
        const std::vector<std::int16_t> samples = Decode(Unpack(f.vb));
        WriteFile(iff, samples.data(), samples.size() * 2);
        Check(TavikIffToWav(iff.c_str(), wav.c_str(), 0, 0));
        benchmark::DoNotOptimize(ReadFile(wav).data());
    }
}

void WavToVoiceblk(benchmark::State& state) {
    const Files& f = Data();
    const std::string out = f.dir + "/out.vbk";
    for (auto _ : state) Check(TavikWavToVoiceblk(f.wav.c_str(), out.c_str(), 0, 0, 0));
}

// TavikWavToIff, the coder in a first, a middle and a last call, the packer
// on the whole stream, the file written.
void WavToVoiceblkByParts(benchmark::State& state) {
    const Files& f = Data();
    const std::string iffPath = f.dir + "/parts.iff", out = f.dir + "/parts.vbk";
    for (auto _ : state) {
        Check(TavikWavToIff(f.wav.c_str(), iffPath.c_str(), 0, 0));
        const Bytes bytes = ReadFile(iffPath);
        std::vector<std::int16_t> iff(bytes.size() / 2);
        std::memcpy(iff.data(), bytes.data(), iff.size() * 2);
        SbcEncoderState st{};
        // One pair of 36 words per 256 samples and four more: 160000 samples give (625 + 4) * 36 =
        // 22644 words.
        std::vector<std::uint16_t> sbc(((iff.size() >> 8) + 4) * 36);
        // The samples for the first call: 240, then whole groups of 256. For 160000 samples that
        // is 240 + 624 * 256 = 159984, which leaves 16 for the last call. Fewer than 240 samples
        // would wrap the unsigned subtraction.
        const auto whole = static_cast<std::uint32_t>(240 + (iff.size() - 240) / 256 * 256);
        std::uint32_t first = static_cast<std::uint32_t>(sbc.size());
        Check(TavikIffToSbc(&st, iff.data(), whole, sbc.data(), &first, TAVIK_SBC_MODE_FIRST));
        // The last call writes straight after the first call's words and may use only the room
        // they left, so the packer sees one unbroken stream of first + last words.
        std::uint32_t last = static_cast<std::uint32_t>(sbc.size() - first);
        Check(TavikIffToSbc(&st, iff.data() + whole, static_cast<std::uint32_t>(iff.size() - whole), sbc.data() + first,
                            &last, TAVIK_SBC_MODE_LAST));
        std::uint32_t n = 0;
        Check(TavikSbcToVoiceblk(sbc.data(), first + last, nullptr, &n, 0));
        Bytes vb(n);
        Check(TavikSbcToVoiceblk(sbc.data(), first + last, vb.data(), &n, 0));
        WriteFile(out, vb.data(), n);
    }
}

void VoiceblkToWav(benchmark::State& state) {
    const Files& f = Data();
    const std::string out = f.dir + "/out.wav";
    for (auto _ : state) Check(TavikVoiceblkToWav(f.vbk.c_str(), out.c_str(), 0, 0, 0));
}

// Reading the file, unpacking, decoding, an IFF file and TavikIffToWav.
void VoiceblkToWavByParts(benchmark::State& state) {
    const Files& f = Data();
    const std::string iff = f.dir + "/parts.iff", wav = f.dir + "/parts.wav";
    for (auto _ : state) {
        const std::vector<std::int16_t> samples = Decode(Unpack(ReadFile(f.vbk)));
        WriteFile(iff, samples.data(), samples.size() * 2);
        Check(TavikIffToWav(iff.c_str(), wav.c_str(), 0, 0));
    }
}

// Each export is registered just before its by-parts counterpart, so the two times stand next to
// each other in the report.
BENCHMARK(VBToIffBuf)->Unit(benchmark::kMillisecond);
BENCHMARK(VBToIffBufByParts)->Unit(benchmark::kMillisecond);
BENCHMARK(VBToWavBuf)->Unit(benchmark::kMillisecond);
BENCHMARK(VBToWavBufByParts)->Unit(benchmark::kMillisecond);
BENCHMARK(WavToVoiceblk)->Unit(benchmark::kMillisecond);
BENCHMARK(WavToVoiceblkByParts)->Unit(benchmark::kMillisecond);
BENCHMARK(VoiceblkToWav)->Unit(benchmark::kMillisecond);
BENCHMARK(VoiceblkToWavByParts)->Unit(benchmark::kMillisecond);

}  // namespace
