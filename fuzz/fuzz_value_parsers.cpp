// Fuzzes the value parsers against a reference written here from the rules of the value texts, apart
// from the parsers' code: every text is accepted or refused as the reference decides, to the same
// number (a decimal to the same double bit for bit, as the C library's correctly rounded strtod reads
// it; so is the conversion the builds without a floating-point from_chars use). Besides, an accepted
// integer prints back to a text that parses to the same number, the flag agrees with the integer, an
// accepted decimal is finite and prints back to itself, and a refused text gives the fallback,
// whatever it is.
//
// Input: bit 0 of the first byte picks the decimal separator ("," when set, else "."), bit 1 how the
// rest is the value text: one unit per byte when set, else UTF-16LE.
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "common/float_charconv.h"
#include "settings/value_parsers.h"

namespace {

std::u16string Widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

bool Digit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool HexDigit(char16_t c) { return Digit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }

// A run of characters that `is` accepts, from `pos`; moves `pos` past it.
template <class Is>
std::string TakeRun(std::u16string_view text, std::size_t& pos, Is is) {
  std::string run;
  for (; pos < text.size() && is(text[pos]); ++pos) run.push_back(static_cast<char>(text[pos]));
  return run;
}

std::string_view WithoutLeadingZeros(std::string_view digits) {
  const auto first = digits.find_first_not_of('0');
  return first == std::string_view::npos ? std::string_view() : digits.substr(first);
}

// The rules of an integer value: blanks (spaces only), a sign, then a hexadecimal number behind one of
// the markers "0x", "0X", "$", "x", "X" (at most 32 bits after its leading zeros: the pattern read as
// two's complement, a "-" negating it with wrap-around) or decimal digits within the signed 32-bit
// range with their sign; the text ends with the last digit.
std::optional<std::int32_t> ReferenceInteger(std::u16string_view text) {
  std::size_t pos = 0;
  TakeRun(text, pos, [](char16_t c) { return c == u' '; });
  bool minus = false;
  if (pos < text.size() && (text[pos] == u'-' || text[pos] == u'+')) minus = text[pos++] == u'-';
  const std::u16string_view rest = text.substr(pos);
  std::size_t marker = 0;
  if (rest.starts_with(u"0x") || rest.starts_with(u"0X")) {
    marker = 2;
  } else if (!rest.empty() && (rest[0] == u'$' || rest[0] == u'x' || rest[0] == u'X')) {
    marker = 1;
  }
  pos += marker;
  const std::string digits = TakeRun(text, pos, marker != 0 ? HexDigit : Digit);
  if (digits.empty() || pos != text.size()) return std::nullopt;
  const std::string_view significant = WithoutLeadingZeros(digits);
  if (marker != 0) {
    if (significant.size() > 8) return std::nullopt;
    const auto pattern = static_cast<std::uint32_t>(std::strtoul(std::string(digits).c_str(), nullptr, 16));
    return static_cast<std::int32_t>(minus ? 0u - pattern : pattern);
  }
  // Compared as text with the bounds' digits, so that no arithmetic here can overflow.
  const std::string_view bound = minus ? "2147483648" : "2147483647";
  if (significant.size() > bound.size() || (significant.size() == bound.size() && significant > bound))
    return std::nullopt;
  const long long magnitude = std::strtoll(std::string(significant).c_str(), nullptr, 10);
  return static_cast<std::int32_t>(minus ? -magnitude : magnitude);
}

// The canonical decimal text of a value: its significant digits and the power of ten they are scaled
// by, "D...De[-]N", or "0" for zero. The power is given only up to a bound far beyond any double, so
// that the text stays short.
std::string CanonicalDecimal(const std::string& integer, const std::string& fraction,
                             const std::string& exponent, bool exponent_minus) {
  std::string digits = integer + fraction;
  const std::string_view significant = WithoutLeadingZeros(digits);
  if (significant.empty()) return "0";
  long long power = 0;
  for (const char c : WithoutLeadingZeros(exponent)) {
    power = power * 10 + (c - '0');
    if (power > 100'000'000) break;  // beyond any double either way, however many digits
  }
  power = (exponent_minus ? -power : power) - static_cast<long long>(fraction.size());
  return std::string(significant) + "e" + std::to_string(power);
}

// The rules of a decimal value: blanks, a sign, integer digits, the decimal separator and fraction
// digits, "e" or "E" with a sign and exponent digits (each group may be empty), blanks, nothing else;
// not empty, and not empty after the blanks or after the sign. The value is the digits as one number
// times ten to the power of the exponent less the fraction's digits; beyond the double range the text
// is refused, below it the value rounds to zero.
std::optional<double> ReferenceDecimal(std::u16string_view text, char16_t separator, std::string& canonical) {
  auto blank = [](char16_t c) { return c == u' '; };
  std::size_t pos = 0;
  TakeRun(text, pos, blank);
  if (pos == text.size()) return std::nullopt;
  bool minus = false;
  if (text[pos] == u'-' || text[pos] == u'+') {
    minus = text[pos++] == u'-';
    if (pos == text.size()) return std::nullopt;
  }
  const std::string integer = TakeRun(text, pos, Digit);
  std::string fraction, exponent;
  bool exponent_minus = false;
  if (pos < text.size() && text[pos] == separator) fraction = TakeRun(text, ++pos, Digit);
  if (pos < text.size() && (text[pos] == u'e' || text[pos] == u'E')) {
    ++pos;
    if (pos < text.size() && (text[pos] == u'-' || text[pos] == u'+')) exponent_minus = text[pos++] == u'-';
    exponent = TakeRun(text, pos, Digit);
  }
  TakeRun(text, pos, blank);
  if (pos != text.size()) return std::nullopt;
  canonical = CanonicalDecimal(integer, fraction, exponent, exponent_minus);
  errno = 0;
  const double magnitude = std::strtod(canonical.c_str(), nullptr);
  if (std::isinf(magnitude)) return std::nullopt;
  return minus ? -magnitude : magnitude;
}

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const char16_t separator = (data[0] & 1) != 0 ? u',' : u'.';
  std::u16string text;
  if ((data[0] & 2) != 0) {
    text.assign(data + 1, data + size);
  } else {
    text.resize((size - 1) / 2);
    std::memcpy(text.data(), data + 1, text.size() * 2);
  }

