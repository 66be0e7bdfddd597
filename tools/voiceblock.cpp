#include "voiceblock.h"

#include <algorithm>
#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <span>
#include <vector>

#include "convert.h"
#include "layout.h"
#include "sbc_coder.h"
#include "tavik.h"

namespace tavik::tool {
namespace {

std::uint8_t Layout(const CodecOptions& options) { return options.padBlocks ? 1 : 0; }

// The layout of a voice block: a header (the block length, a 32-bit stamp),
// groups that each begin with their type byte and length byte, and an end
// marker that begins with the 32-bit value kMarkerTag.
constexpr std::uint32_t kHeaderBytes = 6;
constexpr std::uint32_t kMarkerBytes = 70;
constexpr std::uint32_t kMarkerTag = 0xBEEFDEAD;  // the bytes AD DE EF BE
constexpr std::size_t kGroupHeaderBytes = 2;      // type and length
constexpr std::uint8_t kSilenceGroup = 0xFF;      // a type byte
constexpr std::uint8_t kSilenceGroupBytes = 4;    // the header and a 16-bit frame count; the shortest group
constexpr std::uint32_t kSlotsPerGroup = 4;       // of a speech group
constexpr std::uint32_t kFrameSlot = 37;
constexpr std::uint32_t kEmptySlot = 1;
// The SBC words of a full block.
constexpr std::uint32_t kBlockWords = TAVIK_VB_FRAMES_PER_BLOCK * TAVIK_SBC_FRAME_WORDS;

// Reads a voice-block file block by block with the library's block reader
// (which takes the file by name), and has the library's unpacker check each
// block before the tool looks inside it.
class BlockReader {
public:
    BlockReader(const std::string& path, const CodecOptions& options) : path_(path), layout_(Layout(options)) {}

    // The next block into block(); `got` false at the end of the file.
    Status Next(bool& got) {
        got = false;
        at_ = offset_;
        // The length query (which leaves the offset), then the read.
        const TavikResult read = ConvertInto(block_, [&](std::uint8_t* out, std::uint32_t* len) {
            return TavikReadVBK(path_.c_str(), out, len, &offset_, layout_);
        });
        if (read != TAVIK_OK) return Failed(read);
        if (block_.empty()) return {};  // the end of the file
        const auto len = static_cast<std::uint32_t>(block_.size());
        // The size query walks the whole block and validates every group
        // and slot. A block whose silence groups claim more frames than one
        // call can count is sound all the same: it is unpacked in pieces.
        std::uint32_t words = 0;
        const TavikResult r = TavikVoiceblkToSbc(block_.data(), len, nullptr, &words, layout_);
        if (r != TAVIK_OK && r != TAVIK_E_VB_EMPTY && r != TAVIK_E_SYSTEM_CALL) return Failed(r);
        got = true;
        return {};
    }

    const std::vector<std::uint8_t>& block() const noexcept { return block_; }
    std::uint32_t at() const noexcept { return at_; }  // the block's offset in the file

private:
    // A block that cannot be read or is refused: where the data shows the
    // other layout, that is what the line says.
    Status Failed(TavikResult r) const {
        return ExplainLayoutFailure(path_, BlockKind::kVoice, layout_ == 1, Status::Library(path_, r));
    }

    std::string path_;
    std::uint8_t layout_;
    std::uint32_t offset_ = 0, at_ = 0;
    std::vector<std::uint8_t> block_;
};

// The bytes of a checked block that hold groups: from the header up to the
// end marker, where the block has one (or up to its length, where not).
std::span<const std::uint8_t> GroupArea(std::span<const std::uint8_t> block) {
    ByteReader header(block);
    const std::uint16_t stated = header.u16le();
    header.seek(kHeaderBytes);  // past the stamp
    if (!header.ok()) return {};
    const std::uint32_t length = std::min<std::uint32_t>(stated, static_cast<std::uint32_t>(block.size()));
    if (length < kHeaderBytes) return {};
    std::uint32_t end = length;
    if (length >= kMarkerBytes) {
        ByteReader marker(block);
        marker.seek(length - kMarkerBytes);
        if (length == kHeaderBytes + kMarkerBytes || marker.tag4() == kMarkerTag) end = length - kMarkerBytes;
    }
    return block.subspan(kHeaderBytes, end - std::min(end, kHeaderBytes));
}

// The groups of a checked group area, in order.
class GroupWalker {
public:
    explicit GroupWalker(std::span<const std::uint8_t> area = {}) : area_(area) {}

