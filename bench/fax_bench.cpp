// Speed of the T.4 recoding next to libtiff decoding the same TIFF to rows
// of pixels, on a ten-page text document at 1728 pixels in each layout a
// TIFF fax file comes in: FillOrder 1 or 2, EOLs byte-aligned (T4Options 4)
// or not, standard or fine resolution.
//
// Each iteration runs one conversion and then libtiff on the layout's TIFF,
// one after the other, and the figure `x_libtiff` is libtiff's time over
// ours in the same iteration (above 1: ours is faster), so that the noise
// of a shared machine falls on both alike. The time reported is ours. Every
// side reads and writes files in a private temporary folder, except the
// in-memory fax-block conversion; an output left by the last iteration is
// removed outside the timing, so that each one writes a new file.
#include <benchmark/benchmark.h>
#include <tiffio.h>
#include <unistd.h>

#include <chrono>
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

// How a TIFF's strips are laid out; the pixels are the same in every
// layout of one resolution.
struct Layout {
    int fillOrder;  // 1: first bit in the most significant position; 2: in the least
    bool aligned;   // T4Options 4: fill bits so that every EOL ends on a byte boundary
    bool fine;

    [[nodiscard]] int Index() const { return (fillOrder - 1) * 4 + (aligned ? 2 : 0) + (fine ? 1 : 0); }
    [[nodiscard]] std::string Name() const {
        return std::string("fo") + std::to_string(fillOrder) + (aligned ? "_eol8" : "_eol") + (fine ? "_fine" : "_std");
    }
};

// Text-like pages: lines of glyph-sized strokes between blank bands and
// margins, about 3 % black, as a scanned letter.
void WriteTextTiff(const std::string& path, const Layout& layout) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (t == nullptr) throw std::runtime_error("cannot write " + path);
    const bool fine = layout.fine;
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
        TIFFSetField(t, TIFFTAG_FILLORDER, layout.fillOrder == 2 ? FILLORDER_LSB2MSB : FILLORDER_MSB2LSB);
        TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, layout.aligned ? GROUP3OPT_FILLBITS : 0);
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

const Document& Doc(const Layout& layout) {
    static Document docs[8];
    Document& d = docs[layout.Index()];
    if (d.tiff.empty()) {
        d.tiff = Folder() + "/" + layout.Name() + ".tif";
        d.fax = Folder() + "/" + layout.Name() + ".fax";
        WriteTextTiff(d.tiff, layout);
        if (TavikTiff2Faxblk(d.tiff.c_str(), d.fax.c_str(), 0) != TAVIK_OK) throw std::runtime_error("to fax");
        d.faxBytes = ReadAll(d.fax);
    }
    return d;
}

// libtiff opening the TIFF and decoding every page to rows of pixels.
bool LibtiffDecode(const std::string& path) {
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (t == nullptr) return false;
    std::vector<std::uint8_t> row(static_cast<std::size_t>(TIFFScanlineSize(t)));
    bool ok = true;
    do {
        std::uint32_t h = 0;
        TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
        for (std::uint32_t y = 0; y < h && ok; ++y) ok = TIFFReadScanline(t, row.data(), y, 0) == 1;
        benchmark::DoNotOptimize(row.data());
    } while (ok && TIFFReadDirectory(t));
    TIFFClose(t);
    return ok;
}

template <class F>
double Seconds(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs `ours` and libtiff on the layout's TIFF in turn; the iteration's
// time is ours.
template <class F>
void Paired(benchmark::State& state, const Layout& layout, const std::string& output, F&& ours) {
    const Document& d = Doc(layout);
    TIFFSetWarningHandler(nullptr);
    double tavik = 0, libtiff = 0;
    for (auto _ : state) {
        if (!output.empty()) std::remove(output.c_str());
        bool ok = true;
        const double t = Seconds([&] { ok = ours(d); });
        const double l = Seconds([&] { ok = LibtiffDecode(d.tiff) && ok; });
        if (!ok) {
            state.SkipWithError("conversion failed");
            return;
        }
        state.SetIterationTime(t);
        tavik += t;
        libtiff += l;
    }
    state.counters["pages/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kPages, benchmark::Counter::kIsRate);
    state.counters["x_libtiff"] = tavik > 0 ? libtiff / tavik : 0;
}

void BM_FaxTiff2Faxblk(benchmark::State& state, Layout layout) {
    const std::string out = Folder() + "/t2f.fax";
    Paired(state, layout, out,
           [&](const Document& d) { return TavikTiff2Faxblk(d.tiff.c_str(), out.c_str(), 0) == TAVIK_OK; });
}

void BM_FaxFaxblk2Tiff(benchmark::State& state, Layout layout) {
    const std::string out = Folder() + "/f2t.tif";
    Paired(state, layout, out,
           [&](const Document& d) { return TavikFaxblk2Tiff(d.fax.c_str(), out.c_str(), 0) == TAVIK_OK; });
}

void BM_FaxFaxblk2TiffBuf(benchmark::State& state, Layout layout) {
    std::vector<std::uint8_t> tiff;
    Paired(state, layout, "", [&](const Document& d) {
        const auto bytes = static_cast<std::int32_t>(d.faxBytes.size());
        std::uint32_t need = 0;
        if (TavikFaxblk2TiffBuf(d.faxBytes.data(), bytes, nullptr, &need, 0) != TAVIK_OK) return false;
        tiff.resize(need);
        return TavikFaxblk2TiffBuf(d.faxBytes.data(), bytes, tiff.data(), &need, 0) == TAVIK_OK;
    });
}

// Every conversion in every layout. The fax blocks are the same for every
// layout of one resolution (the recoder writes one normalised form); the
// peer decodes the layout's TIFF.
const bool kRegistered = [] {
    for (int fillOrder : {2, 1}) {
        for (bool aligned : {true, false}) {
            for (bool fine : {false, true}) {
                const Layout l{fillOrder, aligned, fine};
                benchmark::RegisterBenchmark(("FaxT4/Tiff2Faxblk/" + l.Name()).c_str(), BM_FaxTiff2Faxblk, l)
                    ->UseManualTime()
                    ->Unit(benchmark::kMillisecond);
                benchmark::RegisterBenchmark(("FaxT4/Faxblk2Tiff/" + l.Name()).c_str(), BM_FaxFaxblk2Tiff, l)
                    ->UseManualTime()
                    ->Unit(benchmark::kMillisecond);
                if (fillOrder == 2 && aligned)
                    benchmark::RegisterBenchmark(("FaxT4/Faxblk2TiffBuf/" + l.Name()).c_str(), BM_FaxFaxblk2TiffBuf, l)
                        ->UseManualTime()
                        ->Unit(benchmark::kMillisecond);
            }
        }
    }
    return true;
}();

}  // namespace
