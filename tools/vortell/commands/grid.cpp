// vortell grid: the raw grid of points, for scripting.
#include <memory>

#include "cli/batch.h"
#include "cli/output_plan.h"
#include "commands/commands.h"
#include "export/grid_writer.h"

namespace vortell::tool {
namespace {

// Writes the grid of points of each shape to the outputs planned for it. PlanOutputs first settles
// one list of targets per shape; WriteEachShape then calls back with the index k that picks the
// list, and each target's own encoder turns the grid into bytes. The options live behind a shared
// pointer held by the callback, because parsing fills them after AddGridCommand has returned.
struct GridOptions {
  BatchOptions batch;
  OutputOptions output;
};

std::string GridHelp() {
  std::string slashed;
  // Two extensions a and b give "OUT.a|OUT.b" here and "a,b" for --format below.
  for (const auto& ext : FormatExtensions("grid")) slashed += (slashed.empty() ? "OUT." : "|OUT.") + ext;
  std::string commas;
  for (const auto& ext : FormatExtensions("grid")) commas += (commas.empty() ? "" : ",") + ext;
  return "usage: vortell grid [SETTINGS.ini ...] -o " + slashed + " [--format " + commas +
         "]\n"
         "\n"
         "Writes the used grid: one row per point with its index in the ring, its ring and X, Y, Z\n"
         "in the shortest decimal form that reads back as the same double.\n" +
         std::string(kStdinHelp) + OutputRulesHelp("grid") +
         "\n"
         "options:\n"
         "  -o, --output OUTPUT  a " +
         FormatList("grid", true) +
         " file, a folder/ or a {name} pattern\n"
         "  --format EXT[,EXT]   the formats of -o FOLDER/ or -o - (default " +
         FormatExtensions("grid").front() + ")\n" + WarningOptionsHelp(true);
}

// The grid is the plug-in's answer as it is; the settings and the shape are reported as the other
// commands report them, and --strict refuses what they would.
int RunGrid(const CommonOptions& common, const GridOptions& options) {
  // Planned before a shape is asked for, so outputs that are refused as a whole stop the command
  // before it writes.
  const auto plan = PlanOutputs("grid", options.batch.settings, options.output);
  return WriteEachShape(common.plugin, options.batch,
                        [&](std::size_t k, const Shape& shape, ShapeReport& report) {
                          for (const auto& target : plan[k]) {
                            // Caught for each target, so that one failed file is reported and the
                            // shape's next target still gets its turn.
                            try {
                              WriteTarget(target, target.format->encode_grid(shape.grid), report,
                                          std::to_string(shape.grid.points_per_ring) + " x " +
                                              std::to_string(shape.grid.ring_count) + " points");
                            } catch (const SubjectError& e) {
                              report.Error(e.subject(), e.what());
                            }
                          }
                        });
}

}  // namespace

void AddGridCommand(CLI::App& app, const CommonOptions& common, int& status) {
  auto options = std::make_shared<GridOptions>();
  AddWritingCommand(app, "grid", "write the raw grid of points (" + FormatList("grid", true) + ")", GridHelp,
                    options->batch, options->output, true, [&common, &status, options](CLI::App& grid) {
                      AddBatchFlags(grid, options->batch);
                      // `common` and `status` are held by reference and must outlive the parse;
                      // `options` is shared by value.
                      grid.callback([&common, &status, options] { status = RunGrid(common, *options); });
                    });
}

}  // namespace vortell::tool
