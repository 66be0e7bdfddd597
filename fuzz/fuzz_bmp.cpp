// Fuzzes TavikBmpToFax on BMP files: the fuzzer's bytes are written to a
// file of this process and converted to fax blocks in memory, in either
// layout. Checked: a known result; on success a page whose blocks are well
// formed (lengths 80..8192, type 0x00F0, records within their blocks) and
// whose last record ends the page; no read outside the file's bytes (rows
// are read into a heap window, which ASan guards) and no write past the page
// buffer (its reservation ends in a guard page).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_util.h"
#include "tavik.h"

#define FUZZ_CHECK(cond, result)                                                          \
    do {                                                                                  \
        if (!(cond)) tavik::fuzz::Fail("fuzz_bmp", #cond, static_cast<unsigned>(result)); \
    } while (false)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const bool padded = (data[0] & 1) != 0;
    static const std::string path = "/tmp/fuzz_bmp_" + std::to_string(::getpid()) + ".bmp";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 0;
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);

    std::uint8_t* out = nullptr;
    const TavikResult r = TavikBmpToFax(nullptr, path.c_str(), 0, 0, 1, padded, data[0] >> 7, nullptr,
                                        TAVIK_FAX_IN_BMP | TAVIK_FAX_OUT_MEMORY, &out);
    FUZZ_CHECK(tavik::fuzz::IsKnownCode(r), r);
    if (r != TAVIK_OK) {
        FUZZ_CHECK(out == nullptr, r);
        return 0;
    }
    // Walk the page: every block well formed, the last record ends it.
    bool end = false;
    for (std::size_t at = 0; !end;) {
        const std::uint32_t length = out[at] | (out[at + 1] << 8);
        FUZZ_CHECK(length >= 80 && length <= 8192, length);
        FUZZ_CHECK((out[at + 6] | (out[at + 7] << 8)) == 0x00F0, length);
        std::size_t rec = at + 10;
        while (rec < at + length - 70) {
            const std::uint32_t h = out[rec] | (out[rec + 1] << 8);
            FUZZ_CHECK((h & 0x6000) == 0x6000, h);
            rec += 2 + 2 * (h & 0x0FFF);
            end = (h & 0x8000) != 0;
        }
        FUZZ_CHECK(rec == at + length - 70, rec);
        if (!end) FUZZ_CHECK(length > 80 || at == 0, length);  // only an empty page has an empty block
        if (length == 80) break;                               // a BMP of no rows
        at += padded ? 8192 : length;
    }
    std::free(out);
    return 0;
}
