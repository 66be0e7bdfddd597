// tavik: converts telephony speech files with the tavik library, after sox:
//
//     tavik [OPTION]... INPUT OUTPUT
//     tavik COMMAND [OPTION]... FILE...
//
// The tool is driven by four tables below: formats (kFormats), direct
// file-to-file conversions (kConversions), options (the OptionRow constants)
// and sub-commands (kCommands).
//
// Adding a format is adding a row to kFormats: its name and aliases for -t,
// its file extensions (lower case, no dot), a one-line description for
// --help, and, as the format has them, a header detector that looks at the
// file's first kHeadBytes bytes, a reader factory (decodes the file into IFF
// sample chunks) and a writer factory (encodes IFF sample chunks into the
// file); see streams.h. With a reader and a writer the format converts to and
// from every other such format through IFF. A library export that converts
// between two files by name gets a row in kConversions, which is consulted
// before the IFF pump (and used where it does all that the options ask).
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fax_bmp.h"
#include "fax_tiff.h"
#include "gsm.h"
#include "info.h"
#include "io.h"
#include "snr.h"
#include "streams.h"
#include "voiceblock.h"
#include "wav.h"

namespace tavik::tool {
namespace {

// Exit statuses, as sox's.
constexpr int kExitDone = 0;
constexpr int kExitUsage = 1;
constexpr int kExitFailed = 2;

// ----- Formats ---------------------------------------------------------------

// Bytes at the start of an input that a header detector gets to see: enough
// for a WAV file's format chunk behind a LIST chunk of a few kilobytes.
constexpr std::size_t kHeadBytes = 4096;

struct FormatRow {
    std::string_view name;
    std::array<std::string_view, 3> aliases;     // further names for -t
    std::array<std::string_view, 3> extensions;  // lower case, without the dot
    std::string_view description;
    bool (*detect)(std::span<const std::uint8_t> head);  // recognises the header; nullptr: the format has none
    ReaderFactory reader;                                // nullptr: no speech to read
    WriterFactory writer;                                // nullptr: cannot be written from speech
    ListFunction list = nullptr;                         // what the file holds, for `tavik info`
    CheckFunction check = nullptr;  // looks into an input before it is converted; nullptr: nothing to check
};

constexpr FormatRow kFormats[] = {
    {
        .name = "iff",
        .aliases = {"raw"},
        .extensions = {"iff", "raw"},
        .description = "16-bit signed little-endian PCM, mono, 8000 Hz",
        .detect = nullptr,
        .reader = MakeIffReader,
        .writer = MakeIffWriter,
        .list = ListIff,
    },
    {
        .name = "g721",
        .aliases = {},
        .extensions = {"g721"},
        .description = "G.721 32 kbit/s ADPCM, two codes a byte (order: -N)",
        .detect = nullptr,
        .reader = MakeG721Reader,
        .writer = MakeG721Writer,
        .list = ListG721,
    },
    {
        .name = "oki",
        .aliases = {"vox"},
        .extensions = {"vox"},
        .description = "OKI (Dialogic) 4-bit ADPCM, earlier code in bits 4..7",
        .detect = nullptr,
        .reader = MakeOkiReader,
        .writer = MakeOkiWriter,
        .list = ListOki,
    },
    {
        .name = "sbc",
        .aliases = {},
        .extensions = {"sbc"},
        .description = "SBC 18 kbit/s sub-band frames of 36 bytes, no header; to and from .vbk",
        .detect = nullptr,
        .reader = MakeSbcReader,
        .writer = MakeSbcWriter,
        .list = ListSbc,
    },
    {
        .name = "vbk",
        .aliases = {},
        .extensions = {"vbk"},
        .description = "voice blocks of SBC frames (layout: -P)",
        .detect = nullptr,
        .reader = MakeVoiceblockReader,
        .writer = MakeVoiceblockWriter,
        .list = ListVoiceblocks,
        .check = CheckVoiceblocks,
    },
    {
        .name = "gsm",
        .aliases = {},
        .extensions = {"gsm"},
        .description = "GSM 06.10 full rate, raw frames of 33 bytes (20 ms), no header (level: -L)",
        .detect = nullptr,
        .reader = MakeGsmReader,
        .writer = MakeGsmWriter,
        .list = ListGsm,
    },
    // Before "wav": a WAV file of format tag 0x31 is read as MS GSM whatever
    // its name. The format has no extension of its own, since ".wav" means
    // PCM WAV for an output: it is written with -t msgsm.
    {
        .name = "msgsm",
        .aliases = {"wav49"},
        .extensions = {},
        .description = "MS GSM WAV: GSM 06.10 in 65-byte pairs, tag 0x31; read from its header, written with -t",
        .detect = DetectMsGsm,
        .reader = MakeMsGsmReader,
        .writer = MakeMsGsmWriter,
        .list = ListWav,
        .check = CheckMsGsm,
    },
    {
        .name = "wav",
        .aliases = {"wave"},
        .extensions = {"wav"},
        .description = "WAV: PCM 8/16-bit, G.711, 1-2 channels, >= 8000 Hz in (level: -L); 8000 Hz PCM out",
        .detect = DetectWav,
        .reader = MakeWavReader,
        .writer = MakeWavWriter,
        .list = ListWav,
        .check = CheckWav,
    },
    {
        .name = "bmp",
        .aliases = {},
        .extensions = {"bmp"},
        .description = "1-bit BMP image, one fax page (to .fax or .tif; -F, --no-end-of-page)",
        .detect = DetectBmp,
        .reader = nullptr,
        .writer = nullptr,
        .list = ListBmp,
        .check = CheckBmp,
    },
    {
        .name = "fax",
        .aliases = {"faxblk"},
        .extensions = {"fax"},
        .description = "fax blocks: pages of T.4 lines, 1728 pixels (layout: -P); to and from .tif",
        .detect = nullptr,
        .reader = nullptr,
        .writer = nullptr,
        .list = ListFax,
        .check = CheckFax,
    },
    {
        .name = "tiff",
        .aliases = {"tif"},
        .extensions = {"tif", "tiff"},
        .description = "TIFF fax file: G3 one-dimensional, little-endian (layout of the .fax: -P); to and from .fax",
        .detect = DetectTiff,
        .reader = nullptr,
        .writer = nullptr,
        .list = ListTiff,
        .check = CheckTiff,
    },
};

bool Listed(std::span<const std::string_view> list, std::string_view word) {
    return !word.empty() && std::find(list.begin(), list.end(), word) != list.end();
}

std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

const FormatRow* FormatByName(std::string_view name) {
    const std::string lower = Lower(name);
    for (const FormatRow& f : kFormats) {
        if (f.name == lower || Listed(f.aliases, lower)) return &f;
    }
    return nullptr;
}

const FormatRow* FormatByExtension(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    const std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = base.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return nullptr;
    const std::string ext = Lower(base.substr(dot + 1));
    for (const FormatRow& f : kFormats) {
        if (Listed(f.extensions, ext)) return &f;
    }
    return nullptr;
}

// The format whose detector recognises the input's first bytes, or nullptr.
// Opens the file only when some format has a detector.
Status DetectFormat(const std::string& path, const FormatRow*& found) {
    found = nullptr;
    if (std::none_of(std::begin(kFormats), std::end(kFormats), [](const FormatRow& f) { return f.detect; })) {
        return {};
    }
    InputFile file;
    if (Status s = file.Open(path); !s.ok()) return s;
    std::array<std::uint8_t, kHeadBytes> head{};
    std::size_t got = 0;
    if (Status s = file.Read(head, got); !s.ok()) return s;
    for (const FormatRow& f : kFormats) {
        if (f.detect && f.detect(std::span(head).first(got))) {
            found = &f;
            break;
        }
    }
    return {};
}

std::string FormatNames() {
    std::string names;
    for (const FormatRow& f : kFormats) names.append(names.empty() ? "" : ", ").append(f.name);
    return names;
}

// ----- The command line ------------------------------------------------------

struct FileArg {
    std::string path;
    const FormatRow* type = nullptr;  // set by -t; nullptr: from the header or the extension
};

// What the options and file names of one command line ask for.
struct Request {
    enum class Action { kRun, kHelp, kVersion };
    Action action = Action::kRun;
    CodecOptions codec;
    bool align = false;                      // compare: search the lag
    std::optional<bool> layout;              // -P (true) or --packed (false); empty: read from the data
    bool brief = false;                      // info: one line per file
    const FormatRow* pendingType = nullptr;  // -t waiting for its file name
    std::vector<FileArg> files;
};

// One option. `apply` gets the value (empty for a flag) and returns an error
// text for the usage message, or an empty string.
struct OptionRow {
    char shortName;              // '\0': long form only
    std::string_view longName;   // without the leading "--"
    std::string_view valueName;  // empty: a flag that takes no value
    std::string_view help;
    std::string (*apply)(Request& request, std::string_view value);
};

constexpr OptionRow kTypeOption{
    't', "type", "FORMAT", "the format of the file name that follows, overriding its header and extension",
    [](Request& r, std::string_view value) -> std::string {
        r.pendingType = FormatByName(value);
        if (!r.pendingType) return "unknown format '" + std::string(value) + "' (formats: " + FormatNames() + ")";
        return {};
    }};
constexpr OptionRow kNibbleOption{'N', "high-nibble-first", "",
                                  "G.721: the earlier code of a byte in bits 4..7 (default: bits 0..3), in and out",
                                  [](Request& r, std::string_view) -> std::string {
                                      r.codec.highNibbleFirst = true;
                                      return {};
                                  }};
// The block layout given; the two flags contradict each other.
std::string GiveLayout(Request& r, bool padded) {
    if (r.layout && *r.layout != padded) return "-P and --packed name different layouts: give one of them";
    r.layout = padded;
    r.codec.padBlocks = padded;
    return {};
}
constexpr OptionRow kPaddedOption{'P', "padded", "", "voice and fax blocks written padded (read: checked)",
                                  [](Request& r, std::string_view) { return GiveLayout(r, true); }};
constexpr OptionRow kPackedOption{'\0', "packed", "", "voice and fax blocks written packed (the default)",
                                  [](Request& r, std::string_view) { return GiveLayout(r, false); }};
constexpr OptionRow kShortOption{'s', "short", "", "info: one line per file, key=value",
                                 [](Request& r, std::string_view) -> std::string {
                                     r.brief = true;
                                     return {};
                                 }};
constexpr OptionRow kLevelOption{'L', "level", "MODE",
                                 "WAV and GSM in: bring the speech level to --target: none (default), active "
                                 "(ITU-T P.56), threshold",
                                 [](Request& r, std::string_view value) -> std::string {
                                     if (!ParseLevelMode(value, r.codec.levelMode))
                                         return "unknown level mode '" + std::string(value) +
                                                "' (modes: none, active, threshold)";
                                     return {};
                                 }};
constexpr OptionRow kTargetOption{
    '\0', "target", "DB", "WAV and GSM in: the target level, -100 to 0 dB re full scale (default -26)",
    [](Request& r, std::string_view value) -> std::string {
        const std::string v(value);
        char* end = nullptr;
        const double db = std::strtod(v.c_str(), &end);
        if (v.empty() || *end != '\0' || !(db >= -100.0 && db <= 0.0))
            return "the target level must be a number of dB from -100 to 0, not '" + v + "'";
        r.codec.targetLevel = db;
        return {};
    }};
// Parses a 32-bit unsigned annotation value (decimal or 0x hexadecimal).
std::string ParseNote(std::string_view value, std::uint32_t& note) {
    const std::string v(value);
    char* end = nullptr;
    errno = 0;
    const unsigned long long n = std::strtoull(v.c_str(), &end, 0);
    if (v.empty() || v[0] == '-' || *end != '\0' || errno != 0 || n > 0xFFFFFFFFull)
        return "an annotation value must be a 32-bit unsigned number, not '" + v + "'";
    note = static_cast<std::uint32_t>(n);
    return {};
}
constexpr OptionRow kNote1Option{
    '\0', "note1", "N", "WAV and MS GSM out: first value of the \"zelm\" annotation chunk (0, the default: none)",
    [](Request& r, std::string_view value) { return ParseNote(value, r.codec.note1); }};
constexpr OptionRow kNote2Option{'\0', "note2", "N",
                                 "WAV and MS GSM out: second value of the \"zelm\" annotation chunk",
                                 [](Request& r, std::string_view value) { return ParseNote(value, r.codec.note2); }};
constexpr OptionRow kFineOption{'F', "fine", "", "fax pages from images: fine vertical resolution (196 lines per inch)",
                                [](Request& r, std::string_view) -> std::string {
                                    r.codec.fine = true;
                                    return {};
                                }};
constexpr OptionRow kOpenPageOption{'\0', "no-end-of-page", "",
                                    "fax pages from images: leave the page open (no end-of-page mark)",
                                    [](Request& r, std::string_view) -> std::string {
                                        r.codec.endOfPage = false;
                                        return {};
                                    }};
constexpr OptionRow kAlignOption{
    'a', "align", "", "search the lag of TEST behind (or ahead of) REFERENCE, up to 64 samples, with the best SNR",
    [](Request& r, std::string_view) -> std::string {
        r.align = true;
        return {};
    }};
constexpr OptionRow kHelpOption{'h', "help", "", "print this help and exit",
                                [](Request& r, std::string_view) -> std::string {
                                    r.action = Request::Action::kHelp;
                                    return {};
                                }};
constexpr OptionRow kVersionOption{'V', "version", "", "print the version and exit",
                                   [](Request& r, std::string_view) -> std::string {
                                       r.action = Request::Action::kVersion;
                                       return {};
                                   }};

// Parses options and file names. Short options may be grouped (-Nt g721) and
// take a value attached or as the next argument; long ones take it after '='
// or as the next argument; "--" ends the options.
std::string Parse(std::span<const std::string_view> args, std::span<const OptionRow> options, Request& request) {
    auto findShort = [&](char c) {
        return std::find_if(options.begin(), options.end(), [c](const OptionRow& o) { return o.shortName == c; });
    };
    auto findLong = [&](std::string_view name) {
        return std::find_if(options.begin(), options.end(), [name](const OptionRow& o) { return o.longName == name; });
    };
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        std::string error;
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && arg.starts_with("--")) {
            const std::size_t eq = arg.find('=');
            const std::string_view name = arg.substr(2, eq == std::string_view::npos ? arg.npos : eq - 2);
            const auto row = findLong(name);
            if (row == options.end()) return "unknown option '--" + std::string(name) + "'";
            std::string_view value;
            if (eq != std::string_view::npos) {
                if (row->valueName.empty()) return "option '--" + std::string(name) + "' takes no value";
                value = arg.substr(eq + 1);
            } else if (!row->valueName.empty()) {
                if (i + 1 == args.size())
                    return "option '--" + std::string(name) + "' needs a " + std::string(row->valueName);
                value = args[++i];
            }
            error = row->apply(request, value);
        } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
            for (std::size_t j = 1; j < arg.size() && error.empty(); ++j) {
                const auto row = findShort(arg[j]);
                if (row == options.end()) return "unknown option '-" + std::string(1, arg[j]) + "'";
                std::string_view value;
                if (!row->valueName.empty()) {
                    if (j + 1 < arg.size()) {
                        value = arg.substr(j + 1);
                    } else if (i + 1 < args.size()) {
                        value = args[++i];
                    } else {
                        return "option '-" + std::string(1, arg[j]) + "' needs a " + std::string(row->valueName);
                    }
                    j = arg.size();
                }
                error = row->apply(request, value);
            }
        } else {
            request.files.push_back({std::string(arg), request.pendingType});
            request.pendingType = nullptr;
        }
        if (!error.empty()) return error;
    }
    if (request.pendingType) return "-t names the format of a file, but no file name follows it";
    return {};
}

