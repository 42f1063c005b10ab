// Explains a settings file the way the plug-in reads it: for each key its text, the value used, and
// whether it fell back to the default or was clamped. Uses the core's own settings code.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vortell::tool {

struct SettingLine {
  std::string key;
  std::optional<std::string> text;  // nothing when the key is missing or empty
  std::string used;                 // the value the shape is made from
  std::string note;                 // "", "default: not set", "default: malformed", "clamped from N"
};

std::vector<SettingLine> ExplainSettings(const std::optional<std::filesystem::path>& settings);

}  // namespace vortell::tool
