/*
 * Builds one constant table with a row per setting and answers questions about those rows: lookup
 * by key, near misses, the value in file units, validity, and wording for people. Each row carries
 * a pointer to the ShapeSettings field it fills, and the code that moves values picks the type by
 * which pointer is set. The table is built on first use and then stays put, so the row pointers
 * handed out remain valid while the program runs. Its order matters: SettingKeys lists the keys in
 * it, and ParseSettingTexts pairs texts with rows by index.
 */
#include "settings/settings_schema.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "common/ascii.h"
#include "common/near_names.h"
#include "common/shortest_decimal.h"
#include "common/utf.h"
#include "ini/ini_text.h"
#include "settings/value_parsers.h"

namespace vortell {
namespace {

// The value of each entry equals its index, and the label must agree with the kResolutionPoints
// entry at that index; the static_assert below stops the build otherwise.
constexpr std::array<SettingChoice, 7> kResolutions = {{
    {0, "33 × 33"},
    {1, "65 × 17"},
    {2, "129 × 9"},
    {3, "257 × 5"},
    {4, "17 × 65"},
    {5, "9 × 129"},
    {6, "5 × 257"},
}};

// Each resolution's name is its grid, "points × rings", as kResolutionPoints makes it.
constexpr bool NamesItsGrid(std::string_view label, std::int32_t points) {
  std::int32_t p = 0, r = 0;
  std::size_t k = 0;
  while (k < label.size() && label[k] >= '0' && label[k] <= '9') p = p * 10 + (label[k++] - '0');
  if (label.substr(k, 4) != " × ") return false;  // the sign is two bytes in UTF-8
  for (k += 4; k < label.size() && label[k] >= '0' && label[k] <= '9';) r = r * 10 + (label[k++] - '0');
  // The ring count follows from the 1024 cells: for "129 × 9", 1024 / 128 + 1 = 9. Requiring k to
  // reach the end rejects any text after the second number.
  return k == label.size() && p == points && r == 1024 / (points - 1) + 1;
}
static_assert([] {
  for (std::size_t k = 0; k < kResolutions.size(); ++k) {
    if (kResolutions[k].value != static_cast<std::int32_t>(k) ||
        !NamesItsGrid(kResolutions[k].label, kResolutionPoints[k]))
      return false;
  }
  return kResolutions.size() == kResolutionPoints.size();
}());

// Keep these in ascending order: ShapeNum uses BeyondChoices::kNearest, for which ChoiceFor takes
// the first entry as the low end and the last as the high end.
constexpr std::array<SettingChoice, 7> kSections = {{
    {0, "circle"},
    {1, "triangle"},
    {2, "square"},
    {3, "pentagon"},
    {4, "hexagon"},
    {5, "heptagon"},
    {6, "octagon"},
}};

// SettingMeaning divides by 256 for these settings, so this wording and that divisor must change
// together.
constexpr std::string_view kSize = "1/256 of an object unit (the object cube runs from -1 to +1)";
constexpr std::string_view kHeight = "1/128 of an object unit, counted down from the cube's top face";
// Both clamp texts complete the sentence "The plug-in keeps it ..." in SettingExplanation, which
// adds the full stop. By this one, a width of 20 gives h = 10 and a height between 10 and 245.
constexpr std::string_view kHeightClamp =
    "between h and 255 minus h, where h is half the width at its end rounded half to even";
// With the default width of 20 the limit is 234, which is also the default of DemtTop and DemtBtm.
constexpr std::string_view kRadiusClamp = "at most 254 minus the width at its end";

// Leaves clamp, bounded_by and choices empty and sets only decimal_field; the other two field
// pointers stay null, which is how readers of the row recognise a decimal.
SettingInfo Decimal(std::u16string_view key, std::string_view name, double default_value, double low,
                    double high, std::string_view label, std::string_view unit, std::string_view description,
                    float ShapeSettings::*field) {
  SettingInfo s{key, name, SettingKind::kDecimal, default_value, low, high, label, unit, description, {},
                {},  {}};
  s.decimal_field = field;
  return s;
}

// Serves both kInteger and kChoice, since both are stored in an std::int32_t field. The trailing
// defaults describe a plain integer that is neither clamped nor limited to named choices.
SettingInfo Integer(std::u16string_view key, std::string_view name, SettingKind kind, double default_value,
                    double low, double high, std::string_view label, std::string_view unit,
                    std::string_view description, std::int32_t ShapeSettings::*field,
                    std::string_view clamp = {}, std::u16string_view bounded_by = {},
                    std::span<const SettingChoice> choices = {},
                    BeyondChoices beyond_choices = BeyondChoices::kFirst) {
  SettingInfo s{key,   name, kind,        default_value, low,        high,
                label, unit, description, clamp,         bounded_by, choices};
  s.integer_field = field;
  s.beyond_choices = beyond_choices;
  return s;
}

SettingInfo Flag(std::u16string_view key, std::string_view name, std::string_view label,
                 std::string_view description, bool ShapeSettings::*field) {
  // The three numbers are the default (off), the low end and the high end.
  SettingInfo s{key, name, SettingKind::kFlag, 0, 0, 1, label, "", description, {}, {}, {}};
  s.flag_field = field;
  return s;
}

// The buffer is ample for the callers here: the largest magnitude an std::int32_t can give,
// divided by 128 and shown with four digits, takes fewer than 20 characters.
std::string Fixed(double value, int digits) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", digits, value);
  return text;
}

}  // namespace

