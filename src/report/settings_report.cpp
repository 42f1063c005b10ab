#include "report/settings_report.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>

#include "common/file_bytes.h"
#include "common/shortest_decimal.h"
#include "common/utf.h"
#include "geometry/shape_params.h"
#include "ini/ini_text.h"
#include "platform/ini_reader.h"
#include "settings/shape_settings.h"

namespace vortell {

bool LooksBinary(std::string_view bytes) {
  // The files a user may give by mistake, by their first bytes: PNG, JPEG, GIF, ZIP (3MF too), glTF's
  // binary form, PDF.
  for (const std::string_view signature :
       {std::string_view("\x89PNG\r\n\x1a\n"), std::string_view("\xFF\xD8\xFF"), std::string_view("GIF87a"),
        std::string_view("GIF89a"), std::string_view("PK\x03\x04"), std::string_view("PK\x05\x06"),
        std::string_view("glTF"), std::string_view("%PDF-")}) {
    if (bytes.starts_with(signature)) return true;
  }
  // A binary STL is 84 bytes of header and count, then 50 for each triangle (its header may say
  // "solid" like a text one).
  if (bytes.size() >= 84) {
    const auto byte = [&](std::size_t k) {
      return static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[k]));
    };
    const std::uint64_t triangles = byte(80) | byte(81) << 8 | byte(82) << 16 | byte(83) << 24;
    if (bytes.size() == 84 + 50 * triangles) return true;
  }
  if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) return false;  // UTF-16 text
  // Text has no NUL; any other control character (a DOS end-of-file mark, a stray one in a comment)
  // is text as the platform's reader takes it.
  return bytes.find('\0') != std::string_view::npos;
}

double UsedValue(const SettingLine& line) {
  const SettingInfo& setting = *line.setting;
  if (setting.kind == SettingKind::kChoice) {
    return ChoiceFor(setting, static_cast<std::int32_t>(line.value)).value;
  }
  return line.value;
}

std::string ClampMessage(const SettingLine& line) {
  return line.key + " " + line.clamped_from.value_or("") + ": the plug-in uses " + line.used + ", " +
         line.clamp_reason;
}

std::string SettingLine::Note() const {
  std::string note = !text ? "default: not set" : malformed ? "default: malformed" : "";
  if (clamped_from) note += (note.empty() ? "" : ", ") + ("clamped from " + *clamped_from);
  return note;
}

char16_t UserDecimalSeparator() {
  // The module reads the user's decimal symbol once, when it is loaded; so does the tool, once per
  // process rather than per file (building a locale maps and unmaps files). A function-local static
  // is initialised once even when several threads reach it first together.
  static const char16_t separator = platform::ReadDecimalSeparator();
  return separator;
}

std::vector<SettingLine> ExplainSettings(const std::optional<std::filesystem::path>& settings) {
  return ExplainSettings(settings, UserDecimalSeparator());
}

