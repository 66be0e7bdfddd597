// TavikWavToIff and TavikIffToWav: WAV files to IFF files (copied, or mixed,
// filtered and resampled, then optionally brought to a target level through
// a temporary file) and IFF files to WAV files with the "zelm" annotation.
#include "wav_files.h"

#include <cstdint>
#include <optional>
#include <span>

#include "../common/frame.h"
#include "../common/heap.h"
#include "../platform/file.h"
#include "../platform/riff.h"
#include "../platform/temp_name.h"
#include "tavik.h"
#include "taviknrm.h"
#include "wav_format.h"
#include "wav_read.h"

namespace tavik {
namespace {

// Moves the data chunk through the buffer to `dest`: whole buffers while more
// than a buffer's worth of the chunk remains, then the rest. A file that ends
// inside its data chunk ends the copy.
TavikResult CopyData(platform::RiffReader& wav, std::uint32_t dataSize, platform::File& dest,
                     std::uint8_t* buffer) noexcept {
    std::uint32_t remaining = dataSize;
    bool ended = false;
    while (remaining > kWavCopyBytes) {
        const std::int64_t got = wav.Read(buffer, kWavCopyBytes);
        if (got < 0) return TAVIK_E_READ;
        if (got == 0) {
            ended = true;
            break;
        }
        if (!dest.Write(buffer, static_cast<std::size_t>(got))) return TAVIK_E_WRITE;
        remaining -= static_cast<std::uint32_t>(got);
    }
    if (!ended) {
        const std::int64_t got = wav.Read(buffer, remaining);
        if (got < 0) return TAVIK_E_READ;
        if (!dest.Write(buffer, static_cast<std::size_t>(got))) return TAVIK_E_WRITE;
    }
    return TAVIK_OK;
}

// The checks and the header read that every WAV import begins with.
TavikResult OpenWavSource(const char* wavPath, std::uint8_t mode, double targetLevel, WavSource& source) noexcept {
    if (wavPath == nullptr) return TAVIK_E_NULL_POINTER;
    if (mode > 2) return TAVIK_E_BAD_OPTION;
    // A target that no output can reach (or no number at all) is refused
    // where it is used; mode 0 never looks at it.
    if (mode != 0 && !IsReachableTargetLevel(targetLevel)) return TAVIK_E_BAD_OPTION;
    return OpenWav(wavPath, source);
}

TavikResult WavToIff(const char* wavPath, const char* iffPath, std::uint8_t mode, double targetLevel) noexcept {
    if (iffPath == nullptr) return TAVIK_E_NULL_POINTER;
    WavSource src;
    if (TavikResult r = OpenWavSource(wavPath, mode, targetLevel, src); r != TAVIK_OK) return r;
    platform::File& in = src.in;
    platform::RiffReader& wav = *src.riff;
    const WaveFormat& format = src.format;
    const std::uint32_t dataSize = src.dataSize;
    const bool copy = IsTargetFormat(format);

    // The output is never the WAV file, by any of its names: refused before
    // anything is made, as the step that creates the output would refuse it
    // (the copy, the conversion, or the level pass), and again by that step
    // on the descriptor it opens.
    const platform::FileId source = in.id();
    if (platform::IdentifyPath(iffPath).Same(source)) {
        if (mode != 0) return TAVIK_E_LEVEL_CREATE;
        return copy ? TAVIK_E_OPEN_WORK : TAVIK_E_OPEN_WRITE;
    }

    // With normalisation the IFF goes to a temporary file first, written and
    // read through the descriptor of its creation, and deleted on every path;
    // a failed delete counts only when nothing else failed.
    platform::TempName temp;
    if (mode != 0 && !temp.Draw(platform::TempDir::kWorkDir)) return TAVIK_E_TEMP_NAME;
    TavikResult result = [&]() noexcept -> TavikResult {
        if (copy) {
            HeapArray<std::uint8_t> buffer = HeapArray<std::uint8_t>::Allocate(kWavCopyBytes);
            if (!buffer.ok()) return TAVIK_E_NO_MEMORY;
            if (mode != 0) {
                platform::File& out = temp.file();
                if (!out.Truncate(0) || !out.Seek(0)) return TAVIK_E_OPEN_WORK;
                if (TavikResult r = CopyData(wav, dataSize, out, buffer.data()); r != TAVIK_OK) return r;
            } else {
                platform::File out = platform::File::CreateOutput(iffPath, source);
                if (!out.ok()) return TAVIK_E_OPEN_WORK;
                if (TavikResult r = CopyData(wav, dataSize, out, buffer.data()); r != TAVIK_OK) return r;
                if (!in.Close()) return TAVIK_E_CLOSE;
                if (!out.Close()) return TAVIK_E_CLOSE_OUTPUT;
                return TAVIK_OK;
            }
        } else {
            // A size above the largest signed 32-bit value cannot be in the file
            // whole; WavDataToIff refuses it as a negative size.
            const auto size = static_cast<std::int32_t>(dataSize);
            const TavikResult r = mode != 0 ? WavDataToIff(wav, format, kTargetFormat, size, temp.file())
                                            : WavDataToIff(wav, format, kTargetFormat, size, iffPath, source);
            if (r != TAVIK_OK) return r;
        }
        if (!in.Close()) return TAVIK_E_CLOSE;
        if (mode == 0) return TAVIK_OK;
        LevelParams params;
        params.ceiling = 32767.0;
        params.target = targetLevel;
        return NormaliseLevel(temp.file(), iffPath, mode, &params, source);
    }();
    if (temp.drawn() && !temp.Remove() && result == TAVIK_OK) result = TAVIK_E_DELETE_TEMP;
    return result;
}

TavikResult IffToWav(const char* iffPath, const char* wavPath, std::uint32_t note1, std::uint32_t note2) noexcept {
    if (iffPath == nullptr || wavPath == nullptr) return TAVIK_E_NULL_POINTER;
    platform::File iff = platform::File::OpenRead(iffPath);
    if (!iff.ok()) return TAVIK_E_OPEN_READ;
    // Never the IFF file itself, by any name: the copy would read back what
    // it writes without end.
    return IffToWavFile(iff, wavPath, iff.id(), note1, note2);
}

}  // namespace

TavikResult OpenWav(const char* wavPath, WavSource& source) noexcept {
    source.in = platform::File::OpenRead(wavPath);
    if (!source.in.ok()) return TAVIK_E_OPEN_READ;
    source.riff.emplace(source.in);
    std::uint8_t record[kWavFormatBufferBytes] = {};
    std::uint32_t recordBytes = 0;
    if (TavikResult r = WavReadHeader(*source.riff, record, recordBytes, source.dataSize); r != TAVIK_OK) return r;
    source.format = ParseWaveFormat(std::span<const std::uint8_t>(record, recordBytes));
    return TAVIK_OK;
}

TavikResult IffToWavFile(platform::InStream& iff, const char* wavPath, const platform::FileId& input,
                         std::uint32_t note1, std::uint32_t note2) noexcept {
    platform::File out = platform::File::CreateOutput(wavPath, input);
    if (!out.ok()) return TAVIK_E_OPEN_WRITE;
    platform::RiffWriter wav(out);
    const TavikResult result = WriteIffWav(iff, wav, note1, note2);
    // The WAV is finished only once it is closed: a close that fails may
    // have lost the last bytes.
    if (!out.Close() && result == TAVIK_OK) return TAVIK_E_CLOSE_RESULT;
    return result;
}

TavikResult WavToIffFile(const char* wavPath, platform::File& dest, std::uint8_t mode, double targetLevel) noexcept {
    WavSource src;
    if (TavikResult r = OpenWavSource(wavPath, mode, targetLevel, src); r != TAVIK_OK) return r;
    platform::File& in = src.in;
    platform::RiffReader& wav = *src.riff;
    const WaveFormat& format = src.format;
    const std::uint32_t dataSize = src.dataSize;

    // Before normalisation the IFF stands in a temporary file of its own,
    // deleted on every path as TavikWavToIff deletes it.
    platform::TempName temp;
    if (mode != 0 && !temp.Draw(platform::TempDir::kWorkDir)) return TAVIK_E_TEMP_NAME;
    platform::File& first = mode != 0 ? temp.file() : dest;
    TavikResult result = [&]() noexcept -> TavikResult {
        if (IsTargetFormat(format)) {
            HeapArray<std::uint8_t> buffer = HeapArray<std::uint8_t>::Allocate(kWavCopyBytes);
            if (!buffer.ok()) return TAVIK_E_NO_MEMORY;
            if (!first.Truncate(0) || !first.Seek(0)) return TAVIK_E_OPEN_WORK;
            if (TavikResult r = CopyData(wav, dataSize, first, buffer.data()); r != TAVIK_OK) return r;
        } else {
            const auto size = static_cast<std::int32_t>(dataSize);
            if (TavikResult r = WavDataToIff(wav, format, kTargetFormat, size, first); r != TAVIK_OK) return r;
        }
        if (!in.Close()) return TAVIK_E_CLOSE;
        if (mode == 0) return TAVIK_OK;
        LevelParams params;
        params.ceiling = 32767.0;
        params.target = targetLevel;
        return NormaliseLevel(temp.file(), dest, mode, &params);
    }();
    if (temp.drawn() && !temp.Remove() && result == TAVIK_OK) result = TAVIK_E_DELETE_TEMP;
    return result;
}
}  // namespace tavik

using namespace tavik;

extern "C" TAVIK_API TavikResult TavikWavToIff(const char* wavPath, const char* iffPath, std::uint8_t mode,
                                               double targetLevel) noexcept {
    return Guarded([&] { return WavToIff(wavPath, iffPath, mode, targetLevel); });
}

extern "C" TAVIK_API TavikResult TavikIffToWav(const char* iffPath, const char* wavPath, std::uint32_t note1,
                                               std::uint32_t note2) noexcept {
    return Guarded([&] { return IffToWav(iffPath, wavPath, note1, note2); });
}
