#include "settings_report.h"

#include <cstdio>

#include "common/utf.h"
#include "geometry/shape_params.h"
#include "platform/profile_reader.h"
#include "settings/shape_settings.h"
#include "settings/value_parsers.h"

namespace vortell::tool {
namespace {

std::string FormatFloat(float value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.9g", static_cast<double>(value));
  return buffer;
}

}  // namespace

std::vector<SettingLine> ExplainSettings(const std::optional<std::filesystem::path>& settings) {
  const char16_t separator = platform::ReadDecimalSeparator();
  const std::u16string path = settings ? DecodeUtf8(settings->string()) : std::u16string();
  ShapeSettings loaded{};
  LoadSettings(path, separator, loaded);
  ShapeSettings clamped = loaded;
  DeriveSweepParams(clamped);

  platform::ProfileReader reader{path};
  auto text_of = [&](const char* key) {
    return reader.Read(u"Setup", std::u16string(key, key + std::char_traits<char>::length(key)));
  };
  std::vector<SettingLine> lines;
  // `valid`: the text denotes a value of the key's kind; `clamp_note` says how the value was limited.
  auto add = [&](const char* key, const std::u16string& text, bool valid, std::string used,
                 const std::string& clamp_note) {
    SettingLine line{key, std::nullopt, std::move(used), ""};
    if (!text.empty()) line.text = EncodeUtf8(text);
    if (!line.text) {
      line.note = "default: not set";
    } else if (!valid) {
      line.note = "default: malformed";
    }
    if (!clamp_note.empty()) line.note += (line.note.empty() ? "" : ", ") + clamp_note;
    lines.push_back(std::move(line));
  };
  // A text is valid when the parser's answer does not depend on the fallback.
  auto integer_valid = [](const std::u16string& text) {
    return ParseSettingInteger(text, 0) == ParseSettingInteger(text, 1);
  };

  const std::u16string turns = text_of("TotalVortells");
  add("TotalVortells", turns,
      ParseSettingDecimal(turns, 0.0, separator) == ParseSettingDecimal(turns, 1.0, separator),
      FormatFloat(loaded.TotalVortells) + " turns", "");

  struct IntegerKey {
    const char* key;
    std::int32_t ShapeSettings::*field;
  };
  const IntegerKey integers[] = {
      {"WidthTop", &ShapeSettings::WidthTop},   {"WidthBtm", &ShapeSettings::WidthBtm},
      {"ZPosTop", &ShapeSettings::ZPosTop},     {"ZPosBtm", &ShapeSettings::ZPosBtm},
      {"DemtTop", &ShapeSettings::DemtTop},     {"DemtBtm", &ShapeSettings::DemtBtm},
      {"Clockwize", &ShapeSettings::Clockwize}, {"VortellAR", &ShapeSettings::VortellAR},
      {"ShapeNum", &ShapeSettings::ShapeNum},
  };
  for (const auto& [key, field] : integers) {
    const std::u16string text = text_of(key);
    const std::int32_t before = loaded.*field, after = clamped.*field;
    add(key, text, integer_valid(text), std::to_string(after),
        before != after ? "clamped from " + std::to_string(before) : "");
  }

  struct FlagKey {
    const char* key;
    bool ShapeSettings::*field;
  };
  const FlagKey flags[] = {
      {"ShapeRotated", &ShapeSettings::ShapeRotated},
      {"ShapeCrystallized", &ShapeSettings::ShapeCrystallized},
      {"ShapeArranged", &ShapeSettings::ShapeArranged},
      {"isCylinder", &ShapeSettings::isCylinder},
  };
  for (const auto& [key, field] : flags) {
    const std::u16string text = text_of(key);
    add(key, text, integer_valid(text), loaded.*field ? "on" : "off", "");
  }
  return lines;
}

}  // namespace vortell::tool
