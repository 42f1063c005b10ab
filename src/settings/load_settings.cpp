#include <array>
#include <cstddef>
#include <string>

#include "common/numeric.h"
#include "platform/ini_reader.h"
#include "settings/settings_schema.h"
#include "settings/shape_settings.h"
#include "settings/value_parsers.h"

namespace vortell {

ShapeSettings DefaultShapeSettings() {
  ShapeSettings s{};
  for (const auto& setting : Settings()) {
    if (setting.decimal_field != nullptr) {
      s.*setting.decimal_field = static_cast<float>(setting.default_value / 10.0);
    } else if (setting.integer_field != nullptr) {
      s.*setting.integer_field = static_cast<std::int32_t>(setting.default_value);
    } else {
      s.*setting.flag_field = setting.default_value != 0.0;
    }
  }
  return s;
}

ShapeSettings ParseSettingTexts(std::span<const std::u16string, kSettingCount> texts,
                                char16_t decimal_separator) {
  ShapeSettings settings = DefaultShapeSettings();
  for (std::size_t k = 0; k < kSettingCount; ++k) {
    const SettingInfo& setting = Settings()[k];
    if (setting.decimal_field != nullptr) {
      float& turns = settings.*setting.decimal_field;
      // The file holds tenths of a turn; the fallback is the default in those units.
      const double tenths_fallback = static_cast<double>(TruncateToInt32(static_cast<double>(turns) * 10.0));
      const double tenths = ParseSettingDecimal(texts[k], tenths_fallback, decimal_separator);
      turns = NarrowToFloatSaturating(tenths / 10.0);
    } else if (setting.integer_field != nullptr) {
      std::int32_t& field = settings.*setting.integer_field;
      field = ParseSettingInteger(texts[k], field);
    } else {
      bool& field = settings.*setting.flag_field;
      field = ParseSettingFlag(texts[k], field);
    }
  }
  return settings;
}

void LoadSettings(std::u16string_view path, char16_t decimal_separator, ShapeSettings& settings) {
  // Released on every way out, also when a read fails.
  platform::IniReader reader{path};
  // Every key's text in one read, in the table's order: the turns, the integers, the flags.
  std::array<std::u16string, kSettingCount> texts;
  reader.ReadAll(u"Setup", SettingKeys(), texts);
  settings = ParseSettingTexts(texts, decimal_separator);
}

}  // namespace vortell