    // The next group, or an empty span at the end of the area.
    std::span<const std::uint8_t> Next() {
        ByteReader r(area_);
        r.seek(next_);
        r.skip(1);                          // the type
        const std::size_t length = r.u8();  // counts the type and length bytes
        r.seek(next_);
        const std::span<const std::uint8_t> group = r.bytes(length);
        if (!r.ok() || length < kSilenceGroupBytes) {
            next_ = area_.size();  // refused by the check already
            return {};
        }
        next_ = r.tell();
        return group;
    }

private:
    std::span<const std::uint8_t> area_;
    std::size_t next_ = 0;  // offset of the next group in the area
};

bool IsSilence(std::span<const std::uint8_t> group) { return group[0] == kSilenceGroup; }

std::uint32_t SilenceFrames(std::span<const std::uint8_t> group) {
    ByteReader r(group);
    r.seek(kGroupHeaderBytes);
    return r.u16le();
}

// The frame slots of a speech group: its slot stream, two bytes to a word
// with the earlier byte high, is four slots that each begin with their
// length (37: a frame follows, 1: empty).
std::uint32_t SpeechFrames(std::span<const std::uint8_t> group) {
    const std::uint8_t* const body = group.data() + kGroupHeaderBytes;
    const std::size_t usable = (group.size() - kGroupHeaderBytes) & ~std::size_t{1};
    std::uint32_t frames = 0;
    std::size_t s = 0;
    for (std::uint32_t slot = 0; slot < kSlotsPerGroup && s < usable; ++slot) {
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

// Calls visit(group, frames) for each group of a checked block, in order.
template <class Visit>
void ForEachGroup(std::span<const std::uint8_t> block, Visit&& visit) {
    GroupWalker groups(GroupArea(block));
    for (std::span<const std::uint8_t> g = groups.Next(); !g.empty(); g = groups.Next())
        visit(g, IsSilence(g) ? SilenceFrames(g) : SpeechFrames(g));
}

// Cuts the groups of a checked block into pieces of at most 216 frames,
// each a block of its own in the packed layout (header, groups, end
// marker), so that the library unpacks a block of any expansion into a
// bounded buffer: a silence group of many frames is split into several.
class PieceCutter {
public:
    static constexpr std::uint32_t kMaxFrames = TAVIK_VB_FRAMES_PER_BLOCK;

    void Start(std::span<const std::uint8_t> block) {
        groups_ = GroupWalker(GroupArea(block));
        held_ = {};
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
                const std::size_t at = piece.size();
                piece.resize(at + kSilenceGroupBytes);
                piece[at] = kSilenceGroup;
                piece[at + 1] = kSilenceGroupBytes;
                StoreU16le(piece.data() + at + kGroupHeaderBytes, take);
                frames += take;
                silence_ -= take;
                continue;
            }
            if (held_.empty()) held_ = groups_.Next();
            if (held_.empty()) break;
            if (IsSilence(held_)) {
                silence_ = SilenceFrames(held_);
            } else {
                if (frames + kSlotsPerGroup > kMaxFrames) break;  // the group opens the next piece
                piece.insert(piece.end(), held_.begin(), held_.end());
                frames += kSlotsPerGroup;
            }
            held_ = {};
        }
        if (piece.size() == kHeaderBytes) return false;
        const std::size_t marker = piece.size();
        piece.resize(marker + kMarkerBytes, 0);
        StoreU32le(piece.data() + marker, kMarkerTag);
        StoreU16le(piece.data(), static_cast<std::uint32_t>(piece.size()));
        return true;
    }

private:
    GroupWalker groups_;
    std::span<const std::uint8_t> held_;  // the group that goes next
    std::uint32_t silence_ = 0;           // frames of a silence group still to hand out
};

// The SBC words of a voice-block file, piece by piece: every buffer is
// bounded by a piece, whatever the silence groups claim.
class FrameSource {
public:
    FrameSource(const std::string& path, const CodecOptions& options) : path_(path), blocks_(path, options) {}

    // The words of the next piece into `words`; `got` false at the end.
    Status Next(std::vector<std::uint16_t>& words, bool& got) {
        got = false;
        while (!cutter_.Next(piece_)) {
            bool block = false;
            if (Status s = blocks_.Next(block); !s.ok()) return s;
            if (!block) return {};
            cutter_.Start(blocks_.block());
        }
        const TavikResult r = ConvertInto(words, [&](std::uint16_t* out, std::uint32_t* count) {
            return TavikVoiceblkToSbc(piece_.data(), static_cast<std::uint32_t>(piece_.size()), out, count, 0);
        });
        if (r != TAVIK_OK) return Status::Library(path_, r);
        got = true;
        return {};
    }

private:
    std::string path_;
    BlockReader blocks_;
    PieceCutter cutter_;
    std::vector<std::uint8_t> piece_;
};

// Packs SBC words into voice blocks and writes every full block of 216
// frames as it fills, the last one at the end: the blocks of one packing
// call over the whole stream.
class BlockPacker {
public:
    BlockPacker(OutputFile& file, const CodecOptions& options) : file_(file), layout_(Layout(options)) {}

