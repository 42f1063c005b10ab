// Edits of settings files for the editor's tests: each fixture of the file format under each edit.
#pragma once

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vortell::test {

struct ProfileEdit {
  const char* name;
  std::u16string key;
  std::optional<std::u16string> value;  // nothing: remove
};

// Change (or add, where a fixture lacks the key), add, remove, and remove a key no fixture has.
inline const std::vector<ProfileEdit>& ProfileEdits() {
  static const std::vector<ProfileEdit> edits = {
      {"set WidthTop", u"WidthTop", u"31"},
      {"set widthtop (other case)", u"widthtop", u"0x1F"},
      {"add ShapeArranged", u"ShapeArranged", u"1"},
      {"unset WidthTop", u"WidthTop", std::nullopt},
      {"unset a missing key", u"NoSuchKey", std::nullopt},
  };
  return edits;
}

// Names equal as the reader compares them: ASCII letters without case.
inline bool SameName(std::u16string_view a, std::u16string_view b) {
  auto fold = [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char16_t x, char16_t y) { return fold(x) == fold(y); });
}

// Line ends in a decoded text (in a file's raw bytes, 0x0A and 0x0D also occur inside UTF-16 units).
inline std::size_t LineEnds(std::u16string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char16_t c) { return c == u'\r' || c == u'\n'; }));
}

// What an edit changed in a decoded text: the removed and the added run between the unchanged start
// and end.
struct TextChange {
  std::u16string_view removed, added;
};
inline TextChange ChangeBetween(std::u16string_view before, std::u16string_view after) {
  std::size_t prefix = 0;
  while (prefix < before.size() && prefix < after.size() && before[prefix] == after[prefix]) ++prefix;
  std::size_t suffix = 0;
  while (suffix < before.size() - prefix && suffix < after.size() - prefix &&
         before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix]) {
    ++suffix;
  }
  return {before.substr(prefix, before.size() - prefix - suffix),
          after.substr(prefix, after.size() - prefix - suffix)};
}

#ifdef VORTELL_TEST_DATA
// Every settings file of the format fixtures.
inline std::vector<std::filesystem::path> ProfileFixtures() {
  std::vector<std::filesystem::path> files;
  for (const auto& sub :
       {std::filesystem::path(VORTELL_TEST_DATA), std::filesystem::path(VORTELL_TEST_DATA) / "profile"}) {
    for (const auto& entry : std::filesystem::directory_iterator(sub)) {
      if (entry.path().extension() == ".ini") files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}
#endif

}  // namespace vortell::test
