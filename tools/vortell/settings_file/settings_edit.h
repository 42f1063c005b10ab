// The settings editor of src/edit as the tool uses it: the same functions, whose refusals are the
// tool's one-line errors.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "edit/settings_edit.h"

namespace vortell::tool {

using edit::SettingEdit;

// As in edit/settings_edit.h, throwing ToolError where the editor refuses.
std::optional<std::string> ReadSettingsFile(const std::filesystem::path& path);
SettingEdit ParseSettingAssignment(const std::string& assignment);
SettingEdit ParseSettingRemoval(const std::string& key);
bool ApplySettingEdits(const std::filesystem::path& path, const std::vector<SettingEdit>& edits,
                       const std::function<void(const std::optional<std::string>&)>& on_read = {});

}  // namespace vortell::tool