const std::array<SettingInfo, kSettingCount>& Settings() {
  using S = ShapeSettings;
  // Defaults are in the file's units, so 40 for TotalVortells means 4 turns. The row count must
  // match kSettingCount: a surplus row does not compile, but a forgotten one leaves an empty row
  // whose field pointers are all null, and code that falls through to flag_field would then use a
  // null pointer.
  static const std::array<SettingInfo, kSettingCount> kTable = {{
      Decimal(u"TotalVortells", "TotalVortells", 40, 0, 300, "Turns", "1/10 of a turn",
              "Number of turns of the helix, in tenths of a turn; negative values turn the other way.",
              &S::TotalVortells),
      Integer(u"WidthTop", "WidthTop", SettingKind::kInteger, 20, 0, 255, "Tube radius, top", kSize,
              "Radius of the tube at the top end: WidthTop/256 object units.", &S::WidthTop),
      Integer(u"WidthBtm", "WidthBtm", SettingKind::kInteger, 20, 0, 255, "Tube radius, bottom", kSize,
              "Radius of the tube at the bottom end: WidthBtm/256 object units.", &S::WidthBtm),
      Integer(u"ZPosTop", "ZPosTop", SettingKind::kInteger, 0, 0, 255, "Height, top", kHeight,
              "Height of the tube's centre line at the top end: z = (128 - ZPosTop)/128.", &S::ZPosTop,
              kHeightClamp, u"WidthTop"),
      Integer(u"ZPosBtm", "ZPosBtm", SettingKind::kInteger, 255, 0, 255, "Height, bottom", kHeight,
              "Height of the tube's centre line at the bottom end: z = (128 - ZPosBtm)/128.", &S::ZPosBtm,
              kHeightClamp, u"WidthBtm"),
      Integer(u"DemtTop", "DemtTop", SettingKind::kInteger, 234, 0, 255, "Helix radius, top", kSize,
              "Radius of the helix at the top end: DemtTop/256 object units.", &S::DemtTop, kRadiusClamp,
              u"WidthTop"),
      Integer(u"DemtBtm", "DemtBtm", SettingKind::kInteger, 234, 0, 255, "Helix radius, bottom", kSize,
              "Radius of the helix at the bottom end: DemtBtm/256 object units.", &S::DemtBtm, kRadiusClamp,
              u"WidthBtm"),
      Integer(u"Clockwize", "Clockwize", SettingKind::kInteger, 1, -1, 1, "Winding", "a factor of the turns",
              "Winding direction: 1 turns one way, -1 the other, 0 lays every ring in one plane; any "
              "integer is used as a factor.",
              &S::Clockwize),
      Integer(u"VortellAR", "VortellAR", SettingKind::kChoice, 0, 0, 6, "Resolution",
              "points per ring × rings", "Grid resolution; values outside 1 to 6 give 33 × 33.",
              &S::VortellAR, {}, {}, kResolutions),
      Integer(u"ShapeNum", "ShapeNum", SettingKind::kChoice, 0, 0, 6, "Cross-section", "",
              "Cross-section: 0 or less a circle, 1 to 6 a polygon of 3 to 8 sides, above 6 the octagon.",
              &S::ShapeNum, {}, {}, kSections, BeyondChoices::kNearest),
      Flag(u"ShapeRotated", "ShapeRotated", "Polygon stands on a side", "Polygon turned by half a side.",
           &S::ShapeRotated),
      Flag(u"ShapeCrystallized", "ShapeCrystallized", "Sharp corners",
           "Sharp-cornered polygon: the ring's points gather on the corners.", &S::ShapeCrystallized),
      Flag(u"ShapeArranged", "ShapeArranged", "Fixed step from ring to ring",
           "Turn by 1/TotalVortells of a turn from ring to ring instead of spreading the turns over the "
           "tube.",
           &S::ShapeArranged),
      Flag(u"isCylinder", "isCylinder", "Open tube", "Open tube without end caps.", &S::isCylinder),
  }};
  return kTable;
}

