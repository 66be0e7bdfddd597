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
// code, the size of the body). The library writes a format chunk of 18 bytes
// and a "zelm" annotation of 40. (The listing of `tavik info` is wav_info.cpp.)
constexpr std::size_t kFormHeaderBytes = 12;
constexpr std::size_t kChunkHeaderBytes = 8;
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

}  // namespace tavik::tool
