/*
 * Finds a result code by a linear search of a table built at compile time, and still returns text
 * with the number for a code not found.
 */
#include "results.h"

#include <cstdio>
#include <string_view>

namespace tavik::tool {
namespace {

struct ResultRow {
    TavikResult code;
    std::string_view name;
    std::string_view meaning;
};

constexpr ResultRow kResults[] = {
#define TAVIK_TOOL_ROW_(symbol, value, meaning) {value, #symbol, meaning},
    TAVIK_RESULT_CODES(TAVIK_TOOL_ROW_)
#undef TAVIK_TOOL_ROW_
};

}  // namespace

std::string DescribeResult(TavikResult code) {
    char hex[16];
    // Four digits are a minimum: 5 prints as 0x0005.
    std::snprintf(hex, sizeof hex, "0x%04X", static_cast<unsigned>(code));
    for (const ResultRow& row : kResults) {
        if (row.code == code) return std::string(row.name) + " (" + hex + "): " + std::string(row.meaning);
    }
    return std::string("unknown result code (") + hex + ")";
}

}  // namespace tavik::tool
