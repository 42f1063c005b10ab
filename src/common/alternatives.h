// Names as alternatives in a sentence: "a", "a or b", "a, b or c".
#pragma once

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>

namespace vortell {

// Joins each element of `items`, as `text(item)` gives it, with ", " and a last " or ".
template <class Range, class Text>
std::string Alternatives(const Range& items, Text text) {
  std::string list;
  const auto count = static_cast<std::size_t>(std::distance(std::begin(items), std::end(items)));
  std::size_t k = 0;
  for (const auto& item : items) {
    if (k > 0) list += k + 1 == count ? " or " : ", ";
    list += text(item);
    ++k;
  }
  return list;
}

template <class Range>
std::string Alternatives(const Range& items) {
  return Alternatives(items, [](const auto& item) { return std::string_view(item); });
}

}  // namespace vortell
