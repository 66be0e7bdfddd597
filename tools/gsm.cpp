#include "gsm.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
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

// GSM 06.10 full rate at 8000 Hz; the MS GSM format tag. (The listing of
// `tavik info`: speech_info.cpp and wav_info.cpp.)
constexpr std::uint32_t kRate = 8000;
constexpr std::uint16_t kGsmTag = 0x0031;

// An MS GSM file counts its samples in the 32-bit "fact" field; the library
// refuses an IFF of more samples, and raw GSM is written by way of MS GSM.
constexpr std::uint64_t kMaxSamples = 0xFFFFFFFF;

std::string Hours(std::uint64_t samples) {
    const std::uint64_t minutes = samples / kRate / 60;
    return std::to_string(minutes / 60) + " h " + std::to_string(minutes % 60) + " min";
}

Status TooLong(const std::string& path, std::uint64_t samples) {
    return Status::Fail(path,
                        (samples > kMaxSamples ? std::to_string(samples) : "more than " + std::to_string(kMaxSamples)) +
                            " samples do not fit GSM written by way of an MS GSM file, whose 32-bit \"fact\" "
                            "count holds at most " +
                            std::to_string(kMaxSamples) + " (" + Hours(kMaxSamples) + ")");
}

// Whether `bytes` are the four characters of `code`.
bool IsCode(std::span<const std::uint8_t> bytes, const char (&code)[5]) {
    return bytes.size() == 4 && std::equal(bytes.begin(), bytes.end(), code,
                                           [](std::uint8_t b, char c) { return b == static_cast<std::uint8_t>(c); });
}

Status Library(const std::string& blamed, TavikResult r) {
    return r == TAVIK_OK ? Status{} : Status::Library(blamed, r);
}

// The name of a regular file with the bytes of `in`: its own name, or, for a
// pipe or a device (whose size says nothing), a scratch copy of what is left
// to read from it. The exports take a file's length from its size.
Status RegularInput(InputFile& in, ScratchFile& copy, std::string& name) {
    if (in.regular()) {
        name = in.path();
        return {};
    }
    if (Status s = copy.Make(); !s.ok()) return s;
    OutputFile out;
    if (Status s = out.CreateOver(copy); !s.ok()) return s;
    std::vector<std::uint8_t> buffer(1 << 16);
    for (;;) {
        std::size_t got = 0;
        if (Status s = in.Read(buffer, got); !s.ok()) return s;
        if (got == 0) break;
        if (Status s = out.Write(std::span(buffer).first(got)); !s.ok()) return s;
    }
    if (Status s = out.Close(); !s.ok()) return s;
    name = copy.path();
    return {};
}

// The decoding of an MS GSM file named `ms` into the IFF file `iff`, with
// the level options; failures name `blamed`.
Status MsGsmToIff(const std::string& ms, const char* iff, const CodecOptions& options, const std::string& blamed) {
    return Library(blamed, TavikMSGsmToIff(ms.c_str(), iff, options.levelMode, options.targetLevel));
}

// Decodes the whole file at the first call, then hands out the IFF in
// chunks. Raw GSM is first repacked into a temporary MS GSM file.
class GsmReader final : public SampleReader {
public:
    GsmReader(InputFile& file, const CodecOptions& options, bool raw) : file_(file), options_(options), raw_(raw) {}

    Status Next(std::vector<std::int16_t>& samples) override {
        if (!iffReader_) {
            if (Status s = Decode(); !s.ok()) return s;
        }
        return iffReader_->Next(samples);
    }

private:
    Status Decode() {
        ScratchFile copy, pairs;
        std::string input;
        if (Status s = RegularInput(file_, copy, input); !s.ok()) return s;
        // An odd frame count ends the pairs with a half pair, whose frame the
        // decoder gives too.
        if (raw_) {
            if (Status s = pairs.Make(); !s.ok()) return s;
            if (Status s = Library(file_.path(), TavikGsmRawToMS(input.c_str(), pairs.path().c_str())); !s.ok())
                return s;
            input = pairs.path();
        }
        if (Status s = iffScratch_.Make(); !s.ok()) return s;
        if (Status s = MsGsmToIff(input, iffScratch_.path().c_str(), options_, file_.path()); !s.ok()) return s;
        if (Status s = iff_.Open(iffScratch_.path()); !s.ok()) return s;
        iffReader_ = MakeIffReader(iff_, options_);
        return {};
    }

