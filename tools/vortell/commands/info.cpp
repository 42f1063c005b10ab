// vortell info: what the plug-in makes of a settings file, and the measures of the shape.
#include <cstdio>
#include <memory>

#include "cli/batch.h"
#include "commands/commands.h"
#include "common/shortest_decimal.h"
#include "common/utf.h"
#include "mesh/clearance.h"
#include "report/settings_report.h"

namespace vortell::tool {
namespace {

constexpr const char* kInfoHelp =
    "usage: vortell info [SETTINGS.ini ...] [--strict] [--quiet]\n"
    "\n"
    "Shows the plug-in's display entry, the record's header, each setting as the plug-in reads\n"
    "it (text in the file, value used, and whether it fell back to the default or was clamped),\n"
    "the bounding box, the mesh's vertex and triangle counts, whether it is closed, and how\n"
    "close neighbouring turns come. Warnings about the settings and the shape go to stderr.\n"
    "A settings file named - is read from stdin.\n"
    "\n"
    "options:\n";

void PrintInfo(const PluginModule& module, const Shape& shape) {
  const Grid& grid = shape.grid;
  const Mesh& mesh = shape.mesh;
  std::printf("plug-in      %s  (%s)\n", module.DisplayEntry().c_str(), module.path().c_str());
  std::printf("settings     %s\n", shape.settings ? ShownText(shape.settings->string()).c_str()
                                                  : "(none: the plug-in's defaults)");
  std::printf("mode         %d (%s)\n", grid.mode, grid.capped() ? "capped tube" : "open tube");
  std::printf("grid         %d points per ring x %d rings\n\n", grid.points_per_ring, grid.ring_count);
  std::printf("%-18s %-14s %-16s %s\n", "setting", "in the file", "used", "");
  for (const auto& line : ExplainSettings(shape.settings)) {
    std::string text = line.text ? *line.text : "-";
    if (text.size() > 14) text = text.substr(0, 11) + "...";
    std::printf("%-18s %-14s %-16s %s\n", line.key.c_str(), text.c_str(), line.used.c_str(),
                line.Note().c_str());
  }
  const Bounds b = MeshBounds(mesh);
  const MeshTopology topo = AnalyseTopology(mesh);
  std::printf("\nbounds       X %s .. %s\n             Y %s .. %s\n             Z %s .. %s\n",
              ShortestDecimal(b.min.X).c_str(), ShortestDecimal(b.max.X).c_str(),
              ShortestDecimal(b.min.Y).c_str(), ShortestDecimal(b.max.Y).c_str(),
              ShortestDecimal(b.min.Z).c_str(), ShortestDecimal(b.max.Z).c_str());
  std::printf("mesh         %zu vertices, %zu triangles\n", mesh.vertices.size(), mesh.triangles.size());
  if (topo.closed()) {
    std::printf("closed       yes (every edge shared by two triangles), volume %.6g\n", mesh.volume);
  } else {
    std::printf(
        "closed       no: %zu boundary loop(s), %zu boundary edge(s), %zu non-manifold edge(s); volume "
        "with flat ends %.6g\n",
        topo.boundary_loops, topo.boundary_edges, topo.overshared_edges, mesh.volume);
  }
  const auto clearance = SmallestTurnClearance(grid);
  if (!clearance) {
    std::printf("turns        less than half a turn: no neighbouring turns\n");
  } else {
    std::printf("turns        smallest clearance between neighbouring turns %.4g (rings %d and %d)%s\n",
                clearance->clearance, clearance->ring_a, clearance->ring_b,
                clearance->clearance < 0    ? ": they intersect"
                : clearance->clearance == 0 ? ": they touch"
                                            : "");
  }
}

int RunInfo(const CommonOptions& common, const BatchOptions& batch) {
  bool first = true;
  return ForEachShape(common.plugin, batch, [&](const PluginModule& module, std::size_t, const Shape& shape) {
    if (!first) std::printf("\n");
    first = false;
    PrintInfo(module, shape);
    std::fflush(stdout);
    return 0;
  });
}

}  // namespace

void AddInfoCommand(CLI::App& app, const CommonOptions& common, int& status) {
  AddCommand(
      app, "info", "show the header, the settings as the plug-in reads them, and the mesh's measures",
      [] { return std::string(kInfoHelp) + kWarningOptionsHelp; },
      [&common, &status](CLI::App& info) {
        auto batch = std::make_shared<BatchOptions>();
        AddSettingsArguments(info, *batch);
        AddBatchFlags(info, *batch);
        info.callback([&common, &status, batch] { status = RunInfo(common, *batch); });
      });
}

}  // namespace vortell::tool
