#include "common/float_charconv.h"

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

// fmt's Dragonbox gives the shortest digits that read back as the same double, the nearest of them
// to it (ties to even), which is what to_chars' shortest form promises; the notation around them is
// to_chars' own rule, written out below. Dragonbox's full table of powers of ten (about 10 KB) saves
// recomputing entries, a quarter of the time of a number.
#define FMT_HEADER_ONLY
#define FMT_USE_FULL_CACHE_DRAGONBOX 1
#include <fmt/format.h>

namespace vortell {
namespace {

// "00" to "99": the digits are written two at a time.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

constexpr std::uint64_t kPowersOfTen[20] = {1ull,
                                            10ull,
                                            100ull,
                                            1000ull,
                                            10000ull,
                                            100000ull,
                                            1000000ull,
                                            10000000ull,
                                            100000000ull,
                                            1000000000ull,
                                            10000000000ull,
                                            100000000000ull,
                                            1000000000000ull,
                                            10000000000000ull,
                                            100000000000000ull,
                                            1000000000000000ull,
                                            10000000000000000ull,
                                            100000000000000000ull,
                                            1000000000000000000ull,
                                            10000000000000000000ull};

int DigitCount(std::uint64_t n) {
  // log10(2) ~ 1233 / 4096 gives the count from the bit length, less one or exactly.
  const int guess = (64 - std::countl_zero(n | 1)) * 1233 >> 12;
  return guess + (n >= kPowersOfTen[guess] ? 1 : 0);
}

// The 8 digits of x < 10^8, in pieces that do not wait for one another.
void WriteEightDigits(char* out, std::uint32_t x) {
  const std::uint32_t high = x / 10000, low = x % 10000;
  std::memcpy(out, kDigitPairs + 2 * (high / 100), 2);
  std::memcpy(out + 2, kDigitPairs + 2 * (high % 100), 2);
  std::memcpy(out + 4, kDigitPairs + 2 * (low / 100), 2);
  std::memcpy(out + 6, kDigitPairs + 2 * (low % 100), 2);
}

// The last `count` decimal digits of `n` at `out` (leading zeros where n has fewer); returns their end.
char* WriteDigits(char* out, std::uint64_t n, int count) {
  char* at = out + count;
  for (; at - out >= 8; n /= 100000000) {
    at -= 8;
    WriteEightDigits(at, static_cast<std::uint32_t>(n % 100000000));
  }
  for (; at - out >= 2; n /= 100) {
    at -= 2;
    std::memcpy(at, kDigitPairs + 2 * (n % 100), 2);
  }
  if (at > out) at[-1] = static_cast<char>('0' + n % 10);
  return out + count;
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
      // An integer: to_chars writes it exactly, as printf's %.0f does, which beyond 2^53 (2^24 for a
      // float) may differ from the shortest digits followed by zeros; below, every integer is one
      // that reads back, so those digits are exact.
      if (magnitude < static_cast<Float>(std::uint64_t{1} << std::numeric_limits<Float>::digits)) {
        out = WriteDigits(out, significand, digits);
        std::memset(out, '0', static_cast<std::size_t>(exponent));
        return out + exponent;
      }
      char text[32];
      const int n = std::snprintf(text, sizeof text, "%.0f", double{magnitude});
      std::memcpy(out, text, static_cast<std::size_t>(n));
      return out + n;
    }
    if (leading >= 0) {
      // "ddd.ddd": the digits, then the fraction moved one place right for the point. Sixteen bytes
      // moved at once (the fraction and what follows it in the room) are two moves, where a loop over
      // the digits became a call to memmove, a tenth of a coordinate's time.
      char* const end = WriteDigits(out, significand, digits);
      const int whole = leading + 1;
      if (whole <= 14) {
        char fraction[16];
        std::memcpy(fraction, out + whole, 16);
        std::memcpy(out + whole + 1, fraction, 16);
      } else {
        // A fraction follows the whole part here (digits > whole); said so for the compiler too.
        const int fraction_digits = digits > whole ? digits - whole : 0;
        std::memmove(out + whole + 1, out + whole, static_cast<std::size_t>(fraction_digits));
      }
      out[whole] = '.';
      return end + 1;
    }
    *out++ = '0';
    *out++ = '.';
    std::memset(out, '0', static_cast<std::size_t>(-leading - 1));
    return WriteDigits(out + (-leading - 1), significand, digits);
  }

  // "d.ddd": the digits one place on, then the first moved before the point.
  char* end = WriteDigits(out + 1, significand, digits);
  out[0] = out[1];
  if (digits > 1) {
    out[1] = '.';
  } else {
    end = out + 1;
  }
  *end++ = 'e';
  *end++ = leading < 0 ? '-' : '+';
  const int power = std::abs(leading);
  if (power >= 100) return WriteDigits(end, static_cast<std::uint64_t>(power), 3);
  std::memcpy(end, kDigitPairs + 2 * power, 2);
  return end + 2;
}

}  // namespace

char* WriteShortestFloat(char* out, double value) { return WriteShortest(out, value); }
char* WriteShortestFloat(char* out, float value) { return WriteShortest(out, value); }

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
