#include "voiceblock.h"

#include <cinttypes>
#include <cstdio>
#include <algorithm>
#include <cstddef>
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

// Words of whole SBC frame pairs.
constexpr std::uint32_t kPairWords = 36;
constexpr std::uint32_t kPrimeSamples = 240;
constexpr std::uint32_t kPairSamples = 256;
constexpr std::uint32_t kBlockWords = kFramesPerBlock * kFrameBytes / 2;

// Runs an SBC export as a caller should: the size query, then the call.
template <class T, class Call>
TavikResult Into(std::vector<T>& out, Call&& call) {
    std::uint32_t n = 0;
    TavikResult r = call(static_cast<T*>(nullptr), &n);
    if (r != TAVIK_OK) return r;
    out.resize(n);
    r = call(out.data(), &n);
    out.resize(r == TAVIK_OK ? n : 0);
    return r;
}

// Reads blocks with the library's block reader (which takes the file by
// name) and decodes their frames: whole pairs as they come, the rest when
// the file ends.
class VoiceblockReader final : public SampleReader {
public:
    VoiceblockReader(InputFile& file, const CodecOptions& options) : file_(file), options_(options) {}

    Status Next(std::vector<std::int16_t>& samples) override {
        samples.clear();
        while (samples.empty() && !closed_) {
            std::uint32_t len = 0;
            if (TavikResult r = TavikReadVBK(file_.path().c_str(), nullptr, &len, &offset_, Layout(options_)); r != TAVIK_OK)
                return Status::Library(file_.path(), r);
            if (len == 0) return Close(samples);
            block_.resize(len);
            if (TavikResult r = TavikReadVBK(file_.path().c_str(), block_.data(), &len, &offset_, Layout(options_));
                r != TAVIK_OK)
                return Status::Library(file_.path(), r);
            std::vector<std::uint16_t> words;
            if (Status s = UnpackBlock(file_.path(), block_, options_, words); !s.ok()) return s;
            pending_.insert(pending_.end(), words.begin(), words.end());
            const std::uint32_t whole = static_cast<std::uint32_t>(pending_.size()) / kPairWords * kPairWords;
            if (whole == 0) continue;
            if (Status s = Decode(whole, started_ ? 1 : 0, samples); !s.ok()) return s;
            pending_.erase(pending_.begin(), pending_.begin() + whole);
            started_ = true;
        }
        return {};
    }

private:
    Status Close(std::vector<std::int16_t>& samples) {
        closed_ = true;
        if (!started_ && pending_.empty()) return {};
        return Decode(static_cast<std::uint32_t>(pending_.size()), started_ ? 2 : 3, samples);
    }

    Status Decode(std::uint32_t words, std::uint8_t mode, std::vector<std::int16_t>& samples) {
        const TavikResult r = Into(samples, [&](std::int16_t* out, std::uint32_t* n) {
            return TavikSbcToIff(&state_, pending_.data(), words, out, n, mode);
        });
        return r == TAVIK_OK ? Status{} : Status::Library(file_.path(), r);
    }

    InputFile& file_;
    CodecOptions options_;
    SbcDecoderState state_{};
    std::uint32_t offset_ = 0;
    std::vector<std::uint8_t> block_;
    std::vector<std::uint16_t> pending_;
    bool started_ = false, closed_ = false;
};

// Encodes with the SBC encoder (240 priming samples and whole pairs first,
// then whole pairs, the rest at the end) and writes full blocks of 216
// frames as they fill, the last one at the end.
class VoiceblockWriter final : public SampleWriter {
public:
    VoiceblockWriter(OutputFile& file, const CodecOptions& options) : file_(file), options_(options) {}

    Status Write(std::span<const std::int16_t> samples) override {
        pending_.insert(pending_.end(), samples.begin(), samples.end());
        const std::size_t lead = started_ ? 0 : kPrimeSamples;
        if (pending_.size() < lead + kPairSamples) return {};
        const std::size_t take = lead + (pending_.size() - lead) / kPairSamples * kPairSamples;
        if (Status s = Encode(take, started_ ? 1 : 0); !s.ok()) return s;
        started_ = true;
        return Pack(false);
    }

    Status Finish() override {
        if (!started_ && pending_.size() < kPrimeSamples) {
            if (pending_.empty()) return {};
            return Status::Fail(file_.path(), "SBC needs at least 240 samples (30 ms) of speech");
        }
        if (!started_) {
            if (Status s = Encode(kPrimeSamples, 0); !s.ok()) return s;
        }
        if (Status s = Encode(pending_.size(), 2); !s.ok()) return s;
        return Pack(true);
    }

private:
    // Encodes the first `count` pending samples (the encoder halves them in
    // place: they are ours) and keeps the words.
    Status Encode(std::size_t count, std::uint8_t mode) {
        std::vector<std::uint16_t> words;
        const TavikResult r = Into(words, [&](std::uint16_t* out, std::uint32_t* n) {
            // The size query leaves the samples alone; only the conversion halves them.
            return TavikIffToSbc(&state_, pending_.data(), static_cast<std::uint32_t>(count), out, n, mode);
        });
        if (r != TAVIK_OK) return Status::Library(file_.path(), r);
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(count));
        sbc_.insert(sbc_.end(), words.begin(), words.end());
        return {};
    }

    Status Pack(bool all) {
        std::size_t at = 0;
        while (sbc_.size() - at >= kBlockWords || (all && at < sbc_.size())) {
            const std::size_t words = std::min<std::size_t>(kBlockWords, sbc_.size() - at);
            std::vector<std::uint8_t> block;
            const TavikResult r = Into(block, [&](std::uint8_t* out, std::uint32_t* n) {
                return TavikSbcToVoiceblk(sbc_.data() + at, static_cast<std::uint32_t>(words), out, n, Layout(options_));
            });
            if (r != TAVIK_OK) return Status::Library(file_.path(), r);
            if (Status s = file_.Write(block); !s.ok()) return s;
            at += words;
        }
        sbc_.erase(sbc_.begin(), sbc_.begin() + static_cast<std::ptrdiff_t>(at));
        return {};
    }

    OutputFile& file_;
    CodecOptions options_;
    SbcEncoderState state_{};
    std::vector<std::int16_t> pending_;
    std::vector<std::uint16_t> sbc_;
    bool started_ = false;
};

}  // namespace

std::unique_ptr<SampleReader> MakeVoiceblockReader(InputFile& file, const CodecOptions& options) {
    return std::make_unique<VoiceblockReader>(file, options);
}

std::unique_ptr<SampleWriter> MakeVoiceblockWriter(OutputFile& file, const CodecOptions& options) {
    return std::make_unique<VoiceblockWriter>(file, options);
}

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
