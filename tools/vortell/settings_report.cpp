/*
 * Explains a settings file by running the core's own loader on it and setting the result beside
 * the raw text of each key. ExplainSettings builds one row per setting from three sets of values:
 * as loaded, after clamping, and the defaults. SettingsWarnings first rules out files with no
 * usable section, then looks for unknown keys, and last turns the malformed and clamped rows of
 * ExplainSettings into sentences.
 */
#include "settings_report.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "common/utf.h"
#include "geometry/shape_params.h"
#include "platform/profile_reader.h"
#include "platform/profile_text.h"
#include "settings/shape_settings.h"
#include "settings/value_parsers.h"

namespace vortell::tool {
namespace {

// Nine significant digits are enough to tell any two floats apart: 3 prints as "3", and 0.1f as
// "0.100000001".
std::string FormatFloat(float value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.9g", static_cast<double>(value));
  return buffer;
}

std::u16string AsciiLower(std::u16string_view text) {
  std::u16string out(text);
  for (auto& c : out) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return out;
}

// Levenshtein distance in a single row: before pass i, row[j] holds the distance from the first i
// - 1 characters of a to the first j of b. "demttop" against "demtop" gives 1.
std::size_t EditDistance(const std::u16string& a, const std::u16string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // Saved before it is overwritten, as the next column needs it as its diagonal.
      const std::size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

// Bytes that no text file holds: controls other than tab, line ends, vertical tab and form feed.
bool LooksBinary(std::string_view bytes) {
  // Must come before the scan: ASCII characters in UTF-16 carry a zero byte, which would count as
  // binary.
  if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) return false;  // UTF-16 text
  return std::any_of(bytes.begin(), bytes.end(), [](char c) {
    // Where char is signed, bytes from 0x80 up would be negative and pass for controls; unsigned,
    // they count as text.
    const auto u = static_cast<unsigned char>(c);
    return u < 0x09 || (u > 0x0D && u < 0x20) || u == 0x7F;
  });
}

}  // namespace

std::vector<std::u16string_view> SettingNames() {
  std::vector<std::u16string_view> names{u"TotalVortells"};
  for (const auto& entry : kIntegerSettingKeys) names.push_back(entry.key);
  for (const auto& entry : kFlagSettingKeys) names.push_back(entry.key);
  return names;
}

std::string ClampMessage(const SettingLine& line) {
  return line.key + " " + line.clamped_from.value_or("") + ": the plug-in uses " + line.used + ", " +
         line.clamp_reason;
}

std::string SettingLine::Note() const {
  std::string note = !text ? "default: not set" : malformed ? "default: malformed" : "";
  // A default can be clamped too, which gives "default: not set, clamped from 250".
  if (clamped_from) note += (note.empty() ? "" : ", ") + ("clamped from " + *clamped_from);
  return note;
}

std::vector<SettingLine> ExplainSettings(const std::optional<std::filesystem::path>& settings) {
  const char16_t separator = platform::ReadDecimalSeparator();
  const std::u16string path = settings ? DecodeUtf8(settings->string()) : std::u16string();
  ShapeSettings loaded{};
  LoadSettings(path, separator, loaded);
  // The loaded values are kept unchanged, since a clamp shows only as a difference between the two
  // copies.
  ShapeSettings clamped = loaded;
  DeriveSweepParams(clamped);
  const ShapeSettings defaults = DefaultShapeSettings();

  // The loaded struct cannot tell a default from the same value written in the file, so the raw
  // texts are read separately.
  platform::ProfileReader reader{path};
  auto text_of = [&](std::u16string_view key) { return reader.Read(u"Setup", key); };
  std::vector<SettingLine> lines;
  // `valid`: the text denotes a value of the key's kind.
  auto add = [&](std::u16string_view key, const std::u16string& text, bool valid, std::string used,
                 std::string default_value) {
    SettingLine line;
    line.key = EncodeUtf8(key);
    line.used = std::move(used);
    line.default_value = std::move(default_value);
    if (!text.empty()) line.text = EncodeUtf8(text);
    // An empty text counts as not set, never as malformed, whatever `valid` says.
    line.malformed = line.text && !valid;
    lines.push_back(std::move(line));
  };
  // A text is valid when the parser's answer does not depend on the fallback.
  auto integer_valid = [](const std::u16string& text) {
    // One call would not do: with fallback 0, a written "0" looks like a rejected text.
    return ParseSettingInteger(text, 0) == ParseSettingInteger(text, 1);
  };

  const std::u16string turns = text_of(u"TotalVortells");
  // The two strings differ in scale: a stored 3 is "3 turns" as the used value but "30" as the
  // default.
  add(u"TotalVortells", turns,
      ParseSettingDecimal(turns, 0.0, separator) == ParseSettingDecimal(turns, 1.0, separator),
      FormatFloat(loaded.TotalVortells) + " turns", FormatFloat(defaults.TotalVortells * 10.0f));

  for (const auto& [key, field] : kIntegerSettingKeys) {
    const std::u16string text = text_of(key);
    const std::int32_t before = loaded.*field, after = clamped.*field;
    add(key, text, integer_valid(text), std::to_string(after), std::to_string(defaults.*field));
    if (before != after) {
      // Only the diameters and heights are clamped, each by the width at its end.
      const bool top = key.ends_with(u"Top");
      // back() is the row that add has just pushed, so this must follow that call.
      lines.back().clamped_from = std::to_string(before);
      // 250 lowered to 234 reads "the most"; a value that was raised reads "the least".
      lines.back().clamp_reason = std::string(after < before ? "the most" : "the least") + " that width " +
                                  std::to_string(top ? loaded.WidthTop : loaded.WidthBtm) + " allows";
    }
  }

  for (const auto& [key, field] : kFlagSettingKeys) {
    const std::u16string text = text_of(key);
    add(key, text, integer_valid(text), loaded.*field ? "on" : "off", defaults.*field ? "1" : "0");
  }
  return lines;
}

std::vector<std::string> SettingsWarnings(const std::filesystem::path& settings) {
  std::ifstream in(settings, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (LooksBinary(bytes)) {
    return {
        "not a settings file: it holds binary data (a picture or a mesh?); the plug-in uses its defaults"};
  }
  const std::u16string text = platform::DecodeProfileBytes(bytes);
  if (!platform::ProfileHasSection(text, u"Setup")) {
    return {"no [Setup] section: the plug-in uses its defaults for every setting"};
  }
  std::vector<std::string> warnings;
  const auto names = SettingNames();
  for (const auto& entry : platform::ReadProfileSection(text, u"Setup")) {
    const std::u16string key = AsciiLower(entry.key);
    std::u16string_view nearest;
    std::size_t best = SIZE_MAX;
    for (const auto name : names) {
      const std::size_t distance = EditDistance(key, AsciiLower(name));
      // Strictly less, so on a tie the earlier name in SettingNames stays.
      if (distance < best) best = distance, nearest = name;
    }
    // Both sides are in lower case, so a known key passes however its letters are cased.
    if (best == 0) continue;
    std::string warning = EncodeUtf8(entry.key) + ": unknown key";
    // Names of up to 11 characters allow two edits; TotalVortells, with 13, allows three. Beyond
    // that no name is suggested.
    if (best <= std::max<std::size_t>(2, nearest.size() / 4))
      warning += "; did you mean " + EncodeUtf8(nearest) + "?";
    warnings.push_back(std::move(warning));
  }
  for (const auto& line : ExplainSettings(settings)) {
    if (line.malformed) {
      warnings.push_back(line.key + ": \"" + *line.text +
                         "\" is not a valid value; the plug-in uses the default " + line.default_value);
    }
    // A clamped default is left out, as its key has no text in the file to correct. A malformed
    // text whose default is then clamped gets both warnings.
    if (line.clamped_from && line.text) {
      warnings.push_back(ClampMessage(line));
    }
  }
  return warnings;
}

}  // namespace vortell::tool
