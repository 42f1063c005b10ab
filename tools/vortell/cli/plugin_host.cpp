#include "cli/plugin_host.h"

#include <dlfcn.h>
#include <unistd.h>

#include <memory>

#include "common/utf.h"

namespace vortell::tool {

namespace fs = std::filesystem;

PluginModule::PluginModule(const fs::path& path) : path_(path) {
  handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* why = ::dlerror();
    throw SubjectError(path.string(), std::string("cannot load the plug-in module") +
                                          (why != nullptr ? std::string(" (") + why + ")" : ""));
  }
  name_ = reinterpret_cast<PluginNameOrmo7Fn>(::dlsym(handle_, "PluginNameOrmo7"));
  exec_ = reinterpret_cast<PluginExecOrmo7Fn>(::dlsym(handle_, "PluginExecOrmo7"));
  if (name_ == nullptr || exec_ == nullptr) {
    ::dlclose(handle_);
    throw SubjectError(path.string(), "not a Vortell plug-in: PluginNameOrmo7 or PluginExecOrmo7 is missing");
  }
  // The host side starts the record zeroed.
  record_ = std::make_unique<SurfaceGrid>();
}

PluginModule::~PluginModule() { ::dlclose(handle_); }

std::string PluginModule::DisplayEntry() const { return EncodeUtf8(name_()); }

Grid PluginModule::Generate(const std::optional<fs::path>& settings) const {
  SurfaceGrid& record = *record_;
  std::u16string path;
  const VortellChar16* location = nullptr;
  if (settings) {
    path = DecodeFileName(settings->string());
    location = path.c_str();
  }
  exec_(&location, &record);

  const std::int32_t points = record.PointsPerRing, rings = record.RingCount;
  auto grid = TakeGridFromRecord(record);
  if (!grid) {
    throw SubjectError(path_.string(), "the plug-in announced an impossible grid of " +
                                           std::to_string(points) + " x " + std::to_string(rings));
  }
  return std::move(*grid);
}

fs::path ToolModulePath(const std::string& file) {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  const fs::path here = ec ? fs::current_path() : self.parent_path();
  // In the build tree the modules sit beside the tool; installed, they sit where plug-ins belong, at the
  // same place relative to the tool wherever the package is installed.
  const fs::path beside = here / file;
  if (fs::exists(beside, ec)) return beside;
  return (here / VORTELL_MODULE_FROM_TOOL / file).lexically_normal();
}

fs::path DefaultModulePath() { return ToolModulePath("vortell.so"); }

void CheckReadableFile(const fs::path& path) {
  // An empty argument (a shell variable that was not set) is named so that the line shows it.
  if (path.empty()) throw SubjectError("\"\"", "no such file (an empty name)");
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (ec || !fs::exists(status)) throw SubjectError(path.string(), "no such file");
  if (!fs::is_regular_file(status)) throw SubjectError(path.string(), "not a regular file");
  // Asked of the system rather than by opening the file: one call instead of three, for every file of
  // a batch.
  if (::access(path.c_str(), R_OK) != 0) throw SubjectError(path.string(), "cannot be read");
}

}  // namespace vortell::tool
