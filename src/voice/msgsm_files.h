// The MS GSM file conversions for pipelines that keep their IFF in a
// temporary file: the IFF is written into, or read from, an open descriptor.
#pragma once

#include <cstdint>

#include "../platform/file.h"
#include "taviktyp.h"

namespace tavik {

// TavikMSGsmToIff into `dest`, an open, seekable file whose contents the IFF
// replaces; it stays open. Codes as TavikMSGsmToIff's.
[[nodiscard]] TavikResult MSGsmToIffFile(const char* msPath, platform::File& dest, std::uint8_t mode,
                                         double targetLevel) noexcept;

// TavikIffToMSGsm from the whole of `iff` (an open, seekable file, read from
// its first byte) into the new file `msPath` (File::CreateOutput, never the
// file `input`). Codes as TavikIffToMSGsm's after its input is open.
[[nodiscard]] TavikResult IffToMSGsmFile(platform::File& iff, const char* msPath, const platform::FileId& input,
                                         std::uint32_t note1, std::uint32_t note2) noexcept;

}  // namespace tavik
