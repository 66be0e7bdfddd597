// BMP and image rows to fax blocks: a full text page (1728 x 2200, fine) in
// pages per second, from rows in memory and from a BMP file, and netpbm's
// pbmtog3 coding the same page to G3 (as a process, on a PBM file; it is
// skipped when pbmtog3 is not on PATH).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tavik.h"

namespace {

constexpr std::uint32_t kWidth = 1728, kLines = 2200, kStride = kWidth / 8;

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

std::string TempPath(const char* name) { return "/tmp/tavik_bench_" + std::to_string(::getpid()) + "_" + name; }

void Le(std::ofstream& f, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) f.put(static_cast<char>(v >> (8 * i)));
}

// The page as a top-down 1-bit BMP (entry 0 black, entry 1 white).
const std::string& BmpFile() {
    static const std::string path = [] {
        const std::string p = TempPath("page.bmp");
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

void CodeFromRows(benchmark::State& state) {
    const auto& rows = TextPage();
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::uint8_t* out = nullptr;
        if (TavikBmpToFax(rows.data(), nullptr, kLines, kWidth, 1, 0, 1, nullptr,
                          TAVIK_FAX_IN_IMAGE | TAVIK_FAX_OUT_MEMORY, &out) != TAVIK_OK) {
            state.SkipWithError("conversion failed");
            return;
        }
        benchmark::DoNotOptimize(out);
        std::free(out);
        ++bytes;
    }
    state.counters["pages_per_second"] = benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kIsRate);
}

void CodeFromBmp(benchmark::State& state) {
    const std::string& bmp = BmpFile();
    std::size_t pages = 0;
    for (auto _ : state) {
        std::uint8_t* out = nullptr;
        if (TavikBmpToFax(nullptr, bmp.c_str(), 0, 0, 1, 0, 1, nullptr, TAVIK_FAX_IN_BMP | TAVIK_FAX_OUT_MEMORY,
                          &out) != TAVIK_OK) {
            state.SkipWithError("conversion failed");
            return;
        }
        benchmark::DoNotOptimize(out);
        std::free(out);
        ++pages;
    }
    state.counters["pages_per_second"] = benchmark::Counter(static_cast<double>(pages), benchmark::Counter::kIsRate);
}

// netpbm's pbmtog3 on the same page as a raw PBM file, output discarded.
void Pbmtog3(benchmark::State& state) {
    if (std::system("command -v pbmtog3 >/dev/null 2>&1") != 0) {
        state.SkipWithError("pbmtog3 is not on PATH");
        return;
    }
    const std::string pbm = TempPath("page.pbm");
    {
        std::ofstream f(pbm, std::ios::binary);
        f << "P4\n" << kWidth << " " << kLines << "\n";
        for (const std::uint8_t b : TextPage()) f.put(static_cast<char>(~b));  // PBM: 1 is black
    }
    const std::string command = "pbmtog3 '" + pbm + "' > /dev/null 2>&1";
    std::size_t pages = 0;
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("pbmtog3 failed");
            break;
        }
        ++pages;
    }
    std::remove(pbm.c_str());
    state.counters["pages_per_second"] = benchmark::Counter(static_cast<double>(pages), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(CodeFromRows)->Name("FaxBmp/rows/tavik")->Unit(benchmark::kMicrosecond);
BENCHMARK(CodeFromBmp)->Name("FaxBmp/bmp/tavik")->Unit(benchmark::kMicrosecond);
BENCHMARK(Pbmtog3)->Name("FaxBmp/pbmtog3")->Unit(benchmark::kMicrosecond)->UseRealTime();
