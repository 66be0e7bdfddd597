// Allocation failures: this binary replaces the library's allocator (the
// archive's heap.cpp is then not linked), so every allocation can be made to
// fail. Exports that allocate are tested for TAVIK_E_NO_MEMORY here.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "common/heap.h"
#include "tavik.h"

namespace tavik {

namespace {
// Allocations left before they start to fail; negative: never fail.
thread_local int allocationsLeft = -1;
}  // namespace

void* RawAlloc(std::size_t bytes) noexcept {
    if (allocationsLeft == 0) return nullptr;
    if (allocationsLeft > 0) --allocationsLeft;
    return std::malloc(bytes);
}

void RawFree(void* p) noexcept { std::free(p); }

namespace {

TEST(AllocationFailure, HeapArrayIsEmptyWhenTheAllocatorFails) {
    allocationsLeft = 1;
    const auto first = HeapArray<int>::Allocate(16);
    const auto second = HeapArray<int>::Allocate(16);
    allocationsLeft = -1;
    EXPECT_TRUE(first.ok());
    EXPECT_FALSE(second.ok());
    EXPECT_EQ(second.data(), nullptr);
    EXPECT_EQ(second.size(), 0u);
}

// Each call fails its k-th allocation for k = 0, 1, ... until it succeeds:
// every failure is TAVIK_E_NO_MEMORY, writes no output count, and (under
// ASan) leaks nothing and touches nothing it does not own.
struct Scenario {
    const char* name;
    std::function<TavikResult(std::uint32_t& count)> call;
};

std::vector<std::int16_t> Tone(std::size_t n) {
    std::vector<std::int16_t> s(n);
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<std::int16_t>((i * 37) % 2000 - 1000);
    return s;
}

TEST(AllocationFailure, BufferConversionsReportNoMemory) {
    const std::vector<std::int16_t> pcm = Tone(240 + 256 * 40);
    std::vector<std::uint8_t> codes(pcm.size() / 2);
    for (std::size_t i = 0; i < codes.size(); ++i) codes[i] = static_cast<std::uint8_t>(i * 11);
    std::vector<std::uint16_t> sbc(36 * 20);
    for (std::size_t i = 0; i < sbc.size(); ++i) sbc[i] = static_cast<std::uint16_t>(i * 977);
    std::vector<std::uint8_t> out8(1 << 20);
    std::vector<std::uint16_t> out16(1 << 19);
    std::vector<std::int16_t> outPcm(1 << 19);
    const auto n8 = static_cast<std::uint32_t>(codes.size());
    const auto nw = static_cast<std::uint32_t>(sbc.size());

    const Scenario scenarios[] = {
        {"IffToSbc", [&](std::uint32_t& c) {
             SbcEncoderState st{};
             std::vector<std::int16_t> in = pcm;  // halved in place
             return TavikIffToSbc(&st, in.data(), static_cast<std::uint32_t>(in.size()), out16.data(), &c, 0);
         }},
        {"SbcToIff", [&](std::uint32_t& c) {
             SbcDecoderState st{};
             return TavikSbcToIff(&st, sbc.data(), nw, outPcm.data(), &c, 2);
         }},
        {"G721ToOki", [&](std::uint32_t& c) { return TavikG721ToOki(codes.data(), n8, out8.data(), &c, 0); }},
        {"OkiToG721", [&](std::uint32_t& c) { return TavikOkiToG721(codes.data(), n8, out8.data(), &c, 1); }},
        {"G721ToSbc", [&](std::uint32_t& c) { return TavikG721ToSbc(codes.data(), n8, out16.data(), &c, 0); }},
        {"OkiToSbc", [&](std::uint32_t& c) { return TavikOkiToSbc(codes.data(), n8, out16.data(), &c); }},
        {"SbcToG721", [&](std::uint32_t& c) { return TavikSbcToG721(sbc.data(), nw, out8.data(), &c, 0); }},
        {"SbcToOki", [&](std::uint32_t& c) { return TavikSbcToOki(sbc.data(), nw, out8.data(), &c); }},
    };
    for (const Scenario& s : scenarios) {
        bool succeeded = false;
        for (int k = 0; k < 64 && !succeeded; ++k) {
            std::uint32_t count = 1 << 19;
            allocationsLeft = k;
            const TavikResult r = s.call(count);
            allocationsLeft = -1;
            if (r == TAVIK_OK) {
                succeeded = true;
                EXPECT_GT(k, 0) << s.name << " allocates nothing";
            } else {
                EXPECT_EQ(r, TAVIK_E_NO_MEMORY) << s.name << ", allocation " << k;
            }
        }
        EXPECT_TRUE(succeeded) << s.name;
    }
}

}  // namespace
}  // namespace tavik
