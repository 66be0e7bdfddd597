#include "voiceblock.h"

#include <cinttypes>
#include <cstdio>
#include <vector>

#include "tavik.h"

namespace tavik::tool {
namespace {

constexpr std::uint32_t kFrameBytes = 36;
constexpr std::uint32_t kFramesPerBlock = 216;

std::uint8_t Layout(const CodecOptions& options) { return options.padBlocks ? 1 : 0; }

// Reads a voice-block file block by block through the library; calls
// visit(offset, block bytes) for each block.
template <class Visit>
Status ForEachBlock(const std::string& path, const CodecOptions& options, Visit&& visit) {
    std::uint32_t offset = 0;
    std::vector<std::uint8_t> block;
    for (;;) {
        std::uint32_t len = 0;
        if (TavikResult r = TavikReadVBK(path.c_str(), nullptr, &len, &offset, Layout(options)); r != TAVIK_OK)
            return Status::Library(path, r);
        if (len == 0) return {};
        block.resize(len);
        const std::uint32_t at = offset;
        if (TavikResult r = TavikReadVBK(path.c_str(), block.data(), &len, &offset, Layout(options)); r != TAVIK_OK)
            return Status::Library(path, r);
        if (Status s = visit(at, block); !s.ok()) return s;
    }
}

// The frames of one block, unpacked by the library.
Status UnpackBlock(const std::string& path, const std::vector<std::uint8_t>& block, const CodecOptions& options,
                   std::vector<std::uint16_t>& sbc) {
    std::uint32_t words = 0;
    const auto bytes = static_cast<std::uint32_t>(block.size());
    TavikResult r = TavikVoiceblkToSbc(block.data(), bytes, nullptr, &words, Layout(options));
    if (r == TAVIK_E_VB_EMPTY) {
        sbc.clear();
        return {};
    }
    if (r != TAVIK_OK) return Status::Library(path, r);
    sbc.resize(words);
    r = TavikVoiceblkToSbc(block.data(), bytes, sbc.data(), &words, Layout(options));
    if (r != TAVIK_OK) return Status::Library(path, r);
    sbc.resize(words);
    return {};
}

}  // namespace

Status PrintVoiceblockInfo(const std::string& path, const CodecOptions& options) {
    std::printf("%s: voice blocks, %s layout\n", path.c_str(), options.padBlocks ? "padded" : "packed");
    std::printf("%10s %7s %10s %7s %7s %7s\n", "offset", "length", "stamp", "speech", "silence", "frames");
    std::uint64_t blocks = 0, frames = 0;
    std::vector<std::uint16_t> sbc;
    const Status s = ForEachBlock(path, options, [&](std::uint32_t at, const std::vector<std::uint8_t>& block) {
        std::uint32_t stamp = 0;
        std::uint16_t length = 0;
        if (TavikResult r = TavikReadVbkHdr(block.data(), static_cast<std::uint32_t>(block.size()), &stamp, &length);
            r != TAVIK_OK)
            return Status::Library(path, r);
        if (Status u = UnpackBlock(path, block, options, sbc); !u.ok()) return u;
        // Group headers, for the listing: the library has validated the block.
        unsigned speech = 0, silence = 0;
        std::size_t end = length;
        if (length >= 76 && (length == 76 || (block[length - 70] == 0xAD && block[length - 69] == 0xDE &&
                                              block[length - 68] == 0xEF && block[length - 67] == 0xBE)))
            end = length - 70;
        for (std::size_t g = 6; g + 1 < end && block[g + 1] != 0; g += block[g + 1]) {
            (block[g] == 0xFF ? silence : speech) += 1;
        }
        const std::uint64_t n = sbc.size() / (kFrameBytes / 2);
        std::printf("%10" PRIu32 " %7u 0x%08" PRIX32 " %7u %7u %7" PRIu64 "\n", at, unsigned{length}, stamp, speech,
                    silence, n);
        ++blocks;
        frames += n;
        return Status{};
    });
    if (!s.ok()) return s;
    std::printf("%" PRIu64 " blocks, %" PRIu64 " frames, %.2f s of speech\n", blocks, frames,
                static_cast<double>(frames) * 128 / 8000);
    return {};
}

Status ConvertSbcToVoiceblock(const std::string& input, const std::string& output, const CodecOptions& options) {
    InputFile in;
    if (Status s = in.Open(input); !s.ok()) return s;
    OutputFile out;
    if (Status s = out.Create(output); !s.ok()) return s;
    // Every chunk but the last is 216 frames, one full block: the blocks are
    // those of one packing call over the whole stream.
    std::vector<std::uint8_t> frames(kFramesPerBlock * kFrameBytes);
    std::vector<std::uint16_t> words(frames.size() / 2);
    std::vector<std::uint8_t> blocks(8192);
    for (;;) {
        std::size_t got = 0;
        if (Status s = in.Read(frames, got); !s.ok()) return s;
        if (got == 0) break;
        if (got % kFrameBytes != 0)
            return Status::Fail(input, "does not hold whole SBC frames of 36 bytes");
        for (std::size_t i = 0; i < got / 2; ++i) words[i] = static_cast<std::uint16_t>(frames[2 * i] | frames[2 * i + 1] << 8);
        std::uint32_t n = static_cast<std::uint32_t>(blocks.size());
        if (TavikResult r = TavikSbcToVoiceblk(words.data(), static_cast<std::uint32_t>(got / 2), blocks.data(), &n,
                                               Layout(options));
            r != TAVIK_OK)
            return Status::Library(input, r);
        if (Status s = out.Write(std::span(blocks).first(n)); !s.ok()) return s;
    }
    return out.Close();
}

Status ConvertVoiceblockToSbc(const std::string& input, const std::string& output, const CodecOptions& options) {
    OutputFile out;
    if (Status s = out.Create(output); !s.ok()) return s;
    std::vector<std::uint16_t> sbc;
    std::vector<std::uint8_t> bytes;
    const Status s = ForEachBlock(input, options, [&](std::uint32_t, const std::vector<std::uint8_t>& block) {
        if (Status u = UnpackBlock(input, block, options, sbc); !u.ok()) return u;
        bytes.resize(sbc.size() * 2);
        for (std::size_t i = 0; i < sbc.size(); ++i) {
            bytes[2 * i] = static_cast<std::uint8_t>(sbc[i]);
            bytes[2 * i + 1] = static_cast<std::uint8_t>(sbc[i] >> 8);
        }
        return out.Write(bytes);
    });
    if (!s.ok()) return s;
    return out.Close();
}

}  // namespace tavik::tool
