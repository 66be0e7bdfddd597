// BMP and image rows to fax blocks: a full text page (1728 x 2200, fine),
// from rows in memory and from a BMP file, next to netpbm's pbmtog3 coding
// the same page to G3 from a PBM file.
//
// FaxBmp/bmp times the conversion in process and, in the same iteration,
// the whole pbmtog3 process; `x_pbmtog3` is pbmtog3's time over ours.
// FaxBmp/process times the whole `tavik page.bmp page.fax` process and the
// whole pbmtog3 process, one after the other. Each side writes its output
// to a file of a private temporary folder. The pbmtog3 figures are skipped
// when pbmtog3 is not on PATH, the tool's when the tool is not built.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "tavik.h"

extern char** environ;

namespace {

constexpr std::uint32_t kWidth = 1728, kLines = 2200, kStride = kWidth / 8;

const std::string& Folder() {
    static const std::string dir = [] {
        char tmpl[] = "/tmp/tavik_fax_bmp_bench_XXXXXX";
        if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("no temporary folder");
        return std::string(tmpl);
    }();
    // Registered once the name stands, so that it is removed before the name is.
    static const bool cleanup = std::atexit([] { std::filesystem::remove_all(Folder()); }) == 0;
    (void)cleanup;
    return dir;
}

// Rows of a text page: bands of 20 rows (text lines) every 34 rows, within
// them glyph-like strokes of 1 to 4 pixels in 10-pixel cells, margins white.
const std::vector<std::uint8_t>& TextPage() {
    static const std::vector<std::uint8_t> rows = [] {
        std::vector<std::uint8_t> r(std::size_t{kStride} * kLines, 0xFF);
        std::mt19937 rng(3);
        std::vector<std::uint32_t> cells(kWidth / 10);
        for (std::uint32_t y = 100; y + 100 < kLines; ++y) {
            const std::uint32_t band = (y - 100) % 34;
            if (band >= 20) continue;
            if (band == 0)
                for (auto& c : cells) c = rng();
            for (std::uint32_t cell = 12; cell < kWidth / 10 - 12; ++cell) {
                const std::uint32_t bits = cells[cell] >> (band % 16);
                if ((cells[cell] & 7) == 0) continue;  // a space between words
                for (std::uint32_t k = 0; k < 3; ++k) {
                    if (((bits >> k) & 1) == 0) continue;
                    const std::uint32_t x0 = cell * 10 + 3 * k, len = 1 + (bits >> (4 + k)) % 3;
                    for (std::uint32_t x = x0; x < x0 + len; ++x)
                        r[y * kStride + x / 8] &= static_cast<std::uint8_t>(~(0x80u >> (x % 8)));
                }
            }
        }
        return r;
    }();
    return rows;
}

void Le(std::ofstream& f, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) f.put(static_cast<char>(v >> (8 * i)));
}

// The page as a top-down 1-bit BMP (entry 0 black, entry 1 white).
const std::string& BmpFile() {
    static const std::string path = [] {
        const std::string p = Folder() + "/page.bmp";
        std::ofstream f(p, std::ios::binary);
        const std::uint32_t off = 14 + 40 + 8;
        f.write("BM", 2);
        Le(f, off + kStride * kLines, 4);
        Le(f, 0, 4);
        Le(f, off, 4);
        Le(f, 40, 4);
        Le(f, kWidth, 4);
        Le(f, static_cast<std::uint32_t>(-static_cast<std::int32_t>(kLines)), 4);
        Le(f, 1, 2);
        Le(f, 1, 2);
        for (int i = 0; i < 6; ++i) Le(f, i == 4 ? 2 : 0, 4);
        Le(f, 0, 4);
        Le(f, 0x00FFFFFF, 4);
        f.write(reinterpret_cast<const char*>(TextPage().data()), static_cast<std::streamsize>(TextPage().size()));
        return p;
    }();
    return path;
}

// The page as a raw PBM file (1 is black).
const std::string& PbmFile() {
    static const std::string path = [] {
        const std::string p = Folder() + "/page.pbm";
        std::ofstream f(p, std::ios::binary);
        f << "P4\n" << kWidth << " " << kLines << "\n";
        for (const std::uint8_t b : TextPage()) f.put(static_cast<char>(~b));
        return p;
    }();
    return path;
}

