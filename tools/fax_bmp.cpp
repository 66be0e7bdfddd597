#include "fax_bmp.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "tavik.h"

namespace tavik::tool {
namespace {

struct FreeDeleter {
    void operator()(std::uint8_t* p) const noexcept { std::free(p); }
};

// The length of a page of fax blocks that ends with an end-of-page record,
// found by walking its blocks (the library reports no length for a page in
// memory).
std::size_t PageLength(const std::uint8_t* page, bool padded) {
    for (std::size_t at = 0;;) {
        const std::uint32_t length = page[at] | (page[at + 1] << 8);
        bool end = false;
        for (std::size_t rec = at + 10; rec + 70 < at + length;) {
            const std::uint32_t h = page[rec] | (page[rec + 1] << 8);
            end = (h & 0x8000) != 0;
            rec += 2 + 2 * (h & 0x0FFF);
        }
        at += padded ? 8192 : length;
        if (end) return at;
    }
}

}  // namespace

bool DetectBmp(std::span<const std::uint8_t> head) { return head.size() >= 2 && head[0] == 'B' && head[1] == 'M'; }

Status ConvertBmpToFax(const std::string& input, const std::string& output, const CodecOptions& options) {
    OutputFile out;
    if (Status s = out.Create(output); !s.ok()) return s;
    if (Status s = out.WriteByName([&](const std::string& name) {
            const TavikResult r =
                TavikBmpToFax(nullptr, input.c_str(), 0, 0, options.endOfPage ? 1 : 0, options.padBlocks ? 1 : 0,
                              options.fine ? 1 : 0, name.c_str(), TAVIK_FAX_IN_BMP | TAVIK_FAX_OUT_FILE, nullptr);
            return r == TAVIK_OK ? Status{} : Status::Library(input, r);
        });
        !s.ok())
        return s;
    return out.Close();
}

Status ConvertBmpToTiff(const std::string& input, const std::string& output, const CodecOptions& options) {
    std::uint8_t* raw = nullptr;
    // A TIFF page needs its end: the end-of-page bit is always set here.
    TavikResult r = TavikBmpToFax(nullptr, input.c_str(), 0, 0, 1, options.padBlocks ? 1 : 0, options.fine ? 1 : 0,
                                  nullptr, TAVIK_FAX_IN_BMP | TAVIK_FAX_OUT_MEMORY, &raw);
    if (r != TAVIK_OK) return Status::Library(input, r);
    const std::unique_ptr<std::uint8_t, FreeDeleter> page(raw);
    const std::size_t bytes = PageLength(page.get(), options.padBlocks);
    const std::uint8_t pad = options.padBlocks ? 1 : 0;
    std::uint32_t need = 0;
    r = TavikFaxblk2TiffBuf(page.get(), static_cast<std::int32_t>(bytes), nullptr, &need, pad);
    if (r != TAVIK_OK) return Status::Library(input, r);
    std::vector<std::uint8_t> tiff(need);
    std::uint32_t capacity = need;
    r = TavikFaxblk2TiffBuf(page.get(), static_cast<std::int32_t>(bytes), tiff.data(), &capacity, pad);
    if (r != TAVIK_OK) return Status::Library(input, r);
    // The TIFF's own length is not reported; the estimate bounds it, and
    // readers find the pages through the directory links.
    OutputFile out;
    if (Status s = out.Create(output); !s.ok()) return s;
    if (Status s = out.Write(tiff); !s.ok()) return s;
    return out.Close();
}

}  // namespace tavik::tool
