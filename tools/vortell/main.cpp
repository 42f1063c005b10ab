// vortell: runs the Vortell plug-in the way a modelling host does, and turns what it generates into
// mesh files, a preview picture, the raw grid, or an explanation of a settings file.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "clearance.h"
#include "grid_export.h"
#include "mesh.h"
#include "mesh_formats.h"
#include "output_file.h"
#include "plugin_host.h"
#include "preview.h"
#include "settings_report.h"

namespace {

namespace fs = std::filesystem;
using namespace vortell::tool;

constexpr const char* kUsage =
    "usage: vortell COMMAND [options] [SETTINGS.ini ...]\n"
    "\n"
    "Runs the Vortell plug-in like a host and works with the helical tube it generates.\n"
    "Without a settings file the plug-in uses its embedded defaults.\n"
    "\n"
    "commands:\n"
    "  mesh     write the surface as a triangle mesh (.stl .obj .ply .glb .3mf)\n"
    "  preview  draw a shaded picture (.png)\n"
    "  grid     write the raw grid of points (.csv .json)\n"
    "  info     show the header, the settings as the plug-in reads them, and the mesh's measures\n"
    "\n"
    "common options:\n"
    "  --plugin MODULE  the plug-in module (default: vortell.so beside this program)\n"
    "  --help           help for a command: vortell COMMAND --help\n";

constexpr const char* kMeshHelp =
    "usage: vortell mesh [SETTINGS.ini ...] -o OUTPUT [-o OUTPUT ...] [--format EXT[,EXT...]]\n"
    "\n"
    "Writes the plug-in's surface as a triangle mesh; the format follows OUTPUT's extension:\n"
    ".stl (binary), .obj, .ply (binary, double precision), .glb (glTF binary), .3mf.\n"
    "OUTPUT may name a folder (ending in / or existing): each settings file then gives\n"
    "FOLDER/NAME.EXT for every --format (default stl), NAME being the settings file's name\n"
    "(\"spring\" without one). {name} in OUTPUT is replaced by NAME as well.\n"
    "Several -o options write several files from the same shape.\n";

constexpr const char* kPreviewHelp =
    "usage: vortell preview [SETTINGS.ini] -o OUT.png [--size WxH] [--view VIEW]\n"
    "\n"
    "Draws a shaded picture of the shape. VIEW is iso (default), front, side, top or bottom;\n"
    "the size defaults to 800x800. The inside of an open tube shows in a warmer colour.\n";

constexpr const char* kGridHelp =
    "usage: vortell grid [SETTINGS.ini] -o OUT.csv|OUT.json\n"
    "\n"
    "Writes the used grid: one row per point with its index in the ring, its ring and X, Y, Z\n"
    "in the shortest decimal form that reads back as the same double.\n";

constexpr const char* kInfoHelp =
    "usage: vortell info [SETTINGS.ini]\n"
    "\n"
    "Shows the plug-in's display entry, the record's header, each setting as the plug-in reads\n"
    "it (text in the file, value used, and whether it fell back to the default or was clamped),\n"
    "the bounding box, the mesh's vertex and triangle counts, whether it is closed, and how\n"
    "close neighbouring turns come (a warning when they touch or intersect).\n";

struct Arguments {
  std::string command;
  fs::path plugin;
  std::vector<fs::path> settings;
  std::vector<std::string> outputs;
  std::vector<std::string> formats;
  std::optional<std::string> size, view;
  bool help = false;
};

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t pos; (pos = text.find(separator, start)) != std::string::npos; start = pos + 1) {
    parts.push_back(text.substr(start, pos - start));
  }
  parts.push_back(text.substr(start));
  return parts;
}

Arguments Parse(int argc, char** argv) {
  Arguments args;
  args.plugin = DefaultModulePath();
  int i = 1;
  if (i < argc && argv[i][0] != '-') args.command = argv[i++];
  auto value = [&](const std::string& option) -> std::string {
    if (i + 1 >= argc) throw ToolError(option, "needs a value (see --help)");
    return argv[++i];
  };
  for (; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h")
      args.help = true;
    else if (arg == "--plugin")
      args.plugin = value(arg);
    else if (arg == "-o" || arg == "--output")
      args.outputs.push_back(value(arg));
    else if (arg == "--format") {
      for (const auto& f : Split(value(arg), ',')) args.formats.push_back(f);
    } else if (arg == "--size")
      args.size = value(arg);
    else if (arg == "--view")
      args.view = value(arg);
    else if (arg.size() > 1 && arg[0] == '-')
      throw ToolError(arg, "unknown option (see --help)");
    else
      args.settings.emplace_back(arg);
  }
  return args;
}

std::string StemOf(const std::optional<fs::path>& settings) {
  return settings ? settings->stem().string() : std::string("spring");
}

