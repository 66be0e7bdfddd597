// TavikGsmRawToMS and TavikGsmMSToRaw: raw GSM 06.10 files and MS GSM WAV
// files, frame pairs repacked between the two packings.
#include "../common/frame.h"
#include "tavik.h"

extern "C" TAVIK_API TavikResult TavikGsmRawToMS(const char*, const char*) noexcept { return TAVIK_E_NO_CONVERSION; }

extern "C" TAVIK_API TavikResult TavikGsmMSToRaw(const char*, const char*) noexcept { return TAVIK_E_NO_CONVERSION; }
