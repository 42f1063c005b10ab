// Writing settings: each change is checked against what the plug-in reads, then made in the file as
// the platform's writer would make it, changing nothing else, and saved whole or not at all. The tool's
// `set`, the studio and the host library all edit through this.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "edit/atomic_write.h"
#include "settings/settings_schema.h"

namespace vortell::edit {

struct SettingEdit {
  std::string key;                   // as the plug-in spells it
  std::optional<std::string> value;  // nothing: remove the entry
};

// The settings file's whole content, or nothing when there is no file; throws SubjectError for a file
// that is not a readable regular file.
std::optional<std::string> ReadSettingsFile(const std::filesystem::path& path);

// Where the refusal of a name that is like no setting sends its reader for the list of settings: the
// tool's help; the page, which has no tool, names its own.
inline constexpr std::string_view kSettingsListedByTool = "vortell help set lists them";

// "KEY=VALUE": KEY is one of the fourteen settings in any letter case, VALUE a text the plug-in reads
// as a value of that setting's kind, whole (at most the reader's 2047 units); the turns may use "." or
// the decimal symbol they are read with (the user's, unless `decimal_separator` names another), and
// are written with the latter. Throws SubjectError naming the key and the text otherwise.
SettingEdit ParseSettingAssignment(const std::string& assignment,
                                   std::string_view settings_listed = kSettingsListedByTool);
SettingEdit ParseSettingAssignment(const std::string& assignment, std::string_view settings_listed,
                                   char16_t decimal_separator);
// The setting KEY names, in any letter case; throws SubjectError with the nearest names otherwise, or
// where none is near, with `settings_listed`.
const SettingInfo& SettingNamed(const std::string& key,
                                std::string_view settings_listed = kSettingsListedByTool);
// A key to remove; throws SubjectError for a name that is not a setting.
SettingEdit ParseSettingRemoval(const std::string& key,
                                std::string_view settings_listed = kSettingsListedByTool);

// The content the edits make of a file's content `before` (nothing: no file), or nothing when they
// change nothing. A file that holds binary data is not a settings file and is refused (SubjectError
// naming `path`).
std::optional<std::string> EditedContent(const std::filesystem::path& path,
                                         const std::optional<std::string>& before,
                                         const std::vector<SettingEdit>& edits);

// Applies the edits in order to the settings file (created when missing, in a folder that must exist)
// and saves it through a temporary file, flushed and renamed. A file that holds binary data is not a
// settings file and is refused. If the file changes on disk meanwhile, the edits are made again on the
// new content, and after a few such rounds refused. Returns whether the file changed; on SubjectError
// the file is as it was.
// `on_read` sees the content each round starts from (nothing: no file); it may throw to refuse an
// edit on that content, and tests use it to change the file at that moment.
bool EditSettingsFile(const FileAt& file, const std::vector<SettingEdit>& edits,
                      const std::function<void(const std::optional<std::string>&)>& on_read = {});
inline bool EditSettingsFile(const std::filesystem::path& path, const std::vector<SettingEdit>& edits,
                             const std::function<void(const std::optional<std::string>&)>& on_read = {}) {
  return EditSettingsFile(FileAt(path), edits, on_read);
}

}  // namespace vortell::edit
