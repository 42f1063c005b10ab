// vortell grid: the raw grid of points, for scripting.
#include <memory>

#include "cli/batch.h"
#include "cli/output_plan.h"
#include "commands/commands.h"
#include "export/grid_writer.h"
#include "output/output_file.h"

namespace vortell::tool {
namespace {

struct GridOptions {
  BatchOptions batch;
  OutputOptions output;
};

std::string GridHelp() {
  std::string slashed;
  for (const auto& ext : FormatExtensions("grid")) slashed += (slashed.empty() ? "OUT." : "|OUT.") + ext;
  std::string commas;
  for (const auto& ext : FormatExtensions("grid")) commas += (commas.empty() ? "" : ",") + ext;
  return "usage: vortell grid [SETTINGS.ini ...] -o " + slashed + " [--format " + commas +
         "]\n"
         "\n"
         "Writes the used grid: one row per point with its index in the ring, its ring and X, Y, Z\n"
         "in the shortest decimal form that reads back as the same double.\n" +
         std::string(kOutputRulesHelp) +
         "\n"
         "options:\n"
         "  -o, --output OUTPUT  a " +
         FormatList("grid", true) +
         " file, a folder/ or a {name} pattern\n"
         "  --format EXT[,EXT]   the formats written into -o FOLDER/ (default " +
         FormatExtensions("grid").front() +
         ")\n"
         "  --quiet              print no \"wrote\" lines\n";
}

// No mesh and no warnings: the grid is the plug-in's answer as it is.
int RunGrid(const CommonOptions& common, const GridOptions& options) {
  const auto plan = PlanOutputs("grid", options.batch.settings, options.output);
  // A file that cannot be read is one line in its place; the others are still done.
  const auto unreadable = UnreadableFiles(options.batch);
  const PluginModule module(common.plugin);
  int status = 0;
  for (std::size_t k = 0; k < plan.size(); ++k) {
    if (k < unreadable.size() && unreadable[k]) {
      PrintError(unreadable[k]->subject(), unreadable[k]->what());
      status = 2;
      continue;
    }
    const Grid grid = module.Generate(SettingsAt(options.batch, k));
    for (const auto& target : plan[k]) {
      try {
        WriteFileAtomically(target.path, EncodeGrid(grid, target.format->id));
      } catch (const SubjectError& e) {
        PrintError(e.subject(), e.what());
        status = 2;
        continue;
      }
      Wrote(options.batch, target.path,
            std::to_string(grid.points_per_ring) + " x " + std::to_string(grid.ring_count) + " points");
    }
  }
  return status;
}

}  // namespace

void AddGridCommand(CLI::App& app, const CommonOptions& common, int& status) {
  auto options = std::make_shared<GridOptions>();
  AddWritingCommand(app, "grid", "write the raw grid of points (" + FormatList("grid", true) + ")", GridHelp,
                    options->batch, options->output, true, [&common, &status, options](CLI::App& grid) {
                      AddBatchFlags(grid, options->batch, false);
                      grid.callback([&common, &status, options] { status = RunGrid(common, *options); });
                    });
}

}  // namespace vortell::tool