std::vector<SettingLine> ExplainSettings(const std::optional<std::filesystem::path>& settings,
                                         char16_t separator) {
  const std::u16string path = settings ? DecodeFileName(settings->string()) : std::u16string();
  // One read of the file, as the plug-in makes it, gives both what it holds and what the plug-in
  // makes of it.
  std::array<std::u16string, kSettingCount> texts;
  platform::IniReader{path}.ReadAll(u"Setup", SettingKeys(), texts);
  const ShapeSettings loaded = ParseSettingTexts(texts, separator);
  ShapeSettings clamped = loaded;
  DeriveSweepParams(clamped);

  std::vector<SettingLine> lines;
  for (std::size_t k = 0; k < kSettingCount; ++k) {
    const SettingInfo& setting = Settings()[k];
    const std::u16string& text = texts[k];
    SettingLine line;
    line.setting = &setting;
    line.key = setting.name;
    if (!text.empty()) line.text = EncodeUtf8(text);
    line.malformed = line.text && !IsValidSettingText(setting, text, separator);
    line.value = SettingValue(setting, clamped);
    line.meaning = SettingMeaning(setting, clamped);
    line.default_value = ShortestDecimal(setting.default_value);
    switch (setting.kind) {
      case SettingKind::kDecimal:
        line.used = line.meaning;
        break;
      case SettingKind::kFlag:
        line.used = line.value != 0 ? "on" : "off";
        break;
      default:
        line.used = ShortestDecimal(line.value);
    }
    const double read = line.read = SettingValue(setting, loaded);
    if (read != line.value) {
      // Only settings bounded by the width at their end are clamped.
      const auto* bound = FindSetting(setting.bounded_by);
      line.clamped_from = ShortestDecimal(read);
      line.clamp_reason = std::string(line.value < read ? "the most" : "the least") + " that width " +
                          ShortestDecimal(bound != nullptr ? SettingValue(*bound, loaded) : 0.0) + " allows";
      line.clamped_default = read == setting.default_value;
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

std::vector<std::string> SettingsWarnings(const std::filesystem::path& settings) {
  return SettingsWarnings(ReadFileBytes(settings).value_or(""), ExplainSettings(settings));
}

// Each warning is one line: the keys and values it quotes from the file show a control character, which
// would break the line or act on a terminal, as U+FFFD.
std::vector<std::string> SettingsWarnings(std::string_view bytes, std::span<const SettingLine> lines) {
  if (LooksBinary(bytes)) {
    return {
        "not a settings file: it holds binary data (a picture or a mesh?); the plug-in uses its defaults"};
  }
  const std::u16string text = ini::DecodeIniBytes(bytes);
  if (!ini::IniHasSection(text, u"Setup")) {
    return {"no [Setup] section: the plug-in uses its defaults for every setting"};
  }
  std::vector<std::string> warnings;
  if (ini::IniHasSecondSection(text, u"Setup")) {
    warnings.push_back("a second [Setup] section is ignored: the plug-in reads only the first");
  }
  const auto entries = ini::ReadIniSection(text, u"Setup");
  // A file of many unknown keys (something else's data) is said in a few lines, not one a key.
  constexpr std::size_t kShownEntries = 10;
  std::size_t ignored = 0;
  const auto entry_warning = [&](std::string warning) {
    if (++ignored <= kShownEntries) warnings.push_back(std::move(warning));
  };
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const auto& entry = entries[k];
    if (const SettingInfo* setting = FindSetting(entry.key)) {
      // The reader takes the first entry of a key; a user editing a later one sees no change.
      const auto first = std::find_if(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(k),
                                      [&](const ini::IniEntry& e) { return FindSetting(e.key) == setting; });
      if (first != entries.begin() + static_cast<std::ptrdiff_t>(k)) {
        entry_warning(std::string(setting->name) + ": a second entry (\"" +
                      OneLineText(EncodeUtf8(entry.value.value_or(u""))) +
                      "\") is ignored; the plug-in reads the first (\"" +
                      OneLineText(EncodeUtf8(first->value.value_or(u""))) + "\")");
      }
      continue;
    }
    if (ignored >= kShownEntries) {  // only counted: finding the nearest name costs the most
      ++ignored;
      continue;
    }
    std::string warning = OneLineText(EncodeUtf8(entry.key)) + ": unknown key";
    if (const auto* nearest = NearestSetting(entry.key))
      warning += "; did you mean " + std::string(nearest->name) + "?";
    entry_warning(std::move(warning));
  }
  if (ignored > kShownEntries) {
    warnings.push_back("and " + std::to_string(ignored - kShownEntries) +
                       " more entries the plug-in ignores (unknown keys or second entries)");
  }
  for (const auto& line : lines) {
    if (line.malformed) {
      warnings.push_back(line.key + ": \"" + OneLineText(*line.text) +
                         "\" is not a valid value; the plug-in uses the default " + line.default_value);
    }
    if (line.clamped_from && !line.clamped_default) warnings.push_back(ClampMessage(line));
  }
  return warnings;
}

}  // namespace vortell