// ----- Conversions -----------------------------------------------------------

// A conversion that a library export makes from one file to another by name.
struct ConversionRow {
    std::string_view from;  // format names of kFormats
    std::string_view to;
    Status (*convert)(const std::string& input, const std::string& output, const CodecOptions& options);
    // Whether the export does all that the options ask; where not, the IFF
    // pump converts. nullptr: it always does.
    bool (*fits)(const CodecOptions& options) = nullptr;
};

// An export that takes no level mode, or writes no annotation.
constexpr bool NoLevel(const CodecOptions& o) { return o.levelMode == 0; }
constexpr bool NoNote(const CodecOptions& o) { return o.note1 == 0; }
// Repacking GSM frames neither changes the level nor writes an annotation.
constexpr bool AsItIs(const CodecOptions& o) { return NoLevel(o) && NoNote(o); }

// clang-format off
constexpr ConversionRow kConversions[] = {
    {"sbc", "vbk", ConvertSbcToVoiceblock},
    {"vbk", "sbc", ConvertVoiceblockToSbc},
    {"bmp", "fax", ConvertBmpToFax},
    {"bmp", "tiff", ConvertBmpToTiff},
    {"fax", "tiff", ConvertFaxToTiff},
    {"tiff", "fax", ConvertTiffToFax},
    {"wav", "iff", ConvertWavToIff},
    {"iff", "wav", ConvertIffToWav},
    {"wav", "vbk", ConvertWavToVoiceblock},
    {"vbk", "wav", ConvertVoiceblockToWav},
    {"gsm", "msgsm", ConvertGsmToMsGsm, AsItIs},
    {"msgsm", "gsm", ConvertMsGsmToGsm, NoLevel},
    {"msgsm", "iff", ConvertMsGsmToIff},
    {"iff", "msgsm", ConvertIffToMsGsm},
    {"msgsm", "sbc", ConvertMsGsmToSbc},
    {"msgsm", "vbk", ConvertMsGsmToVoiceblock},
    {"sbc", "msgsm", ConvertSbcToMsGsm, NoNote},
    {"vbk", "msgsm", ConvertVoiceblockToMsGsm},
};
// clang-format on

