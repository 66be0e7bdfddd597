// Voice-block packing and unpacking speed, in bytes of SBC per second, on a
// minute of frames (3750 frame pairs' worth) in both layouts.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <vector>

#include "tavik.h"

namespace {

// With 18 words to a frame this makes 135000 words, or 270000 bytes, for each pass.
constexpr std::uint32_t kFrames = 7500;  // 60 s of SBC

// Random words from a fixed seed, so each run packs the same data.
const std::vector<std::uint16_t>& Frames() {
    static const std::vector<std::uint16_t> sbc = [] {
        std::vector<std::uint16_t> w(kFrames * 18);
        std::mt19937 rng(1);
        for (auto& v : w) v = static_cast<std::uint16_t>(rng());
        return w;
    }();
    return sbc;
}

// A null output asks for the size first; the second call then packs into a buffer of that size.
std::vector<std::uint8_t> Packed(std::uint8_t pad) {
    const auto& sbc = Frames();
    std::uint32_t n = 0;
    if (TavikSbcToVoiceblk(sbc.data(), static_cast<std::uint32_t>(sbc.size()), nullptr, &n, pad) != TAVIK_OK)
        throw std::runtime_error("size query failed");
    std::vector<std::uint8_t> vb(n);
    if (TavikSbcToVoiceblk(sbc.data(), static_cast<std::uint32_t>(sbc.size()), vb.data(), &n, pad) != TAVIK_OK)
        throw std::runtime_error("packing failed");
    return vb;
}

void VoiceblockPack(benchmark::State& state) {
    const auto pad = static_cast<std::uint8_t>(state.range(0));
    const auto& sbc = Frames();
    std::vector<std::uint8_t> vb = Packed(pad);
    for (auto _ : state) {
        // The call takes the room through `n` and may overwrite it, so it is set again for each
        // pass.
        std::uint32_t n = static_cast<std::uint32_t>(vb.size());
        benchmark::DoNotOptimize(
            TavikSbcToVoiceblk(sbc.data(), static_cast<std::uint32_t>(sbc.size()), vb.data(), &n, pad));
        benchmark::ClobberMemory();
    }
    // Counts the SBC bytes, 36 to a frame, and not the block bytes, so both directions and both
    // layouts compare directly. The 64-bit cast comes first because 16000 passes already exceed 32
    // bits.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kFrames * 36);
}

void VoiceblockUnpack(benchmark::State& state) {
    const auto pad = static_cast<std::uint8_t>(state.range(0));
    // Packed with the same `pad` that the loop unpacks with; the two must agree.
    const std::vector<std::uint8_t> vb = Packed(pad);
    std::vector<std::uint16_t> sbc(kFrames * 18 + 64);
    for (auto _ : state) {
        std::uint32_t n = static_cast<std::uint32_t>(sbc.size());
        benchmark::DoNotOptimize(
            TavikVoiceblkToSbc(vb.data(), static_cast<std::uint32_t>(vb.size()), sbc.data(), &n, pad));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kFrames * 36);
}

}  // namespace

// The arguments 0 and 1 reach the functions as `pad` and select the layout.
BENCHMARK(VoiceblockPack)->Name("Voiceblock/pack")->Arg(0)->Arg(1);
BENCHMARK(VoiceblockUnpack)->Name("Voiceblock/unpack")->Arg(0)->Arg(1);
