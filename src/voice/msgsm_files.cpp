// TavikMSGsmToIff and TavikIffToMSGsm: MS GSM WAV files decoded to IFF files
// (resampled when the decoded PCM is not 8000 Hz mono, optionally brought to
// a target level) and IFF files encoded to MS GSM WAV files.
#include "msgsm_files.h"

#include <cstdint>

#include "../common/frame.h"
#include "../platform/file.h"
#include "../platform/riff.h"
#include "../platform/temp_name.h"
#include "gsm_codec.h"
#include "tavik.h"
#include "taviknrm.h"
#include "wav_files.h"
#include "wav_format.h"
#include "wav_read.h"

namespace tavik {
namespace {

// Where the IFF goes: the caller's file by name, or an open file whose
// contents it replaces.
struct IffDestination {
    const char* path = nullptr;
    platform::File* file = nullptr;
};

// Readies an open destination for contents written from its start.
bool Restart(platform::File& f) noexcept { return f.Truncate(0) && f.Seek(0); }

TavikResult MSGsmToIffAny(const char* msPath, const IffDestination& dest, std::uint8_t mode,
                          double targetLevel) noexcept {
    if (msPath == nullptr) return TAVIK_E_NULL_POINTER;
    if (mode > 2) return TAVIK_E_BAD_OPTION;
    if (mode != 0 && !IsReachableTargetLevel(targetLevel)) return TAVIK_E_BAD_OPTION;

    WavSource src;
    if (TavikResult r = OpenWav(msPath, src); r != TAVIK_OK) return r;
    platform::File& in = src.in;
    (void)in.Buffer();
    platform::RiffReader& wav = *src.riff;
    const WaveFormat& format = src.format;
    const std::uint32_t dataSize = src.dataSize;
    WaveFormat pcm;
    if (!SuggestFormat(format, kWaveFormatPcm, pcm)) return TAVIK_E_NO_SUGGESTED_FORMAT;

    // The output is never the WAV file, by any of its names: refused before
    // anything is made, with the code of the step that would create it.
    const platform::FileId source = in.id();
    if (dest.path != nullptr && platform::IdentifyPath(dest.path).Same(source)) {
        return mode != 0 ? TAVIK_E_LEVEL_CREATE : TAVIK_E_OPEN_WRITE;
    }

    // Before normalisation the IFF stands in a temporary file; PCM that is
    // not yet the target format stands in another until it is resampled.
    // Both are written and read through the descriptors of their creation
    // and deleted after success; after a failure they stay.
    platform::TempName levelTemp;
    if (mode != 0 && !levelTemp.Draw(platform::TempDir::kDefaultDir)) return TAVIK_E_TEMP_NAME;
    platform::File* iff = mode != 0 ? &levelTemp.file() : dest.file;

    TavikResult result = TAVIK_OK;
    std::uint32_t written = 0;
    if (IsTargetFormat(pcm)) {
        if (iff != nullptr) {
            if (!Restart(*iff)) return TAVIK_E_OPEN_WRITE;
            result = AcmConvertToFile(wav, format, kTargetFormat, dataSize, *iff, written);
        } else {
            result = AcmConvertToFile(wav, format, kTargetFormat, dataSize, dest.path, source, written);
        }
        if (result != TAVIK_OK) return result;
    } else {
        platform::TempName pcmTemp;
        if (!pcmTemp.Draw(platform::TempDir::kDefaultDir)) return TAVIK_E_TEMP_NAME;
        platform::File& decoded = pcmTemp.file();
        if (TavikResult r = AcmConvertToFile(wav, format, pcm, dataSize, decoded, written); r != TAVIK_OK) return r;
        if (!in.Close()) return TAVIK_E_CLOSE;
        if (!decoded.Seek(0)) return TAVIK_E_OPEN_READ;
        platform::RiffReader samples(decoded);
        // A count above the largest signed 32-bit value is refused by the
        // resampler as a negative size.
        const auto size = static_cast<std::int32_t>(written);
        result = iff != nullptr ? WavDataToIff(samples, pcm, kTargetFormat, size, *iff)
                                : WavDataToIff(samples, pcm, kTargetFormat, size, dest.path, source);
        if (result != TAVIK_OK) return result;
        if (!pcmTemp.Remove()) result = TAVIK_E_DELETE_TEMP;
    }
    if (in.ok() && !in.Close()) return TAVIK_E_CLOSE;

    if (mode != 0) {
        LevelParams params;
        params.ceiling = 32767.0;
        params.target = targetLevel;
        const TavikResult level = dest.path != nullptr
                                      ? NormaliseLevel(levelTemp.file(), dest.path, mode, &params, source)
                                      : NormaliseLevel(levelTemp.file(), *dest.file, mode, &params);
        if (level != TAVIK_OK) return level;
        if (!levelTemp.Remove()) result = TAVIK_E_DELETE_TEMP;
    }
    return result;
}

TavikResult MSGsmToIff(const char* msPath, const char* iffPath, std::uint8_t mode, double targetLevel) noexcept {
    if (msPath == nullptr || iffPath == nullptr) return TAVIK_E_NULL_POINTER;
    return MSGsmToIffAny(msPath, IffDestination{iffPath, nullptr}, mode, targetLevel);
}

TavikResult IffToMSGsm(const char* iffPath, const char* msPath, std::uint32_t note1, std::uint32_t note2) noexcept {
    if (iffPath == nullptr || msPath == nullptr) return TAVIK_E_NULL_POINTER;
    platform::File iff = platform::File::OpenRead(iffPath);
    if (!iff.ok()) return TAVIK_E_OPEN_READ;
    TavikResult result = IffToMSGsmFile(iff, msPath, iff.id(), note1, note2);
    if (!iff.Close() && result == TAVIK_OK) result = TAVIK_E_CLOSE;
    return result;
}

}  // namespace

TavikResult MSGsmToIffFile(const char* msPath, platform::File& dest, std::uint8_t mode, double targetLevel) noexcept {
    return MSGsmToIffAny(msPath, IffDestination{nullptr, &dest}, mode, targetLevel);
}

TavikResult IffToMSGsmFile(platform::File& iff, const char* msPath, const platform::FileId& input, std::uint32_t note1,
                           std::uint32_t note2) noexcept {
    if (msPath == nullptr) return TAVIK_E_NULL_POINTER;
    // Never the IFF file itself, by any name.
    if (platform::IdentifyPath(msPath).Same(input)) return TAVIK_E_OPEN_WRITE;
    std::uint64_t size = 0;
    if (!iff.Size(size)) return TAVIK_E_SYSTEM_CALL;
    // Every sample is counted in "fact", a 32-bit field; an odd last byte is
    // not a sample.
    const std::uint64_t samples = size / 2;
    if (samples > UINT32_MAX) return TAVIK_E_SYSTEM_CALL;
    WaveFormat gsm;
    if (!SuggestFormat(kTargetFormat, kWaveFormatGsm610, gsm)) return TAVIK_E_NO_SUGGESTED_FORMAT;
    if (!iff.Seek(0)) return TAVIK_E_READ;
    (void)iff.Buffer();

    // The GSM data stands in a temporary file, written and read through the
    // descriptor of its creation, and is deleted whatever the result.
    platform::TempName temp;
    if (!temp.Draw(platform::TempDir::kDefaultDir)) return TAVIK_E_TEMP_NAME;
    platform::File& data = temp.file();
    TavikResult result = [&]() noexcept -> TavikResult {
        platform::RiffReader samplesIn(iff);
        std::uint32_t written = 0;
        if (TavikResult r = AcmConvertToFile(samplesIn, kTargetFormat, gsm, samples * 2, data, written);
            r != TAVIK_OK) {
            return r;
        }
        if (!data.Seek(0)) return TAVIK_E_READ;
        return WriteMsGsmWav(data, msPath, input, gsm, static_cast<std::uint32_t>(samples), note1, note2);
    }();
    if (!temp.Remove()) result = TAVIK_E_DELETE_TEMP;
    return result;
}

}  // namespace tavik

using namespace tavik;

extern "C" TAVIK_API TavikResult TavikMSGsmToIff(const char* msPath, const char* iffPath, std::uint8_t mode,
                                                 double targetLevel) noexcept {
    return Guarded([&] { return MSGsmToIff(msPath, iffPath, mode, targetLevel); });
}

extern "C" TAVIK_API TavikResult TavikIffToMSGsm(const char* iffPath, const char* msPath, std::uint32_t note1,
                                                 std::uint32_t note2) noexcept {
    return Guarded([&] { return IffToMSGsm(iffPath, msPath, note1, note2); });
}