// Shows the share of the input read so far when stderr is a terminal and the
// input is long; the line is cleared when the conversion ends.
class Progress {
public:
    explicit Progress(std::uint64_t total) : total_(total), shown_(total > kLong && isatty(STDERR_FILENO) == 1) {}
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    ~Progress() {
        if (shown_ && percent_ >= 0) std::fputs("\r                \r", stderr);
    }

    void Update(std::uint64_t done) {
        if (!shown_) return;
        const int percent = static_cast<int>(std::min<std::uint64_t>(done, total_) * 100 / total_);
        if (percent == percent_) return;
        percent_ = percent;
        std::fprintf(stderr, "\rtavik: %3d%%", percent);
        std::fflush(stderr);
    }

private:
    static constexpr std::uint64_t kLong = 1 << 20;
    std::uint64_t total_;
    bool shown_;
    int percent_ = -1;
};

// Decodes the input into IFF chunks with the input format's reader and
// encodes them with the output format's writer.
Status Pump(const FileArg& in, const FormatRow& from, const FileArg& out, const FormatRow& to,
            const CodecOptions& options) {
    InputFile input;
    if (Status s = input.Open(in.path); !s.ok()) return s;
    OutputFile output;
    if (Status s = output.Create(out.path); !s.ok()) return s;
    const auto reader = from.reader(input, options);
    const auto writer = to.writer(output, options);
    // A format of limited length refuses, before any decoding, an input
    // that is known to decode to more than it holds.
    if (writer->Limited()) {
        std::optional<std::uint64_t> total;
        if (Status s = reader->CountSamples(total); !s.ok()) return s;
        if (total) {
            if (Status s = writer->Expect(*total); !s.ok()) return s;
        }
    }
    Progress progress(input.size());
    std::vector<std::int16_t> chunk;
    for (;;) {
        if (Status s = reader->Next(chunk); !s.ok()) return s;
        if (chunk.empty()) break;
        if (Status s = writer->Write(chunk); !s.ok()) return s;
        progress.Update(input.consumed());
    }
    if (Status s = writer->Finish(); !s.ok()) return s;
    return output.Close();
}

