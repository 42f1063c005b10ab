// Explains a settings file the way the plug-in reads it, and finds the mistakes in it that the plug-in
// silently absorbs. Uses the core's own settings code.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vortell::tool {

struct SettingLine {
  std::string key;
  std::optional<std::string> text;          // nothing when the key is missing or empty
  std::string used;                         // the value the shape is made from
  std::string default_value;                // what the plug-in uses without the key
  bool malformed = false;                   // a text the plug-in cannot read: the default is used
  std::optional<std::string> clamped_from;  // the value read, when the plug-in limits it
  std::string clamp_reason;                 // "the most that width 20 allows"
  // "", "default: not set", "default: malformed", "clamped from N", for a table.
  std::string Note() const;
};

std::vector<SettingLine> ExplainSettings(const std::optional<std::filesystem::path>& settings);

// "DemtTop 250: the plug-in uses 234, the most that width 20 allows", for a clamped line.
std::string ClampMessage(const SettingLine& line);

// The fourteen setting names as the plug-in spells them.
std::vector<std::u16string_view> SettingNames();

// What in a settings file is most likely a mistake, one sentence each: a file that is not text, no
// [Setup] section, keys the plug-in does not know (with the nearest name), malformed and clamped
// values. The file must be readable.
std::vector<std::string> SettingsWarnings(const std::filesystem::path& settings);

}  // namespace vortell::tool
