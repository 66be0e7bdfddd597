// TavikGsmRawToMS and TavikGsmMSToRaw: raw GSM 06.10 files and MS GSM WAV
// files, frame pairs repacked between the two packings.
//
// The raw side moves in units of two raw frames (66 bytes), the MS side in
// units of one pair (65 bytes). A last unit that the data does not fill is
// completed with zeros and repacked. Raw to MS, the result is cut to the
// length the unit had: an odd frame count ends the MS data with a 33-byte
// half pair (the first frame whole, the high nibble of its last byte 0). MS
// to raw, only whole frames are written: such a half pair gives back one raw
// frame, fewer bytes none. Many units go through each read and write.
//
// An MS GSM file at a rate other than 8000 Hz is first decoded to PCM (T1),
// resampled to 8000 Hz (T2) and encoded again into T1, which is cut to
// nothing for it; the pairs of T1 are then repacked.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

#include "../common/frame.h"
#include "../common/heap.h"
#include "../platform/file.h"
#include "../platform/riff.h"
#include "../platform/temp_name.h"
#include "gsm_codec.h"
#include "gsm_pack.h"
#include "tavik.h"
#include "wav_files.h"
#include "wav_format.h"
#include "wav_read.h"

namespace tavik {
namespace {

constexpr std::size_t kRawUnitBytes = 2 * gsm::kRawFrameBytes;
constexpr std::size_t kMsUnitBytes = gsm::kMsPairBytes;
// Units per read and write: about 64 KiB on either side.
constexpr std::size_t kUnitsPerStep = 1024;

// One direction of the repacking: the unit sizes, the operation, and the
// bytes of the result that a last partial unit of `tail` bytes gives.
struct Repacking {
    std::size_t inUnit;
    std::size_t outUnit;
    void (*convert)(const std::uint8_t* in, std::uint8_t* out, gsm::GsmParameters& work) noexcept;
    std::size_t (*tailOut)(std::size_t tail) noexcept;
};

// Raw frames to pairs: the partial unit's bytes, so that an odd frame count
// ends with a 33-byte half pair.
constexpr Repacking kRawToMs{kRawUnitBytes, kMsUnitBytes, gsm::RawGsmPairToMs,
                             [](std::size_t tail) noexcept { return std::min(tail, kMsUnitBytes); }};
// Pairs to raw frames: whole frames only. A half pair gives its frame; fewer
// bytes hold no whole frame (sox counts the pad byte after an odd pair count
// in the data size, a byte that codes nothing).
constexpr Repacking kMsToRaw{kMsUnitBytes, kRawUnitBytes, gsm::MsGsmToRawGsmPair, [](std::size_t tail) noexcept {
                                 return tail >= kGsmHalfPairBytes ? gsm::kRawFrameBytes : std::size_t{0};
                             }};

// The units of many steps, had before the output is made.
struct RepackBuffers {
    HeapArray<std::uint8_t> in;
    HeapArray<std::uint8_t> packed;

