// Numbers as text in their shortest form that reads back as the same value ("4.55", "20", "-0.5").
#pragma once

#include <charconv>
#include <string>

namespace vortell {

template <class Number>
std::string ShortestDecimal(Number value) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return {text, end};
}

}  // namespace vortell
