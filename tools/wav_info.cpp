// WAV files (PCM and MS GSM) in `tavik info` and before a conversion: the
// chunks and the format record as the file holds them, and what of it the
// library reads: PCM of 8 or 16 bits, A-law and mu-law of 8 bits (also as
// the sub-format of the extensible format), 1 or 2 channels, 8000 Hz or
// more; MS GSM of one channel in blocks of 65 bytes.
#include <cinttypes>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bytes.h"
#include "info.h"

namespace tavik::tool {
namespace {

// The layout of a RIFF WAVE file: a form header ("RIFF", the size of what
// follows, "WAVE") and chunks that each begin with a header (a four-character
// code, the size of the body). The bodies that the listing reads: the format
// record, the "fact" sample count, and the library's "zelm" annotation of
// two 32-bit values.
constexpr std::size_t kFormHeaderBytes = 12;
constexpr std::size_t kChunkHeaderBytes = 8;
constexpr std::size_t kFormatBytes = 16;     // up to the bits per sample
constexpr std::size_t kFormatExtBytes = 26;  // up to the sub-format's tag, in the extensible format
constexpr std::size_t kSubFormatAt = 24;     // the sub-format's tag
constexpr std::size_t kNoteBytes = 8;
constexpr std::size_t kFactBytes = 4;        // the sample count
constexpr std::size_t kExtraSizeAt = 16;     // the count of extra bytes after the bits per sample
constexpr std::size_t kBlockSamplesAt = 18;  // GSM 6.10: the samples a block codes, in the extra bytes
// A size that a writer to a pipe leaves: the chunk runs to the end of the file.
constexpr std::uint32_t kStreamingSize = 0xFFFFFFFF;
constexpr std::uint32_t kOutputRate = 8000;

constexpr std::uint16_t kPcmTag = 0x0001;
constexpr std::uint16_t kALawTag = 0x0006;
constexpr std::uint16_t kMuLawTag = 0x0007;
constexpr std::uint16_t kExtensibleTag = 0xFFFE;
// GSM 6.10 (tag 0x31): blocks of two frames, 65 bytes for 320 samples; a
// block cut after its first frame (33 bytes) holds that frame whole.
constexpr std::uint16_t kGsmTag = 0x0031;
constexpr std::uint32_t kGsmBlockBytes = 65;
constexpr std::uint32_t kGsmBlockSamples = 320;
constexpr std::uint32_t kGsmHalfBlockBytes = 33;

// A four-character code as text, a byte that is not printable shown as '?'.
std::string Code(std::span<const std::uint8_t> code) {
    std::string s;
    for (const std::uint8_t c : code) s.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?');
    return s;
}

// The names of the format tags that speech files come with.
const char* TagName(std::uint16_t tag) {
    switch (tag) {
        case 0x0001:
            return "PCM";
        case 0x0002:
            return "MS ADPCM";
        case 0x0003:
            return "IEEE float";
        case 0x0006:
            return "A-law";
        case 0x0007:
            return "mu-law";
        case 0x0010:
            return "OKI ADPCM";
        case 0x0011:
            return "IMA ADPCM";
        case 0x0017:
            return "Dialogic OKI ADPCM";
        case 0x0022:
            return "TrueSpeech";
        case 0x0031:
            return "GSM 6.10";
        case 0x0040:
            return "G.721 ADPCM";
        case 0x0050:
            return "MPEG";
        case 0x0055:
            return "MPEG layer 3";
        case 0xFFFE:
            return "extensible";
        default:
            return "unknown";
    }
}

// "IMA ADPCM (0x0011)".
std::string Named(std::uint16_t tag) { return Printf("%s (0x%04X)", TagName(tag), unsigned{tag}); }

struct WavFacts {
    bool format = false, data = false;
    std::uint16_t tag = 0, channels = 0, bits = 0, blockAlign = 0;
    std::optional<std::uint16_t> subTag;  // of the extensible format
    std::uint32_t rate = 0;
    std::uint64_t dataBytes = 0;  // as the file holds them
    std::optional<double> seconds;
};

// Reads the chunks of the RIFF form; lists them into `listing` where given.
Status ReadWav(const std::string& path, WavFacts& f, Listing* listing) {
    ProbeFile file;
    if (Status s = file.Open(path); !s.ok()) return s;
    const std::uint64_t fileSize = file.size();
    auto add = [&](std::string_view key, std::string value) {
        if (listing) listing->Add(key, std::move(value));
    };
    std::uint8_t head[kFormHeaderBytes];
    if (!file.ReadAt(0, head)) return Status::Fail(path, "is not a RIFF WAVE file");
    ByteReader form(head);
    const std::string riff = Code(form.bytes(4));
    const std::uint32_t riffSize = form.u32le();
    if (riff != "RIFF" || Code(form.bytes(4)) != "WAVE") return Status::Fail(path, "is not a RIFF WAVE file");
    add("size",
        Printf("%" PRIu64 " bytes (RIFF size %" PRIu32 "%s)", fileSize, riffSize,
               riffSize == 0 || riffSize == kStreamingSize ? ": as written to a pipe, the file's end is its end" : ""));
    // The chunks of the RIFF form, as far as the file holds them.
    const std::uint64_t end = riffSize == 0 || riffSize == kStreamingSize
                                  ? fileSize
                                  : std::min<std::uint64_t>(fileSize, std::uint64_t{riffSize} + kChunkHeaderBytes);
    std::uint64_t pos = kFormHeaderBytes;
    std::uint16_t blockSamples = 0;
    std::uint32_t byteRate = 0;
    std::optional<std::uint32_t> factSamples;
    while (pos + kChunkHeaderBytes <= end) {
        std::uint8_t h[kChunkHeaderBytes];
        if (!file.ReadAt(pos, h)) return Status::Fail(path, "cannot be read");
        ByteReader header(h);
        const std::string id = Code(header.bytes(4));
        const std::uint32_t size = header.u32le();
        const std::uint64_t body = pos + kChunkHeaderBytes;
        const bool streaming = id == "data" && (size == kStreamingSize || size == 0);
        const std::uint64_t held = streaming ? fileSize - body : std::min<std::uint64_t>(size, fileSize - body);
        add("chunk", Printf("\"%s\" at %-8" PRIu64 " %" PRIu32 " bytes%s", id.c_str(), pos, size,
                            streaming     ? " (as written to a pipe: the data runs to the end of the file)"
                            : held < size ? " (cut short by the end of the file)"
                                          : ""));
        std::uint8_t b[kFormatExtBytes] = {};
        if (id == "fmt " && held >= kFormatBytes && !f.format &&
            file.ReadAt(body, std::span(b).first(std::min<std::uint64_t>(held, sizeof b)))) {
            ByteReader format(b);
            f.tag = format.u16le();
            f.channels = format.u16le();
            f.rate = format.u32le();
            byteRate = format.u32le();
            f.blockAlign = format.u16le();
            f.bits = format.u16le();
            format.seek(kExtraSizeAt);
            const std::uint16_t extraBytes = held >= kExtraSizeAt + 2 ? format.u16le() : 0;
            blockSamples = held >= kBlockSamplesAt + 2 && extraBytes >= 2 ? format.u16le() : 0;
            format.seek(kSubFormatAt);
            const std::uint16_t subTag = format.u16le();
            if (held >= kFormatExtBytes) f.subTag = subTag;
            std::string line = f.tag == kExtensibleTag && f.subTag
                                   ? Printf("%s (%s), ", TagName(f.tag), TagName(subTag))
                                   : Printf("%s (tag 0x%04X), ", TagName(f.tag), unsigned{f.tag});
            line += Printf("%u channel%s, %" PRIu32 " Hz, %u bits, block %u, %" PRIu32 " bytes/s", f.channels,
                           f.channels == 1 ? "" : "s", f.rate, f.bits, f.blockAlign, byteRate);
            add("format", line);
            if (f.tag == kGsmTag) {
                add("extra", Printf("%u bytes", extraBytes) +
                                 (blockSamples != 0 ? Printf(": %u samples per block", blockSamples) : ""));
            }
            f.format = true;
        } else if (id == "fact" && held >= kFactBytes && !factSamples && file.ReadAt(body, std::span(b, kFactBytes))) {
            factSamples = LoadU32le(b);
            add("fact", Printf("%" PRIu32 " samples", *factSamples));
        } else if (id == "zelm" && held >= kNoteBytes && file.ReadAt(body, std::span(b, kNoteBytes))) {
            add("note", Printf("%" PRIu32 " %" PRIu32, LoadU32le(b), LoadU32le(b + 4)));
        } else if (id == "data" && !f.data) {
            f.dataBytes = held;
            f.data = true;
        }
        if (streaming) break;
        pos = body + size + (size & 1u);
    }
    if (f.format && f.data && f.tag == kGsmTag) {
        // Blocks as the format chunk gives them, else as GSM 6.10 has them.
        const std::uint32_t block = f.blockAlign != 0 ? f.blockAlign : kGsmBlockBytes;
        const std::uint32_t perBlock = blockSamples != 0 ? blockSamples : kGsmBlockSamples;
        const std::uint64_t pairs = f.dataBytes / block;
        const std::uint64_t rest = f.dataBytes % block;
        const bool half = block == kGsmBlockBytes && rest == kGsmHalfBlockBytes;
        const std::uint64_t coded = pairs * perBlock + (half ? perBlock / 2 : 0);
        std::string line =
            Printf("%" PRIu64 " bytes: %" PRIu64 " pairs of %" PRIu32 " bytes", f.dataBytes, pairs, block);
        if (half) {
            line += Printf(" and a half pair of %" PRIu32 " bytes", kGsmHalfBlockBytes);
        } else if (rest != 0) {
            line += Printf(" and %" PRIu64 " bytes that make no pair", rest);
        }
        add("data", line + Printf(", %" PRIu64 " samples coded", coded));
        if (f.rate != 0) {
            const std::uint64_t samples = factSamples ? *factSamples : coded;
            add("duration", Printf("%.3f s (%" PRIu64 " samples%s)", static_cast<double>(samples) / f.rate, samples,
                                   factSamples ? " by \"fact\"" : " coded, no \"fact\""));
            f.seconds = static_cast<double>(samples) / f.rate;
        }
    } else if (f.format && f.data && f.rate != 0 && f.channels != 0 && f.bits != 0) {
        const std::uint64_t frameBytes = std::uint64_t{f.channels} * ((f.bits + 7u) / 8u);
        const std::uint64_t frames = f.dataBytes / frameBytes;
        add("duration", Printf("%.3f s (%" PRIu64 " frames)", static_cast<double>(frames) / f.rate, frames));
        f.seconds = static_cast<double>(frames) / f.rate;
    }
    return {};
}

// The format as found: "IEEE float (0x0003), 32 bits, 2 channels, 44100 Hz".
std::string Found(const WavFacts& f) {
    std::string tag = Named(f.tag);
    if (f.tag == kExtensibleTag && f.subTag) tag = "extensible of " + Named(*f.subTag);
    return Printf("%s, %u bits, %u channel%s, %" PRIu32 " Hz", tag.c_str(), f.bits, f.channels,
                  f.channels == 1 ? "" : "s", f.rate);
}

// Why the library does not read the file as PCM (or G.711) WAV, or nothing;
// `name` is the file as the command line gives it, for the command to run.
std::string PcmRefusal(const WavFacts& f, const std::string& name) {
    if (!f.format) return "no \"fmt \" chunk: the file holds no format record";
    if (!f.data) return "no \"data\" chunk: the file holds no samples";
    std::vector<std::string> problems;
    std::string sox;  // the options of the sox command that converts the file into one the tool reads
    const std::uint16_t tag = f.tag == kExtensibleTag && f.subTag ? *f.subTag : f.tag;
    if (f.tag == kGsmTag) {
        return Found(f) + ": the file holds MS GSM: read it as such (leave out -t wav, or give -t msgsm)";
    }
    if (f.tag == kExtensibleTag && !f.subTag) {
        problems.push_back("an extensible format record without its sub-format");
    } else if (tag == kPcmTag) {
        if (f.bits != 8 && f.bits != 16) {
            problems.emplace_back("tavik reads PCM of 8 or 16 bits");
            sox += " -b 16";
        }
    } else if (tag == kALawTag || tag == kMuLawTag) {
        if (f.bits != 8) {
            problems.push_back(std::string("tavik reads ") + TagName(tag) + " of 8 bits");
            sox += " -e signed-integer -b 16";
        }
    } else {
        problems.push_back("tavik reads PCM of 8 or 16 bits, A-law and mu-law, not " + std::string(TagName(tag)));
        sox += " -e signed-integer -b 16";
    }
    if (f.channels != 1 && f.channels != 2) {
        problems.emplace_back("tavik reads 1 or 2 channels");
        sox += " -c 1";
    }
    if (f.rate < kOutputRate) {
        problems.emplace_back("tavik reads 8000 Hz or more (it resamples down, never up)");
        sox += " -r 8000";
    }
    if (problems.empty()) return {};
    std::string why = Found(f);
    for (std::size_t i = 0; i < problems.size(); ++i) why.append(i == 0 ? ": " : "; ").append(problems[i]);
    if (!sox.empty()) why += ": convert it first, e.g. `sox " + name + sox + " pcm.wav`";
    return why;
}

// How the library takes a file that it reads as PCM WAV to 8000 Hz mono IFF.
std::string PcmHow(const WavFacts& f) {
    std::vector<std::string> steps;
    const std::uint16_t tag = f.tag == kExtensibleTag && f.subTag ? *f.subTag : f.tag;
    if (tag == kALawTag || tag == kMuLawTag) steps.push_back(std::string(TagName(tag)) + " decoded");
    if (f.channels == 2) steps.emplace_back("2 channels mixed to mono");
    if (f.rate != kOutputRate) steps.push_back(Printf("resampled from %" PRIu32 " Hz to 8000 Hz", f.rate));
    std::string how;
    for (const std::string& s : steps) how.append(how.empty() ? "" : ", ").append(s);
    return how;
}

// Why the library does not read the file as MS GSM, or nothing.
std::string MsGsmRefusal(const WavFacts& f, const std::string& name) {
    if (!f.format) return "no \"fmt \" chunk: the file holds no format record";
    if (!f.data) return "no \"data\" chunk: the file holds no frames";
    if (f.tag != kGsmTag) return Found(f) + ", not GSM 6.10 (0x0031): leave out -t msgsm";
    std::vector<std::string> problems;
    if (f.channels != 1) problems.emplace_back("tavik reads MS GSM of 1 channel");
    if (f.blockAlign != kGsmBlockBytes) problems.emplace_back("tavik reads MS GSM in blocks of 65 bytes");
    if (f.rate < kOutputRate) problems.emplace_back("tavik reads 8000 Hz or more");
    if (problems.empty()) return {};
    std::string why = Found(f);
    for (std::size_t i = 0; i < problems.size(); ++i) why.append(i == 0 ? ": " : "; ").append(problems[i]);
    return why + ": convert it first, e.g. `sox " + name + " -c 1 -r 8000 -e gsm-full-rate gsm.wav`";
}

}  // namespace

Status ListWav(const std::string& path, const InfoOptions& options, Listing& listing) {
    WavFacts f;
    if (Status s = ReadWav(path, f, &listing); !s.ok()) return s;
    const bool gsm = f.format && f.tag == kGsmTag;
    listing.Brief(gsm ? "msgsm" : "wav");
    if (f.format) {
        listing.Brief(
            Printf("tag=0x%04X channels=%u rate=%" PRIu32 " bits=%u", unsigned{f.tag}, f.channels, f.rate, f.bits));
    }
    if (f.seconds) listing.Brief(Printf("duration=%.3f", *f.seconds));
    const std::string refusal = gsm ? MsGsmRefusal(f, options.name) : PcmRefusal(f, options.name);
    if (!refusal.empty()) {
        listing.Converts(false, refusal);
    } else {
        listing.Converts(true, gsm ? "as MS GSM" : PcmHow(f));
    }
    return {};
}

Status CheckWav(InputCheck& check) {
    if (!IsRegularFile(check.input())) return {};
    WavFacts f;
    if (Status s = ReadWav(check.input(), f, nullptr); !s.ok()) return s;
    // A file without its chunks is left to the library, whose code says so.
    if (!f.format || !f.data) return {};
    if (const std::string why = PcmRefusal(f, check.input()); !why.empty()) return Status::Fail(check.input(), why);
    return {};
}

Status CheckMsGsm(InputCheck& check) {
    if (!IsRegularFile(check.input())) return {};
    WavFacts f;
    if (Status s = ReadWav(check.input(), f, nullptr); !s.ok()) return {};  // not a WAV: the library says so
    if (!f.format || !f.data) return {};
    if (const std::string why = MsGsmRefusal(f, check.input()); !why.empty()) return Status::Fail(check.input(), why);
    return {};
}

}  // namespace tavik::tool
