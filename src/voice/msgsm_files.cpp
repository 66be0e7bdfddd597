// TavikMSGsmToIff and TavikIffToMSGsm.
#include "msgsm_files.h"

#include "../common/frame.h"
#include "tavik.h"

extern "C" TAVIK_API TavikResult TavikMSGsmToIff(const char*, const char*, std::uint8_t, double) noexcept {
    return TAVIK_E_NO_CONVERSION;
}
extern "C" TAVIK_API TavikResult TavikIffToMSGsm(const char*, const char*, std::uint32_t, std::uint32_t) noexcept {
    return TAVIK_E_NO_CONVERSION;
}
