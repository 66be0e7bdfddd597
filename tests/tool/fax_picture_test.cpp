// Fax pages to pictures: PNG and PDF files made of TIFF fax files (written
// by libtiff in both fill orders, with and without fill bits, one or several
// strips, 1728 pixels wide or not), of fax blocks in both layouts and of BMP
// images, against the pages' pixels as libtiff decodes them. The PNG files
// are read back with libpng; the PDF files are checked by qpdf, measured by
// pdfinfo and rendered by poppler's pdftoppm and by Ghostscript at 204 x 196
// dots per inch, where a standard page's lines each come out twice.
#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tool_harness.h"

namespace tavik::tool {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Rows = std::vector<std::vector<std::uint8_t>>;  // one byte a pixel, 1 black

// ----- Pages -----------------------------------------------------------------

struct Page {
    bool fine = true;
    Rows rows;
};

// Text-like rows of `width` pixels: short black strokes in bands, blank lines
// between, and one line of long runs of both colours.
Rows TextRows(std::mt19937& rng, unsigned width, unsigned height) {
    Rows rows(height, std::vector<std::uint8_t>(width, 0));
    for (unsigned y = 0; y < height; ++y) {
        if (y % 12 < 8) {
            for (unsigned x = width / 16; x < width - width / 16;) {
                const unsigned stroke = 1 + rng() % 6, gap = 1 + rng() % 14;
                for (unsigned k = 0; k < stroke && x + k < width; ++k) rows[y][x + k] = 1;
                x += stroke + gap;
            }
        }
        if (y == height / 2) std::fill(rows[y].begin() + 100, rows[y].end() - 10, 1);
    }
    rows[0][0] = 1;  // a line that opens with black
    return rows;
}

// The rows as the library reads them: 1728 pixels, cut or completed with white.
Rows As1728(Rows rows) {
    for (auto& r : rows) r.resize(1728, 0);
    return rows;
}

struct TiffLayout {
    std::uint16_t fillOrder = FILLORDER_LSB2MSB;
    std::uint32_t t4Options = GROUP3OPT_FILLBITS;
    std::uint32_t rowsPerStrip = 0;  // 0: one strip
    float yResolution = 0;           // 0: the page's, 98 or 196
};

// Writes the pages as a G3 one-dimensional TIFF with libtiff.
void WriteLibtiff(const std::string& path, const std::vector<Page>& pages, const TiffLayout& o) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(t, nullptr);
    for (std::size_t p = 0; p < pages.size(); ++p) {
        const Rows& rows = pages[p].rows;
        const auto width = static_cast<std::uint32_t>(rows[0].size());
        const auto height = static_cast<std::uint32_t>(rows.size());
        TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(t, TIFFTAG_FILLORDER, o.fillOrder);
        TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, o.t4Options);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, o.rowsPerStrip ? o.rowsPerStrip : height);
        TIFFSetField(t, TIFFTAG_XRESOLUTION, 204.0f);
        TIFFSetField(t, TIFFTAG_YRESOLUTION, o.yResolution != 0 ? o.yResolution : pages[p].fine ? 196.0f : 98.0f);
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(t, TIFFTAG_PAGENUMBER, static_cast<std::uint16_t>(p), static_cast<std::uint16_t>(pages.size()));
        std::vector<std::uint8_t> packed((width + 7) / 8);
        for (std::uint32_t y = 0; y < height; ++y) {
            std::fill(packed.begin(), packed.end(), 0);
            for (unsigned x = 0; x < width; ++x)
                if (rows[y][x]) packed[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
            ASSERT_EQ(TIFFWriteScanline(t, packed.data(), y, 0), 1);
        }
        ASSERT_EQ(TIFFWriteDirectory(t), 1);
    }
    TIFFClose(t);
}

