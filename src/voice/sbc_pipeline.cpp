// The chunked encoder and the stepped decoder of the SBC file pipelines.
#include "sbc_pipeline.h"

#include <cstdint>

#include "../common/bytes.h"
#include "../common/heap.h"
#include "../platform/file.h"
#include "../platform/temp_name.h"
#include "tavik.h"
#include "taviknrm.h"

namespace tavik {
namespace {

// Files of this length or longer hold more than a 32-bit count of their
// bytes can say.
constexpr std::uint64_t kLengthSentinel = 0xFFFFFFFFu;

// Encoder chunks, in samples: the priming first call, then middle calls of
// 108 pairs each (216 frames, a full voice block).
constexpr std::uint32_t kFirstSamples = TAVIK_SBC_PRIME_SAMPLES;
constexpr std::uint32_t kChunkSamples = TAVIK_VB_FRAMES_PER_BLOCK / 2 * TAVIK_SBC_PAIR_SAMPLES;
static_assert(kChunkSamples == 27648);

// The SBC words of the whole of `in`: its voice blocks unpacked, or its
// whole raw frames (a trailing partial frame ignored). A stream without a
// frame is refused with the code of its layout.
TavikResult ReadSbc(platform::File& in, SbcLayout layout, std::uint8_t padBlocks, HeapArray<std::uint16_t>& sbc,
                    std::uint32_t& words) noexcept {
    words = 0;
    std::uint64_t size = 0;
    if (!in.Size(size) || size >= kLengthSentinel) return TAVIK_E_SYSTEM_CALL;
    std::size_t got = 0;
    if (layout == SbcLayout::kVoiceBlocks) {
        HeapArray<std::uint8_t> vb = HeapArray<std::uint8_t>::Allocate(size);
        if (!vb.ok()) return TAVIK_E_NO_MEMORY;
        if (!in.ReadAt(0, vb.data(), static_cast<std::size_t>(size), got)) return TAVIK_E_READ;
        if (const TavikResult r = UnpackVoiceBlocks(vb.data(), static_cast<std::uint32_t>(got), padBlocks, sbc, words);
            r != TAVIK_OK) {
            return r;
        }
        return words == 0 ? TAVIK_E_VB_EMPTY : TAVIK_OK;
    }

    // The frames are read straight into the words, which then take their
    // value from their little-endian bytes in place.
    const std::uint64_t frames = size / TAVIK_SBC_FRAME_BYTES;
    sbc = HeapArray<std::uint16_t>::Allocate(frames * TAVIK_SBC_FRAME_WORDS);
    if (!sbc.ok()) return TAVIK_E_NO_MEMORY;
    if (!in.ReadAt(0, sbc.data(), static_cast<std::size_t>(frames * TAVIK_SBC_FRAME_BYTES), got)) {
        return TAVIK_E_READ;
    }
    // A file cut short since its size was taken counts the frames read.
    words = static_cast<std::uint32_t>(got / TAVIK_SBC_FRAME_BYTES * TAVIK_SBC_FRAME_WORDS);
    if (words == 0) return TAVIK_E_NO_INPUT;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(sbc.data());
    for (std::uint32_t i = 0; i < words; ++i) sbc[i] = LoadU16le(bytes + 2 * std::size_t{i});
    return TAVIK_OK;
}

}  // namespace

TavikResult UnpackVoiceBlocks(const std::uint8_t* vb, std::uint32_t vbBytes, std::uint8_t padBlocks,
                              HeapArray<std::uint16_t>& sbc, std::uint32_t& words) noexcept {
    words = 0;
    if (const TavikResult r = TavikVoiceblkToSbc(vb, vbBytes, nullptr, &words, padBlocks); r != TAVIK_OK) return r;
    sbc = HeapArray<std::uint16_t>::Allocate(words);
    if (!sbc.ok()) return TAVIK_E_NO_MEMORY;
    return TavikVoiceblkToSbc(vb, vbBytes, sbc.data(), &words, padBlocks);
}

TavikResult EncodeToSbcFile(const char* inPath, IffProducer produce, std::uint8_t mode, double targetLevel,
                            const char* outPath, SbcLayout layout, std::uint8_t padBlocks) noexcept {
    SbcEncoderState state{};
    if (inPath == nullptr || outPath == nullptr) return TAVIK_E_NULL_POINTER;
    if (mode > 2) return TAVIK_E_BAD_OPTION;
    // Refused here, before a temporary file is made, as the conversion to
    // IFF would refuse it.
    if (mode != 0 && !IsReachableTargetLevel(targetLevel)) return TAVIK_E_BAD_OPTION;
    // The output is never the input, by any name: refused before anything
    // is made, and again on the descriptor that opens it.
    const platform::FileId source = platform::IdentifyPath(inPath);
    if (platform::IdentifyPath(outPath).Same(source)) return TAVIK_E_OPEN_WRITE;

    // The IFF stands in a temporary file, written and read through the
    // descriptor of its creation; it is deleted after success only.
    platform::TempName temp;
    if (!temp.Draw(platform::TempDir::kWorkDir)) return TAVIK_E_TEMP_NAME;
    platform::File& iffFile = temp.file();
    if (const TavikResult r = produce(inPath, iffFile, mode, targetLevel); r != TAVIK_OK) return r;

    // Buffers for one chunk: its IFF, the SBC of a middle call on it and, for
    // voice blocks, the blocks of that much SBC (the last call, up to two
    // pairs more than a middle one, fits the same). Raw frames are written
    // from the SBC buffer itself.
    HeapArray<std::int16_t> iff = HeapArray<std::int16_t>::Allocate(kChunkSamples);
    if (!iff.ok()) return TAVIK_E_NO_MEMORY;
    std::uint32_t sbcCapacity = 0;
    if (const TavikResult r =
            TavikIffToSbc(&state, iff.data(), kChunkSamples, nullptr, &sbcCapacity, TAVIK_SBC_MODE_MIDDLE);
        r != TAVIK_OK) {
        return r;
    }
    HeapArray<std::uint16_t> sbc = HeapArray<std::uint16_t>::Allocate(sbcCapacity);
    if (!sbc.ok()) return TAVIK_E_NO_MEMORY;
    std::uint32_t vbCapacity = 0;
    HeapArray<std::uint8_t> blocks;
    if (layout == SbcLayout::kVoiceBlocks) {
        if (const TavikResult r = TavikSbcToVoiceblk(sbc.data(), sbcCapacity, nullptr, &vbCapacity, padBlocks);
            r != TAVIK_OK) {
            return r;
        }
        blocks = HeapArray<std::uint8_t>::Allocate(vbCapacity);
        if (!blocks.ok()) return TAVIK_E_NO_MEMORY;
    }

    std::uint64_t iffSize = 0;
    if (!iffFile.Size(iffSize)) return TAVIK_E_OPEN_WORK;
    platform::File out = platform::File::CreateOutput(outPath, source);
    if (!out.ok()) return TAVIK_E_OPEN_WRITE;

    std::uint64_t offset = 0;
    const auto read = [&](std::uint32_t samples) noexcept {
        std::size_t got = 0;
        const std::size_t bytes = std::size_t{samples} * 2;
        if (!iffFile.ReadAt(offset, iff.data(), bytes, got) || got != bytes) return false;
        offset += bytes;
        return true;
    };
    const auto encode = [&](std::uint32_t samples, std::uint8_t m) noexcept -> TavikResult {
        std::uint32_t words = sbcCapacity;
        if (const TavikResult r = TavikIffToSbc(&state, iff.data(), samples, sbc.data(), &words, m); r != TAVIK_OK)
            return r;
        if (m == TAVIK_SBC_MODE_FIRST) return TAVIK_OK;
        if (layout == SbcLayout::kRaw) {
            // The words become their little-endian bytes in place.
            auto* bytes = reinterpret_cast<std::uint8_t*>(sbc.data());
            for (std::uint32_t i = 0; i < words; ++i) StoreU16le(bytes + 2 * std::size_t{i}, sbc[i]);
            return out.Write(bytes, std::size_t{words} * 2) ? TAVIK_OK : TAVIK_E_WRITE;
        }
        std::uint32_t bytes = vbCapacity;
        if (const TavikResult r = TavikSbcToVoiceblk(sbc.data(), words, blocks.data(), &bytes, padBlocks);
            r != TAVIK_OK)
            return r;
        return out.Write(blocks.data(), bytes) ? TAVIK_OK : TAVIK_E_WRITE;
    };
    TavikResult result = [&]() noexcept -> TavikResult {
        if (!read(kFirstSamples)) return TAVIK_E_READ;
        if (const TavikResult r = encode(kFirstSamples, TAVIK_SBC_MODE_FIRST); r != TAVIK_OK) return r;
        while (iffSize - offset >= std::uint64_t{kChunkSamples} * 2) {
            if (!read(kChunkSamples)) return TAVIK_E_READ;
            if (const TavikResult r = encode(kChunkSamples, TAVIK_SBC_MODE_MIDDLE); r != TAVIK_OK) return r;
        }
        const auto rest = static_cast<std::uint32_t>((iffSize - offset) / 2);
        if (!read(rest)) return TAVIK_E_READ;
        return encode(rest, TAVIK_SBC_MODE_LAST);
    }();
    // A failed close replaces the code before it: an output that may have
    // lost its last bytes is no success.
    if (!iffFile.Close()) result = TAVIK_E_CLOSE;
    if (!out.Close()) result = TAVIK_E_CLOSE_RESULT;
    if (result == TAVIK_OK && !temp.Remove()) result = TAVIK_E_DELETE_TEMP;
    return result;
}

TavikResult DecodeSbcFile(const char* inPath, SbcLayout layout, std::uint8_t padBlocks, const char* outPath,
                          IffFinisher finish, std::uint32_t note1, std::uint32_t note2) noexcept {
    if (inPath == nullptr || outPath == nullptr) return TAVIK_E_NULL_POINTER;
    platform::File in = platform::File::OpenRead(inPath);
    if (!in.ok()) return TAVIK_E_OPEN_READ;
    // The output is never the input, by any name.
    const platform::FileId source = in.id();
    if (platform::IdentifyPath(outPath).Same(source)) return TAVIK_E_OPEN_WRITE;

    TavikResult result = [&]() noexcept -> TavikResult {
        HeapArray<std::uint16_t> sbc;
        std::uint32_t words = 0;
        if (const TavikResult r = ReadSbc(in, layout, padBlocks, sbc, words); r != TAVIK_OK) return r;

        platform::TempName temp;
        if (!temp.Draw(platform::TempDir::kWorkDir)) return TAVIK_E_TEMP_NAME;
        platform::File& iffFile = temp.file();
        TavikResult r =
            DecodeInSteps(sbc.data(), words, [&](const std::int16_t* s, std::uint32_t n) noexcept -> TavikResult {
                return iffFile.Write(s, std::size_t{n} * 2) ? TAVIK_OK : TAVIK_E_WRITE;
            });
        if (r == TAVIK_OK) r = finish(iffFile, outPath, source, note1, note2);
        if (!iffFile.Close() && r != TAVIK_OK) r = TAVIK_E_CLOSE_OUTPUT;
        if (r == TAVIK_OK && !temp.Remove()) r = TAVIK_E_DELETE_TEMP;
        return r;
    }();
    if (!in.Close()) result = TAVIK_E_CLOSE;
    return result;
}

}  // namespace tavik