  using vortell::ParseSettingDecimal;
  using vortell::ParseSettingFlag;
  using vortell::ParseSettingInteger;

  const std::int32_t a = ParseSettingInteger(text, 0), b = ParseSettingInteger(text, 1);
  const std::optional<std::int32_t> integer = ReferenceInteger(text);
  Check(integer.has_value() == (a == b));
  if (integer) {
    Check(a == *integer);
    const std::u16string printed = Widen(std::to_string(a));
    Check(ParseSettingInteger(printed, 0) == a && ParseSettingInteger(printed, 1) == a);
    Check(ParseSettingFlag(text, false) == (a != 0) && ParseSettingFlag(text, true) == (a != 0));
  } else {
    Check(a == 0 && b == 1);
    Check(!ParseSettingFlag(text, false) && ParseSettingFlag(text, true));
  }

  const double x = ParseSettingDecimal(text, 1.5, separator), y = ParseSettingDecimal(text, -2.5, separator);
  std::string canonical;
  const std::optional<double> decimal = ReferenceDecimal(text, separator, canonical);
  Check(decimal.has_value() == SameBits(x, y));
  if (decimal) {
    Check(SameBits(x, *decimal) && std::isfinite(x));
    // The conversion of the builds whose standard library reads no double reads the same.
    double fallback_read = 7.0;
    const auto [end, error] =
        vortell::FallbackReadDouble(canonical.data(), canonical.data() + canonical.size(), fallback_read);
    Check(end == canonical.data() + canonical.size());
    if (error == std::errc{}) {
      Check(SameBits(fallback_read, std::fabs(x)));
    } else {
      Check(error == std::errc::result_out_of_range && x == 0 && fallback_read == 7.0);
    }
    char buffer[64];
    const auto printed_end =
        std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::scientific).ptr;
    std::string printed(buffer, printed_end);
    for (char& c : printed) {
      if (c == '.') c = static_cast<char>(separator);
    }
    Check(SameBits(ParseSettingDecimal(Widen(printed), 7.0, separator), x));
  } else {
    Check(x == 1.5 && y == -2.5);
  }
  return 0;
}
