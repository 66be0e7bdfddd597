// Speed of the WAV import: TavikWavToIff on 60 s of 44100 Hz stereo 16-bit
// speech (mix, 53-tap low-pass filter, resampling to 8000 Hz), next to sox
// doing the same rate conversion as a separate process in the same run, and
// level normalisation in both modes on 60 s of 8000 Hz speech (the copy path
// into a temporary file, then the three passes of the level code). Then ten
// minutes of the same stereo speech in all three modes next to ffmpeg making
// the same 8000 Hz mono samples, each with the most memory it held
// (peak_MB: the process's peak resident set during the call, counted from a
// reset, and added_MB what the call added to it; ffmpeg's whole process).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tavik.h"

namespace {

constexpr int kSeconds = 60;
constexpr int kLongSeconds = 600;

std::vector<std::int16_t> SpeechAt8000() {
    std::ifstream file(TAVIK_SAMPLE_SPEECH, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (bytes.size() < 4) throw std::runtime_error("cannot read " + std::string(TAVIK_SAMPLE_SPEECH));
    std::vector<std::int16_t> s(bytes.size() / 2);
    for (std::size_t i = 0; i < s.size(); ++i) {
        s[i] = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[2 * i]) |
                                         static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8);
    }
    // Repeated to a minute.
    std::vector<std::int16_t> minute(8000 * kSeconds);
    for (std::size_t i = 0; i < minute.size(); ++i) minute[i] = s[i % s.size()];
    return minute;
}

void Put16(std::string& b, std::uint16_t v) {
    b.push_back(static_cast<char>(v & 0xFF));
    b.push_back(static_cast<char>(v >> 8));
}

void Put32(std::string& b, std::uint32_t v) {
    Put16(b, static_cast<std::uint16_t>(v));
    Put16(b, static_cast<std::uint16_t>(v >> 16));
}

// A PCM WAV file of interleaved 16-bit samples.
void WriteWav(const std::string& path, int channels, std::uint32_t rate, const std::vector<std::int16_t>& s) {
    std::string b = "RIFF";
    Put32(b, static_cast<std::uint32_t>(36 + 2 * s.size()));
    b += "WAVEfmt ";
    Put32(b, 16);
    Put16(b, 1);
    Put16(b, static_cast<std::uint16_t>(channels));
    Put32(b, rate);
    Put32(b, rate * 2 * channels);
    Put16(b, static_cast<std::uint16_t>(2 * channels));
    Put16(b, 16);
    b += "data";
    Put32(b, static_cast<std::uint32_t>(2 * s.size()));
    for (std::int16_t v : s) Put16(b, static_cast<std::uint16_t>(v));
    std::ofstream(path, std::ios::binary).write(b.data(), static_cast<std::streamsize>(b.size()));
}

// `seconds` of the speech at 44100 Hz stereo, raised from 8000 Hz by linear
// interpolation, the right channel a little quieter.
std::vector<std::int16_t> Stereo44100(const std::vector<std::int16_t>& speech, std::size_t seconds) {
    const std::size_t n = std::size_t{44100} * seconds;
    std::vector<std::int16_t> stereo(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        const double pos = double(i % (std::size_t{44100} * kSeconds)) * 8000 / 44100;
        const auto k = static_cast<std::size_t>(pos);
        const double f = pos - double(k);
        const double v = (1 - f) * speech[k] + f * speech[std::min(k + 1, speech.size() - 1)];
        stereo[2 * i] = static_cast<std::int16_t>(v);
        stereo[2 * i + 1] = static_cast<std::int16_t>(v * 0.8);
    }
    return stereo;
}

// The benchmark's files, made once in a private folder.
struct Files {
    std::string dir;
    std::string wav44k;  // 60 s, 44100 Hz, stereo
    std::string wav8k;   // 60 s, 8000 Hz, mono
    std::string out;
    std::string wavLong;  // 10 min, 44100 Hz, stereo: made when first asked for
    Files() {
        char t[] = "/tmp/tavik_wav_bench_XXXXXX";
        if (mkdtemp(t) == nullptr) throw std::runtime_error("no scratch folder");
        dir = t;
        wav44k = dir + "/speech44k.wav";
        wav8k = dir + "/speech8k.wav";
        out = dir + "/out.raw";
        const auto speech = SpeechAt8000();
        WriteWav(wav8k, 1, 8000, speech);
        WriteWav(wav44k, 2, 44100, Stereo44100(speech, kSeconds));
    }
    ~Files() {
        for (const std::string& p : {wav44k, wav8k, out, dir + "/long.wav"}) std::remove(p.c_str());
        rmdir(dir.c_str());
    }
    const std::string& Long() {
        if (wavLong.empty()) {
            WriteWav(dir + "/long.wav", 2, 44100, Stereo44100(SpeechAt8000(), kLongSeconds));
            wavLong = dir + "/long.wav";
        }
        return wavLong;
    }
};