// Every page of a TIFF as libtiff decodes it.
std::vector<Page> ReadLibtiff(const std::string& path) {
    std::vector<Page> pages;
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (t == nullptr) return pages;
    do {
        std::uint32_t width = 0, height = 0;
        float yres = 0;
        TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
        TIFFGetField(t, TIFFTAG_YRESOLUTION, &yres);
        Page p;
        p.fine = yres > 150;
        std::vector<std::uint8_t> packed(static_cast<std::size_t>(TIFFScanlineSize(t)));
        for (std::uint32_t y = 0; y < height && TIFFReadScanline(t, packed.data(), y, 0) == 1; ++y) {
            std::vector<std::uint8_t> row(width);
            for (unsigned x = 0; x < width; ++x) row[x] = (packed[x / 8] >> (7 - x % 8)) & 1;
            p.rows.push_back(row);
        }
        pages.push_back(p);
    } while (TIFFReadDirectory(t));
    TIFFClose(t);
    return pages;
}

// The strip of every page as the file holds it, the first bit of each byte
// then moved to its most significant bit (as PDF reads them).
std::vector<Bytes> StripsMsbFirst(const std::string& path) {
    const Bytes file = ReadBytes(path);
    std::vector<Bytes> strips;
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (t == nullptr) return strips;
    do {
        std::uint16_t fill = FILLORDER_MSB2LSB;
        TIFFGetFieldDefaulted(t, TIFFTAG_FILLORDER, &fill);
        const std::uint64_t* offsets = nullptr;
        const std::uint64_t* counts = nullptr;
        if (!TIFFGetField(t, TIFFTAG_STRIPOFFSETS, &offsets) || !TIFFGetField(t, TIFFTAG_STRIPBYTECOUNTS, &counts))
            break;
        Bytes strip(file.begin() + static_cast<long>(offsets[0]),
                    file.begin() + static_cast<long>(offsets[0] + counts[0]));
        if (fill == FILLORDER_LSB2MSB) TIFFReverseBits(strip.data(), static_cast<tmsize_t>(strip.size()));
        strips.push_back(strip);
    } while (TIFFReadDirectory(t));
    TIFFClose(t);
    return strips;
}

// The rows that a picture at 196 lines per inch shows of a page.
Rows At196(const Page& p) {
    if (p.fine) return p.rows;
    Rows doubled;
    for (const auto& r : p.rows) {
        doubled.push_back(r);
        doubled.push_back(r);
    }
    return doubled;
}

// The first row where two pictures differ, or -1.
long FirstDifference(const Rows& a, const Rows& b) {
    for (std::size_t y = 0; y < std::min(a.size(), b.size()); ++y)
        if (a[y] != b[y]) return static_cast<long>(y);
    return a.size() == b.size() ? -1 : static_cast<long>(std::min(a.size(), b.size()));
}

// ----- Reading the pictures --------------------------------------------------

struct Png {
    std::uint32_t width = 0, height = 0;
    int bitDepth = 0, colourType = -1;
    std::uint32_t xPerMetre = 0, yPerMetre = 0;
    int unit = -1;  // pHYs unit; -1: no pHYs chunk
    Rows rows;
};

std::uint32_t Be32(const Bytes& b, std::size_t at) {
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// The header fields from the file's own IHDR and pHYs chunks, the pixels
// through libpng's simplified reader (8-bit grey: 0 black, 255 white).
Png ReadPng(const std::string& path) {
    Png png;
    const Bytes file = ReadBytes(path);
    for (std::size_t at = 8; at + 12 <= file.size();) {
        const std::uint32_t length = Be32(file, at);
        const std::string type(file.begin() + static_cast<long>(at) + 4, file.begin() + static_cast<long>(at) + 8);
        if (at + 12 + length > file.size()) break;
        if (type == "IHDR") {
            png.bitDepth = file[at + 16];
            png.colourType = file[at + 17];
        } else if (type == "pHYs") {
            png.xPerMetre = Be32(file, at + 8);
            png.yPerMetre = Be32(file, at + 12);
            png.unit = file[at + 16];
        }
        at += 12 + length;
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return png;
    image.format = PNG_FORMAT_GRAY;
    Bytes grey(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, grey.data(), 0, nullptr)) return png;
    png.width = image.width;
    png.height = image.height;
    for (std::uint32_t y = 0; y < png.height; ++y) {
        std::vector<std::uint8_t> row(png.width);
        for (std::uint32_t x = 0; x < png.width; ++x) row[x] = grey[std::size_t{y} * png.width + x] < 128 ? 1 : 0;
        png.rows.push_back(row);
    }
    return png;
}

// A binary PGM (pdftoppm -gray, Ghostscript's pgmraw): its pixels, and
// whether each was pure black or white.
bool ReadPgm(const std::string& path, Rows& rows, bool& onlyBlackAndWhite) {
    const Bytes file = ReadBytes(path);
    std::size_t at = 0;
    std::vector<unsigned> fields;
    if (file.size() < 2 || file[0] != 'P' || file[1] != '5') return false;
    at = 2;
    while (fields.size() < 3 && at < file.size()) {
        if (file[at] == '#') {
            while (at < file.size() && file[at] != '\n') ++at;
        } else if (std::isdigit(file[at])) {
            unsigned v = 0;
            while (at < file.size() && std::isdigit(file[at])) v = v * 10 + (file[at++] - '0');
            fields.push_back(v);
            continue;
        }
        ++at;
    }
    if (fields.size() != 3 || fields[2] != 255) return false;
    ++at;  // the white space after the maximum value
    const unsigned width = fields[0], height = fields[1];
    if (file.size() - at < std::size_t{width} * height) return false;
    rows.assign(height, std::vector<std::uint8_t>(width));
    onlyBlackAndWhite = true;
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x) {
            const std::uint8_t v = file[at + std::size_t{y} * width + x];
            onlyBlackAndWhite &= v == 0 || v == 255;
            rows[y][x] = v < 128 ? 1 : 0;
        }
    return true;
}