std::optional<fs::path> SettingsAt(const Arguments& args, std::size_t k) {
  if (args.settings.empty()) return std::nullopt;
  return args.settings[k];
}

void CheckAllSettings(const Arguments& args) {
  for (const auto& s : args.settings) CheckReadableFile(s);
}

void RequireSingleSettings(const Arguments& args) {
  if (args.settings.size() > 1) {
    throw ToolError(args.settings[1].string(), "this command takes one settings file");
  }
}

bool IsFolderTarget(const std::string& output) {
  std::error_code ec;
  return (!output.empty() && output.back() == '/') || fs::is_directory(output, ec);
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size()) {
    text.replace(pos, from.size(), to);
  }
}

struct MeshTarget {
  fs::path path;
  MeshFormat format;
};

// Resolves every -o for every settings file before anything is generated, so that a bad extension or
// an ambiguous name stops the command before it writes a file.
std::vector<std::vector<MeshTarget>> PlanMeshOutputs(const Arguments& args) {
  if (args.outputs.empty()) throw ToolError("mesh", "no output given (-o FILE.stl, see --help)");
  std::vector<MeshFormat> formats;
  for (const auto& f : args.formats.empty() ? std::vector<std::string>{"stl"} : args.formats) {
    const auto format = MeshFormatForExtension(f);
    if (!format) {
      throw ToolError(f, "unknown mesh format (use " + std::string(SupportedMeshExtensions()) + ")");
    }
    formats.push_back(*format);
  }
  const std::size_t inputs = std::max<std::size_t>(1, args.settings.size());
  std::vector<std::vector<MeshTarget>> plan(inputs);
  std::map<fs::path, std::size_t> seen;
  for (std::size_t k = 0; k < inputs; ++k) {
    const std::string stem = StemOf(SettingsAt(args, k));
    for (const auto& output : args.outputs) {
      if (IsFolderTarget(output)) {
        for (const auto format : formats) {
          plan[k].push_back(
              {fs::path(output) / (stem + "." + std::string(MeshFormatExtension(format))), format});
        }
        continue;
      }
      std::string name = output;
      ReplaceAll(name, "{name}", stem);
      const auto format = MeshFormatForPath(name);
      if (!format) {
        throw ToolError(name,
                        "unknown output extension (use " + std::string(SupportedMeshExtensions()) + ")");
      }
      plan[k].push_back({name, *format});
    }
    for (const auto& target : plan[k]) {
      if (seen.count(target.path) != 0) {
        throw ToolError(target.path.string(),
                        "would be written twice; with several settings files use -o FOLDER/ or {name}");
      }
      seen[target.path] = k;
    }
  }
  return plan;
}

int RunMesh(const Arguments& args) {
  const auto plan = PlanMeshOutputs(args);
  CheckAllSettings(args);
  const PluginModule module(args.plugin);
  int status = 0;
  for (std::size_t k = 0; k < plan.size(); ++k) {
    const auto settings = SettingsAt(args, k);
    const Mesh mesh = BuildMesh(module.Generate(settings));
    for (const auto& target : plan[k]) {
      try {
        WriteFileAtomically(target.path, EncodeMesh(mesh, target.format, StemOf(settings)));
        std::printf("wrote %s (%zu vertices, %zu triangles)\n", target.path.c_str(), mesh.vertices.size(),
                    mesh.triangles.size());
      } catch (const ToolError& e) {
        std::fprintf(stderr, "vortell: %s: %s\n", e.subject().c_str(), e.what());
        status = 2;
      }
    }
  }
  return status;
}

int RunPreview(const Arguments& args) {
  RequireSingleSettings(args);
  if (args.outputs.size() != 1) throw ToolError("preview", "give one output: -o OUT.png");
  const fs::path output = args.outputs.front();
  if (output.extension() != ".png" && output.extension() != ".PNG") {
    throw ToolError(output.string(), "unknown output extension (use .png)");
  }
  PreviewOptions options;
  if (args.view) {
    const auto view = PreviewView(*args.view);
    if (!view) throw ToolError(*args.view, "unknown view (use iso, front, side, top or bottom)");
    options = *view;
  }
  if (args.size) {
    int w = 0, h = 0;
    char extra = 0;
    if (std::sscanf(args.size->c_str(), "%dx%d%c", &w, &h, &extra) != 2 || w < 16 || h < 16 || w > 8192 ||
        h > 8192) {
      throw ToolError(*args.size, "size must be WxH, each 16 to 8192");
    }
    options.width = w, options.height = h;
  }
  CheckAllSettings(args);
  const PluginModule module(args.plugin);
  const Mesh mesh = BuildMesh(module.Generate(SettingsAt(args, 0)));
  WriteFileAtomically(output, RenderPreviewPng(mesh, options));
  std::printf("wrote %s (%dx%d)\n", output.c_str(), options.width, options.height);
  return 0;
}