// Reads a whole speech file into IFF samples.
Status ReadAll(const FileArg& file, const FormatRow& format, const CodecOptions& options,
               std::vector<std::int16_t>& samples) {
    InputFile input;
    if (Status s = input.Open(file.path); !s.ok()) return s;
    const auto reader = format.reader(input, options);
    std::vector<std::int16_t> chunk;
    for (;;) {
        if (Status s = reader->Next(chunk); !s.ok()) return s;
        if (chunk.empty()) return {};
        samples.insert(samples.end(), chunk.begin(), chunk.end());
    }
}

// ----- Sub-commands ----------------------------------------------------------

// A failure of a command: its exit status and the line to print.
struct Outcome {
    int status = kExitDone;
    std::string line;
};

Outcome Usage(std::string text) { return {kExitUsage, std::move(text)}; }
Outcome Failed(const Status& s) { return {kExitFailed, s.line()}; }

// The format of a file: -t, else (for an input) its header, else its extension.
Outcome ResolveFormat(const FileArg& file, bool isInput, const FormatRow*& format) {
    format = file.type;
    if (!format && isInput) {
        if (Status s = DetectFormat(file.path, format); !s.ok()) return Failed(s);
    }
    if (!format) format = FormatByExtension(file.path);
    if (!format) return Usage(file.path + ": unknown file format; name it with -t (formats: " + FormatNames() + ")");
    return {};
}

