// Fuzzes TavikVoiceblkToSbc (both layouts, size query and conversion) on
// input held in a buffer of exactly its size, and checks on every call: a
// known result; a refused call leaves the count and the output untouched;
// the query's need is a whole number of frames and bounds what a conversion
// writes; what unpacks packs again and unpacks to the same frames.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_util.h"
#include "tavik.h"

namespace {

#define FUZZ_CHECK(cond)                                             \
    do {                                                             \
        if (!(cond)) tavik::fuzz::Fail("fuzz_voiceblock", #cond, 0); \
    } while (false)

using tavik::fuzz::IsKnownCode;

constexpr std::uint16_t kSentinel = 0xA5A5;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t pad = data[0] & 1;
    const bool shortCapacity = (data[0] & 2) != 0;
    const std::vector<std::uint8_t> vb(data + 1, data + size);  // exact size
    const auto bytes = static_cast<std::uint32_t>(vb.size());

    std::uint32_t need = 0;
    const TavikResult q = TavikVoiceblkToSbc(vb.data(), bytes, nullptr, &need, pad);
    FUZZ_CHECK(IsKnownCode(q));
    if (q != TAVIK_OK) {
        FUZZ_CHECK(need == 0);
        // The conversion refuses the same input with the same code, except
        // that an input without frames converts to nothing.
        std::vector<std::uint16_t> out(8, kSentinel);
        std::uint32_t n = 8;
        const TavikResult r = TavikVoiceblkToSbc(vb.data(), bytes, out.data(), &n, pad);
        if (q == TAVIK_E_VB_EMPTY) {
            FUZZ_CHECK(r == TAVIK_OK && n == 0);
        } else {
            FUZZ_CHECK(r == q && n == 8);
        }
        for (const auto w : out) FUZZ_CHECK(w == kSentinel);
        return 0;
    }
    FUZZ_CHECK(need > 0 && need % 18 == 0);
    if (need > (1u << 24)) return 0;  // silence groups can ask for gigabytes

    if (shortCapacity) {
        std::vector<std::uint16_t> out(need - 1, kSentinel);
        std::uint32_t n = need - 1;
        FUZZ_CHECK(TavikVoiceblkToSbc(vb.data(), bytes, out.data(), &n, pad) == TAVIK_E_BUFFER_TOO_SMALL);
        FUZZ_CHECK(n == need - 1);
        for (const auto w : out) FUZZ_CHECK(w == kSentinel);
        return 0;
    }
    std::vector<std::uint16_t> out(need + 18, kSentinel);
    std::uint32_t n = need;
    FUZZ_CHECK(TavikVoiceblkToSbc(vb.data(), bytes, out.data(), &n, pad) == TAVIK_OK);
    FUZZ_CHECK(n <= need && n % 18 == 0);
    for (std::size_t i = n; i < out.size(); ++i) FUZZ_CHECK(out[i] == kSentinel);
    if (n == 0) return 0;

    // Pack the frames again and unpack them: the same frames come back.
    std::uint32_t packedBytes = 0;
    FUZZ_CHECK(TavikSbcToVoiceblk(out.data(), n, nullptr, &packedBytes, pad) == TAVIK_OK);
    std::vector<std::uint8_t> packed(packedBytes);
    std::uint32_t written = packedBytes;
    FUZZ_CHECK(TavikSbcToVoiceblk(out.data(), n, packed.data(), &written, pad) == TAVIK_OK && written == packedBytes);
    std::vector<std::uint16_t> again(n + 3 * 18);
    std::uint32_t m = static_cast<std::uint32_t>(again.size());
    FUZZ_CHECK(TavikVoiceblkToSbc(packed.data(), written, again.data(), &m, pad) == TAVIK_OK);
    FUZZ_CHECK(m == n && std::memcmp(again.data(), out.data(), n * 2) == 0);
    return 0;
}
