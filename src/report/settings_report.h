// Explains a settings file the way the plug-in reads it, and finds the mistakes in it that the plug-in
// silently absorbs. Built on the plug-in's own settings and clamping code, so it cannot drift from it.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "settings/settings_schema.h"

namespace vortell {

struct SettingLine {
  const SettingInfo* setting = nullptr;
  std::string key;
  std::optional<std::string> text;          // nothing when the key is missing or empty
  double value = 0;                         // the number the shape is made from, as a file writes it
  double read = 0;                          // the number read, before the plug-in's clamps
  std::string used;                         // that number for a person: "4.55 turns", "234", "on"
  std::string meaning;                      // what it means: "0.0781 object units", "square"
  std::string default_value;                // what the plug-in uses without the key, as a file writes it
  bool malformed = false;                   // a text the plug-in cannot read: the default is used
  std::optional<std::string> clamped_from;  // the value read, when the plug-in limits it
  std::string clamp_reason;                 // "the most that width 20 allows"
  // Clamped, but from the plug-in's own default (written out or not): the user chose nothing there, so
  // it is a note and never a warning.
  bool clamped_default = false;
  // "", "default: not set", "default: malformed", "clamped from N", for a table.
  std::string Note() const;
};

// The user's decimal symbol, read once per process: what the tool reads and writes the turns with, as
// the plug-in module reads them with the one it found when it was loaded.
char16_t UserDecimalSeparator();

// One line per setting, in the schema's order, the turns read with the user's decimal symbol or with
// `decimal_separator`. No file: the plug-in's defaults.
std::vector<SettingLine> ExplainSettings(const std::optional<std::filesystem::path>& settings);
std::vector<SettingLine> ExplainSettings(const std::optional<std::filesystem::path>& settings,
                                         char16_t decimal_separator);

// The number the plug-in makes the shape from, and for a choice the choice it makes of it (ShapeNum 9
// is the octagon, 6).
double UsedValue(const SettingLine& line);

// "DemtTop 250: the plug-in uses 234, the most that width 20 allows", for a clamped line.
std::string ClampMessage(const SettingLine& line);

// Bytes that no text file holds: what the plug-in reads as a file without settings.
bool LooksBinary(std::string_view bytes);

// What in a settings file is most likely a mistake, one sentence each: a file that is not text, no
// [Setup] section, keys the plug-in does not know (with the nearest name), malformed and clamped
// values. Each is one line: the keys and values it quotes show their control characters as U+FFFD
// (OneLineText). The file must be readable.
std::vector<std::string> SettingsWarnings(const std::filesystem::path& settings);
// The same from a file's bytes and ExplainSettings' lines for the same file, where both are at hand.
std::vector<std::string> SettingsWarnings(std::string_view bytes, std::span<const SettingLine> lines);

}  // namespace vortell