int RunGrid(const Arguments& args) {
  RequireSingleSettings(args);
  if (args.outputs.size() != 1) throw ToolError("grid", "give one output: -o OUT.csv or -o OUT.json");
  const fs::path output = args.outputs.front();
  const auto format = GridFormatForPath(output);
  if (!format) throw ToolError(output.string(), "unknown output extension (use .csv or .json)");
  CheckAllSettings(args);
  const PluginModule module(args.plugin);
  const Grid grid = module.Generate(SettingsAt(args, 0));
  WriteFileAtomically(output, EncodeGrid(grid, *format));
  std::printf("wrote %s (%d x %d points)\n", output.c_str(), grid.points_per_ring, grid.ring_count);
  return 0;
}

int RunInfo(const Arguments& args) {
  RequireSingleSettings(args);
  if (!args.outputs.empty()) throw ToolError("info", "writes no file; it takes no -o");
  CheckAllSettings(args);
  const auto settings = SettingsAt(args, 0);
  const PluginModule module(args.plugin);
  const Grid grid = module.Generate(settings);
  const Mesh mesh = BuildMesh(grid);

  std::printf("plug-in      %s  (%s)\n", module.DisplayEntry().c_str(), module.path().c_str());
  std::printf("settings     %s\n", settings ? settings->c_str() : "(none: the plug-in's defaults)");
  std::printf("mode         %d (%s)\n", grid.mode, grid.capped() ? "capped tube" : "open tube");
  std::printf("grid         %d points per ring x %d rings\n\n", grid.points_per_ring, grid.ring_count);
  std::printf("%-18s %-14s %-16s %s\n", "setting", "in the file", "used", "");
  for (const auto& line : ExplainSettings(settings)) {
    std::string text = line.text ? *line.text : "-";
    if (text.size() > 14) text = text.substr(0, 11) + "...";
    std::printf("%-18s %-14s %-16s %s\n", line.key.c_str(), text.c_str(), line.used.c_str(),
                line.note.c_str());
  }
  const Bounds b = MeshBounds(mesh);
  const MeshTopology topo = AnalyseTopology(mesh);
  std::printf("\nbounds       X %s .. %s\n             Y %s .. %s\n             Z %s .. %s\n",
              ExactDecimal(b.min.X).c_str(), ExactDecimal(b.max.X).c_str(), ExactDecimal(b.min.Y).c_str(),
              ExactDecimal(b.max.Y).c_str(), ExactDecimal(b.min.Z).c_str(), ExactDecimal(b.max.Z).c_str());
  std::printf("mesh         %zu vertices, %zu triangles\n", mesh.vertices.size(), mesh.triangles.size());
  if (topo.closed()) {
    std::printf("closed       yes (every edge shared by two triangles), volume %.6g\n", SignedVolume(mesh));
  } else {
    std::printf("closed       no: %zu boundary loop(s), %zu boundary edge(s), %zu non-manifold edge(s)\n",
                topo.boundary_loops, topo.boundary_edges, topo.overshared_edges);
  }
  const auto clearance = SmallestTurnClearance(grid);
  if (!clearance) {
    std::printf("turns        less than half a turn: no neighbouring turns\n");
  } else if (clearance->clearance <= 0) {
    std::printf("warning: neighbouring turns touch or intersect (smallest clearance %.4g, rings %d and %d)\n",
                clearance->clearance, clearance->ring_a, clearance->ring_b);
  } else {
    std::printf("turns        smallest clearance between neighbouring turns %.4g (rings %d and %d)\n",
                clearance->clearance, clearance->ring_a, clearance->ring_b);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const Arguments args = Parse(argc, argv);
    const std::map<std::string, std::pair<int (*)(const Arguments&), const char*>> commands = {
        {"mesh", {RunMesh, kMeshHelp}},
        {"preview", {RunPreview, kPreviewHelp}},
        {"grid", {RunGrid, kGridHelp}},
        {"info", {RunInfo, kInfoHelp}},
    };
    if (args.command.empty()) {
      std::fputs(kUsage, args.help ? stdout : stderr);
      return args.help ? 0 : 2;
    }
    const auto command = commands.find(args.command);
    if (command == commands.end()) throw ToolError(args.command, "unknown command (see vortell --help)");
    if (args.help) {
      std::fputs(command->second.second, stdout);
      return 0;
    }
    return command->second.first(args);
  } catch (const ToolError& e) {
    std::fprintf(stderr, "vortell: %s: %s\n", e.subject().c_str(), e.what());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vortell: %s\n", e.what());
    return 2;
  }
}