Outcome RunConvert(const Request& request) {
    if (request.files.size() != 2) return Usage("expected an INPUT and an OUTPUT file name");
    const FileArg& in = request.files[0];
    const FileArg& out = request.files[1];
    const FormatRow* to = nullptr;
    if (Outcome o = ResolveFormat(out, false, to); o.status != kExitDone) return o;
    const FormatRow* from = nullptr;
    if (Outcome o = ResolveFormat(in, true, from); o.status != kExitDone) return o;
    // By device and inode: the same file also under another path, through a
    // symbolic link or as a hard link.
    if (SameFile(in.path, out.path)) return Usage(out.path + ": is the input file as well");

    // What the input holds, before anything is written: a refusal that says
    // what was found and what to do, the block layout, a rewrite for the library.
    InputCheck check(in.path, request.layout);
    if (from->check) {
        if (Status s = from->check(check); !s.ok()) return Failed(s);
    }
    for (const std::string& note : check.notes) std::fprintf(stderr, "tavik: %s\n", note.c_str());
    CodecOptions codec = request.codec;
    if (check.padded) codec.padBlocks = *check.padded;
    const FileArg source{check.path(), in.type};

    for (const ConversionRow& c : kConversions) {
        if (c.from == from->name && c.to == to->name && (!c.fits || c.fits(codec))) {
            if (Status s = c.convert(source.path, out.path, codec); !s.ok()) return Failed(s);
            return {};
        }
    }
    if (!from->reader) return Usage(in.path + ": " + std::string(from->name) + " holds no speech to convert");
    if (!to->writer) return Usage(out.path + ": " + std::string(to->name) + " cannot be written from speech");
    if (Status s = Pump(source, *from, out, *to, codec); !s.ok()) return Failed(s);
    return {};
}