double Seconds(const std::chrono::steady_clock::time_point& start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs a program found on PATH (or at a path) with its standard output to
// `out` (or /dev/null); true when it exits with 0.
bool RunProcess(const std::vector<std::string>& args, const std::string& out) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.empty() ? "/dev/null" : out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int r = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (r != 0) return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool HavePbmtog3() {
    static const bool have = std::system("command -v pbmtog3 >/dev/null 2>&1") == 0;
    return have;
}

// pbmtog3 on the page, its G3 to a file; the seconds it took, or < 0.
double TimePbmtog3() {
    const std::string g3 = Folder() + "/page.g3";
    std::remove(g3.c_str());
    const auto start = std::chrono::steady_clock::now();
    if (!RunProcess({"pbmtog3", PbmFile()}, g3)) return -1;
    return Seconds(start);
}

void PagesPerSecond(benchmark::State& state) {
    state.counters["pages_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void CodeFromRows(benchmark::State& state) {
    const auto& rows = TextPage();
    for (auto _ : state) {
        std::uint8_t* out = nullptr;
        if (TavikBmpToFax(rows.data(), nullptr, kLines, kWidth, 1, 0, 1, nullptr,
                          TAVIK_FAX_IN_IMAGE | TAVIK_FAX_OUT_MEMORY, &out) != TAVIK_OK) {
            state.SkipWithError("conversion failed");
            return;
        }
        benchmark::DoNotOptimize(out);
        std::free(out);
    }
    PagesPerSecond(state);
}

// The BMP file to fax blocks in process, then pbmtog3 as a process.
void CodeFromBmp(benchmark::State& state) {
    const std::string& bmp = BmpFile();
    const bool peer = HavePbmtog3();
    if (peer) (void)PbmFile();
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        std::uint8_t* out = nullptr;
        const auto start = std::chrono::steady_clock::now();
        const TavikResult r =
            TavikBmpToFax(nullptr, bmp.c_str(), 0, 0, 1, 0, 1, nullptr, TAVIK_FAX_IN_BMP | TAVIK_FAX_OUT_MEMORY, &out);
        const double t = Seconds(start);
        std::free(out);
        if (r != TAVIK_OK) {
            state.SkipWithError("conversion failed");
            return;
        }
        state.SetIterationTime(t);
        ours += t;
        if (peer) {
            const double p = TimePbmtog3();
            if (p < 0) {
                state.SkipWithError("pbmtog3 failed");
                return;
            }
            theirs += p;
        }
    }
    PagesPerSecond(state);
    if (peer && ours > 0) state.counters["x_pbmtog3"] = theirs / ours;
}

// The whole tool process next to the whole pbmtog3 process.
void ProcessNextToPbmtog3(benchmark::State& state) {
#ifdef TAVIK_TOOL
    if (!HavePbmtog3()) {
        state.SkipWithError("pbmtog3 is not on PATH");
        return;
    }
    const std::string& bmp = BmpFile();
    (void)PbmFile();
    const std::string fax = Folder() + "/page.fax";
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        std::remove(fax.c_str());
        const auto start = std::chrono::steady_clock::now();
        if (!RunProcess({TAVIK_TOOL, "-F", bmp, fax}, "")) {
            state.SkipWithError("the tool failed");
            return;
        }
        const double t = Seconds(start);
        const double p = TimePbmtog3();
        if (p < 0) {
            state.SkipWithError("pbmtog3 failed");
            return;
        }
        state.SetIterationTime(t);
        ours += t;
        theirs += p;
    }
    PagesPerSecond(state);
    if (ours > 0) state.counters["x_pbmtog3"] = theirs / ours;
#else
    state.SkipWithError("the tool is not built");
#endif
}

}  // namespace

BENCHMARK(CodeFromRows)->Name("FaxBmp/rows/tavik")->Unit(benchmark::kMicrosecond);
BENCHMARK(CodeFromBmp)->Name("FaxBmp/bmp/tavik")->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(ProcessNextToPbmtog3)->Name("FaxBmp/process/tavik")->UseManualTime()->Unit(benchmark::kMicrosecond);
