/*
 * Turns "KEY=VALUE" texts and key names into checked edits, and applies lists of them to a
 * settings file. Parsing resolves the key to its listed spelling and tests the value as the reader
 * would return it. EditedContent then works on text alone, while EditSettingsFile wraps it in a
 * loop: read, edit, replace if the file still holds what was read, otherwise start again from the
 * new content. Keys and values travel between the two halves as UTF-8 and are decoded to UTF-16
 * for the ini functions.
 */
#include "edit/settings_edit.h"

#include <iterator>

#include "common/alternatives.h"
#include "common/subject_error.h"
#include "common/utf.h"
#include "edit/atomic_write.h"
#include "ini/ini_editor.h"
#include "ini/ini_text.h"
#include "report/settings_report.h"
#include "settings/settings_schema.h"

namespace vortell::edit {
namespace {

namespace fs = std::filesystem;

constexpr std::u16string_view kSection = u"Setup";

// The view belongs to the setting found, not to `key`, so callers can pass a temporary string.
std::u16string_view CanonicalKey(const std::string& key, std::string_view settings_listed) {
  return SettingNamed(key, settings_listed).key;
}

}  // namespace

// Tries the name itself, then similar names for a suggestion; `settings_listed` is used only when
// nothing is similar.
const SettingInfo& SettingNamed(const std::string& key, std::string_view settings_listed) {
  if (const SettingInfo* setting = FindSetting(std::string_view(key))) return *setting;
  const auto near = NearSettings(DecodeUtf8(key));
  if (near.empty()) throw SubjectError(key, "not a setting (" + std::string(settings_listed) + ")");
  throw SubjectError(key, "not a setting; did you mean " + Alternatives(near, [](const SettingInfo* s) {
                            return std::string_view(s->name);
                          }) + "?");
}

std::optional<std::string> ReadSettingsFile(const fs::path& path) { return FileAt(path).Read(); }

SettingEdit ParseSettingAssignment(const std::string& assignment, std::string_view settings_listed) {
  return ParseSettingAssignment(assignment, settings_listed, UserDecimalSeparator());
}

// Splits at the first "=", so "K=a=b" has the value "a=b". Blanks are trimmed from the key but
// kept in the value. The checks run on the text in the form it will be saved.
SettingEdit ParseSettingAssignment(const std::string& assignment, std::string_view settings_listed,
                                   char16_t separator) {
  const auto eq = assignment.find('=');
  if (eq == std::string::npos) throw SubjectError(assignment, "give KEY=VALUE (or --unset KEY)");
  // Blanks around the key are the reader's to strip too: "WidthTop =4" names WidthTop.
  const std::u16string_view key = CanonicalKey(
      std::string(ini::TrimIniBlanks(std::string_view(assignment).substr(0, eq))), settings_listed);
  std::string value = assignment.substr(eq + 1);
  const std::string name = EncodeUtf8(key);
  // The length 3 is needed: without it the literal would end at its NUL and that character would
  // not be searched for. A line break would spill the value into a further line of the file.
  if (value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
    throw SubjectError(name, "a value is one line without NUL characters");
  }
  // The limit counts UTF-16 units, so the size is taken after decoding: "é" is two bytes in
  // `value` but one unit here.
  std::u16string text = DecodeUtf8(value);
  // The reader hands the plug-in no more than this; a longer text would be saved as one value and
  // read as another.
  if (text.size() > ini::kMaxIniValueUnits) {
    throw SubjectError(name, "a value of " + std::to_string(text.size()) + " characters is longer than the " +
                                 std::to_string(ini::kMaxIniValueUnits) + " the plug-in reads");
  }
  // With "," as separator, "2.5" becomes "2,5". This must precede the validity check, which parses
  // with the same separator.
  if (FindSetting(key)->kind == SettingKind::kDecimal && separator != u'.') {
    for (auto& c : text) {
      if (c == u'.') c = separator;
    }
  }
  // Valid when what the reader will hand the plug-in parses the same whatever the fallback.
  const std::u16string read = ini::LookupIniValue(u"[S]\nK=" + text, u"S", u"K");
  const SettingInfo& setting = *FindSetting(key);
  // Tests `read`, what a lookup in a one-entry file returns, rather than `text`, so anything the
  // lookup strips or alters counts. The message quotes `value` as it was typed, before the
  // separator was changed.
  if (!IsValidSettingText(setting, read, separator)) {
    throw SubjectError(name, "\"" + value + "\" is not a value the plug-in reads (" +
                                 (setting.kind == SettingKind::kDecimal
                                      ? std::string("a decimal number of tenths of a turn")
                                      : std::string("an integer, decimal or hexadecimal")) +
                                 ")");
  }
  return {name, EncodeUtf8(text)};
}

// The absent value is what marks a removal; an empty string would be a value.
SettingEdit ParseSettingRemoval(const std::string& key, std::string_view settings_listed) {
  return {EncodeUtf8(CanonicalKey(std::string(ini::TrimIniBlanks(key)), settings_listed)), std::nullopt};
}

namespace {

// Editing a picture or a UTF-16 file without its byte-order mark as text would ruin it.
void RefuseBinary(const fs::path& path, const std::optional<std::string>& content) {
  if (content && LooksBinary(*content)) {
    throw SubjectError(path.string(), "not a settings file: it holds binary data; nothing written");
  }
}

}  // namespace

// Touches no file; `path` serves the error message. Each edit works on the result of the one
// before, so the order of `edits` matters when a key occurs twice.
std::optional<std::string> EditedContent(const fs::path& path, const std::optional<std::string>& before,
                                         const std::vector<SettingEdit>& edits) {
  RefuseBinary(path, before);
  std::string after = before.value_or("");
  for (const auto& edit : edits) {
    const std::u16string key = DecodeUtf8(edit.key);
    // Holds the decoded text in a named variable because EditIni gets a view of it, which must not
    // outlive its string.
    const std::optional<std::u16string> value =
        edit.value ? std::optional<std::u16string>(DecodeUtf8(*edit.value)) : std::nullopt;
    after =
        ini::EditIni(after, kSection, key, value ? std::optional<std::u16string_view>(*value) : std::nullopt);
  }
  // Compares the final text with the start, so edits that cancel each other out count as no
  // change.
  if (before && after == *before) return std::nullopt;
  if (!before && after.empty()) return std::nullopt;  // only removals from a file that is not there
  return after;
}

// Returns true only after a successful replace, and false when the edits change nothing, in which
// case no temporary file is written.
bool EditSettingsFile(const FileAt& file, const std::vector<SettingEdit>& edits,
                      const std::function<void(const std::optional<std::string>&)>& on_read) {
  // Every round reads and replaces the same file, resolved once.
  const fs::path& path = file.path();
  AtomicWriteOptions options;
  options.durable = true;
  constexpr int kRounds = 10;
  for (int round = 0; round < kRounds; ++round) {
    const std::optional<std::string> before = file.Read();
    // EditedContent makes this check too, but here it comes before `on_read`, which therefore
    // never receives binary content.
    RefuseBinary(path, before);
    if (on_read) on_read(before);
    const std::optional<std::string> after = EditedContent(path, before, edits);
    if (!after) return false;
    // `before` must be the very content the edits were made on. If the file differs by now,
    // Replace returns false and the next round reads it afresh, up to ten times.
    if (file.Replace(before, *after, options)) return true;
  }
  throw SubjectError(path.string(), "changed on disk while being edited, again and again; nothing written");
}

}  // namespace vortell::edit
