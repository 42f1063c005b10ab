#include "settings/value_parsers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

#include "common/float_charconv.h"
#include "common/numeric.h"

namespace vortell {
namespace {

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

int HexDigitValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}

std::size_t SkipSpaces(std::u16string_view text, std::size_t pos) {
  while (pos < text.size() && text[pos] == u' ') ++pos;
  return pos;
}

}  // namespace

std::int32_t ParseSettingInteger(std::u16string_view text, std::int32_t fallback) {
  std::size_t pos = SkipSpaces(text, 0);
  bool negative = false;
  if (pos < text.size() && (text[pos] == u'-' || text[pos] == u'+')) {
    negative = text[pos] == u'-';
    ++pos;
  }
  auto at = [&](std::size_t i) { return i < text.size() ? text[i] : u'\0'; };
  std::size_t marker = 0;
  if (at(pos) == u'0' && (at(pos + 1) == u'x' || at(pos + 1) == u'X')) {
    marker = 2;
  } else if (at(pos) == u'$' || at(pos) == u'x' || at(pos) == u'X') {
    marker = 1;
  }

  std::size_t digits = 0;
  if (marker != 0) {
    // Hexadecimal: a 32-bit pattern read as two's complement; "-" negates it with wrap-around.
    std::uint32_t pattern = 0;
    for (pos += marker; pos < text.size(); ++pos, ++digits) {
      const int digit = HexDigitValue(text[pos]);
      if (digit < 0 || pattern > 0x0FFFFFFFu) break;  // a 33rd bit would be needed: not taken
      pattern = pattern * 16u + static_cast<std::uint32_t>(digit);
    }
    if (digits == 0 || pos != text.size()) return fallback;
    const auto value = static_cast<std::int32_t>(pattern);
    return negative ? WrapNeg(value) : value;
  }

  // Decimal: the magnitude may reach 2^31 for a negative number; anything beyond is invalid.
  std::int64_t magnitude = 0;
  for (; pos < text.size() && IsDigit(text[pos]); ++pos, ++digits) {
    magnitude = magnitude * 10 + (text[pos] - u'0');
    if (magnitude > 2147483648LL) return fallback;
  }
  if (digits == 0 || pos != text.size()) return fallback;
  if (!negative && magnitude > 2147483647LL) return fallback;
  return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

bool ParseSettingFlag(std::u16string_view text, bool fallback) {
  return ParseSettingInteger(text, fallback ? 1 : 0) != 0;
}

double ParseSettingDecimal(std::u16string_view text, double fallback, char16_t decimal_separator) {
  if (text.empty()) return fallback;
  std::size_t pos = SkipSpaces(text, 0);
  if (pos == text.size()) return fallback;
  bool negative = false;
  if (text[pos] == u'+' || text[pos] == u'-') {
    negative = text[pos] == u'-';
    ++pos;
    if (pos == text.size()) return fallback;
  }

  // Collect the significant digits (integer and fraction, leading zeros dropped) and the power of ten
  // that scales them.
  std::string significand;
  std::int64_t scale = 0;
  auto take_digit = [&](char16_t c) {
    if (significand.empty() && c == u'0') return;
    significand.push_back(static_cast<char>(c));
  };
  for (; pos < text.size() && IsDigit(text[pos]); ++pos) take_digit(text[pos]);
  if (pos < text.size() && text[pos] == decimal_separator) {
    ++pos;
    for (; pos < text.size() && IsDigit(text[pos]); ++pos) {
      take_digit(text[pos]);
      --scale;
    }
  }
  if (pos < text.size() && (text[pos] == u'E' || text[pos] == u'e')) {
    ++pos;
    bool exponent_negative = false;
    if (pos < text.size() && (text[pos] == u'+' || text[pos] == u'-')) {
      exponent_negative = text[pos] == u'-';
      ++pos;
    }
    // Far beyond any double either way; saturating keeps the sum below from overflowing.
    constexpr std::int64_t kExponentLimit = 1'000'000'000;
    std::int64_t exponent = 0;
    for (; pos < text.size() && IsDigit(text[pos]); ++pos) {
      exponent = std::min(exponent * 10 + (text[pos] - u'0'), kExponentLimit);
    }
    scale += exponent_negative ? -exponent : exponent;
  }
  pos = SkipSpaces(text, pos);
  if (pos != text.size()) return fallback;

  const double zero = negative ? -0.0 : 0.0;
  if (significand.empty()) return zero;
  // The value is about 10^magnitude; outside these bounds the answer is known without converting.
  const std::int64_t magnitude = static_cast<std::int64_t>(significand.size()) - 1 + scale;
  if (magnitude > 400) return fallback;
  if (magnitude < -400) return zero;

  significand += 'e';
  significand += std::to_string(scale);
  double value = 0.0;
  const auto [end, error] = ReadDouble(significand.data(), significand.data() + significand.size(), value);
  if (error == std::errc::result_out_of_range) {
    if (magnitude > 0) return fallback;  // beyond the double range
    return zero;                         // below it: rounds toward zero
  }
  if (error != std::errc{} || end != significand.data() + significand.size() || !std::isfinite(value)) {
    return fallback;
  }
  return negative ? -value : value;
}

}  // namespace vortell