    [[nodiscard]] bool Allocate(const Repacking& how) noexcept {
        in = HeapArray<std::uint8_t>::Allocate(kUnitsPerStep * how.inUnit);
        packed = HeapArray<std::uint8_t>::Allocate(kUnitsPerStep * how.outUnit);
        return in.ok() && packed.ok();
    }
};

// Repacks `bytes` bytes that `read(void*, std::size_t, std::size_t& got)`
// delivers (false on a read error) into `out`. A read that ends short gives
// 0xAB23, after the whole units it did deliver have been written, as a
// unit-by-unit copy would have written them; a failed write gives 0xAB24.
template <class Read>
TavikResult Repack(const Repacking& how, RepackBuffers& buffers, std::uint64_t bytes, Read&& read,
                   platform::File& out) noexcept {
    std::uint8_t* in = buffers.in.data();
    std::uint8_t* packed = buffers.packed.data();
    gsm::GsmParameters work;

    std::uint64_t left = bytes;
    while (left >= how.inUnit) {
        const auto units = static_cast<std::size_t>(std::min<std::uint64_t>(left / how.inUnit, kUnitsPerStep));
        const std::size_t want = units * how.inUnit;
        std::size_t got = 0;
        const bool readOk = read(in, want, got);
        const std::size_t whole = std::min(got, want) / how.inUnit;
        for (std::size_t u = 0; u < whole; ++u) how.convert(in + u * how.inUnit, packed + u * how.outUnit, work);
        if (whole > 0 && !out.Write(packed, whole * how.outUnit)) return TAVIK_E_WRITE;
        if (!readOk || got != want) return TAVIK_E_READ;
        left -= want;
    }
    if (left > 0) {
        // The last unit, completed with zeros.
        const auto tail = static_cast<std::size_t>(left);
        std::memset(in, 0, how.inUnit);
        std::size_t got = 0;
        if (!read(in, tail, got) || got != tail) return TAVIK_E_READ;
        how.convert(in, packed, work);
        if (!out.Write(packed, how.tailOut(tail))) return TAVIK_E_WRITE;
    }
    return TAVIK_OK;
}

// Reads through a RIFF reader as Repack wants it.
auto RiffRead(platform::RiffReader& reader) noexcept {
    return [&reader](void* out, std::size_t bytes, std::size_t& got) noexcept {
        const std::int64_t n = reader.Read(out, bytes);
        got = n < 0 ? 0 : static_cast<std::size_t>(n);
        return n >= 0;
    };
}

TavikResult GsmRawToMS(const char* rawPath, const char* msPath) noexcept {
    if (rawPath == nullptr || msPath == nullptr) return TAVIK_E_NULL_POINTER;
    WaveFormat gsmFormat;
    if (!SuggestFormat(kTargetFormat, kWaveFormatGsm610, gsmFormat)) return TAVIK_E_NO_SUGGESTED_FORMAT;

    // The raw file is opened before the temporary file is made, so a missing
    // input leaves nothing behind.
    platform::File raw = platform::File::OpenRead(rawPath);
    if (!raw.ok()) return TAVIK_E_OPEN_READ;
    const platform::FileId source = raw.id();
    // The WAV file is never the raw file under another name: refused as its
    // creation would refuse it, before anything is made.
    if (platform::IdentifyPath(msPath).Same(source)) return TAVIK_E_OPEN_WRITE;

    std::uint64_t length = 0;
    if (!raw.Size(length)) return TAVIK_E_SYSTEM_CALL;
    // "fact" is 32-bit: a count beyond it is refused before anything is written.
    const std::uint64_t samples = length / gsm::kRawFrameBytes * kGsmFrameSamples;
    if (samples > UINT32_MAX) return TAVIK_E_SYSTEM_CALL;

    platform::TempName temp;
    if (!temp.Draw(platform::TempDir::kDefaultDir)) return TAVIK_E_TEMP_NAME;
    TavikResult result = [&]() noexcept -> TavikResult {
        platform::File& pairs = temp.file();
        const auto readRaw = [&raw](void* out, std::size_t bytes, std::size_t& got) noexcept {
            return raw.Read(out, bytes, got);
        };
        RepackBuffers buffers;
        if (!buffers.Allocate(kRawToMs)) return TAVIK_E_NO_MEMORY;
        if (TavikResult r = Repack(kRawToMs, buffers, length, readRaw, pairs); r != TAVIK_OK) return r;
        // Nothing was written through the raw file: its close tells nothing.
        (void)raw.Close();
        if (!pairs.Seek(0)) return TAVIK_E_OPEN_READ;
        return WriteMsGsmWav(pairs, msPath, source, gsmFormat, static_cast<std::uint32_t>(samples), 0, 0);
    }();
    // After a failure the temporary file stays where it is.
    if (result == TAVIK_OK && !temp.Remove()) result = TAVIK_E_DELETE_TEMP;
    return result;
}

// The GSM data of `wav` (`dataSize` bytes at its position, of `format`)
// decoded, resampled to 8000 Hz and encoded again into `t1`, with `t2` for
// the resampled PCM; `written` is the GSM bytes in t1. `t2Removed` tells
// whether t2 was deleted once the encoding no longer needed it. The MS GSM
// file `in` is closed once it has been read.
TavikResult ReencodeAt8000(platform::RiffReader& wav, platform::File& in, const WaveFormat& format,
                           std::uint32_t dataSize, platform::TempName& t1, platform::TempName& t2, bool& t2Removed,
                           std::uint32_t& written) noexcept {
    WaveFormat pcm;
    if (!SuggestFormat(format, kWaveFormatPcm, pcm)) return TAVIK_E_NO_SUGGESTED_FORMAT;
    if (!t1.Draw(platform::TempDir::kDefaultDir)) return TAVIK_E_TEMP_NAME;
    std::uint32_t pcmBytes = 0;
    if (TavikResult r = AcmConvertToFile(wav, format, pcm, dataSize, t1.file(), pcmBytes); r != TAVIK_OK) return r;
    if (!in.Close()) return TAVIK_E_CLOSE;

    if (!t2.Draw(platform::TempDir::kDefaultDir)) return TAVIK_E_TEMP_NAME;
    if (!t1.file().Seek(0)) return TAVIK_E_OPEN_READ;
    {
        platform::RiffReader decoded(t1.file());
        // A count above the largest signed 32-bit value is refused there as
        // a negative size.
        const auto size = static_cast<std::int32_t>(pcmBytes);
        if (TavikResult r = WavDataToIff(decoded, pcm, kTargetFormat, size, t2.file()); r != TAVIK_OK) return r;
    }
    std::uint64_t iffBytes = 0;
    if (!t2.file().Size(iffBytes)) return TAVIK_E_OPEN_READ;
    if (iffBytes > UINT32_MAX) return TAVIK_E_SYSTEM_CALL;

    WaveFormat gsmFormat;
    if (!SuggestFormat(kTargetFormat, kWaveFormatGsm610, gsmFormat)) return TAVIK_E_NO_SUGGESTED_FORMAT;
    if (!t2.file().Seek(0)) return TAVIK_E_OPEN_READ;
    // The GSM data replaces the decoded PCM in t1.
    if (!t1.file().Truncate(0) || !t1.file().Seek(0)) return TAVIK_E_OPEN_WRITE;
    {
        platform::RiffReader iff(t2.file());
        if (TavikResult r = AcmConvertToFile(iff, kTargetFormat, gsmFormat, static_cast<std::uint32_t>(iffBytes),
                                             t1.file(), written);
            r != TAVIK_OK) {
            return r;
        }
    }
    // The resampled PCM is done with; a failed deletion is tried again at
    // the end.
    t2Removed = t2.Remove();
    if (!t1.file().Seek(0)) return TAVIK_E_OPEN_READ;
    return TAVIK_OK;
}

TavikResult GsmMSToRaw(const char* msPath, const char* rawPath) noexcept {
    if (msPath == nullptr || rawPath == nullptr) return TAVIK_E_NULL_POINTER;
    WavSource src;
    if (TavikResult r = OpenWav(msPath, src); r != TAVIK_OK) return r;
    platform::File& in = src.in;
    platform::RiffReader& wav = *src.riff;
    const WaveFormat& format = src.format;
    const std::uint32_t dataSize = src.dataSize;
    // Only GSM pairs are repacked: the bytes of any other format are not frames.
    if (format.tag != kWaveFormatGsm610) return TAVIK_E_NO_CONVERSION;
    const platform::FileId source = in.id();
    // The raw file is never the WAV file under another name: refused as its
    // creation would refuse it, before anything is made.
    if (platform::IdentifyPath(rawPath).Same(source)) return TAVIK_E_OPEN_READ;

    platform::TempName t1;
    platform::TempName t2;
    bool t2Removed = false;
    TavikResult result = [&]() noexcept -> TavikResult {
        platform::RiffReader* pairs = &wav;
        std::uint32_t pairBytes = dataSize;
        std::optional<platform::RiffReader> reencoded;
        if (format.samplesPerSec != kTargetFormat.samplesPerSec) {
            if (TavikResult r = ReencodeAt8000(wav, in, format, dataSize, t1, t2, t2Removed, pairBytes);
                r != TAVIK_OK) {
                return r;
            }
            pairs = &reencoded.emplace(t1.file());
        }
        RepackBuffers buffers;
        if (!buffers.Allocate(kMsToRaw)) return TAVIK_E_NO_MEMORY;
        platform::File raw = platform::File::CreateOutput(rawPath, source);
        if (!raw.ok()) return TAVIK_E_OPEN_READ;
        const TavikResult r = Repack(kMsToRaw, buffers, pairBytes, RiffRead(*pairs), raw);
        // The raw file is finished only once it is closed: a close that fails
        // may have lost its last bytes.
        if (!raw.Close() && r == TAVIK_OK) return TAVIK_E_CLOSE_RESULT;
        return r;
    }();
    if (in.ok() && !in.Close()) result = TAVIK_E_CLOSE;
    if (result == TAVIK_OK) {
        if (t1.drawn() && !t1.Remove()) result = TAVIK_E_DELETE_TEMP;
        if (t2.drawn() && !t2Removed && !t2.Remove()) result = TAVIK_E_DELETE_TEMP;
    }
    return result;
}

}  // namespace
}  // namespace tavik

using namespace tavik;

extern "C" TAVIK_API TavikResult TavikGsmRawToMS(const char* rawPath, const char* msPath) noexcept {
    return Guarded([&] { return GsmRawToMS(rawPath, msPath); });
}

extern "C" TAVIK_API TavikResult TavikGsmMSToRaw(const char* msPath, const char* rawPath) noexcept {
    return Guarded([&] { return GsmMSToRaw(msPath, rawPath); });
}
