// Doubles to and from decimal text as the floating-point std::to_chars / std::from_chars do. Writing
// is done here on every build: the shortest text that reads back as the same double, in the notation
// to_chars' shortest form chooses, from fmt's Dragonbox, which is faster than the standard library's
// and exists where the standard library lacks it (emscripten's libc++). Reading is the standard
// library's where it has it, correctly rounded reading elsewhere. The unit tests hold both to the
// standard library's results.
#pragma once

#include <charconv>
#include <version>

namespace vortell {

// std::to_chars(out, out + 32, value): "0.1", "1e+21", "-0", "5e-324", "123456789012345683968".
char* WriteShortestFloat(char* out, double value);
char* WriteShortestFloat(char* out, float value);

// std::from_chars(first, last, value) for decimal text "[-]digits[.digits][e[+-]digits]": on a value
// beyond the double range (or a nonzero one that rounds to zero) result_out_of_range, and `value`
// is left as it was.
std::from_chars_result FallbackReadDouble(const char* first, const char* last, double& value);

// std::from_chars for a double where the standard library has it, the fallback elsewhere.
inline std::from_chars_result ReadDouble(const char* first, const char* last, double& value) {
#if defined(__cpp_lib_to_chars)
  return std::from_chars(first, last, value);
#else
  return FallbackReadDouble(first, last, value);
#endif
}

}  // namespace vortell