    InputFile& file_;
    CodecOptions options_;
    bool raw_;
    ScratchFile iffScratch_;
    InputFile iff_;
    std::unique_ptr<SampleReader> iffReader_;
};

// Gathers the samples in a temporary IFF file and encodes it at the end:
// into the output for MS GSM, into a temporary MS GSM file, whose frames are
// then repacked into the output, for raw GSM.
class GsmWriter final : public SampleWriter {
public:
    GsmWriter(OutputFile& file, const CodecOptions& options, bool raw) : file_(file), options_(options), raw_(raw) {}

    Status Write(std::span<const std::int16_t> samples) override {
        if (!iffWriter_) {
            if (Status s = iffScratch_.Make(); !s.ok()) return s;
            if (Status s = iff_.CreateOver(iffScratch_); !s.ok()) return s;
            iffWriter_ = MakeIffWriter(iff_, options_);
        }
        written_ += samples.size();
        if (written_ > kMaxSamples) return TooLong(file_.path(), written_);
        return iffWriter_->Write(samples);
    }

    Status Finish() override {
        if (!iffWriter_) {
            if (Status s = Write({}); !s.ok()) return s;
        }
        if (Status s = iffWriter_->Finish(); !s.ok()) return s;
        if (Status s = iff_.Close(); !s.ok()) return s;
        const char* iff = iffScratch_.path().c_str();
        if (!raw_) {
            return file_.WriteByName([&](const std::string& name) {
                return Library(file_.path(), TavikIffToMSGsm(iff, name.c_str(), options_.note1, options_.note2));
            });
        }
        ScratchFile pairs;
        if (Status s = pairs.Make(); !s.ok()) return s;
        if (Status s = Library(file_.path(), TavikIffToMSGsm(iff, pairs.path().c_str(), 0, 0)); !s.ok()) return s;
        return file_.WriteByName([&](const std::string& name) {
            return Library(file_.path(), TavikGsmMSToRaw(pairs.path().c_str(), name.c_str()));
        });
    }

    bool Limited() const override { return true; }
    Status Expect(std::uint64_t samples) override {
        if (samples > kMaxSamples) return TooLong(file_.path(), samples);
        return {};
    }

private:
    OutputFile& file_;
    CodecOptions options_;
    bool raw_;
    ScratchFile iffScratch_;
    OutputFile iff_;
    std::unique_ptr<SampleWriter> iffWriter_;
    std::uint64_t written_ = 0;
};

// Converts `input` into `output` with an export that reads the input by
// name: `convert(inputName, outputName)`, the input name being that of a
// regular file with the input's bytes.
template <class Convert>
Status FromGsmFile(const std::string& input, const std::string& output, Convert&& convert) {
    InputFile in;
    if (Status s = in.Open(input); !s.ok()) return s;
    ScratchFile copy;
    std::string name;
    if (Status s = RegularInput(in, copy, name); !s.ok()) return s;
    return ConvertByName(output, input, [&](const char* out) { return convert(name.c_str(), out); });
}

}  // namespace

bool DetectMsGsm(std::span<const std::uint8_t> head) {
    ByteReader r(head);
    const bool riff = IsCode(r.bytes(4), "RIFF");
    r.skip(4);  // the size
    if (!riff || !IsCode(r.bytes(4), "WAVE")) return false;
    // The chunks up to "fmt ", as far as the head holds them.
    while (r.remaining() >= 8) {
        const bool format = IsCode(r.bytes(4), "fmt ");
        const std::uint32_t size = r.u32le();
        if (format) return size >= 2 && r.u16le() == kGsmTag;
        if (size > r.remaining()) return false;
        r.skip(size + (size & 1u));
        if (!r.ok()) return false;
    }
    return false;
}

