// The fourteen settings, described once: every surface that reads, checks, shows, completes or
// documents a setting takes it from this table (the loader, the tool's `set`, `info` and warnings, the
// studio, the host library and the add-on, completion, the man page, the README).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "settings/shape_settings.h"

namespace vortell::ini {
class IniKeys;
}

namespace vortell {

enum class SettingKind {
  kDecimal,  // a decimal number with the system's decimal symbol (only the turns, in tenths)
  kInteger,  // a signed 32-bit integer, decimal or hexadecimal
  kFlag,     // an integer: non-zero is on
  kChoice,   // an integer that picks one of named choices
};

// What the plug-in makes of a choice setting's value that names no choice.
enum class BeyondChoices {
  kFirst,    // the first choice (the resolution: 33 x 33)
  kNearest,  // the nearest end (the cross-section: the circle below, the octagon above)
};

// One named choice: the value a file writes for it, and what a person calls it.
struct SettingChoice {
  std::int32_t value;
  std::string_view label;
};

struct SettingInfo {
  std::u16string_view key;  // the key in the file's [Setup] section, and the field's name
  std::string_view name;    // the same in UTF-8
  SettingKind kind;
  // The value without the key, as a file writes it (the turns in tenths).
  double default_value;
  // The range a slider offers; the plug-in takes any value of the kind.
  double slider_min, slider_max;
  std::string_view label;        // what the number is, for a person
  std::string_view unit;         // what one step of the number means
  std::string_view description;  // one sentence
  // What the plug-in does with a value before it uses it, to follow "the plug-in keeps it" ("" when
  // it takes the value as it is).
  std::string_view clamp;
  // For the clamped settings: the setting whose value bounds this one (the width at that end).
  std::u16string_view bounded_by;
  std::span<const SettingChoice> choices;
  BeyondChoices beyond_choices = BeyondChoices::kFirst;

  // The field the value goes to: one of these is set, by the kind.
  float ShapeSettings::*decimal_field = nullptr;
  std::int32_t ShapeSettings::*integer_field = nullptr;  // integers and choices
  bool ShapeSettings::*flag_field = nullptr;
};

inline constexpr std::size_t kSettingCount = 14;

// The grids the resolution selector (VortellAR) picks, by value: the points of a ring. The rings
// follow, since every grid has (points - 1) x (rings - 1) = 1024 cells; any other value picks the first.
inline constexpr std::array<std::int32_t, 7> kResolutionPoints = {33, 65, 129, 257, 17, 9, 5};

// "decimal", "integer", "flag" or "choice".
std::string_view SettingKindName(SettingKind kind);

// In the order the plug-in reads them.
const std::array<SettingInfo, kSettingCount>& Settings();

// Their keys in that order, prepared for one lookup of them all in a settings file.
const ini::IniKeys& SettingKeys();

// The values that the texts of those keys (in that order, as a lookup of SettingKeys gives them) give
// over the defaults: an empty or malformed text keeps the default. `decimal_separator` is the decimal
// symbol of the user's regional settings.
ShapeSettings ParseSettingTexts(std::span<const std::u16string, kSettingCount> texts,
                                char16_t decimal_separator);

// The setting named `key`, letters compared without case as the reader compares keys; nothing for a
// name that is no setting.
const SettingInfo* FindSetting(std::u16string_view key);
const SettingInfo* FindSetting(std::string_view key);

// The settings a mistyped key was likely meant to be, in the table's order: the nearest, all of them when
// several are as near ("Widht" gives WidthTop and WidthBtm); none when no setting is near.
std::vector<const SettingInfo*> NearSettings(std::u16string_view name);
// The first of them, or null.
const SettingInfo* NearestSetting(std::u16string_view name);

// The value a setting has in `settings`, as a file writes it. The turns, held as a float, are given in
// tenths as the float's shortest decimal with the point moved one place: 4.01 turns are 40.1, not the
// float's 40.0999985, so a value written back is the one the user typed.
double SettingValue(const SettingInfo& setting, const ShapeSettings& settings);

// The choice the plug-in makes of a value of a choice setting: values that no choice stands for act
// as one of the choices (a resolution outside 1 to 6 is 33 x 33, a cross-section above 6 the octagon).
const SettingChoice& ChoiceFor(const SettingInfo& setting, std::int32_t value);

// Whether `text`, as the reader hands it on, is a value of the setting's kind (the plug-in does not
// fall back to the default for it).
bool IsValidSettingText(const SettingInfo& setting, std::u16string_view text, char16_t decimal_separator);

// The values a setting is meant to take, for a person: "0 to 255", "0 or 1" (the plug-in reads any value
// of its kind and clamps some).
std::string SettingRange(const SettingInfo& setting);
// What a setting is, in sentences for the help, the man page and the READMEs: the description, the named
// choices, and what the plug-in does with a value.
std::string SettingExplanation(const SettingInfo& setting);

// What a used value means, for a person: "4.5 turns", "0.0781 object units", "square", "on".
std::string SettingMeaning(const SettingInfo& setting, const ShapeSettings& used);

}  // namespace vortell
