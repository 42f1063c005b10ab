// Runs the plug-in module as a host does: loads it by path, resolves its two exports by name and fills
// a record from a settings file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/subject_error.h"
#include "mesh/grid.h"
#include "vortell/plugin_abi.h"

namespace vortell::tool {

class PluginModule {
 public:
  // Loads the module; throws SubjectError when it does not load or lacks either export.
  explicit PluginModule(const std::filesystem::path& path);
  ~PluginModule();
  PluginModule(const PluginModule&) = delete;
  PluginModule& operator=(const PluginModule&) = delete;

  // The display entry, as UTF-8.
  std::string DisplayEntry() const;
  // One request; no settings file passes the null path, so the plug-in's defaults apply. The tool
  // checks that a given file is readable first, since the plug-in silently falls back to defaults.
  // One request at a time, as the module demands: the record is shared by them.
  Grid Generate(const std::optional<std::filesystem::path>& settings) const;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  void* handle_ = nullptr;
  PluginNameOrmo7Fn name_ = nullptr;
  PluginExecOrmo7Fn exec_ = nullptr;
  // The record every request fills, zeroed once: after each request only the part it wrote is
  // cleared again, rather than allocating and zeroing 1.6 MB per request.
  std::unique_ptr<SurfaceGrid> record_;
};

// The tool's module `file` next to the running executable, or where the installation puts it relative
// to the executable.
std::filesystem::path ToolModulePath(const std::string& file);

// The plug-in module: ToolModulePath("vortell.so").
std::filesystem::path DefaultModulePath();

// Throws SubjectError unless `path` names a regular file that can be opened for reading.
void CheckReadableFile(const std::filesystem::path& path);

}  // namespace vortell::tool
