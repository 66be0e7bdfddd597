#include "voiceblock.h"

#include <algorithm>
#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <span>
#include <vector>

#include "tavik.h"

namespace tavik::tool {
namespace {

constexpr std::uint32_t kFrameBytes = 36;
constexpr std::uint32_t kFramesPerBlock = 216;

std::uint8_t Layout(const CodecOptions& options) { return options.padBlocks ? 1 : 0; }

constexpr std::uint32_t kHeaderBytes = 6;   // block length and stamp
constexpr std::uint32_t kMarkerBytes = 70;  // the end marker: AD DE EF BE and 66 zero bytes
constexpr std::uint8_t kMarker[4] = {0xAD, 0xDE, 0xEF, 0xBE};
constexpr std::uint8_t kSilenceGroup = 0xFF;
constexpr std::uint32_t kFrameSlot = 37;
constexpr std::uint32_t kEmptySlot = 1;

std::uint32_t Word(const std::uint8_t* p) { return p[0] | std::uint32_t{p[1]} << 8; }

// Reads a voice-block file block by block with the library's block reader
// (which takes the file by name), and has the library's unpacker check each
// block before the tool looks inside it.
class BlockReader {
public:
    BlockReader(const std::string& path, const CodecOptions& options) : path_(path), layout_(Layout(options)) {}

    // The next block into block(); `got` false at the end of the file.
    Status Next(bool& got) {
        got = false;
        std::uint32_t len = 0;
        if (TavikResult r = TavikReadVBK(path_.c_str(), nullptr, &len, &offset_, layout_); r != TAVIK_OK)
            return Status::Library(path_, r);
        if (len == 0) return {};
        block_.resize(len);
        at_ = offset_;
        if (TavikResult r = TavikReadVBK(path_.c_str(), block_.data(), &len, &offset_, layout_); r != TAVIK_OK)
            return Status::Library(path_, r);
        block_.resize(len);
        // The size query walks the whole block and validates every group
        // and slot. A block whose silence groups claim more frames than one
        // call can count is sound all the same: it is unpacked in pieces.
        std::uint32_t words = 0;
        const TavikResult r = TavikVoiceblkToSbc(block_.data(), len, nullptr, &words, layout_);
        if (r != TAVIK_OK && r != TAVIK_E_VB_EMPTY && r != TAVIK_E_SYSTEM_CALL) return Status::Library(path_, r);
        got = true;
        return {};
    }

    const std::vector<std::uint8_t>& block() const noexcept { return block_; }
    std::uint32_t at() const noexcept { return at_; }  // the block's offset in the file

private:
    std::string path_;
    std::uint8_t layout_;
    std::uint32_t offset_ = 0, at_ = 0;
    std::vector<std::uint8_t> block_;
};

// The bytes of a checked block that hold groups: from the header up to the
// end marker, where the block has one (or up to its length, where not).
std::span<const std::uint8_t> GroupArea(std::span<const std::uint8_t> block) {
    if (block.size() < kHeaderBytes) return {};
    const std::uint32_t length = std::min<std::uint32_t>(Word(block.data()), static_cast<std::uint32_t>(block.size()));
    if (length < kHeaderBytes) return {};
    std::uint32_t end = length;
    if (length >= kMarkerBytes && (length == kHeaderBytes + kMarkerBytes ||
                                   std::equal(kMarker, kMarker + 4, block.data() + length - kMarkerBytes)))
        end = length - kMarkerBytes;
    return block.subspan(kHeaderBytes, end - std::min(end, kHeaderBytes));
}

// Calls visit(group bytes) for each group of a checked group area, in order.
template <class Visit>
void ForEachGroup(std::span<const std::uint8_t> area, Visit&& visit) {
    for (std::size_t g = 0; g + 2 <= area.size();) {
        const std::size_t length = area[g + 1];
        if (length < 4 || length > area.size() - g) return;  // refused by the check already
        visit(area.subspan(g, length));
        g += length;
    }
}

bool IsSilence(std::span<const std::uint8_t> group) { return group[0] == kSilenceGroup; }
std::uint32_t SilenceFrames(std::span<const std::uint8_t> group) { return Word(group.data() + 2); }

// The frame slots of a speech group: its slot stream, two bytes to a word
// with the earlier byte high, is four slots that each begin with their
// length (37: a frame follows, 1: empty).
std::uint32_t SpeechFrames(std::span<const std::uint8_t> group) {
    const std::uint8_t* const body = group.data() + 2;
    const std::size_t usable = (group.size() - 2) & ~std::size_t{1};
    std::uint32_t frames = 0;
    std::size_t s = 0;
    for (int slot = 0; slot < 4 && s < usable; ++slot) {
        const std::uint8_t slotBytes = body[s ^ 1];
        if (slotBytes == kFrameSlot) {
            ++frames;
        } else if (slotBytes != kEmptySlot) {
            break;
        }
        s += slotBytes;
    }
    return frames;
}

std::uint32_t GroupFrames(std::span<const std::uint8_t> group) {
    return IsSilence(group) ? SilenceFrames(group) : SpeechFrames(group);
}

// Cuts the groups of a checked block into pieces of at most 216 frames,
// each a block of its own in the packed layout (header, groups, end
// marker), so that the library unpacks a block of any expansion into a
// bounded buffer: a silence group of many frames is split into several.
class PieceCutter {
public:
    static constexpr std::uint32_t kMaxFrames = kFramesPerBlock;
    static constexpr std::uint32_t kMaxWords = kMaxFrames * kFrameBytes / 2;