class FaxPictures : public ToolTest {
public:
    using ToolTest::At;
    using ToolTest::Tavik;

protected:
    // Runs a shell command in the test's folder; its stdout is returned.
    int Sh(const std::string& command, std::string* out = nullptr) const {
        const std::string file = At(".sh-out");
        const int status = std::system(("cd '" + dir_.string() + "' && " + command + " >'" + file + "'").c_str());
        if (out) *out = ReadText(file);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The page sizes that pdfinfo reports, in points.
    std::vector<std::pair<double, double>> PageSizes(const std::string& pdf) const {
        std::string text;
        std::vector<std::pair<double, double>> sizes;
        if (Sh("pdfinfo -f 1 -l 9999 '" + pdf + "'", &text) != 0) return sizes;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            double w = 0, h = 0;
            unsigned page = 0;
            if (std::sscanf(line.c_str(), "Page %u size: %lf x %lf pts", &page, &w, &h) == 3) sizes.emplace_back(w, h);
        }
        return sizes;
    }

    // Checks the PDF against the pages: qpdf finds nothing wrong, each page
    // has the physical size of its lines, and poppler and Ghostscript
    // render each at 204 x 196 dots per inch to exactly its pixels.
    void ExpectPdfShows(const std::string& pdf, const std::vector<Page>& pages) const {
        std::string out;
        EXPECT_EQ(Sh("qpdf --check '" + pdf + "'", &out), 0) << out;
        const auto sizes = PageSizes(pdf);
        ASSERT_EQ(sizes.size(), pages.size());
        for (std::size_t p = 0; p < pages.size(); ++p) {
            SCOPED_TRACE("page " + std::to_string(p + 1));
            EXPECT_NEAR(sizes[p].first, 1728 / 204.0 * 72, 1.0);  // 8.47 in: 609.9 pt
            EXPECT_NEAR(sizes[p].second, pages[p].rows.size() * 72.0 / (pages[p].fine ? 196 : 98), 1.0);
            const std::string n = std::to_string(p + 1);
            const struct {
                const char* name;
                std::string command;
            } renderers[] = {
                {"pdftoppm",
                 "pdftoppm -rx 204 -ry 196 -gray -f " + n + " -l " + n + " -singlefile '" + pdf + "' rendered"},
                {"gs", "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pgmraw -r204x196 -dFirstPage=" + n +
                           " -dLastPage=" + n + " -sOutputFile=rendered.pgm '" + pdf + "'"},
            };
            for (const auto& r : renderers) {
                SCOPED_TRACE(r.name);
                fs::remove(At("rendered.pgm"));
                ASSERT_EQ(Sh(r.command), 0) << r.command;
                Rows shown;
                bool pure = false;
                ASSERT_TRUE(ReadPgm(At("rendered.pgm"), shown, pure));
                EXPECT_TRUE(pure) << "grey pixels: the page was smoothed";
                EXPECT_EQ(FirstDifference(shown, At196(pages[p])), -1);
            }
        }
    }

