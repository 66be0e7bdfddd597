#include "wav.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <vector>

#include "tavik.h"

namespace tavik::tool {
namespace {

// A temporary IFF file of the tool's own, removed when it goes out of scope.
class ScratchFile {
public:
    ScratchFile() = default;
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    ~ScratchFile() {
        if (!path_.empty()) unlink(path_.c_str());
    }

    Status Make() {
        const char* dir = std::getenv("TMPDIR");
        std::string t = std::string(dir && *dir ? dir : "/tmp") + "/tavik_XXXXXX";
        const int fd = mkstemp(t.data());
        if (fd < 0) return Status::System(t, errno);
        close(fd);
        path_ = t;
        return {};
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Converts the whole WAV file at the first call, then hands out the IFF in chunks.
class WavReader final : public SampleReader {
public:
    WavReader(InputFile& file, const CodecOptions& options) : file_(file), options_(options) {}

    Status Next(std::vector<std::int16_t>& samples) override {
        if (!iffReader_) {
            if (Status s = scratch_.Make(); !s.ok()) return s;
            if (Status s = ConvertWavToIff(file_.path(), scratch_.path(), options_); !s.ok()) return s;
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

// Gathers the samples in a temporary IFF file and wraps it at the end.
class WavWriter final : public SampleWriter {
public:
    WavWriter(OutputFile& file, const CodecOptions& options) : file_(file), options_(options) {}

    Status Write(std::span<const std::int16_t> samples) override {
        if (!iffWriter_) {
            if (Status s = scratch_.Make(); !s.ok()) return s;
            if (Status s = iff_.Create(scratch_.path()); !s.ok()) return s;
            iffWriter_ = MakeIffWriter(iff_, options_);
        }
        return iffWriter_->Write(samples);
    }

    Status Finish() override {
        if (!iffWriter_) {
            if (Status s = Write({}); !s.ok()) return s;
        }
        if (Status s = iffWriter_->Finish(); !s.ok()) return s;
        if (Status s = iff_.Close(); !s.ok()) return s;
        // The library writes the WAV by name over the (still empty) output file.
        return ConvertIffToWav(scratch_.path(), file_.path(), options_);
    }

private:
    OutputFile& file_;
    CodecOptions options_;
    ScratchFile scratch_;
    OutputFile iff_;
    std::unique_ptr<SampleWriter> iffWriter_;
};

std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t U32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::string Tag(const std::uint8_t* p) {
    std::string s;
    for (int i = 0; i < 4; ++i) s.push_back(p[i] >= 0x20 && p[i] < 0x7F ? static_cast<char>(p[i]) : '?');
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
    return head.size() >= 12 && Tag(head.data()) == "RIFF" && Tag(head.data() + 8) == "WAVE";
}

std::unique_ptr<SampleReader> MakeWavReader(InputFile& file, const CodecOptions& options) {
    return std::make_unique<WavReader>(file, options);
}

std::unique_ptr<SampleWriter> MakeWavWriter(OutputFile& file, const CodecOptions& options) {
    return std::make_unique<WavWriter>(file, options);
}

Status ConvertWavToIff(const std::string& input, const std::string& output, const CodecOptions& options) {
    const TavikResult r = TavikWavToIff(input.c_str(), output.c_str(), options.levelMode, options.targetLevel);
    if (r != TAVIK_OK) return Status::Library(input, r);
    return {};
}

Status ConvertIffToWav(const std::string& input, const std::string& output, const CodecOptions& options) {
    const TavikResult r = TavikIffToWav(input.c_str(), output.c_str(), options.note1, options.note2);
    if (r != TAVIK_OK) return Status::Library(output, r);
    return {};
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
    InputFile file;
    if (Status s = file.Open(path); !s.ok()) return s;
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint8_t> block(1 << 16);
    for (;;) {
        std::size_t got = 0;
        if (Status s = file.Read(block, got); !s.ok()) return s;
        if (got == 0) break;
        bytes.insert(bytes.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got));
    }
    if (!DetectWav(bytes)) return Status::Fail(path, "is not a RIFF WAVE file");
    std::printf("file     %s\nsize     %zu bytes (RIFF size %" PRIu32 ")\n", path.c_str(), bytes.size(),
                U32(bytes.data() + 4));
    // The chunks of the RIFF form, as far as the file holds them.
    const std::uint64_t end = std::min<std::uint64_t>(bytes.size(), std::uint64_t{U32(bytes.data() + 4)} + 8);
    std::uint64_t pos = 12;
    std::uint16_t channels = 0, bits = 0, tag = 0;
    std::uint32_t rate = 0, dataBytes = 0;
    bool haveFormat = false, haveData = false;
    while (pos + 8 <= end) {
        const std::uint8_t* h = bytes.data() + pos;
        const std::uint32_t size = U32(h + 4);
        const std::uint64_t body = pos + 8;
        const std::uint64_t held = std::min<std::uint64_t>(size, bytes.size() - body);
        const std::string id = Tag(h);
        std::printf("chunk    \"%s\" at %-8" PRIu64 " %" PRIu32 " bytes%s\n", id.c_str(), pos, size,
                    held < size ? " (cut short by the end of the file)" : "");
        if (Tag(h) == "fmt " && held >= 16 && !haveFormat) {
            const std::uint8_t* f = h + 8;
            tag = U16(f);
            channels = U16(f + 2);
            rate = U32(f + 4);
            bits = U16(f + 14);
            if (tag == 0xFFFE && held >= 26) {
                std::printf("format   %s (%s), ", TagName(tag), TagName(U16(f + 24)));
            } else {
                std::printf("format   %s (tag 0x%04X), ", TagName(tag), tag);
            }
            std::printf("%u channels, %" PRIu32 " Hz, %u bits, block %u, %" PRIu32 " bytes/s\n", channels, rate, bits,
                        U16(f + 12), U32(f + 8));
            haveFormat = true;
        } else if (Tag(h) == "zelm" && held >= 8) {
            std::printf("note     %" PRIu32 " %" PRIu32 "\n", U32(h + 8), U32(h + 12));
        } else if (Tag(h) == "data" && !haveData) {
            dataBytes = static_cast<std::uint32_t>(held);
            haveData = true;
        }
        pos = body + size + (size & 1u);
    }
    if (haveFormat && haveData && rate != 0 && channels != 0 && bits != 0) {
        const std::uint64_t frameBytes = std::uint64_t{channels} * ((bits + 7u) / 8u);
        const std::uint64_t frames = dataBytes / frameBytes;
        std::printf("duration %.3f s (%" PRIu64 " frames)\n", static_cast<double>(frames) / rate, frames);
    }
    return {};
}

}  // namespace tavik::tool
