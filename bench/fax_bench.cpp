// Speed of the fax conversions on a ten-page text document at 1728 pixels
// (standard and fine resolution), next to libtiff decoding the same TIFF to
// pixels, in pages per second. Every side reads and writes files in a
// private temporary folder, except the in-memory fax-block conversion.
#include <benchmark/benchmark.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "tavik.h"

namespace {

constexpr int kPages = 10;

const std::string& Folder() {
    static const std::string dir = [] {
        char tmpl[] = "/tmp/tavik_fax_bench_XXXXXX";
        if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("no temporary folder");
        return std::string(tmpl);
    }();
    // Registered once the name stands, so that it is removed before the name is.
    static const bool cleanup = std::atexit([] { std::filesystem::remove_all(Folder()); }) == 0;
    (void)cleanup;
    return dir;
}

std::vector<std::uint8_t> ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Text-like pages: lines of glyph-sized strokes between blank bands and
// margins, about 3 % black, as a scanned letter.
void WriteTextTiff(const std::string& path, bool fine) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (t == nullptr) throw std::runtime_error("cannot write " + path);
    std::mt19937 rng(fine ? 2 : 1);
    const std::uint32_t height = fine ? 2200 : 1100;
    const std::uint32_t textRows = fine ? 24 : 12, pitch = fine ? 48 : 24;
    std::vector<std::uint8_t> row(1728 / 8);
    for (int p = 0; p < kPages; ++p) {
        TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 1728);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
        TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, GROUP3OPT_FILLBITS);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, height);
        TIFFSetField(t, TIFFTAG_XRESOLUTION, 204.0f);
        TIFFSetField(t, TIFFTAG_YRESOLUTION, fine ? 196.0f : 98.0f);
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(t, TIFFTAG_PAGENUMBER, p, kPages);
        std::vector<std::uint32_t> glyphs;
        for (std::uint32_t y = 0; y < height; ++y) {
            std::fill(row.begin(), row.end(), 0);
            const std::uint32_t band = y % pitch;
            if (y > 100 && y + 100 < height && band < textRows) {
                if (band == 0) {  // the glyph positions of this text line
                    glyphs.clear();
                    for (std::uint32_t x = 120; x < 1600; x += 8 + rng() % 10)
                        if (rng() % 8 != 0) glyphs.push_back(x);
                }
                for (std::uint32_t x : glyphs) {
                    const std::uint32_t w = 1 + (rng() % 3);
                    for (std::uint32_t k = 0; k < w; ++k)
                        if (rng() % 3 == 0) row[(x + k) / 8] |= static_cast<std::uint8_t>(0x80 >> ((x + k) % 8));
                }
            }
            if (TIFFWriteScanline(t, row.data(), y, 0) != 1) throw std::runtime_error("scanline");
        }
        TIFFWriteDirectory(t);
    }
    TIFFClose(t);
}

struct Document {
    std::string tiff, fax;
    std::vector<std::uint8_t> faxBytes;
};

const Document& Doc(bool fine) {
    static Document docs[2];
    Document& d = docs[fine ? 1 : 0];
    if (d.tiff.empty()) {
        d.tiff = Folder() + (fine ? "/fine.tif" : "/standard.tif");
        d.fax = Folder() + (fine ? "/fine.fax" : "/standard.fax");
        WriteTextTiff(d.tiff, fine);
        if (TavikTiff2Faxblk(d.tiff.c_str(), d.fax.c_str(), 0) != TAVIK_OK) throw std::runtime_error("to fax");
        d.faxBytes = ReadAll(d.fax);
    }
    return d;
}

void PagesPerSecond(benchmark::State& state) {
    state.counters["pages/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kPages, benchmark::Counter::kIsRate);
}

void BM_FaxTiff2Faxblk(benchmark::State& state) {
    const Document& d = Doc(state.range(0) != 0);
    const std::string out = Folder() + "/t2f.fax";
    for (auto _ : state) {
        if (TavikTiff2Faxblk(d.tiff.c_str(), out.c_str(), 0) != TAVIK_OK) state.SkipWithError("conversion failed");
    }
    PagesPerSecond(state);
}

void BM_FaxFaxblk2Tiff(benchmark::State& state) {
    const Document& d = Doc(state.range(0) != 0);
    const std::string out = Folder() + "/f2t.tif";
    for (auto _ : state) {
        if (TavikFaxblk2Tiff(d.fax.c_str(), out.c_str(), 0) != TAVIK_OK) state.SkipWithError("conversion failed");
    }
    PagesPerSecond(state);
}

void BM_FaxFaxblk2TiffBuf(benchmark::State& state) {
    const Document& d = Doc(state.range(0) != 0);
    std::uint32_t need = 0;
    TavikFaxblk2TiffBuf(d.faxBytes.data(), static_cast<std::int32_t>(d.faxBytes.size()), nullptr, &need, 0);
    std::vector<std::uint8_t> tiff(need);
    for (auto _ : state) {
        std::uint32_t cap = need;
        if (TavikFaxblk2TiffBuf(d.faxBytes.data(), static_cast<std::int32_t>(d.faxBytes.size()), tiff.data(), &cap,
                                0) != TAVIK_OK)
            state.SkipWithError("conversion failed");
    }
    PagesPerSecond(state);
}

// The peer: libtiff opening the same TIFF and decoding every page to rows
// of pixels.
void BM_FaxLibtiffDecode(benchmark::State& state) {
    const Document& d = Doc(state.range(0) != 0);
    TIFFSetWarningHandler(nullptr);
    for (auto _ : state) {
        TIFF* t = TIFFOpen(d.tiff.c_str(), "r");
        if (t == nullptr) {
            state.SkipWithError("libtiff cannot open");
            break;
        }
        std::vector<std::uint8_t> row(static_cast<std::size_t>(TIFFScanlineSize(t)));
        do {
            std::uint32_t h = 0;
            TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
            for (std::uint32_t y = 0; y < h; ++y) TIFFReadScanline(t, row.data(), y, 0);
            benchmark::DoNotOptimize(row.data());
        } while (TIFFReadDirectory(t));
        TIFFClose(t);
    }
    PagesPerSecond(state);
}

BENCHMARK(BM_FaxTiff2Faxblk)->ArgName("fine")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FaxFaxblk2Tiff)->ArgName("fine")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FaxFaxblk2TiffBuf)->ArgName("fine")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FaxLibtiffDecode)->ArgName("fine")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
