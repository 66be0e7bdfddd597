#include "wav.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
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
    std::uint8_t head[12];
    if (!readAt(0, head, sizeof head) || !DetectWav(head)) return Status::Fail(path, "is not a RIFF WAVE file");
    std::printf("file     %s\nsize     %" PRIu64 " bytes (RIFF size %" PRIu32 ")\n", path.c_str(), fileSize,
                U32(head + 4));
    // The chunks of the RIFF form, as far as the file holds them.
    const std::uint64_t end = std::min<std::uint64_t>(fileSize, std::uint64_t{U32(head + 4)} + 8);
    std::uint64_t pos = 12;
    std::uint16_t channels = 0, bits = 0;
    std::uint32_t rate = 0;
    std::uint64_t dataBytes = 0;
    bool haveFormat = false, haveData = false;
    while (pos + 8 <= end) {
        std::uint8_t h[8];
        if (!readAt(pos, h, sizeof h)) return Status::Fail(path, "cannot be read");
        const std::uint32_t size = U32(h + 4);
        const std::uint64_t body = pos + 8;
        const std::uint64_t held = std::min<std::uint64_t>(size, fileSize - body);
        const std::string id = Tag(h);
        std::printf("chunk    \"%s\" at %-8" PRIu64 " %" PRIu32 " bytes%s\n", id.c_str(), pos, size,
                    held < size ? " (cut short by the end of the file)" : "");
        std::uint8_t b[26] = {};
        if (id == "fmt " && held >= 16 && !haveFormat && readAt(body, b, std::min<std::uint64_t>(held, sizeof b))) {
            const std::uint16_t tag = U16(b);
            channels = U16(b + 2);
            rate = U32(b + 4);
            bits = U16(b + 14);
            if (tag == 0xFFFE && held >= 26) {
                std::printf("format   %s (%s), ", TagName(tag), TagName(U16(b + 24)));
            } else {
                std::printf("format   %s (tag 0x%04X), ", TagName(tag), tag);
            }
            std::printf("%u channels, %" PRIu32 " Hz, %u bits, block %u, %" PRIu32 " bytes/s\n", channels, rate, bits,
                        U16(b + 12), U32(b + 8));
            haveFormat = true;
        } else if (id == "zelm" && held >= 8 && readAt(body, b, 8)) {
            std::printf("note     %" PRIu32 " %" PRIu32 "\n", U32(b), U32(b + 4));
        } else if (id == "data" && !haveData) {
            dataBytes = held;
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
