#include "common/float_charconv.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// fmt's Dragonbox gives the shortest digits that read back as the same double, the nearest of them
// to it (ties to even), which is what to_chars' shortest form promises; the notation around them is
// to_chars' own rule, written out below.
#define FMT_HEADER_ONLY
#include <fmt/format.h>

namespace vortell {
namespace {

// The decimal digits of `n` at `out`; returns their end.
char* WriteDigits(char* out, std::uint64_t n) {
  char digits[20];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  while (count > 0) *out++ = digits[--count];
  return out;
}

int DigitCount(std::uint64_t n) {
  int count = 1;
  while (n >= 10) n /= 10, ++count;
  return count;
}

// Either width: Dragonbox has both, and the notation rule is the same.
template <class Float>
char* WriteShortest(char* out, Float value) {
  if (std::signbit(value)) *out++ = '-';
  if (std::isnan(value)) return std::memcpy(out, "nan", 3), out + 3;
  if (std::isinf(value)) return std::memcpy(out, "inf", 3), out + 3;
  if (value == 0) return *out++ = '0', out;
  const Float magnitude = std::fabs(value);

  // magnitude reads back from significand * 10^exponent, the significand without trailing zeros.
  const auto decimal = fmt::detail::dragonbox::to_decimal(magnitude);
  const std::uint64_t significand = decimal.significand;
  const int exponent = decimal.exponent;
  const int digits = DigitCount(significand);
  const int leading = exponent + digits - 1;  // the power of ten of the first digit

  // Scientific "d.ddde+XX" (two exponent digits at least) or fixed, whichever is shorter; fixed on a tie.
  const int exponent_digits = std::abs(leading) >= 100 ? 3 : 2;
  const int scientific_length = digits + (digits > 1 ? 1 : 0) + 2 + exponent_digits;
  const int fixed_length = exponent >= 0  ? digits + exponent
                           : leading >= 0 ? digits + 1
                                          : 2 + (-leading - 1) + digits;
  if (fixed_length <= scientific_length) {
    if (exponent >= 0) {
      // An integer: to_chars writes it exactly, as printf's %.0f does, which beyond 2^53 may differ
      // from the shortest digits followed by zeros.
      char text[32];
      const int n = std::snprintf(text, sizeof text, "%.0f", double{magnitude});
      std::memcpy(out, text, static_cast<std::size_t>(n));
      return out + n;
    }
    char digit_text[20];
    char* const digit_end = WriteDigits(digit_text, significand);
    if (leading >= 0) {
      const int whole = leading + 1;
      std::memcpy(out, digit_text, static_cast<std::size_t>(whole));
      out += whole;
      *out++ = '.';
      const auto rest = static_cast<std::size_t>(digit_end - digit_text - whole);
      std::memcpy(out, digit_text + whole, rest);
      return out + rest;
    }
    *out++ = '0';
    *out++ = '.';
    for (int k = 0; k < -leading - 1; ++k) *out++ = '0';
    const auto count = static_cast<std::size_t>(digit_end - digit_text);
    std::memcpy(out, digit_text, count);
    return out + count;
  }

  char digit_text[20];
  char* const digit_end = WriteDigits(digit_text, significand);
  *out++ = digit_text[0];
  if (digits > 1) {
    *out++ = '.';
    const auto rest = static_cast<std::size_t>(digit_end - digit_text - 1);
    std::memcpy(out, digit_text + 1, rest);
    out += rest;
  }
  *out++ = 'e';
  *out++ = leading < 0 ? '-' : '+';
  const int power = std::abs(leading);
  if (power < 10) *out++ = '0';
  return WriteDigits(out, static_cast<std::uint64_t>(power));
}

}  // namespace

char* FallbackShortest(char* out, double value) { return WriteShortest(out, value); }
char* FallbackShortest(char* out, float value) { return WriteShortest(out, value); }

std::from_chars_result FallbackReadDouble(const char* first, const char* last, double& value) {
  // strtod in the "C" locale (musl's, glibc's) rounds correctly; it needs the text ended by a NUL.
  const std::string text(first, last);
  char* end = nullptr;
  errno = 0;
  const double read = std::strtod(text.c_str(), &end);
  const auto used = end - text.c_str();
  if (used == 0) return {first, std::errc::invalid_argument};
  bool nonzero_digit = false;
  for (auto k = 0;
       k < used && text[static_cast<std::size_t>(k)] != 'e' && text[static_cast<std::size_t>(k)] != 'E';
       ++k) {
    const char c = text[static_cast<std::size_t>(k)];
    nonzero_digit = nonzero_digit || (c >= '1' && c <= '9');
  }
  if (std::isinf(read) || (read == 0 && nonzero_digit)) return {first + used, std::errc::result_out_of_range};
  value = read;
  return {first + used, std::errc{}};
}

}  // namespace vortell
