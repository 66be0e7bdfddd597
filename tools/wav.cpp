#include "wav.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "bytes.h"
#include "tavik.h"
#include "voiceblock.h"

namespace tavik::tool {
namespace {

// The layout of a RIFF WAVE file: a form header ("RIFF", the size of what
// follows, "WAVE") and chunks that each begin with a header (a four-character
// code, the size of the body). The bodies that the listing reads: the format
// record, and the library's "zelm" annotation of two 32-bit values. The
// library writes a format chunk of 18 bytes and an annotation of 40.
constexpr std::size_t kFormHeaderBytes = 12;
constexpr std::size_t kChunkHeaderBytes = 8;
constexpr std::size_t kFormatBytes = 16;     // up to the bits per sample
constexpr std::size_t kFormatExtBytes = 26;  // up to the sub-format's tag, in the extensible format
constexpr std::size_t kSubFormatAt = 24;     // the sub-format's tag
constexpr std::size_t kNoteBytes = 8;
constexpr std::size_t kFactBytes = 4;        // the sample count
constexpr std::size_t kExtraSizeAt = 16;     // the count of extra bytes after the bits per sample
constexpr std::size_t kBlockSamplesAt = 18;  // GSM 6.10: the samples a block codes, in the extra bytes
constexpr std::uint16_t kExtensibleTag = 0xFFFE;
// GSM 6.10 (tag 0x31): blocks of two frames, 65 bytes for 320 samples; a
// block cut after its first frame (33 bytes) holds that frame whole.
constexpr std::uint16_t kGsmTag = 0x0031;
constexpr std::uint32_t kGsmBlockBytes = 65;
constexpr std::uint32_t kGsmBlockSamples = 320;
constexpr std::uint32_t kGsmHalfBlockBytes = 33;
constexpr std::size_t kWrittenFormatBytes = 18;
constexpr std::size_t kWrittenNoteBytes = 40;

// The library's WAV-to-IFF conversion into a file that the tool named.
TavikResult WavToIff(const std::string& input, const char* iff, const CodecOptions& options) {
    return TavikWavToIff(input.c_str(), iff, options.levelMode, options.targetLevel);
}

// Converts the whole WAV file at the first call, then hands out the IFF in chunks.
class WavReader final : public SampleReader {
public:
    WavReader(InputFile& file, const CodecOptions& options) : file_(file), options_(options) {}

    Status Next(std::vector<std::int16_t>& samples) override {
        if (!iffReader_) {
            if (Status s = scratch_.Make(); !s.ok()) return s;
            if (TavikResult r = WavToIff(file_.path(), scratch_.path().c_str(), options_); r != TAVIK_OK)
                return Status::Library(file_.path(), r);
            if (Status s = iff_.Open(scratch_.path()); !s.ok()) return s;
            iffReader_ = MakeIffReader(iff_, options_);
        }
        return iffReader_->Next(samples);
    }

private:
    InputFile& file_;
    CodecOptions options_;
    ScratchFile scratch_;
    InputFile iff_;
    std::unique_ptr<SampleReader> iffReader_;
};

// The most samples that a WAV file of the library's layout can hold: its
// RIFF size, a 32-bit count, covers "WAVE", the 18-byte format chunk, the
// 40-byte annotation chunk when there is one, and the data chunk.
std::uint64_t MaxWavSamples(const CodecOptions& options) {
    const std::uint64_t overhead = 4 + (kChunkHeaderBytes + kWrittenFormatBytes) +
                                   (options.note1 != 0 ? kChunkHeaderBytes + kWrittenNoteBytes : 0) + kChunkHeaderBytes;
    return (std::uint64_t{0xFFFFFFFF} - overhead) / 2;
}

std::string Duration(std::uint64_t samples) {
    const std::uint64_t minutes = samples / 8000 / 60;
    return std::to_string(minutes / 60) + " h " + std::to_string(minutes % 60) + " min";
}

Status TooLongForWav(const std::string& path, std::uint64_t samples, const CodecOptions& options) {
    const std::uint64_t max = MaxWavSamples(options);
    return Status::Fail(path, (samples > max ? std::to_string(samples) : "more than " + std::to_string(max)) +
                                  " samples do not fit a WAV file, whose 32-bit RIFF size holds at most " +
                                  std::to_string(max) + " (" + Duration(max) + ")");
}

// Gathers the samples in a temporary IFF file and wraps it at the end.
class WavWriter final : public SampleWriter {
public:
    WavWriter(OutputFile& file, const CodecOptions& options) : file_(file), options_(options) {}

