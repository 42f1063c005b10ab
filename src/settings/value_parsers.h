// Parsers for the value texts of a settings file. Each returns its fallback for a text that is not a
// valid value of its kind.
#pragma once

#include <cstdint>
#include <string_view>

namespace vortell {

// Optional spaces, an optional sign, then decimal digits or a hexadecimal number ("0x", "$" or "x"
// marker), nothing after; the signed 32-bit range.
std::int32_t ParseSettingInteger(std::u16string_view text, std::int32_t fallback);

// An integer value: non-zero is true.
bool ParseSettingFlag(std::u16string_view text, bool fallback);

// Optional spaces, sign, digits with an optional `decimal_separator` and fraction, an optional
// exponent, optional spaces. Every digit group may be empty.
double ParseSettingDecimal(std::u16string_view text, double fallback, char16_t decimal_separator);

}  // namespace vortell
