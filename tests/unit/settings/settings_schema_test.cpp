/*
 * Holds the table of settings to the settings struct and to the way the plug-in reads values. The
 * first tests walk the whole table, checking each entry's shape and then its default as read back
 * from a default struct. The rest look entries up by name and try chosen inputs on them: turns,
 * mistyped keys, numbers outside the choices, texts and worded meanings. Each test builds its own
 * settings, so their order does not matter.
 */
#include "settings/settings_schema.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "common/numeric.h"
#include "settings/shape_settings.h"

namespace vortell {
namespace {

// An entry must point at exactly one field of the struct. The three totals pin the table at 1 + 9
// + 4 = 14 settings, so adding one means raising the total of its kind.
TEST(SettingsSchema, EveryFieldOnceWithItsKindsField) {
  std::set<std::u16string_view> keys;
  int decimals = 0, integers = 0, flags = 0;
  for (const auto& s : Settings()) {
    EXPECT_TRUE(keys.insert(s.key).second);
    EXPECT_EQ(std::u16string(s.key.begin(), s.key.end()), std::u16string(s.name.begin(), s.name.end()));
    const int fields =
        (s.decimal_field != nullptr) + (s.integer_field != nullptr) + (s.flag_field != nullptr);
    EXPECT_EQ(fields, 1) << s.name;
    decimals += s.decimal_field != nullptr;
    integers += s.integer_field != nullptr;
    flags += s.flag_field != nullptr;
    EXPECT_EQ(s.kind == SettingKind::kChoice, !s.choices.empty()) << s.name;
    // The default must lie within the slider's range, ends included, even where the plug-in would
    // clamp that default.
    EXPECT_LE(s.slider_min, s.default_value) << s.name;
    EXPECT_GE(s.slider_max, s.default_value) << s.name;
    EXPECT_FALSE(s.label.empty()) << s.name;
  }
  EXPECT_EQ(decimals, 1);
  EXPECT_EQ(integers, 9);
  EXPECT_EQ(flags, 4);
}

TEST(SettingsSchema, DefaultsAreThePluginsAndTheDiametersFitTheWidths) {
  const ShapeSettings d = DefaultShapeSettings();
  EXPECT_EQ(d.TotalVortells, 4.0f);
  // A diameter and its width share 254: the default width 20 leaves 234.
  EXPECT_EQ(d.DemtTop, WrapSub(254, d.WidthTop));
  EXPECT_EQ(d.DemtBtm, WrapSub(254, d.WidthBtm));
  // The struct holds 4 turns where the schema's default is 40, so this comparison also covers the
  // change to tenths.
  for (const auto& s : Settings()) EXPECT_EQ(SettingValue(s, d), s.default_value) << s.name;
}

// The comparison is exact. 4.01f is really about 4.0100002, so widening it and multiplying by ten
// would give 40.100002 rather than 40.1. The largest float times ten fits only in a double.
TEST(SettingsSchema, TurnsInTenthsAreTheDecimalAUserTyped) {
  const SettingInfo& turns = *FindSetting(std::string_view("TotalVortells"));
  struct Case {
    float held;
    double tenths;
  };
  const Case cases[] = {{4.0f, 40.0},
                        {4.01f, 40.1},
                        {4.05f, 40.5},
                        {-0.3f, -3.0},
                        {0.0f, 0.0},
                        {1e-5f, 1e-4},
                        {3.4028235e38f, 3.4028235e39}};
  for (const auto& c : cases) {
    ShapeSettings s = DefaultShapeSettings();
    s.TotalVortells = c.held;
    EXPECT_EQ(SettingValue(turns, s), c.tenths) << c.held;
  }
}

TEST(SettingsSchema, FindsNamesAsTheReaderDoesAndSuggestsNearOnes) {
  ASSERT_NE(FindSetting(std::string_view("widthtop")), nullptr);
  EXPECT_EQ(FindSetting(std::string_view("WIDTHTOP"))->key, u"WidthTop");
  EXPECT_EQ(FindSetting(std::string_view("Width Top")), nullptr);
  EXPECT_EQ(FindSetting(std::string_view("WidthTöp")), nullptr);  // only ASCII letters have a case
  EXPECT_EQ(NearestSetting(u"WidthTp")->key, u"WidthTop");
  // Case aside, one letter differs, s for z.
  EXPECT_EQ(NearestSetting(u"clockwise")->key, u"Clockwize");
  EXPECT_EQ(NearestSetting(u"Colour"), nullptr);
}

// A mistyped key is offered the keys it is nearest to, all of them when they are as near, and no more.
TEST(SettingsSchema, NearSettingsOfAMistypedKey) {
  const struct {
    std::u16string typed;
    std::vector<std::string_view> near;
  } cases[] = {
      {u"Widht", {"WidthTop", "WidthBtm"}},  // two letters swapped at the start of both
      {u"width", {"WidthTop", "WidthBtm"}},
      {u"WidhtBtm", {"WidthBtm"}},
      {u"zpos", {"ZPosTop", "ZPosBtm"}},
      {u"ShapeNm", {"ShapeNum"}},
      {u"isCylindre", {"isCylinder"}},
      {u"TotalVortels", {"TotalVortells"}},
      {u"Colour", {}},
      {u"Wi", {}},  // too short to say
      {u"Top", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string_view> names;
    for (const SettingInfo* s : NearSettings(c.typed)) names.push_back(s->name);
    // The vectors compare in order as well, so WidthTop must come before WidthBtm when both are
    // near.
    EXPECT_EQ(names, c.near) << std::string(c.typed.begin(), c.typed.end());
  }
}

TEST(SettingsSchema, ValuesNoChoiceStandsForActAsThePluginTakesThem) {
  const SettingInfo& resolution = *FindSetting(std::string_view("VortellAR"));
  const SettingInfo& section = *FindSetting(std::string_view("ShapeNum"));
  struct Case {
    const SettingInfo& setting;
    std::int32_t value, choice;
  };
  // The two settings treat outside values differently: a resolution outside 0 to 6 falls back to
  // 0, at either end, while a section is clamped to the nearer end, so 9 becomes 6 and -3 becomes
  // 0.
  const Case cases[] = {
      {resolution, 0, 0}, {resolution, 3, 3},  {resolution, 6, 6},
      {resolution, 7, 0}, {resolution, -1, 0}, {resolution, INT32_MIN, 0},
      {section, 0, 0},    {section, -3, 0},    {section, 2, 2},
      {section, 6, 6},    {section, 9, 6},     {section, INT32_MAX, 6},
  };
  for (const auto& c : cases) EXPECT_EQ(ChoiceFor(c.setting, c.value).value, c.choice) << c.value;
  EXPECT_EQ(ChoiceFor(resolution, 7).label, "33 × 33");
  EXPECT_EQ(ChoiceFor(section, 9).label, "octagon");
}

// The decimal separator is the caller's, so "45,5" passes only with a comma. Whole numbers may be
// hexadecimal after a $, but take no fraction, and a flag is written as a number, not a word.
TEST(SettingsSchema, ValidTextsAreThoseTheParsersTake) {
  const SettingInfo& turns = *FindSetting(std::string_view("TotalVortells"));
  const SettingInfo& width = *FindSetting(std::string_view("WidthTop"));
  const SettingInfo& flag = *FindSetting(std::string_view("isCylinder"));
  EXPECT_TRUE(IsValidSettingText(turns, u"45.5", u'.'));
  EXPECT_FALSE(IsValidSettingText(turns, u"45,5", u'.'));
  EXPECT_TRUE(IsValidSettingText(turns, u"45,5", u','));
  EXPECT_FALSE(IsValidSettingText(turns, u"", u'.'));
  EXPECT_TRUE(IsValidSettingText(width, u"$1E", u'.'));
  EXPECT_FALSE(IsValidSettingText(width, u"7.0", u'.'));
  EXPECT_FALSE(IsValidSettingText(flag, u"true", u'.'));
  EXPECT_TRUE(IsValidSettingText(flag, u"-1", u'.'));
}

TEST(SettingsSchema, MeaningsSayWhatTheNumberIs) {
  ShapeSettings s = DefaultShapeSettings();
  s.TotalVortells = 4.55f;
  s.ZPosTop = 10;
  s.Clockwize = -2;
  s.ShapeNum = 9;
  s.isCylinder = true;
  auto meaning = [&](const char* key) { return SettingMeaning(*FindSetting(std::string_view(key)), s); };
  EXPECT_EQ(meaning("TotalVortells"), "4.55 turns");
  EXPECT_EQ(meaning("WidthTop"), "0.0781 object units");
  // Lengths are divided by 256: 20 / 256 = 0.0781 and 234 / 256 = 0.9141. The height counts down
  // from the top face at z = 1, in steps of 1 / 128: 1 - 10 / 128 = 0.9219.
  EXPECT_EQ(meaning("DemtTop"), "0.9141 object units");
  EXPECT_EQ(meaning("ZPosTop"), "z = 0.9219");
  // The sign gives the direction and the size multiplies the turns.
  EXPECT_EQ(meaning("Clockwize"), "the other way, 2 times the turns");
  EXPECT_EQ(meaning("ShapeNum"), "octagon");
  EXPECT_EQ(meaning("isCylinder"), "on");
}

}  // namespace
}  // namespace vortell