    void ExpectPngShows(const std::string& path, const Page& page) const {
        const Png png = ReadPng(path);
        EXPECT_EQ(png.bitDepth, 1);
        EXPECT_EQ(png.colourType, 0);     // greyscale
        EXPECT_EQ(png.unit, 1);           // pixels per metre
        EXPECT_EQ(png.xPerMetre, 8031u);  // 204 dpi
        EXPECT_EQ(png.yPerMetre, 7717u);  // 196 dpi: a standard page's lines doubled
        EXPECT_EQ(png.width, 1728u);
        EXPECT_EQ(FirstDifference(png.rows, At196(page)), -1);
    }
};

// ----- Inputs ----------------------------------------------------------------

// An input file and the pages that it holds.
struct Input {
    std::vector<std::string> args;  // options and the input's name
    std::vector<Page> pages;        // as the library reads them
};

std::vector<Page> TextPages(std::mt19937& rng, std::initializer_list<bool> fine, unsigned width = 1728) {
    std::vector<Page> pages;
    for (bool f : fine) pages.push_back({f, TextRows(rng, width, 40 + rng() % 50)});
    return pages;
}

// A TIFF that libtiff writes of the pages.
Input LibtiffInput(const FaxPictures& t, std::vector<Page> pages, const TiffLayout& layout) {
    WriteLibtiff(t.At("in.tif"), pages, layout);
    for (Page& p : pages) p.rows = As1728(p.rows);
    return {{t.At("in.tif")}, pages};
}

// Fax blocks that the tool makes of such a TIFF, in either layout.
Input FaxInput(const FaxPictures& t, std::vector<Page> pages, const TiffLayout& layout, bool padded) {
    Input in = LibtiffInput(t, std::move(pages), layout);
    const std::vector<std::string> option = padded ? std::vector<std::string>{"-P"} : std::vector<std::string>{};
    std::vector<std::string> make = option;
    make.insert(make.end(), {t.At("in.tif"), t.At("in.fax")});
    const Exit r = t.Tavik(make);
    EXPECT_EQ(r.status, 0) << r.err;
    in.args = option;
    in.args.push_back(t.At("in.fax"));
    return in;
}

// A BMP image: its page is the library's TIFF of it, as libtiff decodes it.
Input BmpInput(const FaxPictures& t, bool fine) {
    std::vector<std::string> args;
    if (fine) args.push_back("-F");
    args.push_back(TAVIK_SAMPLE_PAGE);
    std::vector<std::string> make = args;
    make.push_back(t.At("page.tif"));
    const Exit r = t.Tavik(make);
    EXPECT_EQ(r.status, 0) << r.err;
    return {args, ReadLibtiff(t.At("page.tif"))};
}

struct InputCase {
    const char* name;
    std::function<Input(const FaxPictures& t, std::mt19937& rng)> make;
};

const InputCase kInputs[] = {
    {"tiff, lsb first, fill bits, fine and standard",
     [](const FaxPictures& t, std::mt19937& rng) {
         return LibtiffInput(t, TextPages(rng, {true, false}), {});
     }},
    {"tiff, msb first, no fill bits, standard",
     [](const FaxPictures& t, std::mt19937& rng) {
         return LibtiffInput(t, TextPages(rng, {false}), {FILLORDER_MSB2LSB, 0, 0});
     }},
    {"tiff of several strips (recoded by the library)",
     [](const FaxPictures& t, std::mt19937& rng) {
         return LibtiffInput(t, TextPages(rng, {false, true, false}), {FILLORDER_MSB2LSB, GROUP3OPT_FILLBITS, 7});
     }},
    {"tiff 1720 pixels wide (completed by the library)",
     [](const FaxPictures& t, std::mt19937& rng) { return LibtiffInput(t, TextPages(rng, {true}, 1720), {}); }},
    {"fax blocks, packed",
     [](const FaxPictures& t, std::mt19937& rng) {
         return FaxInput(t, TextPages(rng, {true, false}), {}, false);
     }},
    {"fax blocks, padded",
     [](const FaxPictures& t, std::mt19937& rng) {
         return FaxInput(t, TextPages(rng, {false, true}), {FILLORDER_MSB2LSB, 0, 0}, true);
     }},
    {"bmp, standard", [](const FaxPictures& t, std::mt19937&) { return BmpInput(t, false); }},
    {"bmp, fine", [](const FaxPictures& t, std::mt19937&) { return BmpInput(t, true); }},
};

