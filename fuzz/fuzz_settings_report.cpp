// Fuzzes the explanation of a settings file against the plug-in's own loading of it. For any file
// bytes, each setting's line shows the value the loader and the clamps give, says "default" exactly
// when the loader ignored the file's text for it (none, or one it cannot read), and says "clamped"
// exactly when the clamps changed what was read, from that read value. The warnings are the same from
// the path and from the bytes, and each is one line of text.
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/utf.h"
#include "fuzz_support.h"
#include "geometry/shape_params.h"
#include "platform/ini_reader.h"
#include "report/settings_report.h"
#include "settings/settings_schema.h"
#include "settings/shape_settings.h"
#include "settings/value_parsers.h"

namespace {

using namespace vortell;

using fuzz::Check;

struct Scratch {
  fuzz::ScratchFile file{"report"};
  const std::string& path = file.path;
  std::u16string wide_path = DecodeFileName(path);
};

// Whether the loader takes `text` for the setting rather than its fallback: a text it uses gives the
// same value whatever the fallback, one it ignores gives each fallback back.
bool TextIsUsed(const SettingInfo& setting, std::u16string_view text, char16_t separator) {
  switch (setting.kind) {
    case SettingKind::kDecimal:
      return ParseSettingDecimal(text, -1.5, separator) == ParseSettingDecimal(text, -2.5, separator);
    case SettingKind::kFlag:
      return ParseSettingFlag(text, false) == ParseSettingFlag(text, true);
    default:
      return ParseSettingInteger(text, -7) == ParseSettingInteger(text, -8);
  }
}

// A line's number (as a file writes it: the turns in tenths) stands for the field's value in `s`.
bool Shows(const SettingInfo& setting, double number, const ShapeSettings& s) {
  if (setting.decimal_field != nullptr) {
    const float turns = s.*setting.decimal_field;
    // A float's shortest decimal, moved one place, reads back to the same float.
    return std::isnan(turns) ? std::isnan(number) : static_cast<float>(number / 10.0) == turns;
  }
  if (setting.integer_field != nullptr) return number == s.*setting.integer_field;
  return number == (s.*setting.flag_field ? 1.0 : 0.0);
}

// No break of any kind: a terminal, a log or the page shows each warning as one line.
bool OneLine(const std::string& text) {
  if (text.empty()) return false;
  for (const char32_t c : DecodeUtf8(text)) {
    if (c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' || c == 0x85 || c == 0x2028 || c == 0x2029)
      return false;
  }
  return EncodeUtf8(DecodeUtf8(text)) == text;  // valid UTF-8
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Scratch scratch;
  static const char16_t separator = platform::ReadDecimalSeparator();
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  FILE* file = std::fopen(scratch.path.c_str(), "wb");
  Check(file != nullptr);
  Check(std::fwrite(data, 1, size, file) == size);
  Check(std::fclose(file) == 0);

  // What the plug-in does with the file: the loader, then the clamps of the request.
  ShapeSettings loaded{};
  LoadSettings(scratch.wide_path, separator, loaded);
  ShapeSettings clamped = loaded;
  DeriveSweepParams(clamped);
  // The texts it was given, as its reader hands them on.
  std::array<std::u16string, kSettingCount> texts;
  platform::IniReader{scratch.wide_path}.ReadAll(u"Setup", SettingKeys(), texts);

  const auto lines = ExplainSettings(std::filesystem::path(scratch.path));
  Check(lines.size() == kSettingCount);
  for (std::size_t k = 0; k < kSettingCount; ++k) {
    const SettingInfo& setting = Settings()[k];
    const SettingLine& line = lines[k];
    Check(line.setting == &setting && line.key == setting.name);
    Check(Shows(setting, line.value, clamped));
    Check(Shows(setting, line.read, loaded));

    // Default or not.
    Check(line.text.has_value() == !texts[k].empty());
    if (line.text) Check(*line.text == EncodeUtf8(texts[k]));
    const bool used = line.text && TextIsUsed(setting, texts[k], separator);
    Check(line.malformed == (line.text && !used));
    if (!used) Check(line.read == setting.default_value);
    Check(line.Note().starts_with("default") == !used);

    // Clamped or not, and from what.
    const bool was_clamped = !Shows(setting, line.value, loaded);
    Check(line.clamped_from.has_value() == was_clamped);
    if (was_clamped) {
      Check(!setting.bounded_by.empty());
      Check(line.clamped_default == (line.read == setting.default_value));
      Check(ClampMessage(line).starts_with(line.key + " " + *line.clamped_from + ": "));
    } else {
      Check(!line.clamped_default && line.clamp_reason.empty());
    }
    if (setting.kind == SettingKind::kFlag) Check(line.used == (line.value != 0 ? "on" : "off"));
  }

  const auto warnings = SettingsWarnings(bytes, lines);
  Check(warnings == SettingsWarnings(std::filesystem::path(scratch.path)));
  for (const auto& warning : warnings) Check(OneLine(warning));
  // A binary file or one without the section is said in one warning; otherwise each malformed value
  // and each clamp the user chose is one.
  if (!LooksBinary(bytes)) {
    std::size_t said = 0;
    for (const auto& line : lines) said += line.malformed + (line.clamped_from && !line.clamped_default);
    Check(said == 0 || warnings.size() >= said);
  }
  return 0;
}
