/*
 * Passes each call on to the edit function that does the work, through one wrapper that rethrows
 * an EditError as a ToolError with the same subject and message, so callers have a single error
 * type to catch.
 */
#include "settings_file/settings_edit.h"

#include <utility>

#include "cli/tool_error.h"
#include "edit/edit_error.h"

namespace vortell::tool {
namespace {

template <typename F>
auto AsToolError(F&& f) {
  try {
    // Return values pass through as they are, and so does an exception of another type, such as a
    // ToolError from on_read.
    return std::forward<F>(f)();
  } catch (const edit::EditError& e) {
    throw ToolError(e.subject(), e.what());
  }
}

}  // namespace

std::optional<std::string> ReadSettingsFile(const std::filesystem::path& path) {
  return AsToolError([&] { return edit::ReadSettingsFile(path); });
}

SettingEdit ParseSettingAssignment(const std::string& assignment) {
  return AsToolError([&] { return edit::ParseSettingAssignment(assignment); });
}

SettingEdit ParseSettingRemoval(const std::string& key) {
  return AsToolError([&] { return edit::ParseSettingRemoval(key); });
}

bool ApplySettingEdits(const std::filesystem::path& path, const std::vector<SettingEdit>& edits,
                       const std::function<void(const std::optional<std::string>&)>& on_read) {
  return AsToolError([&] { return edit::EditSettingsFile(path, edits, on_read); });
}

}  // namespace vortell::tool