TEST_F(FaxPictures, PngPagesHoldThePagesPixels) {
    std::mt19937 rng(15);
    for (const InputCase& c : kInputs) {
        SCOPED_TRACE(c.name);
        const Input in = c.make(*this, rng);
        ASSERT_FALSE(in.pages.empty());
        // (-q: a page narrower than a fax line is said to be completed.)
        std::vector<std::string> args = {"-q"};
        args.insert(args.end(), in.args.begin(), in.args.end());
        args.push_back(At("page-%d.png"));
        Ok(args);
        for (std::size_t p = 0; p < in.pages.size(); ++p) {
            SCOPED_TRACE("page " + std::to_string(p + 1));
            ExpectPngShows(At("page-" + std::to_string(p + 1) + ".png"), in.pages[p]);
        }
        EXPECT_FALSE(fs::exists(At("page-" + std::to_string(in.pages.size() + 1) + ".png")));
        for (const auto& e : fs::directory_iterator(dir_))
            if (e.path().extension() == ".png") fs::remove(e.path());
    }
}

TEST_F(FaxPictures, PdfPagesRenderAsThePages) {
    std::mt19937 rng(15);
    for (const InputCase& c : kInputs) {
        SCOPED_TRACE(c.name);
        const Input in = c.make(*this, rng);
        std::vector<std::string> args = {"-q"};
        args.insert(args.end(), in.args.begin(), in.args.end());
        args.push_back(At("doc.pdf"));
        Ok(args);
        ExpectPdfShows(At("doc.pdf"), in.pages);
    }
}

TEST_F(FaxPictures, PdfHoldsTheStripsAsTheyAre) {
    std::mt19937 rng(7);
    for (const std::uint16_t fill : {FILLORDER_LSB2MSB, FILLORDER_MSB2LSB}) {
        SCOPED_TRACE(fill);
        WriteLibtiff(At("in.tif"), TextPages(rng, {true, false}), {fill, GROUP3OPT_FILLBITS, 0});
        const Exit r = Tavik({"-v", At("in.tif"), At("doc.pdf")});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("lines taken as they stand"), std::string::npos) << r.err;
        const Bytes pdf = ReadBytes(At("doc.pdf"));
        const std::vector<Bytes> strips = StripsMsbFirst(At("in.tif"));
        ASSERT_EQ(strips.size(), 2u);
        for (const Bytes& strip : strips)
            EXPECT_NE(std::search(pdf.begin(), pdf.end(), strip.begin(), strip.end()), pdf.end());
    }
}

// A line that ends early (after 1664 white pixels) is completed with white,
// as the library reads it, though the lines as they stand do not decode to
// 1728 pixels: the library recodes them first.
TEST_F(FaxPictures, LinesTheLibraryCompletes) {
    std::string bits;
    const std::string eol = "000000000001";
    bits += eol + "011000" + "00110101";                                  // white 1664, white 0: short
    bits += eol + "11011" + "00110101" + "0000001100100" + "0000110111";  // white 64, black 1664
    bits += eol + "010011011" + "00110101";                               // white 1728
    while (bits.size() % 8) bits += '0';
    Bytes strip;
    for (std::size_t i = 0; i < bits.size(); i += 8)
        strip.push_back(static_cast<std::uint8_t>(std::stoi(bits.substr(i, 8), nullptr, 2)));
    TIFF* t = TIFFOpen(At("short.tif").c_str(), "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 1728);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 3);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 3);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 204.0f);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, 196.0f);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    ASSERT_EQ(TIFFWriteRawStrip(t, 0, strip.data(), static_cast<tmsize_t>(strip.size())),
              static_cast<tmsize_t>(strip.size()));
    TIFFClose(t);
    Ok({At("short.tif"), At("short.png")});
    Page expected{true, Rows(3, std::vector<std::uint8_t>(1728, 0))};
    std::fill(expected.rows[1].begin() + 64, expected.rows[1].end(), 1);
    ExpectPngShows(At("short.png"), expected);
}

