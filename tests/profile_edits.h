// Edits of settings files for the editor's tests: each fixture of the file format under each edit.
#pragma once

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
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

}  // namespace vortell::test
