// Fuzzes the value parsers and checks what they accept: an accepted integer prints back to a text that
// parses to the same number, the flag agrees with the integer, and an accepted decimal number is finite
// and prints back to a text that parses to the same double. A rejected text gives the fallback,
// whatever it is.
//
// Input: the first byte picks the decimal separator ("." when even, "," when odd), the rest is the
// value text as UTF-16LE.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "settings/value_parsers.h"

namespace {

std::u16string Widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const char16_t separator = (data[0] & 1) != 0 ? u',' : u'.';
  std::u16string text((size - 1) / 2, u'\0');
  std::memcpy(text.data(), data + 1, text.size() * 2);

  using vortell::ParseSettingDecimal;
  using vortell::ParseSettingFlag;
  using vortell::ParseSettingInteger;

  const std::int32_t a = ParseSettingInteger(text, 0), b = ParseSettingInteger(text, 1);
  if (a == b) {
    const std::u16string printed = Widen(std::to_string(a));
    Check(ParseSettingInteger(printed, 0) == a && ParseSettingInteger(printed, 1) == a);
    Check(ParseSettingFlag(text, false) == (a != 0) && ParseSettingFlag(text, true) == (a != 0));
  } else {
    Check(a == 0 && b == 1);
    Check(!ParseSettingFlag(text, false) && ParseSettingFlag(text, true));
  }

  const double x = ParseSettingDecimal(text, 1.5, separator), y = ParseSettingDecimal(text, -2.5, separator);
  if (std::memcmp(&x, &y, sizeof x) == 0) {
    Check(std::isfinite(x));
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::scientific).ptr;
    std::string printed(buffer, end);
    for (char& c : printed) {
      if (c == '.') c = static_cast<char>(separator);
    }
    const double back = ParseSettingDecimal(Widen(printed), 7.0, separator);
    Check(std::memcmp(&back, &x, sizeof x) == 0);
  } else {
    Check(x == 1.5 && y == -2.5);
  }
  return 0;
}