    void Start(std::span<const std::uint8_t> block) {
        area_ = GroupArea(block);
        next_ = 0;
        silence_ = 0;
    }

    // The next piece into `piece`; false once the block is used up.
    bool Next(std::vector<std::uint8_t>& piece) {
        piece.assign(kHeaderBytes, 0);
        std::uint32_t frames = 0;  // a speech group counts as its four slots
        for (;;) {
            if (silence_ > 0) {
                const std::uint32_t take = std::min(silence_, kMaxFrames - frames);
                if (take == 0) break;
                piece.insert(piece.end(),
                             {kSilenceGroup, 4, static_cast<std::uint8_t>(take), static_cast<std::uint8_t>(take >> 8)});
                frames += take;
                silence_ -= take;
                continue;
            }
            if (next_ + 2 > area_.size()) break;
            const std::size_t length = area_[next_ + 1];
            if (length < 4 || length > area_.size() - next_) {
                next_ = area_.size();  // refused by the check already
                break;
            }
            const std::span<const std::uint8_t> group = area_.subspan(next_, length);
            if (IsSilence(group)) {
                silence_ = SilenceFrames(group);
            } else {
                if (frames + 4 > kMaxFrames) break;
                piece.insert(piece.end(), group.begin(), group.end());
                frames += 4;
            }
            next_ += length;
        }
        if (piece.size() == kHeaderBytes) return false;
        piece.insert(piece.end(), std::begin(kMarker), std::end(kMarker));
        piece.resize(piece.size() + kMarkerBytes - sizeof kMarker, 0);
        piece[0] = static_cast<std::uint8_t>(piece.size());
        piece[1] = static_cast<std::uint8_t>(piece.size() >> 8);
        return true;
    }

private:
    std::span<const std::uint8_t> area_;
    std::size_t next_ = 0;       // offset of the next group in the area
    std::uint32_t silence_ = 0;  // frames of a silence group still to hand out
};

// The SBC words of one piece, unpacked by the library.
Status UnpackPiece(const std::string& path, const std::vector<std::uint8_t>& piece, std::vector<std::uint16_t>& words) {
    words.resize(PieceCutter::kMaxWords);
    std::uint32_t n = PieceCutter::kMaxWords;
    const TavikResult r =
        TavikVoiceblkToSbc(piece.data(), static_cast<std::uint32_t>(piece.size()), words.data(), &n, 0);
    if (r != TAVIK_OK) return Status::Library(path, r);
    words.resize(n);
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

// Decodes the blocks piece by piece as one SBC stream: whole pairs as they
// come, the rest when the file ends. Every buffer is bounded by a piece,
// whatever the silence groups claim.
class VoiceblockReader final : public SampleReader {
public:
    VoiceblockReader(InputFile& file, const CodecOptions& options)
        : file_(file), options_(options), blocks_(file_.path(), options_) {}

    Status Next(std::vector<std::int16_t>& samples) override {
        samples.clear();
        while (samples.empty() && !closed_) {
            if (!cutter_.Next(piece_)) {
                bool got = false;
                if (Status s = blocks_.Next(got); !s.ok()) return s;
                if (!got) return Close(samples);
                cutter_.Start(blocks_.block());
                continue;
            }
            if (Status s = UnpackPiece(file_.path(), piece_, words_); !s.ok()) return s;
            pending_.insert(pending_.end(), words_.begin(), words_.end());
            const std::uint32_t whole = static_cast<std::uint32_t>(pending_.size()) / kPairWords * kPairWords;
            if (whole == 0) continue;
            if (Status s = Decode(whole, started_ ? 1 : 0, samples); !s.ok()) return s;
            pending_.erase(pending_.begin(), pending_.begin() + whole);
            started_ = true;
        }
        return {};
    }

    // A pass over the blocks that counts their frames; F frames decode to
    // 256 samples for each pair, a partial last pair counted whole.
    Status CountSamples(std::optional<std::uint64_t>& total) override {
        BlockReader blocks(file_.path(), options_);
        std::uint64_t frames = 0;
        for (;;) {
            bool got = false;
            if (Status s = blocks.Next(got); !s.ok()) return s;
            if (!got) break;
            ForEachGroup(GroupArea(blocks.block()), [&](std::span<const std::uint8_t> g) { frames += GroupFrames(g); });
        }
        total = (frames + 1) / 2 * kPairSamples;
        return {};
    }

private:
    Status Close(std::vector<std::int16_t>& samples) {
        closed_ = true;
        if (!started_ && pending_.empty()) return {};
        return Decode(static_cast<std::uint32_t>(pending_.size()), started_ ? 2 : 3, samples);
    }

    Status Decode(std::uint32_t words, std::uint8_t mode, std::vector<std::int16_t>& samples) {
        pending_.reserve(1);  // a valid pointer also for no words (a closing flush)
        const TavikResult r = Into(samples, [&](std::int16_t* out, std::uint32_t* n) {
            return TavikSbcToIff(&state_, pending_.data(), words, out, n, mode);
        });
        return r == TAVIK_OK ? Status{} : Status::Library(file_.path(), r);
    }

    InputFile& file_;
    CodecOptions options_;
    BlockReader blocks_;
    PieceCutter cutter_;
    SbcDecoderState state_{};
    std::vector<std::uint8_t> piece_;
    std::vector<std::uint16_t> words_;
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
                return TavikSbcToVoiceblk(sbc_.data() + at, static_cast<std::uint32_t>(words), out, n,
                                          Layout(options_));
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
    BlockReader reader(path, options);
    for (;;) {
        bool got = false;
        if (Status s = reader.Next(got); !s.ok()) return s;
        if (!got) break;
        const std::vector<std::uint8_t>& block = reader.block();
        std::uint32_t stamp = 0;
        std::uint16_t length = 0;
        if (TavikResult r = TavikReadVbkHdr(block.data(), static_cast<std::uint32_t>(block.size()), &stamp, &length);
            r != TAVIK_OK)
            return Status::Library(path, r);
        unsigned speech = 0, silence = 0;
        std::uint64_t n = 0;
        ForEachGroup(GroupArea(block), [&](std::span<const std::uint8_t> g) {
            (IsSilence(g) ? silence : speech) += 1;
            n += GroupFrames(g);
        });
        std::printf("%10" PRIu32 " %7u 0x%08" PRIX32 " %7u %7u %7" PRIu64 "\n", reader.at(), unsigned{length}, stamp,
                    speech, silence, n);
        ++blocks;
        frames += n;
    }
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
        if (got % kFrameBytes != 0) return Status::Fail(input, "does not hold whole SBC frames of 36 bytes");
        for (std::size_t i = 0; i < got / 2; ++i)
            words[i] = static_cast<std::uint16_t>(frames[2 * i] | frames[2 * i + 1] << 8);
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
    BlockReader blocks(input, options);
    PieceCutter cutter;
    std::vector<std::uint8_t> piece, bytes;
    std::vector<std::uint16_t> sbc;
    for (;;) {
        if (!cutter.Next(piece)) {
            bool got = false;
            if (Status s = blocks.Next(got); !s.ok()) return s;
            if (!got) break;
            cutter.Start(blocks.block());
            continue;
        }
        if (Status s = UnpackPiece(input, piece, sbc); !s.ok()) return s;
        bytes.resize(sbc.size() * 2);
        for (std::size_t i = 0; i < sbc.size(); ++i) {
            bytes[2 * i] = static_cast<std::uint8_t>(sbc[i]);
            bytes[2 * i + 1] = static_cast<std::uint8_t>(sbc[i] >> 8);
        }
        if (Status s = out.Write(bytes); !s.ok()) return s;
    }
    return out.Close();
}

}  // namespace tavik::tool