    Status Write(std::span<const std::int16_t> samples) override {
        if (!iffWriter_) {
            if (Status s = scratch_.Make(); !s.ok()) return s;
            if (Status s = iff_.CreateOver(scratch_); !s.ok()) return s;
            iffWriter_ = MakeIffWriter(iff_, options_);
        }
        written_ += samples.size();
        if (written_ > MaxWavSamples(options_)) return TooLongForWav(file_.path(), written_, options_);
        return iffWriter_->Write(samples);
    }

    Status Finish() override {
        if (!iffWriter_) {
            if (Status s = Write({}); !s.ok()) return s;
        }
        if (Status s = iffWriter_->Finish(); !s.ok()) return s;
        if (Status s = iff_.Close(); !s.ok()) return s;
        return file_.WriteByName([&](const std::string& name) {
            const TavikResult r = TavikIffToWav(scratch_.path().c_str(), name.c_str(), options_.note1, options_.note2);
            return r == TAVIK_OK ? Status{} : Status::Library(file_.path(), r);
        });
    }

    bool Limited() const override { return true; }
    Status Expect(std::uint64_t samples) override {
        if (samples > MaxWavSamples(options_)) return TooLongForWav(file_.path(), samples, options_);
        return {};
    }

private:
    OutputFile& file_;
    CodecOptions options_;
    ScratchFile scratch_;
    OutputFile iff_;
    std::unique_ptr<SampleWriter> iffWriter_;
    std::uint64_t written_ = 0;
};

// A four-character code as text, a byte that is not printable shown as '?'.
std::string Tag(std::span<const std::uint8_t> code) {
    std::string s;
    for (const std::uint8_t c : code) s.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?');
    return s;
}

const char* TagName(std::uint16_t tag) {
    switch (tag) {
        case 0x0001:
            return "PCM";
        case 0x0003:
            return "IEEE float";
        case 0x0006:
            return "A-law";
        case 0x0007:
            return "mu-law";
        case 0x0031:
            return "GSM 6.10";
        case 0xFFFE:
            return "extensible";
        default:
            return "unknown";
    }
}

}  // namespace

bool DetectWav(std::span<const std::uint8_t> head) {
    if (head.size() < kFormHeaderBytes) return false;
    ByteReader form(head);
    const std::string riff = Tag(form.bytes(4));
    form.skip(4);  // the size
    return riff == "RIFF" && Tag(form.bytes(4)) == "WAVE";
}

std::unique_ptr<SampleReader> MakeWavReader(InputFile& file, const CodecOptions& options) {
    return std::make_unique<WavReader>(file, options);
}

std::unique_ptr<SampleWriter> MakeWavWriter(OutputFile& file, const CodecOptions& options) {
    return std::make_unique<WavWriter>(file, options);
}

Status ConvertWavToIff(const std::string& input, const std::string& output, const CodecOptions& options) {
    return ConvertByName(output, input, [&](const char* name) { return WavToIff(input, name, options); });
}

Status ConvertIffToWav(const std::string& input, const std::string& output, const CodecOptions& options) {
    struct stat st {};
    if (stat(input.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<std::uint64_t>(st.st_size) / 2 > MaxWavSamples(options))
        return TooLongForWav(output, static_cast<std::uint64_t>(st.st_size) / 2, options);
    return ConvertByName(output, output, [&](const char* name) {
        return TavikIffToWav(input.c_str(), name, options.note1, options.note2);
    });
}

Status ConvertWavToVoiceblock(const std::string& input, const std::string& output, const CodecOptions& options) {
    return ConvertByName(output, input, [&](const char* name) {
        return TavikWavToVoiceblk(input.c_str(), name, options.levelMode, options.targetLevel,
                                  options.padBlocks ? 1 : 0);
    });
}

Status ConvertVoiceblockToWav(const std::string& input, const std::string& output, const CodecOptions& options) {
    // Silence groups can stand for more samples than a WAV holds: counted
    // from the groups, before the library unpacks and decodes them all.
    {
        InputFile in;
        if (Status s = in.Open(input); !s.ok()) return s;
        std::optional<std::uint64_t> total;
        if (Status s = MakeVoiceblockReader(in, options)->CountSamples(total); !s.ok()) return s;
        if (total && *total > MaxWavSamples(options)) return TooLongForWav(output, *total, options);
    }
    return ConvertByName(output, input, [&](const char* name) {
        return TavikVoiceblkToWav(input.c_str(), name, options.padBlocks ? 1 : 0, options.note1, options.note2);
    });
}

bool ParseLevelMode(std::string_view value, std::uint8_t& mode) {
    if (value == "none" || value == "0") {
        mode = 0;
    } else if (value == "active" || value == "p56" || value == "1") {
        mode = 1;
    } else if (value == "threshold" || value == "2") {
        mode = 2;
    } else {
        return false;
    }
    return true;
}

Status PrintWavInfo(const std::string& path, const CodecOptions&) {
    // Only the chunk headers and the small chunks that are listed are read.
    InputFile probe;  // says why a file cannot be read, as the other formats do
    if (Status s = probe.Open(path); !s.ok()) return s;
    const std::uint64_t fileSize = probe.size();
    std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
    if (!f) return Status::System(path, errno);
    auto readAt = [&](std::uint64_t at, std::uint8_t* out, std::size_t n) {
        return at <= static_cast<std::uint64_t>(INT64_MAX) && fseeko(f.get(), static_cast<off_t>(at), SEEK_SET) == 0 &&
               std::fread(out, 1, n, f.get()) == n;
    };
    std::uint8_t head[kFormHeaderBytes];
    if (!readAt(0, head, sizeof head) || !DetectWav(head)) return Status::Fail(path, "is not a RIFF WAVE file");
    ByteReader form(head);
    form.skip(4);  // "RIFF"
    const std::uint32_t riffSize = form.u32le();
    std::printf("file     %s\nsize     %" PRIu64 " bytes (RIFF size %" PRIu32 ")\n", path.c_str(), fileSize, riffSize);
    // The chunks of the RIFF form, as far as the file holds them.
    const std::uint64_t end = std::min<std::uint64_t>(fileSize, std::uint64_t{riffSize} + kChunkHeaderBytes);
    std::uint64_t pos = kFormHeaderBytes;
    std::uint16_t tag = 0, channels = 0, bits = 0, blockAlign = 0, blockSamples = 0;
    std::uint32_t rate = 0;
    std::uint64_t dataBytes = 0;
    std::optional<std::uint32_t> factSamples;
    bool haveFormat = false, haveData = false;
    while (pos + kChunkHeaderBytes <= end) {
        std::uint8_t h[kChunkHeaderBytes];
        if (!readAt(pos, h, sizeof h)) return Status::Fail(path, "cannot be read");
        ByteReader header(h);
        const std::string id = Tag(header.bytes(4));
        const std::uint32_t size = header.u32le();
        const std::uint64_t body = pos + kChunkHeaderBytes;
        const std::uint64_t held = std::min<std::uint64_t>(size, fileSize - body);
        std::printf("chunk    \"%s\" at %-8" PRIu64 " %" PRIu32 " bytes%s\n", id.c_str(), pos, size,
                    held < size ? " (cut short by the end of the file)" : "");
        std::uint8_t b[kFormatExtBytes] = {};
        if (id == "fmt " && held >= kFormatBytes && !haveFormat &&
            readAt(body, b, std::min<std::uint64_t>(held, sizeof b))) {
            ByteReader format(b);
            tag = format.u16le();
            channels = format.u16le();
            rate = format.u32le();
            const std::uint32_t byteRate = format.u32le();
            blockAlign = format.u16le();
            bits = format.u16le();
            format.seek(kExtraSizeAt);
            const std::uint16_t extraBytes = held >= kExtraSizeAt + 2 ? format.u16le() : 0;
            blockSamples = held >= kBlockSamplesAt + 2 && extraBytes >= 2 ? format.u16le() : 0;
            format.seek(kSubFormatAt);
            const std::uint16_t subTag = format.u16le();
            if (tag == kExtensibleTag && held >= kFormatExtBytes) {
                std::printf("format   %s (%s), ", TagName(tag), TagName(subTag));
            } else {
                std::printf("format   %s (tag 0x%04X), ", TagName(tag), tag);
            }
            std::printf("%u channel%s, %" PRIu32 " Hz, %u bits, block %u, %" PRIu32 " bytes/s\n", channels,
                        channels == 1 ? "" : "s", rate, bits, blockAlign, byteRate);
            if (tag == kGsmTag) {
                std::printf("extra    %u bytes", extraBytes);
                if (blockSamples != 0) std::printf(": %u samples per block", blockSamples);
                std::printf("\n");
            }
            haveFormat = true;
        } else if (id == "fact" && held >= kFactBytes && !factSamples && readAt(body, b, kFactBytes)) {
            ByteReader fact(b);
            factSamples = fact.u32le();
            std::printf("fact     %" PRIu32 " samples\n", *factSamples);
        } else if (id == "zelm" && held >= kNoteBytes && readAt(body, b, kNoteBytes)) {
            ByteReader note(b);
            const std::uint32_t note1 = note.u32le();
            const std::uint32_t note2 = note.u32le();
            std::printf("note     %" PRIu32 " %" PRIu32 "\n", note1, note2);
        } else if (id == "data" && !haveData) {
            dataBytes = held;
            haveData = true;
        }
        pos = body + size + (size & 1u);
    }
    if (haveFormat && haveData && tag == kGsmTag) {
        // Blocks as the format chunk gives them, else as GSM 6.10 has them.
        const std::uint32_t block = blockAlign != 0 ? blockAlign : kGsmBlockBytes;
        const std::uint32_t perBlock = blockSamples != 0 ? blockSamples : kGsmBlockSamples;
        const std::uint64_t pairs = dataBytes / block;
        const std::uint64_t rest = dataBytes % block;
        const bool half = block == kGsmBlockBytes && rest == kGsmHalfBlockBytes;
        const std::uint64_t coded = pairs * perBlock + (half ? perBlock / 2 : 0);
        std::printf("data     %" PRIu64 " bytes: %" PRIu64 " pairs of %" PRIu32 " bytes", dataBytes, pairs, block);
        if (half) {
            std::printf(" and a half pair of %" PRIu32 " bytes", kGsmHalfBlockBytes);
        } else if (rest != 0) {
            std::printf(" and %" PRIu64 " bytes that make no pair", rest);
        }
        std::printf(", %" PRIu64 " samples coded\n", coded);
        if (rate != 0) {
            const std::uint64_t samples = factSamples ? *factSamples : coded;
            std::printf("duration %.3f s (%" PRIu64 " samples%s)\n", static_cast<double>(samples) / rate, samples,
                        factSamples ? " by \"fact\"" : " coded, no \"fact\"");
        }
    } else if (haveFormat && haveData && rate != 0 && channels != 0 && bits != 0) {
        const std::uint64_t frameBytes = std::uint64_t{channels} * ((bits + 7u) / 8u);
        const std::uint64_t frames = dataBytes / frameBytes;
        std::printf("duration %.3f s (%" PRIu64 " frames)\n", static_cast<double>(frames) / rate, frames);
    }
    return {};
}

}  // namespace tavik::tool