const ini::IniKeys& SettingKeys() {
  // Taken from the table rather than written out again, so the keys cannot drift from the row
  // order that ParseSettingTexts depends on.
  static const std::array<std::u16string_view, kSettingCount> kKeys = [] {
    std::array<std::u16string_view, kSettingCount> keys;
    for (std::size_t k = 0; k < kSettingCount; ++k) keys[k] = Settings()[k].key;
    return keys;
  }();
  static const ini::IniKeys kPrepared(kKeys);
  return kPrepared;
}

// An empty key matches no row and gives null; SettingJson relies on this for settings whose
// bounded_by is empty.
const SettingInfo* FindSetting(std::u16string_view key) {
  for (const auto& s : Settings()) {
    if (EqualIgnoringAsciiCase(s.key, key)) return &s;
  }
  return nullptr;
}

// The decoded key is a temporary, but the result points into the table, so it outlives the call.
const SettingInfo* FindSetting(std::string_view key) { return FindSetting(DecodeUtf8(key)); }

std::vector<const SettingInfo*> NearSettings(std::u16string_view name) {
  std::array<std::u16string_view, kSettingCount> keys;
  for (std::size_t k = 0; k < kSettingCount; ++k) keys[k] = Settings()[k].key;
  std::vector<const SettingInfo*> near;
  // NearestNames gives indexes into keys, which was filled in table order, so the same index finds
  // the row.
  for (const std::size_t k : NearestNames<char16_t>(name, keys)) near.push_back(&Settings()[k]);
  return near;
}

const SettingInfo* NearestSetting(std::u16string_view name) {
  const auto near = NearSettings(name);
  return near.empty() ? nullptr : near.front();
}

std::string_view SettingKindName(SettingKind kind) {
  switch (kind) {
    case SettingKind::kDecimal:
      return "decimal";
    case SettingKind::kInteger:
      return "integer";
    case SettingKind::kFlag:
      return "flag";
    case SettingKind::kChoice:
      return "choice";
  }
  // Reached only when kind holds a value that is none of the enumerators. Leaving out a default
  // case lets the compiler warn when a new kind is not handled above.
  return "integer";
}

// Chooses by field pointer rather than by kind, so choice settings take the integer path.
double SettingValue(const SettingInfo& setting, const ShapeSettings& settings) {
  if (setting.decimal_field != nullptr) {
    // Ten times the shortest decimal, by its exponent, read with the plug-in's own parser.
    const std::string text = ShortestDecimal(settings.*setting.decimal_field);
    // Multiplying by ten is done on the text to avoid binary rounding. "4.01" has no exponent, so
    // it becomes "4.01e1" and reads as 40.1; "1e-05" would become "1e-4".
    const std::size_t e = text.find('e');
    const std::int32_t exponent =
        e == std::string::npos ? 0 : ParseSettingInteger(DecodeUtf8(text.substr(e + 1)), 0);
    const std::string tenths = text.substr(0, e) + "e" + std::to_string(exponent + 1);
    // The text was made here with a point, so the user's decimal symbol must not be used to read
    // it.
    return ParseSettingDecimal(DecodeUtf8(tenths), 0.0, u'.');
  }
  if (setting.integer_field != nullptr) return settings.*setting.integer_field;
  return settings.*setting.flag_field ? 1.0 : 0.0;
}