    Status Put(std::span<const std::uint16_t> words) {
        sbc_.insert(sbc_.end(), words.begin(), words.end());
        return Pack(false);
    }
    Status Finish() { return Pack(true); }

private:
    Status Pack(bool all) {
        std::size_t at = 0;
        while (sbc_.size() - at >= kBlockWords || (all && at < sbc_.size())) {
            const std::size_t words = std::min<std::size_t>(kBlockWords, sbc_.size() - at);
            const TavikResult r = ConvertInto(block_, [&](std::uint8_t* out, std::uint32_t* count) {
                return TavikSbcToVoiceblk(sbc_.data() + at, static_cast<std::uint32_t>(words), out, count, layout_);
            });
            if (r != TAVIK_OK) return Status::Library(file_.path(), r);
            if (Status s = file_.Write(block_); !s.ok()) return s;
            at += words;
        }
        sbc_.erase(sbc_.begin(), sbc_.begin() + static_cast<std::ptrdiff_t>(at));
        return {};
    }

    OutputFile& file_;
    std::uint8_t layout_;
    std::vector<std::uint16_t> sbc_;
    std::vector<std::uint8_t> block_;
};

// Decodes the blocks piece by piece as one SBC stream: whole pairs as they
// come, the rest when the file ends.
class VoiceblockReader final : public SampleReader {
public:
    VoiceblockReader(InputFile& file, const CodecOptions& options)
        : file_(file), options_(options), frames_(file_.path(), options_) {}

    Status Next(std::vector<std::int16_t>& samples) override {
        samples.clear();
        while (samples.empty() && !closed_) {
            bool got = false;
            if (Status s = frames_.Next(words_, got); !s.ok()) return s;
            closed_ = !got;
            const TavikResult r = got ? decoder_.Put(words_, samples) : decoder_.Finish({}, samples);
            if (r != TAVIK_OK) return Status::Library(file_.path(), r);
        }
        return {};
    }

    // A pass over the blocks that counts their frames.
    Status CountSamples(std::optional<std::uint64_t>& total) override {
        BlockReader blocks(file_.path(), options_);
        std::uint64_t frames = 0;
        for (;;) {
            bool got = false;
            if (Status s = blocks.Next(got); !s.ok()) return s;
            if (!got) break;
            ForEachGroup(blocks.block(), [&](std::span<const std::uint8_t>, std::uint32_t n) { frames += n; });
        }
        total = SbcSamplesOfFrames(frames);
        return {};
    }

private:
    InputFile& file_;
    CodecOptions options_;
    FrameSource frames_;
    SbcStreamDecoder decoder_;
    std::vector<std::uint16_t> words_;
    bool closed_ = false;
};

// Encodes with the SBC encoder and packs the frames into blocks as they come.
class VoiceblockWriter final : public SampleWriter {
public:
    VoiceblockWriter(OutputFile& file, const CodecOptions& options) : file_(file), packer_(file, options) {}

    Status Write(std::span<const std::int16_t> samples) override {
        if (TavikResult r = encoder_.Put(samples, words_); r != TAVIK_OK) return Status::Library(file_.path(), r);
        return packer_.Put(words_);
    }

