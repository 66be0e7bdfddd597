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

#include "batch.h"
#include "fax_bmp.h"
#include "fax_picture.h"
#include "fax_tiff.h"
#include "gsm.h"
#include "info.h"
#include "io.h"
#include "progress.h"
#include "snr.h"
#include "spool.h"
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
    {
        .name = "png",
        .aliases = {},
        .extensions = {"png"},
        .description = "1-bit greyscale PNG of a fax page (from .fax, .tif, .bmp); %d in the name: every page",
        .detect = nullptr,
        .reader = nullptr,
        .writer = nullptr,
    },
    {
        .name = "pdf",
        .aliases = {},
        .extensions = {"pdf"},
        .description = "PDF of fax pages (from .fax, .tif, .bmp), their T.4 lines embedded as they are",
        .detect = nullptr,
        .reader = nullptr,
        .writer = nullptr,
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

// The format whose detector recognises a file's first bytes, or nullptr.
const FormatRow* FormatOfHead(std::span<const std::uint8_t> head) {
    for (const FormatRow& f : kFormats) {
        if (f.detect && f.detect(head)) return &f;
    }
    return nullptr;
}

bool AnyDetector() {
    return std::any_of(std::begin(kFormats), std::end(kFormats), [](const FormatRow& f) { return f.detect; });
}

// The format whose detector recognises the first bytes of the file named
// `path`, or nullptr. Opens the file only when some format has a detector.
Status DetectFormat(const std::string& path, const FormatRow*& found) {
    found = nullptr;
    if (!AnyDetector()) return {};
    InputFile file;
    if (Status s = file.Open(path); !s.ok()) return s;
    std::span<const std::uint8_t> head;
    if (Status s = file.Head(kHeadBytes, head); !s.ok()) return s;
    found = FormatOfHead(head);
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
    // The options given, in order: their long names, and as the command line spells them.
    std::vector<std::pair<std::string_view, std::string>> given;
    std::optional<Verbosity> verbosity;  // -q or -v
    // A batch: -d and the options that only a batch takes.
    BatchSettings batch;
    const FormatRow* to = nullptr;  // --to
    bool batchAsked = false;        // some option of a batch given
    bool inBatch = false;           // one file of a batch, whose options were checked for the batch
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
// -q and -v: one or the other.
std::string ChooseVerbosity(Request& r, Verbosity v) {
    if (r.verbosity && *r.verbosity != v) return "-q and -v ask for opposite things: give one of them";
    r.verbosity = v;
    return {};
}
constexpr OptionRow kQuietOption{'q', "quiet", "", "print no progress and no warnings, only failures",
                                 [](Request& r, std::string_view) { return ChooseVerbosity(r, Verbosity::kQuiet); }};
constexpr OptionRow kVerboseOption{
    'v', "verbose", "",
    "also say where each file's format came from, which way the conversion goes (one library call or "
    "through IFF samples) and which scratch files it uses",
    [](Request& r, std::string_view) { return ChooseVerbosity(r, Verbosity::kVerbose); }};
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

// ----- Batch options -----

// A decimal number from `low` to `high`, the whole of `text`.
std::optional<std::size_t> Number(std::string_view text, std::size_t low, std::size_t high) {
    if (text.empty() || text.size() > 19) return std::nullopt;
    std::size_t n = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<std::size_t>(c - '0');
    }
    if (n < low || n > high) return std::nullopt;
    return n;
}

constexpr OptionRow kDirectoryOption{
    'd', "directory", "OUTDIR",
    "a batch: convert every FILE to a file of --to's format in OUTDIR (made if need be), named as FILE with "
    "the format's extension",
    [](Request& r, std::string_view value) -> std::string {
        if (value.empty()) return "-d needs the name of a folder";
        r.batch.outDir = value;
        r.batchAsked = true;
        return {};
    }};
constexpr OptionRow kToOption{
    '\0', "to", "FORMAT", "batch: the format of the outputs", [](Request& r, std::string_view value) -> std::string {
        r.to = FormatByName(value);
        r.batchAsked = true;
        if (!r.to) return "unknown format '" + std::string(value) + "' (formats: " + FormatNames() + ")";
        return {};
    }};
constexpr OptionRow kJobsOption{
    'j', "jobs", "N", "batch: convert N files at once, in threads of this process (default: one per processor)",
    [](Request& r, std::string_view value) -> std::string {
        const auto n = Number(value, 1, kMaxJobs);
        if (!n)
            return "-j takes a number of threads from 1 to " + std::to_string(kMaxJobs) + ", not '" +
                   std::string(value) + "'";
        r.batch.jobs = static_cast<unsigned>(*n);
        r.batchAsked = true;
        return {};
    }};
constexpr OptionRow kFilesFromOption{'\0', "files-from", "LIST",
                                     "batch: also convert the files named in LIST, one a line (- for standard input)",
                                     [](Request& r, std::string_view value) -> std::string {
                                         if (!r.batch.filesFrom.empty()) return "give --files-from once";
                                         if (value.empty()) return "--files-from needs the name of a list file";
                                         r.batch.filesFrom = value;
                                         r.batchAsked = true;
                                         return {};
                                     }};
constexpr OptionRow kKeepTreeOption{'\0', "keep-tree", "",
                                    "batch: each output in the folders of its FILE's name under OUTDIR",
                                    [](Request& r, std::string_view) -> std::string {
                                        r.batch.keepTree = true;
                                        r.batchAsked = true;
                                        return {};
                                    }};
constexpr OptionRow kOverwriteOption{'\0', "overwrite", "", "batch: replace outputs that exist (default: skip them)",
                                     [](Request& r, std::string_view) -> std::string {
                                         r.batch.overwrite = true;
                                         r.batchAsked = true;
                                         return {};
                                     }};
constexpr OptionRow kShardOption{
    '\0', "shard", "K/N",
    "batch: only every N-th file of the list sorted by name, from the K-th (K from 0 to N-1, as Slurm "
    "array and Kubernetes job indexes count)",
    [](Request& r, std::string_view value) -> std::string {
        const std::size_t slash = value.find('/');
        const auto n = slash == std::string_view::npos ? std::nullopt : Number(value.substr(slash + 1), 1, 1u << 30);
        const auto k = n ? Number(value.substr(0, slash), 0, *n - 1) : std::nullopt;
        if (!k) return "--shard takes K/N, shard K (from 0 to N-1) of N, not '" + std::string(value) + "'";
        r.batch.shard = *k;
        r.batch.shards = *n;
        r.batchAsked = true;
        return {};
    }};
constexpr OptionRow kProgressOption{
    '\0', "progress", "MODE",
    "batch: auto (a line on a terminal, the default), plain (key=value lines on stderr), none",
    [](Request& r, std::string_view value) -> std::string {
        if (value == "auto") {
            r.batch.progress = ProgressMode::kAuto;
        } else if (value == "plain") {
            r.batch.progress = ProgressMode::kPlain;
        } else if (value == "none") {
            r.batch.progress = ProgressMode::kNone;
        } else {
            return "unknown progress mode '" + std::string(value) + "' (modes: auto, plain, none)";
        }
        r.batchAsked = true;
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
            request.given.emplace_back(row->longName, "--" + std::string(name));
        } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
            for (std::size_t j = 1; j < arg.size() && error.empty(); ++j) {
                const std::string spelled{'-', arg[j]};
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
                request.given.emplace_back(row->longName, spelled);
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
    std::string_view via;  // for -v: the library's way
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
    {"sbc", "vbk", ConvertSbcToVoiceblock, "TavikSbcToVoiceblk, a block of 216 frames at a time"},
    {"vbk", "sbc", ConvertVoiceblockToSbc, "TavikReadVBK and TavikVoiceblkToSbc, block by block"},
    {"bmp", "fax", ConvertBmpToFax, "TavikBmpToFax"},
    {"bmp", "tiff", ConvertBmpToTiff, "TavikBmpToFax into memory, then TavikFaxblk2TiffBuf"},
    {"fax", "tiff", ConvertFaxToTiff, "TavikFaxblk2Tiff"},
    {"tiff", "fax", ConvertTiffToFax, "TavikTiff2Faxblk"},
    {"fax", "png", ConvertFaxToPng, "TavikFaxblk2Tiff where the lines cannot be taken as they stand; decoded into PNG"},
    {"tiff", "png", ConvertTiffToPng,
     "TavikTiff2Faxblk and TavikFaxblk2Tiff where the lines cannot be taken as they stand; decoded into PNG"},
    {"bmp", "png", ConvertBmpToPng, "TavikBmpToFax and TavikFaxblk2TiffBuf; the lines decoded into PNG"},
    {"fax", "pdf", ConvertFaxToPdf, "TavikFaxblk2Tiff where the lines cannot be taken as they stand; embedded in PDF"},
    {"tiff", "pdf", ConvertTiffToPdf,
     "TavikTiff2Faxblk and TavikFaxblk2Tiff where the lines cannot be taken as they stand; embedded in PDF"},
    {"bmp", "pdf", ConvertBmpToPdf, "TavikBmpToFax and TavikFaxblk2TiffBuf; the lines embedded in PDF"},
    {"wav", "iff", ConvertWavToIff, "TavikWavToIff"},
    {"iff", "wav", ConvertIffToWav, "TavikIffToWav"},
    {"wav", "vbk", ConvertWavToVoiceblock, "TavikWavToVoiceblk"},
    {"vbk", "wav", ConvertVoiceblockToWav, "TavikVoiceblkToWav"},
    {"gsm", "msgsm", ConvertGsmToMsGsm, "TavikGsmRawToMS, the frames as they are", AsItIs},
    {"msgsm", "gsm", ConvertMsGsmToGsm, "TavikGsmMSToRaw, the frames as they are", NoLevel},
    {"msgsm", "iff", ConvertMsGsmToIff, "TavikMSGsmToIff"},
    {"iff", "msgsm", ConvertIffToMsGsm, "TavikIffToMSGsm"},
    {"msgsm", "sbc", ConvertMsGsmToSbc, "TavikMSGsmToSbc"},
    {"msgsm", "vbk", ConvertMsGsmToVoiceblock, "TavikMSGsmToVoiceblk"},
    {"sbc", "msgsm", ConvertSbcToMsGsm, "TavikSbcToMSGsm", NoNote},
    {"vbk", "msgsm", ConvertVoiceblockToMsGsm, "TavikVoiceblkToMSGsm"},
};
// clang-format on

// Formats whose readers take the file as a stream, never by name: standard
// input and pipes are read as they come. The other readers, and every
// export, open their input by name (or seek in it), so such an input is
// first copied into a scratch file.
constexpr std::string_view kStreamedFormats[] = {"iff", "g721", "oki", "sbc"};

// Formats that are RIFF WAVE files, whose sizes a writer to a pipe leaves open.
constexpr std::string_view kRiffFormats[] = {"wav", "msgsm"};

// Where an option does something: a conversion from one of `inputs`, or to
// one of `outputs` (with `both`, from one of `inputs` to one of `outputs`).
// An option given where it does nothing is a usage error.
struct OptionUse {
    std::string_view option;  // the long name
    std::array<std::string_view, 3> inputs;
    std::array<std::string_view, 2> outputs;
    bool both;
    std::string_view scope;  // for the message: what the option is for
};

constexpr OptionUse kOptionUses[] = {
    {"high-nibble-first", {"g721"}, {"g721"}, false, "G.721 files"},
    {"padded", {"vbk", "fax"}, {"vbk", "fax"}, false, "voice-block and fax-block files"},
    {"packed", {"vbk", "fax"}, {"vbk", "fax"}, false, "voice-block and fax-block files"},
    {"fine", {"bmp"}, {}, false, "fax pages made of BMP images"},
    {"no-end-of-page", {"bmp"}, {"fax"}, true, "BMP images to fax blocks (a TIFF page always ends)"},
    {"level", {"wav", "msgsm", "gsm"}, {}, false, "WAV, MS GSM and GSM inputs"},
    {"note1", {}, {"wav", "msgsm"}, false, "WAV and MS GSM outputs"},
    {"note2", {}, {"wav", "msgsm"}, false, "WAV and MS GSM outputs"},
};

// How the command line spells `option` (a long name), or nothing when it is not given.
const std::string* Given(const Request& r, std::string_view option) {
    for (const auto& [name, spelled] : r.given) {
        if (name == option) return &spelled;
    }
    return nullptr;
}

// Whether the option of `u` does something between files of the formats
// `in` and `out` (none for a comparison).
bool Uses(const OptionUse& u, std::span<const FormatRow* const> in, const FormatRow* out) {
    const bool fromOne =
        std::any_of(in.begin(), in.end(), [&](const FormatRow* f) { return Listed(u.inputs, f->name); });
    const bool toOne = out && Listed(u.outputs, out->name);
    return u.both ? fromOne && toOne : fromOne || toOne;
}

// The usage error of an option given without the one that it works with, or an empty string.
std::string WithoutItsPartner(const Request& r) {
    if (Given(r, "target") && r.codec.levelMode == 0)
        return "--target is the level that -L active or -L threshold brings the speech to: give -L as well";
    if (Given(r, "note2") && r.codec.note1 == 0)
        return "--note2 is the second value of an annotation, which only --note1 (not 0) writes: give --note1 as well";
    return {};
}

// The usage error of an option that does nothing between files of the
// formats `in` (one or two inputs) and `out` (none for a comparison), or
// an empty string.
std::string UselessOption(const Request& r, std::span<const FormatRow* const> in, const FormatRow* out) {
    const std::string between =
        out ? "a conversion from " + std::string(in[0]->name) + " to " + std::string(out->name)
            : "a comparison of " + std::string(in[0]->name) + " and " + std::string(in[1]->name);
    for (const OptionUse& u : kOptionUses) {
        const std::string* spelled = Given(r, u.option);
        if (spelled && !Uses(u, in, out))
            return *spelled + " does nothing in " + between + ": it is for " + std::string(u.scope);
    }
    return WithoutItsPartner(r);
}

// Whether a file of `from` converts to `to`: by a library export, or
// through IFF samples.
bool Converts(const FormatRow& from, const FormatRow& to) {
    return (from.reader && to.writer) ||
           std::any_of(std::begin(kConversions), std::end(kConversions),
                       [&](const ConversionRow& c) { return c.from == from.name && c.to == to.name; });
}

// The usage error of an option that does nothing in a batch to `to`,
// whatever its inputs are, or an empty string. (What each input is shows
// only as it is converted: an option for some of them is no error.)
std::string UselessInBatch(const Request& r, const FormatRow& to) {
    for (const OptionUse& u : kOptionUses) {
        const std::string* spelled = Given(r, u.option);
        if (!spelled) continue;
        const bool some = std::any_of(std::begin(kFormats), std::end(kFormats), [&](const FormatRow& f) {
            const FormatRow* const in[] = {&f};
            return Converts(f, to) && Uses(u, in, &to);
        });
        if (!some)
            return *spelled + " does nothing in a batch to " + std::string(to.name) + ": it is for " +
                   std::string(u.scope);
    }
    return WithoutItsPartner(r);
}

// Decodes the input into IFF chunks with the input format's reader and
// encodes them with the output format's writer.
Status Pump(InputFile& input, const FormatRow& from, const std::string& out, const FormatRow& to,
            const CodecOptions& options) {
    OutputFile output;
    if (Status s = output.Create(out); !s.ok()) return s;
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
    InputProgress progress(input.size());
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
Status ReadAll(InputFile& input, const FormatRow& format, const CodecOptions& options,
               std::vector<std::int16_t>& samples) {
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

std::string NameFormats() { return " (formats: " + FormatNames() + ")"; }

// An input of a command, opened once (so that a pipe's first bytes, looked
// at for a header, are read again by the conversion), with its format and,
// once a reader or an export asks for it, a regular file of its bytes.
struct Input {
    InputFile file;
    const FormatRow* format = nullptr;
    std::string name;  // the regular file; empty until asked for
    ScratchFile copy;  // standard input, a pipe, a FIFO or a device copied
    InputFile copied;  // the copy, opened for a reader
};

// Opens the input and finds its format: -t, else its header, else its
// extension (standard input has none).
Outcome OpenInput(const FileArg& arg, Input& in) {
    if (Status s = in.file.Open(arg.path); !s.ok()) return Failed(s);
    std::string_view how = "-t";
    in.format = arg.type;
    if (!in.format && AnyDetector()) {
        std::span<const std::uint8_t> head;
        if (Status s = in.file.Head(kHeadBytes, head); !s.ok()) return Failed(s);
        in.format = FormatOfHead(head);
        how = "its header";
    }
    if (!in.format && !in.file.standard()) {
        in.format = FormatByExtension(arg.path);
        how = "its extension";
    }
    if (!in.format) {
        if (in.file.standard())
            return Usage(
                "standard input: its first bytes are no header of a known format; name its format with "
                "-t before '-'" +
                NameFormats());
        return Usage(arg.path + ": unknown file format; name it with -t" + NameFormats());
    }
    Tell(in.file.path() + ": " + std::string(in.format->name) + ", from " + std::string(how));
    return {};
}

// The regular file with the bytes of `in`, for a reader or an export that
// takes it by name.
Status NameInput(Input& in, std::string_view what) {
    if (!in.name.empty()) return {};
    return NameOf(in.file, Listed(kRiffFormats, in.format->name), what, in.copy, in.name);
}

// The file that the reader of the input's format reads: the input itself
// where that reader streams it or it is a regular file, else its copy.
Status ReaderInput(Input& in, InputFile*& file) {
    file = &in.file;
    if (Listed(kStreamedFormats, in.format->name)) return {};
    if (Status s = NameInput(in, "for its reader, which takes it by name"); !s.ok()) return s;
    if (in.name == in.file.path()) return {};
    file = &in.copied;
    return in.copied.Open(in.name);
}

// The format of the output: -t, else its extension (standard output has none).
Outcome OutputFormat(const FileArg& arg, const FormatRow*& format, std::string_view& how) {
    format = arg.type;
    how = "-t";
    if (!format && arg.path != kStandardStream) {
        format = FormatByExtension(arg.path);
        how = "its extension";
    }
    if (format) return {};
    if (arg.path == kStandardStream)
        return Usage("standard output has no extension to tell its format: name it with -t before '-'" + NameFormats());
    return Usage(arg.path + ": unknown file format; name it with -t" + NameFormats());
}

Outcome RunConvert(const Request& request) {
    if (request.files.size() != 2) return Usage("expected an INPUT and an OUTPUT file name");
    const FileArg& out = request.files[1];
    const FormatRow* to = nullptr;
    std::string_view toHow;
    if (Outcome o = OutputFormat(out, to, toHow); o.status != kExitDone) return o;
    if (request.inBatch) toHow = "--to";
    Input in;
    if (Outcome o = OpenInput(request.files[0], in); o.status != kExitDone) return o;
    const FormatRow* from = in.format;
    const std::string shownOut = out.path == kStandardStream ? "standard output" : out.path;
    Tell(shownOut + ": " + std::string(to->name) + ", from " + std::string(toHow));
    // By device and inode: the same file also under another path, through a
    // symbolic link or as a hard link.
    if (in.file.IsAlso(out.path)) return Usage(shownOut + ": is the input file as well");
    const FormatRow* const formats[] = {from};
    if (!request.inBatch) {
        if (std::string e = UselessOption(request, formats, to); !e.empty()) return Usage(e);
    }
    if (bool numbered = false; to->name == "png") {
        if (std::string e = ParsePageName(out.path, numbered); !e.empty()) return Usage(shownOut + ": " + e);
    }

    // What the input holds, before anything is written: a refusal that says
    // what was found and what to do, the block layout, a rewrite for the
    // library (read from the regular file: a pipe's copy).
    CodecOptions codec = request.codec;
    std::optional<InputCheck> check;
    if (from->check) {
        if (Status s = NameInput(in, "to see what it holds"); !s.ok()) return Failed(s);
        check.emplace(in.name, request.layout);
        if (Status s = from->check(*check); !s.ok()) return Failed(s);
        const std::string prefix = check->input() + ": ";
        for (const std::string& note : check->notes) {
            Warn(in.file.path(), note.starts_with(prefix) ? std::string_view(note).substr(prefix.size()) : note);
        }
        if (check->padded) codec.padBlocks = *check->padded;
        // A rewrite stands in for the input from here on.
        in.name = check->path();
    }

    const std::string pair = std::string(from->name) + " to " + std::string(to->name);
    for (const ConversionRow& c : kConversions) {
        if (c.from == from->name && c.to == to->name && (!c.fits || c.fits(codec))) {
            Tell(pair + ": in one library call, " + std::string(c.via));
            if (Status s = NameInput(in, "for " + std::string(c.via)); !s.ok()) return Failed(s);
            if (Status s = c.convert(in.name, out.path, codec); !s.ok()) return Failed(s);
            return {};
        }
    }
    if (!from->reader) return Usage(in.file.path() + ": " + std::string(from->name) + " holds no speech to convert");
    if (!to->writer) return Usage(shownOut + ": " + std::string(to->name) + " cannot be written from speech");
    Tell(pair + ": through IFF samples, decoded from " + std::string(from->name) + " and encoded to " +
         std::string(to->name) + " in chunks of " + std::to_string(kChunkSamples));
    InputFile* file = nullptr;
    if (Status s = ReaderInput(in, file); !s.ok()) return Failed(s);
    if (Status s = Pump(*file, *from, out.path, *to, codec); !s.ok()) return Failed(s);
    return {};
}

// The extension of a batch's outputs of the format `to`: its first, "wav"
// for MS GSM, a WAV file that has none of its own.
std::string_view OutputExtension(const FormatRow& to) {
    if (!to.extensions[0].empty()) return to.extensions[0];
    return Listed(kRiffFormats, to.name) ? "wav" : "";
}

// Every FILE converted in its own Request, as a single conversion would
// convert it, into the batch's folder.
Outcome RunBatchConversion(const Request& request) {
    if (request.batch.outDir.empty()) {
        constexpr std::string_view kBatchOnly[] = {"to",        "jobs",  "files-from", "keep-tree",
                                                   "overwrite", "shard", "progress"};
        const auto first = std::find_if(request.given.begin(), request.given.end(),
                                        [&](const auto& g) { return Listed(kBatchOnly, g.first); });
        return Usage((first == request.given.end() ? std::string("an option") : first->second) +
                     " is for a batch: give -d OUTDIR as well");
    }
    if (!request.to) return Usage("a batch needs --to FORMAT, the format of its outputs" + NameFormats());
    const FormatRow& to = *request.to;
    if (OutputExtension(to).empty())
        return Usage("--to " + std::string(to.name) + ": the format has no extension to name outputs with");
    if (std::string e = UselessInBatch(request, to); !e.empty()) return Usage(e);
    BatchJob job;
    for (std::size_t i = 0; i < request.files.size(); ++i) job.inputs.push_back({request.files[i].path, i});
    job.extension = OutputExtension(to);
    job.knownExtension = [](std::string_view ext) { return FormatByExtension("x." + std::string(ext)) != nullptr; };
    job.convert = [&](const BatchInput& in, const std::string& output) {
        Request one;
        one.codec = request.codec;
        one.given = request.given;
        one.inBatch = true;
        const FormatRow* type = in.arg < request.files.size() ? request.files[in.arg].type : nullptr;
        one.files = {{in.path, type}, {output, &to}};
        return RunConvert(one).line;
    };
    const BatchEnd end = RunBatch(request.batch, job);
    return {end.status, end.line};
}

Outcome RunConversion(const Request& request) {
    return request.batchAsked ? RunBatchConversion(request) : RunConvert(request);
}

Outcome RunCompare(const Request& request) {
    if (request.files.size() != 2) return Usage("compare: expected a REFERENCE and a TEST file name");
    if (request.files[0].path == kStandardStream && request.files[1].path == kStandardStream)
        return Usage("compare: standard input can be one of the files, not both");
    Input in[2];
    for (std::size_t i = 0; i < 2; ++i) {
        if (Outcome o = OpenInput(request.files[i], in[i]); o.status != kExitDone) return o;
        if (!in[i].format->reader)
            return Usage(in[i].file.path() + ": " + std::string(in[i].format->name) + " holds no speech");
    }
    const FormatRow* const formats[] = {in[0].format, in[1].format};
    if (std::string e = UselessOption(request, formats, nullptr); !e.empty()) return Usage(e);
    std::vector<std::int16_t> samples[2];
    for (std::size_t i = 0; i < 2; ++i) {
        CodecOptions codec = request.codec;
        std::optional<InputCheck> check;
        if (in[i].format->check) {
            if (Status s = NameInput(in[i], "to see what it holds"); !s.ok()) return Failed(s);
            check.emplace(in[i].name, request.layout);
            if (Status s = in[i].format->check(*check); !s.ok()) return Failed(s);
            if (check->padded) codec.padBlocks = *check->padded;
            in[i].name = check->path();
        }
        InputFile* file = nullptr;
        if (Status s = ReaderInput(in[i], file); !s.ok()) return Failed(s);
        if (Status s = ReadAll(*file, *in[i].format, codec, samples[i]); !s.ok()) return Failed(s);
    }
    constexpr std::size_t kMaxLag = 64;
    const SnrReport r = MeasureAlignedSnr(samples[0], samples[1], request.align ? kMaxLag : 0);
    if (r.samples == 0) return Failed(Status::Fail(in[1].file.path(), "no samples to compare"));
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
        const std::string shown = file.path == kStandardStream ? std::string("standard input") : file.path;
        if (Status s = SpoolInput(path, copy); !s.ok()) return Failed(s);
        const FormatRow* format = file.type;
        if (!format) {
            if (Status s = DetectFormat(path, format); !s.ok()) return Failed(s);
        }
        if (!format) format = FormatByExtension(file.path);
        if (!format) return Usage(shown + ": unknown file format; name it with -t (formats: " + FormatNames() + ")");
        if (!format->list) return Usage(shown + ": tavik info lists no " + std::string(format->name) + " files");
        InfoOptions options{request.codec, request.layout, file.path};
        Listing listing;
        if (Status s = format->list(path, options, listing); !s.ok()) {
            // Named as the command line names it, not as its scratch copy.
            const std::string& line = s.line();
            return {kExitFailed, line.starts_with(path + ": ") ? shown + line.substr(path.size()) : line};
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

constexpr OptionRow kConvertOptions[] = {
    kTypeOption,  kNibbleOption,    kPaddedOption,   kPackedOption,    kFineOption,      kOpenPageOption,
    kLevelOption, kTargetOption,    kNote1Option,    kNote2Option,     kDirectoryOption, kToOption,
    kJobsOption,  kFilesFromOption, kKeepTreeOption, kOverwriteOption, kShardOption,     kProgressOption,
    kQuietOption, kVerboseOption,   kHelpOption,     kVersionOption};
constexpr OptionRow kInfoOptions[] = {kTypeOption, kPaddedOption, kPackedOption, kShortOption, kHelpOption};
constexpr OptionRow kCompareOptions[] = {kTypeOption,   kNibbleOption, kAlignOption,   kLevelOption,
                                         kTargetOption, kQuietOption,  kVerboseOption, kHelpOption};

constexpr CommandRow kCommands[] = {
    {"", "[OPTION]... INPUT OUTPUT", "Converts INPUT to OUTPUT.", kConvertOptions, RunConversion},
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

// The width that --help keeps to.
constexpr std::size_t kHelpColumns = 80;

// Prints `text` from column `at` (where the line stands now) wrapped at
// kHelpColumns, each further line indented to `indent`. A line break in
// `text` starts a new line; one followed by spaces (an indented line of a
// table's text) only separates words.
void PrintWrapped(std::string_view text, std::size_t at, std::size_t indent) {
    std::size_t column = at;
    bool lineEmpty = true;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '\n' && (i + 1 == text.size() || text[i + 1] != ' ')) {
            std::printf("\n%*s", static_cast<int>(indent), "");
            column = indent;
            lineEmpty = true;
            ++i;
            continue;
        }
        if (text[i] == ' ' || text[i] == '\n') {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && text[end] != ' ' && text[end] != '\n') ++end;
        const std::string_view word = text.substr(i, end - i);
        if (!lineEmpty && column + 1 + word.size() > kHelpColumns) {
            std::printf("\n%*s", static_cast<int>(indent), "");
            column = indent;
            lineEmpty = true;
        }
        if (!lineEmpty) {
            std::putchar(' ');
            ++column;
        }
        std::printf("%.*s", static_cast<int>(word.size()), word.data());
        column += word.size();
        lineEmpty = false;
        i = end;
    }
    std::putchar('\n');
}

void PrintOptions(std::span<const OptionRow> options) {
    constexpr std::size_t kLeft = 24;  // the option's names, then its help from column 27
    for (const OptionRow& o : options) {
        std::string left = o.shortName ? std::string("-") + o.shortName + ", " : "    ";
        left.append("--").append(o.longName);
        if (!o.valueName.empty()) left.append("=").append(o.valueName);
        if (left.size() > kLeft) {
            std::printf("  %s\n%*s", left.c_str(), static_cast<int>(kLeft + 3), "");
        } else {
            std::printf("  %-*s ", static_cast<int>(kLeft), left.c_str());
        }
        PrintWrapped(o.help, kLeft + 3, kLeft + 3);
    }
}

void PrintHelp() {
    std::printf("Usage:\n");
    for (const CommandRow& c : kCommands) {
        std::printf("  tavik %.*s%s", static_cast<int>(c.name.size()), c.name.data(), c.name.empty() ? "" : " ");
        PrintWrapped(c.arguments, 8 + c.name.size() + (c.name.empty() ? 0 : 1), 10);
        if (c.name.empty()) std::printf("  tavik [OPTION]... -d OUTDIR --to FORMAT FILE...\n");
    }
    std::printf("\n");
    PrintWrapped(
        "Converts telephony speech (G.721, OKI, SBC, voice blocks, GSM 06.10, WAV and IFF samples) and fax pages "
        "(1-bit BMP images, fax blocks, TIFF G3 fax files), the way sox converts sound files. A file's format "
        "comes from -t given before its name, else (an input) from its header, else from its extension. "
        "Speech goes through IFF samples (16-bit, 8000 Hz, mono) in chunks, or through one library call where "
        "one does the whole conversion; IFF to IFF is a copy. Fax pages go from BMP to fax blocks or TIFF, and "
        "between fax blocks and TIFF; from any of them to pictures: PNG (one page a file; a name with %d, as "
        "page-%d.png, numbers every page from 1, and a standard page's lines are doubled) and PDF (every page, "
        "its T.4 lines embedded as they are, at the page's physical size).\n"
        "The name - is standard input or standard output; give -t before it where no header tells the format "
        "(always for an output). An input that the library reads by name (every format but iff, g721, oki and "
        "sbc, and every one-call conversion) is first copied from a pipe into a scratch file in $TMPDIR; a WAV "
        "whose sizes a writer to a pipe left at 0 or 0xFFFFFFFF is read to its end. A WAV or TIFF output is made "
        "whole before it goes to a pipe, so its sizes are set.\n"
        "With -d a batch converts every FILE (and every file that --files-from lists) into OUTDIR, in threads "
        "(-j), with the options of a single conversion; an output that exists is skipped unless --overwrite. A "
        "file that fails is one line, in the order of the files, and the batch goes on; a summary ends it.",
        0, 0);
    std::printf("\nFormats:\n");
    constexpr std::size_t kDescriptionAt = 32;  // after the names, the extensions and the modes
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
        std::printf("  %-12s %-12s %s  ", names.c_str(), exts.c_str(), modes);
        PrintWrapped(f.description, kDescriptionAt, kDescriptionAt);
    }
    for (const CommandRow& c : kCommands) {
        if (c.name.empty()) {
            std::printf("\nOptions:\n");
        } else {
            std::printf("\ntavik %.*s:\n  ", static_cast<int>(c.name.size()), c.name.data());
            PrintWrapped(c.help, 2, 2);
        }
        PrintOptions(c.options);
    }
    std::printf("\n");
    PrintWrapped(
        "An option that does nothing in the conversion asked for is a usage error (in a batch: for every input "
        "format).\nExit status: 0 done, 1 usage "
        "error (unknown or useless option, unknown format, wrong number of file names), 2 a file could not be "
        "read, converted or written (in a batch: one or more).",
        0, 0);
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
        SetVerbosity(request.verbosity.value_or(Verbosity::kNormal));
        outcome = command->run(request);
    }
    if (outcome.status == kExitUsage) {
        std::fprintf(stderr, "tavik: %s (see tavik --help)\n", outcome.line.c_str());
    } else if (outcome.status != kExitDone && !outcome.line.empty()) {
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
