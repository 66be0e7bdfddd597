// The heap that a WAV import holds: this binary replaces the library's
// allocator (the archive's heap.cpp is then not linked) with one that keeps
// count of the bytes live, so that a test can see the most a call held at
// once.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/heap.h"
#include "tavik.h"
#include "wav_fixture.h"

namespace tavik {

namespace {
// Each block carries its size in front of it.
constexpr std::size_t kHeader = 16;
thread_local std::size_t live = 0;
thread_local std::size_t peak = 0;
}  // namespace

void* RawAlloc(std::size_t bytes) noexcept {
    auto* p = static_cast<unsigned char*>(std::malloc(bytes + kHeader));
    if (p == nullptr) return nullptr;
    std::memcpy(p, &bytes, sizeof bytes);
    live += bytes;
    peak = std::max(peak, live);
    return p + kHeader;
}

void RawFree(void* p) noexcept {
    if (p == nullptr) return;
    auto* block = static_cast<unsigned char*>(p) - kHeader;
    std::size_t bytes = 0;
    std::memcpy(&bytes, block, sizeof bytes);
    live -= bytes;
    std::free(block);
}

void* RawAllocForCaller(std::size_t bytes) noexcept { return std::malloc(bytes); }

void* RawReserve(std::size_t bytes) noexcept {
    void* p = ::mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

bool RawCommit(void* at, std::size_t bytes) noexcept { return ::mprotect(at, bytes, PROT_READ | PROT_WRITE) == 0; }

void RawDecommit(void* at, std::size_t bytes) noexcept {
    ::madvise(at, bytes, MADV_DONTNEED);
    ::mprotect(at, bytes, PROT_NONE);
}

void RawUnreserve(void* base, std::size_t bytes) noexcept { ::munmap(base, bytes); }

namespace {

using namespace wavtest;

// Noise of `frames` frames in the given layout.
Bytes Noise(std::size_t frames, std::uint16_t channels, std::uint16_t bits) {
    Bytes b(frames * channels * (bits / 8));
    std::uint32_t seed = 3;
    for (std::uint8_t& v : b) {
        seed = seed * 1103515245u + 12345u;
        v = static_cast<std::uint8_t>(seed >> 24);
    }
    return b;
}

// The most heap that TavikWavToIff held at once, converting `seconds` of the
// layout in `mode`.
std::size_t PeakOf(const ScratchDir& dir, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                   std::size_t seconds, std::uint8_t mode) {
    const std::string wav = dir / "in.wav";
    const std::string iff = dir / "out.iff";
    WriteBytes(
        wav, Riff({Chunk("fmt ", Fmt(1, channels, rate, bits)), Chunk("data", Noise(seconds * rate, channels, bits))}));
    live = peak = 0;
    EXPECT_EQ(TavikWavToIff(wav.c_str(), iff.c_str(), mode, -26.0), TAVIK_OK);
    EXPECT_EQ(live, 0u);
    EXPECT_EQ(ReadBytes(iff).size(), seconds * 16000);  // the whole recording came out
    return peak;
}

// The import holds a few blocks, never the data chunk: the same heap for two
// seconds as for twelve, on the resampling path and the copy path, with and
// without level normalisation.
TEST(WavHeap, ImportHoldsTheSameFewBlocksAtAnyLength) {
    const ScratchDir dir;
    const TmpOverride useTmp(dir.path());
    struct Layout {
        std::uint16_t channels;
        std::uint32_t rate;
        std::uint16_t bits;
    };
    for (const Layout& l : {Layout{2, 44100, 16}, Layout{1, 22050, 8}, Layout{1, 8000, 16}}) {
        for (const std::uint8_t mode : {0, 1, 2}) {
            const std::size_t brief = PeakOf(dir, l.channels, l.rate, l.bits, 2, mode);
            const std::size_t longer = PeakOf(dir, l.channels, l.rate, l.bits, 12, mode);
            EXPECT_EQ(brief, longer) << l.rate << " Hz, mode " << int{mode};
            EXPECT_LT(longer, std::size_t{2} << 20) << l.rate << " Hz, mode " << int{mode};
        }
    }
}

}  // namespace
}  // namespace tavik
