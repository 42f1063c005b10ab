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
  auto text_of = [&](std::u16string_view key) { return reader.Read(u"Setup", key); };
  std::vector<SettingLine> lines;
  // `valid`: the text denotes a value of the key's kind; `clamp_note` says how the value was limited.
  auto add = [&](std::u16string_view key, const std::u16string& text, bool valid, std::string used,
                 const std::string& clamp_note) {
    SettingLine line{EncodeUtf8(key), std::nullopt, std::move(used), ""};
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

  const std::u16string turns = text_of(u"TotalVortells");
  add(u"TotalVortells", turns,
      ParseSettingDecimal(turns, 0.0, separator) == ParseSettingDecimal(turns, 1.0, separator),
      FormatFloat(loaded.TotalVortells) + " turns", "");

  for (const auto& [key, field] : kIntegerSettingKeys) {
    const std::u16string text = text_of(key);
    const std::int32_t before = loaded.*field, after = clamped.*field;
    add(key, text, integer_valid(text), std::to_string(after),
        before != after ? "clamped from " + std::to_string(before) : "");
  }

  for (const auto& [key, field] : kFlagSettingKeys) {
    const std::u16string text = text_of(key);
    add(key, text, integer_valid(text), loaded.*field ? "on" : "off", "");
  }
  return lines;
}

}  // namespace vortell::tool
