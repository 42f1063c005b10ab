// vortell info: what the plug-in makes of a settings file, and the measures of the shape.
#include <cmath>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>

#include "cli/batch.h"
#include "commands/commands.h"
#include "common/file_bytes.h"
#include "common/shortest_decimal.h"
#include "common/utf.h"
#include "export/format_table.h"
#include "mesh/clearance.h"
#include "report/settings_report.h"

namespace vortell::tool {
namespace {

// Explains settings files as the plug-in reads them and measures the mesh that comes of each.
// ForEachShape hands RunInfo a shape and the plug-in module, and RunInfo passes them to InfoJson,
// which builds one object, or to PrintInfo, which prints text directly. Both draw on the same
// helpers for settings, bounds, topology and turn clearance, so a measure changed in one form
// usually has to change in the other. InfoJson also carries the warnings inside its object, which
// PrintInfo does not.
const std::string kInfoHelp =
    "usage: vortell info [SETTINGS.ini ...] [--json] [--strict] [--quiet]\n"
    "\n"
    "Shows the plug-in's display entry, the record's header, each setting as the plug-in reads\n"
    "it (text in the file, value used, and whether it fell back to the default or was clamped),\n"
    "the bounding box, the mesh's vertex and triangle counts, whether it is closed, and how\n"
    "close neighbouring turns come, and the size in millimetres of the files for printing.\n"
    "Warnings about the settings and the shape go to stderr. A settings file named - is read\n"
    "from stdin.\n"
    "\n"
    "options:\n"
    "  --json               the same as one JSON object a line per settings file,\n"
    "                       warnings included: header, settings (by key: text, value,\n"
    "                       used, default, malformed, clampedFrom, clampedDefault),\n"
    "                       bounds, printSizeMm, mesh, turns, warnings\n";

using ordered_json = nlohmann::ordered_json;

struct InfoOptions {
  BatchOptions batch;
  bool json = false;
};

// Millimetres per object unit in the files for printing (STL, 3MF) without --scale.
double PrintScale() {
  // The first format with a scale other than 1 speaks for all of them, which holds as long as the
  // printing formats share one scale. With no such format the sizes stay in object units.
  for (const auto& f : Formats()) {
    if (f.default_scale != 1.0) return f.default_scale;
  }
  return 1.0;
}

// A number as JSON has it: a setting's value is a whole number or a decimal of a file's digits.
ordered_json Number(double value) {
  // A value equal to its own whole part goes out as an integer, so 3.0 is written 3, while 2.5
  // stays a decimal.
  return value == static_cast<double>(static_cast<long long>(value)) && std::abs(value) < 1e15
             ? ordered_json(static_cast<long long>(value))
             : ordered_json(value);
}

// What PrintInfo shows, for a program to read.
ordered_json InfoJson(const PluginModule& module, const Shape& shape) {
  const Grid& grid = shape.grid;
  const Mesh& mesh = shape.mesh;
  ordered_json out;
  out["plugin"] = {{"entry", module.DisplayEntry()}, {"path", ShownText(module.path().string())}};
  out["file"] = shape.settings ? ordered_json(OneLineText(shape.settings->string())) : ordered_json(nullptr);
  out["header"] = {{"mode", grid.mode},
                   {"capped", grid.capped()},
                   {"pointsPerRing", grid.points_per_ring},
                   {"ringCount", grid.ring_count}};
  // Kept in a variable because the settings' warnings at the end are worked out from the same
  // lines.
  const auto lines = ExplainSettings(shape.settings);
  // An ordered_json object keeps its entries in a vector, so adding another key to `out` may move
  // them and leave this reference dangling. It must not be used after the loop below; `warnings`
  // can be held the same way because it is the last key added.
  ordered_json& settings = out["settings"] = ordered_json::object();
  for (const auto& line : lines) {
    // Null means that a field does not apply: `text` when the file gives none for the key,
    // `clampedFrom` when no clamp changed the value. After a clamp, `clampedFrom` is the number as
    // read and `value` the one used.
    settings[line.key] = {
        {"text", line.text ? ordered_json(*line.text) : ordered_json(nullptr)},
        {"value", Number(UsedValue(line))},
        {"used", line.used},
        {"meaning", line.meaning},
        {"default", Number(line.setting->default_value)},
        {"malformed", line.malformed},
        {"clampedFrom", line.clamped_from ? Number(line.read) : ordered_json(nullptr)},
        {"clampedDefault", line.clamped_default},
    };
  }
  const Bounds b = MeshBounds(mesh);
  out["bounds"] = {{"min", {b.min.X, b.min.Y, b.min.Z}}, {"max", {b.max.X, b.max.Y, b.max.Z}}};
  const double mm = PrintScale();
  // Bounds of -1 to 1 with a scale of 50 give 100 mm along that axis.
  out["printSizeMm"] = {(b.max.X - b.min.X) * mm, (b.max.Y - b.min.Y) * mm, (b.max.Z - b.min.Z) * mm};
  const MeshTopology topo = AnalyseTopology(mesh);
  // An open mesh has a volume too, counted as if its ends were flat, so a reader has to look at
  // `closed` before taking it for the volume of a solid.
  out["mesh"] = {{"vertices", mesh.vertices.size()},
                 {"triangles", mesh.triangles.size()},
                 {"closed", topo.closed()},
                 {"boundaryLoops", topo.boundary_loops},
                 {"boundaryEdges", topo.boundary_edges},
                 {"nonManifoldEdges", topo.overshared_edges},
                 {"volume", mesh.volume}};
  const auto clearance = SmallestTurnClearance(grid);
  // Null when the shape has less than half a turn, since there are then no neighbouring turns to
  // measure.
  out["turns"] = clearance ? ordered_json{{"clearance", clearance->clearance},
                                          {"rings", {clearance->ring_a, clearance->ring_b}}}
                           : ordered_json(nullptr);
  // Whatever --quiet says: the object is read by a program, and these are part of what it says.
  ordered_json& warnings = out["warnings"] = ordered_json::array();
  // A shape made from the plug-in's defaults has no file to warn about. The file's bytes are read
  // again here, and if that fails they count as empty, so the object is still printed.
  if (shape.settings) {
    for (const auto& w : SettingsWarnings(ReadFileBytes(*shape.settings).value_or(""), lines))
      warnings.push_back(w);
  }
  for (const auto& w : ShapeWarnings(grid, mesh, clearance)) warnings.push_back(w);
  return out;
}

void PrintInfo(const PluginModule& module, const Shape& shape) {
  const Grid& grid = shape.grid;
  const Mesh& mesh = shape.mesh;
  // The path goes to %s as it is, because on POSIX the characters of a filesystem path are plain
  // char.
  std::printf("plug-in      %s  (%s)\n", module.DisplayEntry().c_str(), module.path().c_str());
  std::printf("settings     %s\n", shape.settings ? OneLineText(shape.settings->string()).c_str()
                                                  : "(none: the plug-in's defaults)");
  std::printf("mode         %d (%s)\n", grid.mode, grid.capped() ? "capped tube" : "open tube");
  std::printf("grid         %d points per ring x %d rings\n\n", grid.points_per_ring, grid.ring_count);
  // A row of the table, without blanks at its end.
  const auto row = [](const std::string& key, const std::string& text, const std::string& used,
                      const std::string& note) {
    char buffer[256];
    // Shorter texts are padded to the column widths and longer ones push the rest to the right;
    // snprintf cuts the whole row at 255 bytes.
    std::snprintf(buffer, sizeof buffer, "%-18s %-14s %-16s %s", key.c_str(), text.c_str(), used.c_str(),
                  note.c_str());
    std::string out = buffer;
    // For a row of nothing but blanks the search gives npos, and npos + 1 wraps to 0, so the whole
    // string is erased.
    out.erase(out.find_last_not_of(' ') + 1);
    std::printf("%s\n", out.c_str());
  };
  row("setting", "in the file", "used", "");
  for (const auto& line : ExplainSettings(shape.settings)) {
    std::string text = line.text ? *line.text : "-";
    // The column is 14 wide: a text of 20 bytes keeps its first 11 and gets three dots, 14 again.
    // The JSON form has the text uncut.
    if (text.size() > 14) text = text.substr(0, 11) + "...";
    row(line.key, text, line.used, line.Note());
  }
  const Bounds b = MeshBounds(mesh);
  const MeshTopology topo = AnalyseTopology(mesh);
  std::printf("\nbounds       X %s .. %s\n             Y %s .. %s\n             Z %s .. %s\n",
              ShortestDecimal(b.min.X).c_str(), ShortestDecimal(b.max.X).c_str(),
              ShortestDecimal(b.min.Y).c_str(), ShortestDecimal(b.max.Y).c_str(),
              ShortestDecimal(b.min.Z).c_str(), ShortestDecimal(b.max.Z).c_str());
  const double mm = PrintScale();
  std::printf("size         %.4g x %.4g x %.4g mm in the printing formats (%s mm per object unit)\n",
              (b.max.X - b.min.X) * mm, (b.max.Y - b.min.Y) * mm, (b.max.Z - b.min.Z) * mm,
              ShortestDecimal(mm).c_str());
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

int RunInfo(const CommonOptions& common, const InfoOptions& options) {
  // Shared by the calls of the lambda: it puts a blank line between two reports, with none before
  // the first or after the last.
  bool first = true;
  return ForEachShape(
      common.plugin, options.batch, [&](const PluginModule& module, std::size_t, const Shape& shape) {
        if (options.json) {
          // An indent of -1 keeps the object on one line, as --json promises. Text from a settings
          // file need not be UTF-8, and the `replace` handler puts U+FFFD for bad bytes where the
          // default one would throw.
          const std::string line =
              InfoJson(module, shape).dump(-1, ' ', false, ordered_json::error_handler_t::replace);
          std::printf("%s\n", line.c_str());
        } else {
          if (!first) std::printf("\n");
          first = false;
          PrintInfo(module, shape);
        }
        // Sends this report out before the next shape begins, so it does not wait in the buffer
        // while messages about later files reach stderr.
        std::fflush(stdout);
        return 0;
      });
}

}  // namespace

void AddInfoCommand(CLI::App& app, const CommonOptions& common, int& status) {
  AddCommand(
      app, "info", "explain a settings file as the plug-in reads it, and measure the mesh",
      [] { return kInfoHelp + WarningOptionsHelp(false); },
      [&common, &status](CLI::App& info) {
        // The options added below keep references into this object and parsing writes through them
        // after the lambda has ended, so the callback's copy of the pointer has to keep it alive.
        auto options = std::make_shared<InfoOptions>();
        AddSettingsArguments(info, options->batch);
        // Makes CLI11 refuse --json=false, which it would otherwise take as switching the flag
        // off.
        info.add_flag("--json", options->json)->disable_flag_override();
        AddBatchFlags(info, options->batch);
        info.callback([&common, &status, options] { status = RunInfo(common, *options); });
      });
}

}  // namespace vortell::tool
