// Letter case as settings files know it: only the ASCII letters have a case, whatever the encoding.
#pragma once

#include <string>
#include <string_view>

namespace vortell {

// The upper-case form of an ASCII letter; any other unit unchanged.
constexpr unsigned FoldAscii(unsigned c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

// Whether two names are equal when the ASCII letters are compared without case.
template <class CharT>
bool EqualIgnoringAsciiCase(std::basic_string_view<CharT> a, std::basic_string_view<CharT> b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto x = static_cast<unsigned>(a[i]), y = static_cast<unsigned>(b[i]);
    if (x != y && FoldAscii(x) != FoldAscii(y)) return false;
  }
  return true;
}

// The text with its ASCII letters in lower case.
template <class CharT>
std::basic_string<CharT> AsciiLower(std::basic_string_view<CharT> text) {
  std::basic_string<CharT> out(text);
  for (auto& c : out) {
    if (c >= CharT('A') && c <= CharT('Z')) c = static_cast<CharT>(c - CharT('A') + CharT('a'));
  }
  return out;
}

}  // namespace vortell
