// Which known name a mistyped one was meant to be. One measure for setting keys, commands and options,
// so that every "did you mean" of the tools agrees.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "common/ascii.h"

namespace vortell {

// The fewest edits (insert, delete or change a letter, or swap two neighbours, the commonest slip) that
// turn `typed` into `name`, letters compared without case; with `prefix`, into whichever start of `name`
// needs the fewest, so that a short form ("--scal", "Widht") is measured against what it abbreviates.
template <class CharT>
std::size_t EditDistance(std::basic_string_view<CharT> typed, std::basic_string_view<CharT> name,
                         bool prefix = false) {
  const auto same = [](CharT x, CharT y) {
    return FoldAscii(static_cast<unsigned>(x)) == FoldAscii(static_cast<unsigned>(y));
  };
  // d[i][j]: edits from typed's first i letters to name's first j.
  std::vector<std::vector<std::size_t>> d(typed.size() + 1, std::vector<std::size_t>(name.size() + 1));
  for (std::size_t i = 0; i <= typed.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= name.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= typed.size(); ++i) {
    for (std::size_t j = 1; j <= name.size(); ++j) {
      d[i][j] = std::min(
          {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (same(typed[i - 1], name[j - 1]) ? 0 : 1)});
      if (i > 1 && j > 1 && same(typed[i - 1], name[j - 2]) && same(typed[i - 2], name[j - 1]))
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  const auto& last = d[typed.size()];
  return prefix ? *std::min_element(last.begin(), last.end()) : last.back();
}

// How far `typed` is from `name` when it is near enough to be a slip for it: a few edits of the whole name
// (one for a name of up to four letters, else a quarter of its letters and at least two), or a start of
// the name typed with at most one slip (none below five letters; at least three letters typed).
template <class CharT>
std::optional<std::size_t> TypoDistance(std::basic_string_view<CharT> typed,
                                        std::basic_string_view<CharT> name) {
  const std::size_t whole = EditDistance(typed, name);
  if (whole <= (name.size() <= 4 ? 1 : std::max<std::size_t>(2, name.size() / 4))) return whole;
  if (typed.size() < 3) return std::nullopt;
  const std::size_t start = EditDistance(typed, name, true);
  if (start <= (typed.size() >= 5 ? 1 : 0)) return start;
  return std::nullopt;
}

// The positions in `names` of the names `typed` is nearest to, in their order; none when no name is near
// enough. Several come back when they are equally near ("Width" is as near to WidthTop as to WidthBtm).
template <class CharT>
std::vector<std::size_t> NearestNames(std::basic_string_view<CharT> typed,
                                      std::span<const std::basic_string_view<CharT>> names) {
  std::vector<std::size_t> nearest;
  std::size_t best = 0;
  for (std::size_t k = 0; k < names.size(); ++k) {
    const auto distance = TypoDistance(typed, names[k]);
    if (!distance || (!nearest.empty() && *distance > best)) continue;
    if (nearest.empty() || *distance < best) nearest.clear(), best = *distance;
    nearest.push_back(k);
  }
  return nearest;
}

}  // namespace vortell
