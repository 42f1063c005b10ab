#include "cli/batch.h"

#include <algorithm>
#include <cstdio>

#include "cli/app.h"
#include "cli/tool_error.h"
#include "mesh/clearance.h"
#include "output/progress.h"
#include "report/settings_report.h"

namespace vortell::tool {

namespace fs = std::filesystem;

void AddSettingsArguments(CLI::App& command, BatchOptions& batch) {
  command.add_option("settings", batch.settings);
}

void AddBatchFlags(CLI::App& command, BatchOptions& batch, bool strict) {
  if (strict) command.add_flag("--strict", batch.strict)->disable_flag_override();
  command.add_flag("--quiet", batch.quiet)->disable_flag_override();
}

std::optional<fs::path> SettingsAt(const BatchOptions& batch, std::size_t k) {
  if (batch.settings.empty()) return std::nullopt;
  return batch.settings[k];
}

std::size_t ShapeCount(const BatchOptions& batch) { return std::max<std::size_t>(1, batch.settings.size()); }

int ForEachShape(const fs::path& plugin, const BatchOptions& batch, const ShapeAction& act) {
  for (const auto& s : batch.settings) CheckReadableFile(s);
  const PluginModule module(plugin);
  const std::size_t inputs = ShapeCount(batch);
  Progress progress(inputs, !batch.quiet);
  int status = 0;
  for (std::size_t k = 0; k < inputs; ++k) {
    Shape shape;
    shape.settings = SettingsAt(batch, k);
    shape.grid = module.Generate(shape.settings);
    shape.mesh = BuildMesh(shape.grid);
    if (shape.settings) shape.warnings = SettingsWarnings(*shape.settings);
    for (auto& w : ShapeWarnings(shape.grid, shape.mesh)) shape.warnings.push_back(std::move(w));
    const std::string subject = shape.settings ? shape.settings->string() : std::string("(defaults)");
    progress.Clear();
    if (!batch.quiet || batch.strict) {
      for (const auto& w : shape.warnings) PrintError(subject, (batch.strict ? "error: " : "warning: ") + w);
    }
    if (batch.strict && !shape.warnings.empty()) {
      status = 2;
    } else {
      try {
        status = std::max(status, act(module, k, shape));
      } catch (const ToolError& e) {
        PrintError(e.subject(), e.what());
        status = 2;
      }
    }
    progress.Step();
  }
  return status;
}

void Wrote(const BatchOptions& batch, const fs::path& path, const std::string& what) {
  if (!batch.quiet) std::printf("wrote %s (%s)\n", path.c_str(), what.c_str());
}

}  // namespace vortell::tool