std::unique_ptr<SampleReader> MakeMsGsmReader(InputFile& file, const CodecOptions& options) {
    return std::make_unique<GsmReader>(file, options, false);
}
std::unique_ptr<SampleWriter> MakeMsGsmWriter(OutputFile& file, const CodecOptions& options) {
    return std::make_unique<GsmWriter>(file, options, false);
}
std::unique_ptr<SampleReader> MakeGsmReader(InputFile& file, const CodecOptions& options) {
    return std::make_unique<GsmReader>(file, options, true);
}
std::unique_ptr<SampleWriter> MakeGsmWriter(OutputFile& file, const CodecOptions& options) {
    return std::make_unique<GsmWriter>(file, options, true);
}

Status ConvertGsmToMsGsm(const std::string& input, const std::string& output, const CodecOptions&) {
    return FromGsmFile(input, output, [](const char* raw, const char* ms) { return TavikGsmRawToMS(raw, ms); });
}

Status ConvertMsGsmToGsm(const std::string& input, const std::string& output, const CodecOptions&) {
    return FromGsmFile(input, output, [](const char* ms, const char* raw) { return TavikGsmMSToRaw(ms, raw); });
}

Status ConvertMsGsmToIff(const std::string& input, const std::string& output, const CodecOptions& options) {
    return FromGsmFile(input, output, [&](const char* ms, const char* iff) {
        return TavikMSGsmToIff(ms, iff, options.levelMode, options.targetLevel);
    });
}

Status ConvertIffToMsGsm(const std::string& input, const std::string& output, const CodecOptions& options) {
    struct stat st {};
    if (stat(input.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<std::uint64_t>(st.st_size) / 2 > kMaxSamples)
        return TooLong(output, static_cast<std::uint64_t>(st.st_size) / 2);
    return ConvertByName(output, output, [&](const char* name) {
        return TavikIffToMSGsm(input.c_str(), name, options.note1, options.note2);
    });
}

Status ConvertMsGsmToSbc(const std::string& input, const std::string& output, const CodecOptions& options) {
    return FromGsmFile(input, output, [&](const char* ms, const char* sbc) {
        return TavikMSGsmToSbc(ms, sbc, options.levelMode, options.targetLevel);
    });
}

Status ConvertMsGsmToVoiceblock(const std::string& input, const std::string& output, const CodecOptions& options) {
    return FromGsmFile(input, output, [&](const char* ms, const char* vbk) {
        return TavikMSGsmToVoiceblk(ms, vbk, options.levelMode, options.targetLevel, options.padBlocks ? 1 : 0);
    });
}

Status ConvertSbcToMsGsm(const std::string& input, const std::string& output, const CodecOptions&) {
    // The tool takes raw SBC files of whole frames only, here as everywhere.
    {
        InputFile in;
        if (Status s = in.Open(input); !s.ok()) return s;
        if (in.size() % TAVIK_SBC_FRAME_BYTES != 0)
            return Status::Fail(input,
                                "holds " + std::to_string(in.size()) + " bytes, not whole SBC frames of 36 bytes");
    }
    return ConvertByName(output, input, [&](const char* name) { return TavikSbcToMSGsm(input.c_str(), name); });
}

Status ConvertVoiceblockToMsGsm(const std::string& input, const std::string& output, const CodecOptions& options) {
    // Silence groups can stand for more samples than "fact" counts: counted
    // from the groups, before the library unpacks and decodes them all.
    {
        InputFile in;
        if (Status s = in.Open(input); !s.ok()) return s;
        std::optional<std::uint64_t> total;
        if (Status s = MakeVoiceblockReader(in, options)->CountSamples(total); !s.ok()) return s;
        if (total && *total > kMaxSamples) return TooLong(output, *total);
    }
    return ConvertByName(output, input, [&](const char* name) {
        return TavikVoiceblkToMSGsm(input.c_str(), name, options.padBlocks ? 1 : 0, options.note1, options.note2);
    });
}

}  // namespace tavik::tool
