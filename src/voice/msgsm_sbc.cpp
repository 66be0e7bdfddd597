// MS GSM WAV files to raw SBC and voice-block files and back, through one
// temporary IFF file (sbc_pipeline.h): TavikMSGsmToIff's decoding before the
// chunked SBC encoder, TavikIffToMSGsm's encoding after the stepped decoder.
#include <cstdint>

#include "../common/frame.h"
#include "msgsm_files.h"
#include "sbc_pipeline.h"
#include "tavik.h"

using namespace tavik;

extern "C" TAVIK_API TavikResult TavikMSGsmToSbc(const char* msPath, const char* sbcPath, std::uint8_t mode,
                                                 double targetLevel) noexcept {
    return Guarded(
        [&] { return EncodeToSbcFile(msPath, &MSGsmToIffFile, mode, targetLevel, sbcPath, SbcLayout::kRaw, 0); });
}

extern "C" TAVIK_API TavikResult TavikMSGsmToVoiceblk(const char* msPath, const char* vbPath, std::uint8_t mode,
                                                      double targetLevel, std::uint8_t padBlocks) noexcept {
    return Guarded([&] {
        return EncodeToSbcFile(msPath, &MSGsmToIffFile, mode, targetLevel, vbPath, SbcLayout::kVoiceBlocks, padBlocks);
    });
}

extern "C" TAVIK_API TavikResult TavikSbcToMSGsm(const char* sbcPath, const char* msPath) noexcept {
    return Guarded([&] { return DecodeSbcFile(sbcPath, SbcLayout::kRaw, 0, msPath, &IffToMSGsmFile, 0, 0); });
}

extern "C" TAVIK_API TavikResult TavikVoiceblkToMSGsm(const char* vbPath, const char* msPath, std::uint8_t padBlocks,
                                                      std::uint32_t note1, std::uint32_t note2) noexcept {
    return Guarded([&] {
        return DecodeSbcFile(vbPath, SbcLayout::kVoiceBlocks, padBlocks, msPath, &IffToMSGsmFile, note1, note2);
    });
}
