// The plug-in's keys from the schema, and extra names that a reader or an editor could get wrong.
#pragma once

#include <initializer_list>
#include <string_view>
#include <vector>

#include "settings/settings_schema.h"

namespace vortell::test {

inline std::vector<std::u16string_view> SettingKeysAnd(std::initializer_list<std::u16string_view> extras) {
  std::vector<std::u16string_view> keys;
  for (const auto& setting : Settings()) keys.push_back(setting.key);
  keys.insert(keys.end(), extras.begin(), extras.end());
  return keys;
}

}  // namespace vortell::test