Files& BenchFiles() {
    static Files files;
    return files;
}

void BM_WavToIff_44100Stereo(benchmark::State& state) {
    Files& f = BenchFiles();
    for (auto _ : state) {
        if (TavikWavToIff(f.wav44k.c_str(), f.out.c_str(), 0, 0.0) != TAVIK_OK)
            state.SkipWithError("conversion failed");
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t{44100} * kSeconds);  // input frames
}
BENCHMARK(BM_WavToIff_44100Stereo)->Unit(benchmark::kMillisecond);

// sox's rate conversion of the same file to 8000 Hz mono 16-bit raw, run as
// a process (its start-up is part of the time).
void BM_SoxRate_44100Stereo(benchmark::State& state) {
    Files& f = BenchFiles();
    if (std::system("command -v sox >/dev/null 2>&1") != 0) {
        state.SkipWithError("sox is not on PATH");
        return;
    }
    const std::string cmd = "sox -q " + f.wav44k + " -r 8000 -c 1 -b 16 -e signed-integer -t raw " + f.out;
    for (auto _ : state) {
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("sox failed");
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t{44100} * kSeconds);
}
BENCHMARK(BM_SoxRate_44100Stereo)->Unit(benchmark::kMillisecond)->UseRealTime();

// Mode 0 is the copy alone; modes 1 (P.56 active level) and 2 (threshold
// level) add the temporary file and the normalisation.
void BM_WavToIff_8000Normalise(benchmark::State& state) {
    Files& f = BenchFiles();
    const auto mode = static_cast<std::uint8_t>(state.range(0));
    for (auto _ : state) {
        if (TavikWavToIff(f.wav8k.c_str(), f.out.c_str(), mode, -26.0) != TAVIK_OK) {
            state.SkipWithError("conversion failed");
        }
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t{8000} * kSeconds);
}
BENCHMARK(BM_WavToIff_8000Normalise)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The process's resident set in MB: "VmHWM" (the peak) or "VmRSS" (now).
double ResidentMb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) {
            std::istringstream words(line.substr(line.find(':') + 1));
            double kb = 0;
            words >> kb;
            return kb / 1024;
        }
    }
    return 0;
}

// Starts the peak resident set again from the present one; false where the
// system does not allow it.
bool ResetPeakResident() { return std::ofstream("/proc/self/clear_refs") << "5" << std::flush ? true : false; }

// Ten minutes in mode 0, 1 or 2: the time, and the peak resident set during
// the call (the benchmark's own included; added_MB is what the call added to
// what the process held before).
void BM_WavToIff_44100StereoLong(benchmark::State& state) {
    Files& f = BenchFiles();
    const std::string& wav = f.Long();
    const auto mode = static_cast<std::uint8_t>(state.range(0));
    const bool peaks = ResetPeakResident();
    const double base = ResidentMb("VmRSS");
    double peak = 0;
    for (auto _ : state) {
        if (peaks && !ResetPeakResident()) state.SkipWithError("cannot reset the peak resident set");
        if (TavikWavToIff(wav.c_str(), f.out.c_str(), mode, -26.0) != TAVIK_OK)
            state.SkipWithError("conversion failed");
        peak = std::max(peak, ResidentMb("VmHWM"));
    }
    if (peaks) {
        state.counters["peak_MB"] = peak;
        state.counters["added_MB"] = peak - base;
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t{44100} * kLongSeconds);
}
BENCHMARK(BM_WavToIff_44100StereoLong)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// ffmpeg making 8000 Hz mono 16-bit samples of the same file, as a process;
// peak_MB is its own peak resident set.
void BM_Ffmpeg_44100StereoLong(benchmark::State& state) {
    Files& f = BenchFiles();
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) {
        state.SkipWithError("ffmpeg is not on PATH");
        return;
    }
    const std::string& wav = f.Long();
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i",    wav,
                                     "-ar",    "8000",     "-ac",       "1",     "-f", "s16le", f.out};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    double peak = 0;
    for (auto _ : state) {
        pid_t pid = 0;
        if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError("cannot start ffmpeg");
            break;
        }
        int status = 0;
        rusage usage{};
        if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("ffmpeg failed");
            break;
        }
        peak = std::max(peak, static_cast<double>(usage.ru_maxrss) / 1024);
    }
    state.counters["peak_MB"] = peak;
    state.SetItemsProcessed(state.iterations() * std::int64_t{44100} * kLongSeconds);
}
BENCHMARK(BM_Ffmpeg_44100StereoLong)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