Outcome RunCompare(const Request& request) {
    if (request.files.size() != 2) return Usage("compare: expected a REFERENCE and a TEST file name");
    std::vector<std::int16_t> samples[2];
    for (std::size_t i = 0; i < 2; ++i) {
        const FormatRow* format = nullptr;
        if (Outcome o = ResolveFormat(request.files[i], true, format); o.status != kExitDone) return o;
        if (!format->reader)
            return Usage(request.files[i].path + ": " + std::string(format->name) + " holds no speech");
        InputCheck check(request.files[i].path, request.layout);
        if (format->check) {
            if (Status s = format->check(check); !s.ok()) return Failed(s);
        }
        CodecOptions codec = request.codec;
        if (check.padded) codec.padBlocks = *check.padded;
        if (Status s = ReadAll({check.path(), request.files[i].type}, *format, codec, samples[i]); !s.ok())
            return Failed(s);
    }
    constexpr std::size_t kMaxLag = 64;
    const SnrReport r = MeasureAlignedSnr(samples[0], samples[1], request.align ? kMaxLag : 0);
    if (r.samples == 0) return Failed(Status::Fail(request.files[1].path, "no samples to compare"));
    std::printf("samples  %zu\nlag      %td\nsnr      %.2f dB\nsegsnr   %.2f dB\n", r.samples, r.lag, r.snrDb,
                r.segSnrDb);
    return {};
}