// The setting must have choices, because front() and back() on an empty span are undefined.
const SettingChoice& ChoiceFor(const SettingInfo& setting, std::int32_t value) {
  const auto& choices = setting.choices;
  for (const auto& c : choices) {
    if (c.value == value) return c;
  }
  // With kNearest, a ShapeNum of -3 gives the circle and 9 the octagon. A gap within the listed
  // values would also fall to the last entry, so the values need to be contiguous.
  if (setting.beyond_choices == BeyondChoices::kNearest) {
    return value < choices.front().value ? choices.front() : choices.back();
  }
  return choices.front();
}

bool IsValidSettingText(const SettingInfo& setting, std::u16string_view text, char16_t decimal_separator) {
  // Valid when the parser's answer does not depend on the fallback.
  if (setting.kind == SettingKind::kDecimal) {
    // A text that parses gives the same number twice, while a rejected one gives back 0 and then
    // 1. Empty text counts as invalid, and so does "1e999", which is beyond the double range.
    return ParseSettingDecimal(text, 0.0, decimal_separator) ==
           ParseSettingDecimal(text, 1.0, decimal_separator);
  }
  // Flags and choices are checked as integers too, so "2" is a valid flag and 9 a valid choice,
  // although neither lies in the range shown to people.
  return ParseSettingInteger(text, 0) == ParseSettingInteger(text, 1);
}

std::string SettingRange(const SettingInfo& setting) {
  if (setting.kind == SettingKind::kFlag) return "0 or 1";
  return ShortestDecimal(setting.slider_min) + " to " + ShortestDecimal(setting.slider_max);
}

std::string SettingExplanation(const SettingInfo& setting) {
  std::string text(setting.description);
  for (std::size_t k = 0; k < setting.choices.size(); ++k) {
    // Produces " Choices: 0 circle, 1 triangle, ... 6 octagon."; a setting without choices adds
    // nothing.
    text += (k == 0 ? " Choices: " : ", ") + std::to_string(setting.choices[k].value) + " " +
            std::string(setting.choices[k].label) + (k + 1 == setting.choices.size() ? "." : "");
  }
  if (!setting.clamp.empty()) text += " The plug-in keeps it " + std::string(setting.clamp) + ".";
  return text;
}

// Each kind but kInteger is answered inside the switch; plain integers leave it and are told apart
// by key, because their units differ.
std::string SettingMeaning(const SettingInfo& setting, const ShapeSettings& used) {
  switch (setting.kind) {
    case SettingKind::kDecimal:
      return ShortestDecimal(used.*setting.decimal_field) + " turns";
    case SettingKind::kChoice:
      return std::string(ChoiceFor(setting, used.*setting.integer_field).label);
    case SettingKind::kFlag:
      return used.*setting.flag_field ? "on" : "off";
    case SettingKind::kInteger:
      break;
  }
  const std::int32_t v = used.*setting.integer_field;
  // 255 gives (128 - 255) / 128, shown as "z = -0.9922". Subtracting from a double keeps extreme
  // integers from overflowing.
  if (setting.key.starts_with(u"ZPos")) return "z = " + Fixed((128.0 - v) / 128.0, 4);
  if (setting.key == u"Clockwize") {
    // 1 gives "one way" and -3 gives "the other way, 3 times the turns". The value is widened
    // before std::abs because the lowest 32-bit integer has no positive counterpart in 32 bits.
    return v == 0 ? "no winding: every ring in one plane"
                  : std::string(v > 0 ? "one way" : "the other way") +
                        (v == 1 || v == -1 ? ""
                                           : ", " + std::to_string(std::abs(static_cast<std::int64_t>(v))) +
                                                 " times the turns");
  }
  // Left for the widths and helix radii: 20 becomes "0.0781 object units". A new integer setting
  // in another unit needs its own branch above.
  return Fixed(v / 256.0, 4) + " object units";
}

}  // namespace vortell
