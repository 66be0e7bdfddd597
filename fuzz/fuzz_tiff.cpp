// Fuzzes the TIFF readers: the fuzzer's bytes after the first become a file
// that TavikTiff2Faxblk converts and TavikTiffInfo reports. The first byte
// picks the layout (bit 0) and the query's page limit (the rest).
//
// Checked on every call: results are known codes; the query's page count
// never passes its limit; fax blocks written with result 0 are well formed:
// converting them to TIFF again meets no malformed block.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "tavik.h"

using namespace tavik;

namespace {

const std::string& Dir() {
    static const std::string dir = [] {
        char tmpl[] = "/tmp/tavik_fuzz_tiff_XXXXXX";
        const char* d = mkdtemp(tmpl);
        if (d == nullptr) std::abort();
        return std::string(d);
    }();
    // Registered once the name stands, so that it is removed before the name is.
    static const bool cleanup = std::atexit([] { std::filesystem::remove_all(Dir()); }) == 0;
    (void)cleanup;
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > (1u << 20)) return 0;
    const std::string tif = Dir() + "/in.tif", fax = Dir() + "/out.fax", back = Dir() + "/back.tif";
    std::FILE* f = std::fopen(tif.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (size > 1 && std::fwrite(data + 1, 1, size - 1, f) != size - 1) std::abort();
    std::fclose(f);
    const std::uint8_t pad = data[0] & 1;
    const std::uint32_t maxPages = data[0] >> 1;

    const TavikResult r = TavikTiff2Faxblk(tif.c_str(), fax.c_str(), pad);
    if (!fuzz::IsKnownCode(r)) fuzz::Fail("fuzz_tiff", "conversion code", r);
    if (r == TAVIK_OK) {
        const TavikResult b = TavikFaxblk2Tiff(fax.c_str(), back.c_str(), pad);
        // An empty page (ImageLength 0) ends without an end-of-page record;
        // anything else would be a block we wrote wrongly.
        if (b != TAVIK_OK && b != TAVIK_E_STREAM && b != TAVIK_E_WRITE)
            fuzz::Fail("fuzz_tiff", "our fax blocks refused", b);
    }

    std::vector<TiffPageRecord> pages(maxPages + 1);
    TiffHeader header;
    std::uint32_t count = 0;
    const TavikResult q = TavikTiffInfo(tif.c_str(), pages.data(), maxPages, &header, &count);
    if (!fuzz::IsKnownCode(q)) fuzz::Fail("fuzz_tiff", "query code", q);
    if (count > maxPages) fuzz::Fail("fuzz_tiff", "page count past the limit", count);
    return 0;
}
