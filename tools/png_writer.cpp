#include "png_writer.h"

#include <png.h>

#include <cmath>
#include <cstdio>
#include <new>

namespace tavik::tool {
namespace {

// What the callbacks leave for the caller: libpng's message.
struct PngErrorText {
    char text[256] = {};
};

extern "C" void OnPngError(png_structp png, png_const_charp message) {
    auto* error = static_cast<PngErrorText*>(png_get_error_ptr(png));
    std::snprintf(error->text, sizeof error->text, "%s", message ? message : "libpng failed");
    png_longjmp(png, 1);
}

extern "C" void OnPngWarning(png_structp, png_const_charp) {}

// Appends libpng's output to the vector it was given. An allocation that
// fails becomes a libpng error, since no exception may pass through libpng.
extern "C" void OnPngWrite(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    bool grown = true;
    try {
        out->insert(out->end(), data, data + length);
    } catch (const std::bad_alloc&) {
        grown = false;
    }
    if (!grown) png_error(png, "out of memory");
}

extern "C" void OnPngFlush(png_structp) {}

// Owns libpng's write structures.
class PngWriteStruct {
public:
    explicit PngWriteStruct(PngErrorText& error) noexcept
        : png_(png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, OnPngError, OnPngWarning)),
          info_(png_ ? png_create_info_struct(png_) : nullptr) {}
    ~PngWriteStruct() { png_destroy_write_struct(&png_, &info_); }
    PngWriteStruct(const PngWriteStruct&) = delete;
    PngWriteStruct& operator=(const PngWriteStruct&) = delete;

    png_structp png() const noexcept { return png_; }
    png_infop info() const noexcept { return info_; }

private:
    png_structp png_;
    png_infop info_;
};

void WriteRows(png_structp png, png_infop info, const PngPicture& picture) {
    const BitRows& rows = *picture.rows;
    png_set_IHDR(png, info, rows.width, rows.rows * picture.repeat, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_pHYs(png, info, picture.xPixelsPerMetre, picture.yPixelsPerMetre, PNG_RESOLUTION_METER);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < rows.rows; ++y) {
        const std::uint8_t* row = rows.bits.data() + rows.stride() * y;
        for (std::uint32_t k = 0; k < picture.repeat; ++k) png_write_row(png, row);
    }
    png_write_end(png, nullptr);
}

// The one frame that libpng's errors jump back to; it holds no object of
// its own, so the jump passes over no destructor.
bool RunPng(png_structp png, png_infop info, const PngPicture& picture) {
    if (setjmp(png_jmpbuf(png))) return false;
    WriteRows(png, info, picture);
    return true;
}

}  // namespace

std::uint32_t PixelsPerMetre(double dotsPerInch) noexcept {
    return static_cast<std::uint32_t>(std::lround(dotsPerInch / 0.0254));
}

std::string EncodePng(const PngPicture& picture, std::vector<std::uint8_t>& png) {
    png.clear();
    PngErrorText error;
    const PngWriteStruct writer(error);
    if (!writer.png() || !writer.info()) return "libpng cannot make its structures (out of memory)";
    png_set_write_fn(writer.png(), &png, OnPngWrite, OnPngFlush);
    if (!RunPng(writer.png(), writer.info(), picture)) return std::string("libpng: ") + error.text;
    return {};
}

}  // namespace tavik::tool
