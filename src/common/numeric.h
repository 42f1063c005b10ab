// Integer and floating-point conversions with exactly defined results.
//
// Settings are signed 32-bit integers that may hold any value, so arithmetic on them wraps around in
// two's complement instead of overflowing, and every conversion rounds the way its name says whatever
// the floating-point environment of the host.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>

namespace vortell {

inline constexpr double kPi = 3.141592653589793;

inline std::int32_t WrapSub(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

inline std::int32_t WrapMul(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}

inline std::int32_t WrapNeg(std::int32_t a) { return WrapSub(0, a); }

// Nearest integer, halves to the even neighbour. The argument must be finite and within int32 range
// after rounding.
inline std::int32_t RoundHalfEven(double x) {
  const double lower = std::floor(x);
  const double fraction = x - lower;
  double rounded = lower;
  if (fraction > 0.5) {
    rounded = lower + 1.0;
  } else if (fraction == 0.5) {
    rounded = std::fmod(lower, 2.0) == 0.0 ? lower : lower + 1.0;
  }
  return static_cast<std::int32_t>(rounded);
}

// Truncation toward zero. The argument must be finite and within int32 range.
inline std::int32_t TruncateToInt32(double x) { return static_cast<std::int32_t>(std::trunc(x)); }

// Double to float, nearest with ties to even; magnitudes beyond the float range saturate to the
// largest finite float of that sign, so the result is always finite for a finite argument.
inline float NarrowToFloatSaturating(double x) {
  if (x > static_cast<double>(FLT_MAX)) return FLT_MAX;
  if (x < -static_cast<double>(FLT_MAX)) return -FLT_MAX;
  return static_cast<float>(x);
}

}  // namespace vortell
