// Numbers as text in their shortest form that reads back as the same value ("4.55", "20", "-0.5").
#pragma once

#include <charconv>
#include <cstddef>
#include <string>
#include <type_traits>

#include "common/float_charconv.h"

namespace vortell {

// Room enough for any double, float or 64-bit integer in that form.
inline constexpr std::size_t kShortestDecimalRoom = 32;

// Writes the form at `out`, which has kShortestDecimalRoom characters of room, and returns its end: for
// writers that build large texts in place, where a string per number would cost more than the number.
template <class Number>
char* WriteShortestDecimal(char* out, Number value) {
  if constexpr (std::is_floating_point_v<Number>) {
    return WriteShortestFloat(out, value);
  } else {
    return std::to_chars(out, out + kShortestDecimalRoom, value).ptr;
  }
}

template <class Number>
std::string ShortestDecimal(Number value) {
  char text[kShortestDecimalRoom];
  return {text, WriteShortestDecimal(text, value)};
}

}  // namespace vortell
