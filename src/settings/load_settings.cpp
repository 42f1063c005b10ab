#include <array>
#include <cstddef>
#include <string>
#include <tuple>
#include <type_traits>

#include "common/numeric.h"
#include "platform/profile_reader.h"
#include "settings/shape_settings.h"
#include "settings/value_parsers.h"

namespace vortell {
namespace {

constexpr std::u16string_view kSection = u"Setup";
constexpr std::size_t kKeyCount = 14;

}  // namespace

const std::array<IntegerSettingKey, 9> kIntegerSettingKeys = {{
    {u"WidthTop", &ShapeSettings::WidthTop},
    {u"WidthBtm", &ShapeSettings::WidthBtm},
    {u"ZPosTop", &ShapeSettings::ZPosTop},
    {u"ZPosBtm", &ShapeSettings::ZPosBtm},
    {u"DemtTop", &ShapeSettings::DemtTop},
    {u"DemtBtm", &ShapeSettings::DemtBtm},
    {u"Clockwize", &ShapeSettings::Clockwize},
    {u"VortellAR", &ShapeSettings::VortellAR},
    {u"ShapeNum", &ShapeSettings::ShapeNum},
}};

const std::array<FlagSettingKey, 4> kFlagSettingKeys = {{
    {u"ShapeRotated", &ShapeSettings::ShapeRotated},
    {u"ShapeCrystallized", &ShapeSettings::ShapeCrystallized},
    {u"ShapeArranged", &ShapeSettings::ShapeArranged},
    {u"isCylinder", &ShapeSettings::isCylinder},
}};

ShapeSettings DefaultShapeSettings() {
  ShapeSettings s{};
  s.TotalVortells = 4.0f;
  s.WidthTop = 20;
  s.WidthBtm = 20;
  s.ZPosTop = 0;
  s.ZPosBtm = 255;
  // The diameters default to the largest that the default widths allow.
  s.DemtTop = WrapSub(254, s.WidthTop);
  s.DemtBtm = WrapSub(254, s.WidthBtm);
  s.Clockwize = 1;
  s.VortellAR = 0;
  s.ShapeNum = 0;
  s.ShapeRotated = false;
  s.ShapeCrystallized = false;
  s.ShapeArranged = false;
  s.isCylinder = false;
  return s;
}

void LoadSettings(std::u16string_view path, char16_t decimal_separator, ShapeSettings& settings) {
  settings = DefaultShapeSettings();
  // Released on every way out, also when a read fails.
  platform::ProfileReader reader{path};

  // Every key's text in one read: the turns first, then the integers, then the flags.
  static_assert(kKeyCount == 1 + std::tuple_size_v<std::remove_cvref_t<decltype(kIntegerSettingKeys)>> +
                                 std::tuple_size_v<std::remove_cvref_t<decltype(kFlagSettingKeys)>>);
  static const std::array<std::u16string_view, kKeyCount> kKeys = [] {
    std::array<std::u16string_view, kKeyCount> keys;
    keys[0] = u"TotalVortells";
    std::size_t next = 1;
    for (const auto& entry : kIntegerSettingKeys) keys[next++] = entry.key;
    for (const auto& entry : kFlagSettingKeys) keys[next++] = entry.key;
    return keys;
  }();
  static const platform::ProfileKeys kPrepared(kKeys);
  std::array<std::u16string, kKeyCount> texts;
  reader.ReadAll(kSection, kPrepared, texts);

  // The file holds tenths of a turn; the fallback is the default in those units.
  const double tenths_fallback =
      static_cast<double>(TruncateToInt32(static_cast<double>(settings.TotalVortells) * 10.0));
  const double tenths = ParseSettingDecimal(texts[0], tenths_fallback, decimal_separator);
  settings.TotalVortells = NarrowToFloatSaturating(tenths / 10.0);

  std::size_t next = 1;
  for (const auto& [key, field] : kIntegerSettingKeys) {
    settings.*field = ParseSettingInteger(texts[next++], settings.*field);
  }
  for (const auto& [key, field] : kFlagSettingKeys) {
    settings.*field = ParseSettingFlag(texts[next++], settings.*field);
  }
}

}  // namespace vortell
