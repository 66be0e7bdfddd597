// Names and meanings of the library's result codes for the tool's messages,
// generated from the TAVIK_RESULT_CODES table of the public header.
#pragma once

#include <string>

#include "taviktyp.h"

namespace tavik::tool {

// "TAVIK_E_BUFFER_TOO_SMALL (0xAB1D): the output capacity is below what the
// input needs"; a value outside the table gives "unknown result code (0x....)".
[[nodiscard]] std::string DescribeResult(TavikResult code);

}  // namespace tavik::tool