// Lists each file; a file that cannot be read at all ends the command with
// its line (exit status 2) after the files before it.
Outcome RunInfo(const Request& request) {
    if (request.files.empty()) return Usage("info: expected a FILE name");
    for (const FileArg& file : request.files) {
        // A pipe or standard input ("-") is read once, into a scratch file
        // that the header detector and the listing then read.
        ScratchFile copy;
        std::string path = file.path;
        if (Status s = SpoolInput(path, copy); !s.ok()) return Failed(s);
        const FormatRow* format = file.type;
        if (!format) {
            if (Status s = DetectFormat(path, format); !s.ok()) return Failed(s);
        }
        if (!format) format = FormatByExtension(file.path);
        if (!format)
            return Usage(file.path + ": unknown file format; name it with -t (formats: " + FormatNames() + ")");
        if (!format->list) return Usage(file.path + ": tavik info lists no " + std::string(format->name) + " files");
        InfoOptions options{request.codec, request.layout, file.path};
        Listing listing;
        if (Status s = format->list(path, options, listing); !s.ok()) {
            // Named as the command line names it, not as its scratch copy.
            const std::string& line = s.line();
            return {kExitFailed, line.starts_with(path + ": ") ? file.path + line.substr(path.size()) : line};
        }
        listing.Print(file.path, request.brief);
    }
    return {};
}

struct CommandRow {
    std::string_view name;  // empty: the conversion, run when no command name comes first
    std::string_view arguments;
    std::string_view help;
    std::span<const OptionRow> options;
    Outcome (*run)(const Request& request);
};

constexpr OptionRow kConvertOptions[] = {kTypeOption,  kNibbleOption,   kPaddedOption, kPackedOption,
                                         kFineOption,  kOpenPageOption, kLevelOption,  kTargetOption,
                                         kNote1Option, kNote2Option,    kHelpOption,   kVersionOption};
constexpr OptionRow kInfoOptions[] = {kTypeOption, kPaddedOption, kPackedOption, kShortOption, kHelpOption};
constexpr OptionRow kCompareOptions[] = {kTypeOption,  kNibbleOption, kAlignOption,
                                         kLevelOption, kTargetOption, kHelpOption};

constexpr CommandRow kCommands[] = {
    {"", "[OPTION]... INPUT OUTPUT", "Converts INPUT to OUTPUT.", kConvertOptions, RunConvert},
    {"compare", "[OPTION]... REFERENCE TEST",
     "Prints the number of samples compared, the SNR and the segmental SNR of TEST against REFERENCE\n"
     "  (segments of 256 samples, each clamped to -10..35 dB, segments where REFERENCE is silent left out).",
     kCompareOptions, RunCompare},
    {"info", "[OPTION]... FILE...",
     "Lists what each FILE holds and whether tavik converts it (how, or why not):\n"
     "  IFF samples and levels, G.721/OKI codes, SBC frames, voice and fax blocks\n"
     "  (layout found, blocks, pages), WAV/MS GSM chunks and format, GSM frames,\n"
     "  BMP header and palette, TIFF tags per page (missing named, refused marked).\n"
     "  Exit status 2 only for a file that cannot be read.",
     kInfoOptions, RunInfo},
};