TEST_F(FaxPictures, PngNames) {
    std::mt19937 rng(3);
    WriteLibtiff(At("in.tif"), TextPages(rng, {true, true}), {});
    struct Case {
        const char* output;
        std::vector<const char*> written;
        bool warned;  // that the name writes one page of two
    };
    const Case cases[] = {
        {"page.png", {"page.png"}, true},
        {"page-%d.png", {"page-1.png", "page-2.png"}, false},
        {"p%03d.png", {"p001.png", "p002.png"}, false},
        {"100%%-%d.png", {"100%-1.png", "100%-2.png"}, false},
        {"100%%.png", {"100%.png"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        const Exit r = Tavik({At("in.tif"), At(c.output)});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("holds page 1 of 2") != std::string::npos, c.warned) << r.err;
        std::size_t pngs = 0;
        for (const auto& e : fs::directory_iterator(dir_)) pngs += e.path().extension() == ".png";
        EXPECT_EQ(pngs, c.written.size());
        for (const char* name : c.written) EXPECT_TRUE(fs::exists(At(name))) << name;
        for (const auto& e : fs::directory_iterator(dir_))
            if (e.path().extension() == ".png") fs::remove(e.path());
    }
    // Standard output gets the first page, as a file of that name would.
    Ok({"-q", At("in.tif"), At("first.png")});
    const Exit r = Tavik({"-q", At("in.tif"), "-t", "png", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == ReadText(At("first.png")));
}

TEST_F(FaxPictures, RefusedInputsAndNamesLeaveNoPicture) {
    Bytes whitePage = {0x56, 0, 0, 0, 0, 0, 0xF0, 0, 0, 0, 0x02, 0xE0, 0x00, 0x28, 0x9B, 0x15, 0xBE, 0xBA, 0xCE, 0xFA};
    whitePage.resize(86, 0);
    Bytes badType = whitePage;
    badType[6] = 0xF1;
    WriteBytes(At("white.fax"), whitePage);
    WriteBytes(At("bad.fax"), badType);
    WriteBytes(At("empty.fax"), {});
    WriteBytes(At("mm.tif"), {'M', 'M', 0, 42, 0, 0, 0, 8});
    WriteBytes(At("nopage.tif"), {'I', 'I', 42, 0, 0, 0, 0, 0});
    WriteBytes(At("page-1.fax"), whitePage);
    // A page in tags whose lines could stand as they are, at a resolution
    // that the library refuses.
    std::mt19937 rng(5);
    WriteLibtiff(At("100dpi.tif"), {{true, TextRows(rng, 1728, 20)}}, {FILLORDER_LSB2MSB, 0, 0, 100.0f});
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {{At("bad.fax"), At("out.pdf")}, 2, "the type 0x00F1, not 0x00F0"},
        {{At("bad.fax"), At("out.png")}, 2, "the type 0x00F1, not 0x00F0"},
        {{At("empty.fax"), At("out.pdf")}, 2, "holds no fax page"},
        {{At("mm.tif"), At("out-%d.png")}, 2, "byte order MM"},
        {{At("nopage.tif"), At("out.pdf")}, 2, "holds no page"},
        {{At("100dpi.tif"), At("out.pdf")}, 2, "YResolution 100/1 per inch"},
        {{At("page-1.fax"), "-t", "png", At("page-%d.fax")}, 2, "is the input file as well"},
        {{At("white.fax"), At("out-%x.png")}, 1, "%d or %0Nd"},
        {{At("white.fax"), At("out-%d-%d.png")}, 1, "a second %d"},
        {{"-F", At("white.fax"), At("out.pdf")}, 1, "-F does nothing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[c.args.size() - 1]);
        const Exit r = Tavik(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        for (const auto& e : fs::directory_iterator(dir_)) {
            const std::string name = e.path().filename().string();
            EXPECT_FALSE(name.starts_with("out") || name.starts_with(".out")) << name;
        }
    }
    EXPECT_EQ(ReadBytes(At("page-1.fax")), whitePage);
}

}  // namespace
}  // namespace tavik::tool
