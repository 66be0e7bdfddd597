// MS GSM WAV files to raw SBC and voice-block files and back, through one
// temporary IFF file.
#include "../common/frame.h"
#include "tavik.h"

extern "C" TAVIK_API TavikResult TavikMSGsmToSbc(const char*, const char*, std::uint8_t, double) noexcept {
    return TAVIK_E_NO_CONVERSION;
}
extern "C" TAVIK_API TavikResult TavikMSGsmToVoiceblk(const char*, const char*, std::uint8_t, double,
                                                      std::uint8_t) noexcept {
    return TAVIK_E_NO_CONVERSION;
}
extern "C" TAVIK_API TavikResult TavikSbcToMSGsm(const char*, const char*) noexcept { return TAVIK_E_NO_CONVERSION; }
extern "C" TAVIK_API TavikResult TavikVoiceblkToMSGsm(const char*, const char*, std::uint8_t, std::uint32_t,
                                                      std::uint32_t) noexcept {
    return TAVIK_E_NO_CONVERSION;
}