void PrintOptions(std::span<const OptionRow> options) {
    for (const OptionRow& o : options) {
        std::string left = o.shortName ? std::string("-") + o.shortName + ", " : "    ";
        left.append("--").append(o.longName);
        if (!o.valueName.empty()) left.append("=").append(o.valueName);
        std::printf("  %-24s %.*s\n", left.c_str(), static_cast<int>(o.help.size()), o.help.data());
    }
}

void PrintHelp() {
    std::printf("Usage:\n");
    for (const CommandRow& c : kCommands) {
        std::printf("  tavik %.*s%s%.*s\n", static_cast<int>(c.name.size()), c.name.data(), c.name.empty() ? "" : " ",
                    static_cast<int>(c.arguments.size()), c.arguments.data());
    }
    std::printf(
        "\nConverts telephony speech files. A file's format comes from -t given before its name, else from\n"
        "its header (inputs of formats that have one), else from its extension. Every conversion passes\n"
        "through IFF samples; IFF to IFF is a copy.\n\nFormats:\n");
    for (const FormatRow& f : kFormats) {
        std::string names(f.name);
        std::string exts;
        for (std::string_view a : f.aliases) {
            if (!a.empty()) names.append(", ").append(a);
        }
        for (std::string_view e : f.extensions) {
            if (!e.empty()) exts.append(exts.empty() ? "." : " .").append(e);
        }
        const char* modes = f.reader && f.writer ? "rw" : f.reader ? "r-" : f.writer ? "-w" : "--";
        std::printf("  %-12s %-12s %s  %.*s\n", names.c_str(), exts.c_str(), modes,
                    static_cast<int>(f.description.size()), f.description.data());
    }
    for (const CommandRow& c : kCommands) {
        if (c.name.empty()) {
            std::printf("\nOptions:\n");
        } else {
            std::printf("\ntavik %.*s:\n  %.*s\n", static_cast<int>(c.name.size()), c.name.data(),
                        static_cast<int>(c.help.size()), c.help.data());
        }
        PrintOptions(c.options);
    }
    std::printf(
        "\nExit status: 0 done, 1 usage error (unknown option or format, wrong number of file names),\n"
        "2 a conversion or comparison failed.\n");
}

int Main(std::span<const std::string_view> args) {
    const CommandRow* command = &kCommands[0];
    for (const CommandRow& c : kCommands) {
        if (!c.name.empty() && !args.empty() && args[0] == c.name) {
            command = &c;
            args = args.subspan(1);
        }
    }
    Request request;
    Outcome outcome;
    if (std::string error = Parse(args, command->options, request); !error.empty()) {
        outcome = Usage(std::move(error));
    } else if (request.action == Request::Action::kHelp) {
        PrintHelp();
    } else if (request.action == Request::Action::kVersion) {
        std::printf("tavik %s\n", TAVIK_VERSION);
    } else {
        outcome = command->run(request);
    }
    if (outcome.status == kExitUsage) {
        std::fprintf(stderr, "tavik: %s (see tavik --help)\n", outcome.line.c_str());
    } else if (outcome.status != kExitDone) {
        std::fprintf(stderr, "tavik: %s\n", outcome.line.c_str());
    }
    if (std::fflush(stdout) != 0 && outcome.status == kExitDone) {
        std::perror("tavik: standard output");
        return kExitFailed;
    }
    return outcome.status;
}

}  // namespace
}  // namespace tavik::tool

int main(int argc, char** argv) {
    tavik::tool::CleanUpOnSignals();
    try {
        const std::vector<std::string_view> args(argv + 1, argv + argc);
        return tavik::tool::Main(args);
    } catch (const std::bad_alloc&) {
        std::fputs("tavik: out of memory\n", stderr);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavik: %s\n", e.what());
    }
    return tavik::tool::kExitFailed;
}