    Status Finish() override {
        if (!encoder_.started()) {
            if (encoder_.pending() == 0) return {};
            return Status::Fail(file_.path(), "SBC needs at least 240 samples (30 ms) of speech");
        }
        if (TavikResult r = encoder_.Finish(words_); r != TAVIK_OK) return Status::Library(file_.path(), r);
        if (Status s = packer_.Put(words_); !s.ok()) return s;
        return packer_.Finish();
    }

private:
    OutputFile& file_;
    SbcStreamEncoder encoder_;
    BlockPacker packer_;
    std::vector<std::uint16_t> words_;
};

}  // namespace

std::unique_ptr<SampleReader> MakeVoiceblockReader(InputFile& file, const CodecOptions& options) {
    return std::make_unique<VoiceblockReader>(file, options);
}

std::unique_ptr<SampleWriter> MakeVoiceblockWriter(OutputFile& file, const CodecOptions& options) {
    return std::make_unique<VoiceblockWriter>(file, options);
}

Status ListVoiceblocks(const std::string& path, const InfoOptions& options, Listing& listing) {
    CodecOptions codec = options.codec;
    std::string how;
    if (Status s = ChooseLayout(path, BlockKind::kVoice, options.padded, codec.padBlocks, &how); !s.ok()) {
        if (options.padded) return s;  // a layout given that the data contradicts
        // Neither layout: listed as such, not converted.
        const std::string prefix = path + ": ";
        const std::string& line = s.line();
        listing.Add("format", "voice blocks, in neither layout");
        listing.Brief("vbk layout=neither");
        listing.Converts(false, line.starts_with(prefix) ? line.substr(prefix.size()) : line);
        return {};
    }
    const char* layout = codec.padBlocks ? "padded" : "packed";
    listing.Add("format", Printf("voice blocks, %s layout (%s)", layout, how.c_str()));
    listing.AddLine(Printf("%10s %7s %10s %7s %7s %7s", "offset", "length", "stamp", "speech", "silence", "frames"));
    std::uint64_t blocks = 0, frames = 0;
    BlockReader reader(path, codec);
    Status failure;
    for (;;) {
        bool got = false;
        if (failure = reader.Next(got); !failure.ok() || !got) break;
        const std::vector<std::uint8_t>& block = reader.block();
        std::uint32_t stamp = 0;
        std::uint16_t length = 0;
        if (TavikResult r = TavikReadVbkHdr(block.data(), static_cast<std::uint32_t>(block.size()), &stamp, &length);
            r != TAVIK_OK) {
            failure = Status::Library(path, r);
            break;
        }
        unsigned speech = 0, silence = 0;
        std::uint64_t n = 0;
        ForEachGroup(block, [&](std::span<const std::uint8_t> g, std::uint32_t groupFrames) {
            (IsSilence(g) ? silence : speech) += 1;
            n += groupFrames;
        });
        listing.AddLine(Printf("%10" PRIu32 " %7u 0x%08" PRIX32 " %7u %7u %7" PRIu64, reader.at(), unsigned{length},
                               stamp, speech, silence, n));
        ++blocks;
        frames += n;
    }
    const double seconds = static_cast<double>(frames) * TAVIK_SBC_FRAME_SAMPLES / 8000;
    listing.AddLine(Printf("%" PRIu64 " blocks, %" PRIu64 " frames, %.2f s of speech%s", blocks, frames, seconds,
                           failure.ok() ? "" : " before the failure below"));
    listing.Brief(
        Printf("vbk layout=%s blocks=%" PRIu64 " frames=%" PRIu64 " duration=%.2f", layout, blocks, frames, seconds));
    if (!failure.ok()) {
        const std::string prefix = path + ": ";
        const std::string& line = failure.line();
        listing.Converts(false, Printf("the block at %" PRIu32 ": ", reader.at()) +
                                    (line.starts_with(prefix) ? line.substr(prefix.size()) : line));
    } else {
        listing.Converts(true);
    }
    return {};
}

Status CheckVoiceblocks(InputCheck& check) {
    bool padded = false;
    if (Status s = ChooseLayout(check.input(), BlockKind::kVoice, check.given(), padded); !s.ok()) return s;
    check.padded = padded;
    return {};
}

Status ConvertSbcToVoiceblock(const std::string& input, const std::string& output, const CodecOptions& options) {
    InputFile in;
    if (Status s = in.Open(input); !s.ok()) return s;
    OutputFile out;
    if (Status s = out.Create(output); !s.ok()) return s;
    BlockPacker packer(out, options);
    // Read a full block's frames at a time.
    std::vector<std::uint8_t> frames(kBlockWords * 2);
    std::vector<std::uint16_t> words;
    for (;;) {
        std::size_t got = 0;
        if (Status s = in.Read(frames, got); !s.ok()) return s;
        if (got == 0) break;
        if (got % TAVIK_SBC_FRAME_BYTES != 0) return Status::Fail(input, "does not hold whole SBC frames of 36 bytes");
        LoadUnits(std::span(frames).first(got), words);
        if (Status s = packer.Put(words); !s.ok()) return s;
    }
    if (Status s = packer.Finish(); !s.ok()) return s;
    return out.Close();
}

Status ConvertVoiceblockToSbc(const std::string& input, const std::string& output, const CodecOptions& options) {
    OutputFile out;
    if (Status s = out.Create(output); !s.ok()) return s;
    FrameSource frames(input, options);
    std::vector<std::uint16_t> words;
    std::vector<std::uint8_t> bytes;
    for (;;) {
        bool got = false;
        if (Status s = frames.Next(words, got); !s.ok()) return s;
        if (!got) break;
        StoreUnits<std::uint16_t>(words, bytes);
        if (Status s = out.Write(bytes); !s.ok()) return s;
    }
    return out.Close();
}

}  // namespace tavik::tool
