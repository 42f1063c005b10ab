// vortell: runs the Vortell plug-in the way a modelling host does, and turns what it generates into
// mesh files, a preview picture, the raw grid, or an explanation of a settings file.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/plugin_host.h"
#include "common/shortest_decimal.h"
#include "formats/grid_writer.h"
#include "formats/mesh_writer.h"
#include "mesh/clearance.h"
#include "mesh/mesh.h"
#include "output/output_file.h"
#include "output/preview.h"
#include "output/progress.h"
#include "report/settings_report.h"
#include "settings_file/settings_edit.h"
#include "studio/studio.h"

namespace {

namespace fs = std::filesystem;
using namespace vortell;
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
    "  set      change settings in a settings file, and nothing else in it\n"
    "  studio   tune a settings file in the browser, the shape drawn live beside it\n"
    "\n"
    "common options:\n"
    "  --plugin MODULE  the plug-in module (default: the installed vortell.so)\n"
    "  --help           help for a command: vortell help COMMAND, or vortell COMMAND --help\n"
    "  --version        the tool's version\n";

#define VORTELL_OUTPUT_RULES                                                                       \
  "With several settings files, -o names a folder (ending in / or existing), which gets\n"         \
  "FOLDER/NAME.EXT for each file, or a pattern with {name}; NAME is the settings file's name\n"    \
  "without its extension (\"spring\" without one). A missing output folder is made; an existing\n" \
  "file keeps its permissions, a symbolic link is written through, a read-only file is refused.\n"

#define VORTELL_WARNING_OPTIONS                                                                      \
  "  --strict  treat warnings about the settings or the shape as errors (exit 2, nothing written)\n" \
  "  --quiet   print no warnings, progress or \"wrote\" lines; errors still show\n"

constexpr const char* kMeshHelp =
    "usage: vortell mesh [SETTINGS.ini ...] -o OUTPUT [-o OUTPUT ...] [options]\n"
    "\n"
    "Writes the plug-in's surface as a triangle mesh; the format follows OUTPUT's extension:\n"
    ".stl (binary), .obj, .ply (binary, double precision), .glb (glTF binary), .3mf.\n"
    "Several -o options write several files from the same shape.\n" VORTELL_OUTPUT_RULES
    "\n"
    "Axes: STL, PLY and 3MF keep the helix axis as Z (up); glTF and OBJ are Y-up.\n"
    "\n"
    "options:\n"
    "  -o, --output OUTPUT  a file, a folder/ or a {name} pattern\n"
    "  --format EXT[,EXT]   the formats written into -o FOLDER/ (default stl)\n"
    "  --scale FACTOR       file units per object unit (the object cube is -1..+1); default 50\n"
    "                       for .stl and .3mf (a 100 mm cube for printing), 1 for the others\n"
    "  --unit UNIT          the unit a 3MF file declares: micron, millimeter (default),\n"
    "                       centimeter, inch, foot, meter\n" VORTELL_WARNING_OPTIONS;

constexpr const char* kPreviewHelp =
    "usage: vortell preview [SETTINGS.ini ...] -o OUT.png [--size WxH] [--view VIEW]\n"
    "\n"
    "Draws a shaded picture of the shape. The inside of an open tube shows in a warmer "
    "colour.\n" VORTELL_OUTPUT_RULES
    "\n"
    "options:\n"
    "  -o, --output OUTPUT  a .png file, a folder/ or a {name} pattern\n"
    "  --size WxH           the picture's size in pixels, each 16 to 16384 (default 800x800)\n"
    "  --view VIEW          iso (default), front, side, top or bottom\n" VORTELL_WARNING_OPTIONS;

constexpr const char* kGridHelp =
    "usage: vortell grid [SETTINGS.ini ...] -o OUT.csv|OUT.json [--format csv,json]\n"
    "\n"
    "Writes the used grid: one row per point with its index in the ring, its ring and X, Y, Z\n"
    "in the shortest decimal form that reads back as the same double.\n" VORTELL_OUTPUT_RULES
    "\n"
    "options:\n"
    "  -o, --output OUTPUT  a .csv or .json file, a folder/ or a {name} pattern\n"
    "  --format EXT[,EXT]   the formats written into -o FOLDER/ (default csv)\n"
    "  --quiet              print no \"wrote\" lines\n";

constexpr const char* kInfoHelp =
    "usage: vortell info [SETTINGS.ini ...] [--strict] [--quiet]\n"
    "\n"
    "Shows the plug-in's display entry, the record's header, each setting as the plug-in reads\n"
    "it (text in the file, value used, and whether it fell back to the default or was clamped),\n"
    "the bounding box, the mesh's vertex and triangle counts, whether it is closed, and how\n"
    "close neighbouring turns come. Warnings about the settings and the shape go to stderr.\n"
    "\n"
    "options:\n" VORTELL_WARNING_OPTIONS;

constexpr const char* kSetHelp =
    "usage: vortell set SETTINGS.ini KEY=VALUE [KEY=VALUE ...] [--unset KEY ...] [--quiet]\n"
    "\n"
    "Changes settings in the [Setup] section the way the host's platform writes them: the entry the\n"
    "plug-in reads gets the new value, a missing key a new line at the end of the section, a missing\n"
    "section (or file) is added. Every other byte of the file stays as it was, its encoding and line\n"
    "ends too. KEY is one of the fourteen settings, in any letter case; a VALUE the plug-in could not\n"
    "read is refused and nothing is written. A value the plug-in clamps is written, and the value it\n"
    "uses is shown. TotalVortells (tenths of a turn) is written with this system's decimal symbol.\n"
    "The file is saved through a temporary file; if someone else saves it meanwhile, the change is\n"
    "made again on their content.\n"
    "\n"
    "options:\n"
    "  --unset KEY  remove the key's entry (a later entry of the same key then counts)\n"
    "  --quiet      print nothing but errors\n";

constexpr const char* kStudioHelp =
    "usage: vortell studio SETTINGS.ini [--port N] [--no-open]\n"
    "\n"
    "Serves Vortell Studio on 127.0.0.1 and prints the page's address with its access token; opens\n"
    "it in the default browser unless --no-open. The page has a control for each setting, the\n"
    "plug-in's shape drawn in 3-D beside them, undo and redo, and downloads of the mesh and a picture.\n"
    "Every change is written to SETTINGS.ini as `vortell set` writes it (a missing file is created on\n"
    "the first change); changes made on disk show within a second. Ctrl-C ends it.\n"
    "\n"
    "options:\n"
    "  --port N   the port to listen on, 1 to 65535 (default: any free port)\n"
    "  --no-open  do not open a browser\n";

struct Arguments {
  std::string command;
  fs::path plugin;
  std::vector<fs::path> settings;
  std::vector<std::string> outputs;
  std::vector<std::string> formats;
  std::vector<std::string> unset;
  std::optional<std::string> size, view, scale, unit, port;
  bool strict = false, quiet = false, no_open = false;
};

// What the command line asks for: a command to run with its arguments, or a text to print (help, the
// version) and the status to end with.
struct CommandLine {
  Arguments args;
  std::optional<std::string> print;
  int status = 0;
};

// Each command takes its own options and no other; `--option=value` works; -h/--help and the
// version are answered with the tool's own texts.
CommandLine ParseCommandLine(int argc, char** argv, const std::map<std::string, const char*>& helps) {
  CommandLine line;
  Arguments& args = line.args;
  std::string plugin = DefaultModulePath().string();
  std::vector<std::string> positional;
  bool help = false, version = false;

  CLI::App app("vortell", "vortell");
  app.set_help_flag();
  app.fallthrough();  // --plugin and --help after the command belong to the whole tool
  app.add_option("--plugin", plugin)->expected(1);
  app.add_flag("-h,--help", help)->disable_flag_override();
  app.add_flag("--version", version)->disable_flag_override();
  auto one_each = [](CLI::Option* option) {
    return option->expected(1)->allow_extra_args(false)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  };
  auto command = [&](const char* name) {
    CLI::App* sub = app.add_subcommand(name);
    sub->set_help_flag();
    sub->add_option("arguments", positional);
    return sub;
  };
  CLI::App* mesh = command("mesh");
  one_each(mesh->add_option("-o,--output", args.outputs));
  one_each(mesh->add_option("--format", args.formats))->delimiter(',');
  mesh->add_option("--scale", args.scale)->expected(1);
  mesh->add_option("--unit", args.unit)->expected(1);
  CLI::App* preview = command("preview");
  one_each(preview->add_option("-o,--output", args.outputs));
  preview->add_option("--size", args.size)->expected(1);
  preview->add_option("--view", args.view)->expected(1);
  CLI::App* grid = command("grid");
  one_each(grid->add_option("-o,--output", args.outputs));
  one_each(grid->add_option("--format", args.formats))->delimiter(',');
  CLI::App* info = command("info");
  CLI::App* set = command("set");
  one_each(set->add_option("--unset", args.unset));
  CLI::App* studio = command("studio");
  studio->add_option("--port", args.port)->expected(1);
  studio->add_flag("--no-open", args.no_open)->disable_flag_override();
  for (CLI::App* sub : {mesh, preview, info}) sub->add_flag("--strict", args.strict)->disable_flag_override();
  for (CLI::App* sub : {mesh, preview, grid, info, set})
    sub->add_flag("--quiet", args.quiet)->disable_flag_override();
  // `vortell help [COMMAND]` names a topic, not a command to run.
  if (argc > 1 && std::string(argv[1]) == "help") {
    if (argc > 3) throw ToolError("help", "takes one command name at most");
    if (argc == 3 && helps.count(argv[2]) == 0)
      throw ToolError(argv[2], "unknown command (see vortell --help)");
    line.print = argc == 3 ? helps.at(argv[2]) : kUsage;
    return line;
  }
  if (argc > 1 && argv[1][0] != '-' && helps.count(argv[1]) == 0) {
    throw ToolError(argv[1], "unknown command (see vortell --help)");
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const auto used = app.get_subcommands();
    const std::string name = used.empty() ? "vortell" : used.front()->get_name();
    const std::string see =
        " (see " + (used.empty() ? std::string("vortell --help") : "vortell help " + name) + ")";
    if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
      // "The following argument(s) was/were not expected: --size ...": name the first of them.
      std::string extra = e.what();
      extra = extra.substr(extra.find(": ") + 2);
      extra = extra.substr(0, extra.find(' '));
      throw ToolError(extra,
                      (extra.rfind("-", 0) == 0 ? "not an option of " : "not an argument of ") + name + see);
    }
    throw ToolError(name, e.what() + see);
  }
  const auto used = app.get_subcommands();
  args.command = used.empty() ? "" : used.front()->get_name();
  args.plugin = plugin;
  for (const auto& p : positional) args.settings.emplace_back(p);

  if (help) {
    line.print = args.command.empty() ? kUsage : helps.at(args.command);
  } else if (version) {
    if (!args.command.empty())
      throw ToolError("--version", "is not an option of a command; use vortell --version");
    line.print = std::string("vortell ") + VORTELL_VERSION + "\n";
  } else if (args.command.empty()) {
    line.print = kUsage;
    line.status = 2;
  }
  return line;
}

std::string StemOf(const std::optional<fs::path>& settings) {
  return settings ? settings->stem().string() : std::string("spring");
}

std::optional<fs::path> SettingsAt(const Arguments& args, std::size_t k) {
  if (args.settings.empty()) return std::nullopt;
  return args.settings[k];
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

std::string Lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The file types one command writes, by extension without the dot.
struct OutputKinds {
  std::vector<std::string> extensions;
  std::string listed;  // for messages
};

struct Target {
  fs::path path;
  std::string extension;  // lower case, without the dot
};

// Resolves every -o for every settings file before anything is generated, so that a bad extension, a
// contradiction or an ambiguous name stops the command before it writes a file.
std::vector<std::vector<Target>> PlanOutputs(const Arguments& args, const OutputKinds& kinds) {
  if (args.outputs.empty()) {
    throw ToolError(args.command, "no output given (-o FILE." + kinds.extensions.front() + ", see --help)");
  }
  auto known = [&](const std::string& ext) {
    return std::find(kinds.extensions.begin(), kinds.extensions.end(), ext) != kinds.extensions.end();
  };
  std::vector<std::string> formats;
  for (const auto& f : args.formats) {
    const std::string ext = Lower(f.rfind('.', 0) == 0 ? f.substr(1) : f);
    if (!known(ext)) throw ToolError(f, "unknown " + args.command + " format (use " + kinds.listed + ")");
    formats.push_back(ext);
  }
  const bool any_folder = std::any_of(args.outputs.begin(), args.outputs.end(), IsFolderTarget);
  if (!formats.empty() && !any_folder) {
    throw ToolError("--format",
                    "names the formats of -o FOLDER/, but every -o names a file, whose extension "
                    "gives its format");
  }
  if (formats.empty()) formats.push_back(kinds.extensions.front());
  const std::size_t inputs = std::max<std::size_t>(1, args.settings.size());
  std::vector<std::vector<Target>> plan(inputs);
  std::set<fs::path> seen;
  for (std::size_t k = 0; k < inputs; ++k) {
    const std::string stem = StemOf(SettingsAt(args, k));
    for (const auto& output : args.outputs) {
      if (IsFolderTarget(output)) {
        for (const auto& ext : formats) plan[k].push_back({fs::path(output) / (stem + "." + ext), ext});
        continue;
      }
      std::string name = output;
      ReplaceAll(name, "{name}", stem);
      const std::string ext = Lower(fs::path(name).extension().string());
      if (ext.size() < 2 || !known(ext.substr(1))) {
        throw ToolError(name, "unknown output extension (use " + kinds.listed + ")");
      }
      plan[k].push_back({name, ext.substr(1)});
    }
    for (const auto& target : plan[k]) {
      if (!seen.insert(target.path).second) {
        throw ToolError(target.path.string(),
                        "would be written twice; with several settings files use -o FOLDER/ or {name}");
      }
    }
  }
  return plan;
}

// One settings file's request and what the tool makes of it.
struct Shape {
  std::optional<fs::path> settings;
  Grid grid;
  Mesh mesh;
  std::vector<std::string> warnings;
};

// Runs `act` on every settings file (or once on the defaults): checks them all first, then per file
// makes the shape, prints its warnings, and with --strict skips a file that has any. `act` returns
// the file's exit status; an error about one file's output goes on with the next.
template <class Act>
int ForEachShape(const Arguments& args, Act act) {
  for (const auto& s : args.settings) CheckReadableFile(s);
  const PluginModule module(args.plugin);
  const std::size_t inputs = std::max<std::size_t>(1, args.settings.size());
  Progress progress(inputs, !args.quiet);
  int status = 0;
  for (std::size_t k = 0; k < inputs; ++k) {
    Shape shape;
    shape.settings = SettingsAt(args, k);
    shape.grid = module.Generate(shape.settings);
    shape.mesh = BuildMesh(shape.grid);
    if (shape.settings) shape.warnings = SettingsWarnings(*shape.settings);
    for (auto& w : ShapeWarnings(shape.grid, shape.mesh)) shape.warnings.push_back(std::move(w));
    const std::string subject = shape.settings ? shape.settings->string() : std::string("(defaults)");
    progress.Clear();
    if (!args.quiet || args.strict) {
      for (const auto& w : shape.warnings) {
        std::fprintf(stderr, "vortell: %s: %s: %s\n", subject.c_str(), args.strict ? "error" : "warning",
                     w.c_str());
      }
    }
    if (args.strict && !shape.warnings.empty()) {
      status = 2;
    } else {
      try {
        status = std::max(status, act(module, k, shape));
      } catch (const ToolError& e) {
        std::fprintf(stderr, "vortell: %s: %s\n", e.subject().c_str(), e.what());
        status = 2;
      }
    }
    progress.Step();
  }
  return status;
}

void Wrote(const Arguments& args, const fs::path& path, const std::string& what) {
  if (!args.quiet) std::printf("wrote %s (%s)\n", path.c_str(), what.c_str());
}

int RunMesh(const Arguments& args) {
  const OutputKinds kinds{{"stl", "obj", "ply", "glb", "3mf"}, FormatList("mesh", true)};
  const auto plan = PlanOutputs(args, kinds);
  MeshWriteOptions options;
  if (args.scale) {
    char* end = nullptr;
    const double scale = std::strtod(args.scale->c_str(), &end);
    if (args.scale->empty() || *end != '\0' || !std::isfinite(scale) || scale <= 0) {
      throw ToolError(*args.scale, "--scale must be a positive number");
    }
    options.scale = scale;
  }
  if (args.unit) {
    const auto unit = ThreeMfUnit(*args.unit);
    if (!unit) {
      std::string units;
      for (const auto u : ThreeMfUnits()) units += (units.empty() ? "" : ", ") + std::string(u);
      throw ToolError(*args.unit, "unknown unit (use " + units + ")");
    }
    const bool any_3mf = std::any_of(plan.front().begin(), plan.front().end(),
                                     [](const Target& t) { return t.extension == "3mf"; });
    if (!any_3mf) throw ToolError("--unit", "applies to 3MF files only, and no output is one");
    options.unit = *unit;
  }
  return ForEachShape(args, [&](const PluginModule&, std::size_t k, const Shape& shape) {
    int status = 0;
    for (const auto& target : plan[k]) {
      const MeshFormat format = *MeshFormatForExtension(target.extension);
      try {
        if (const auto why = MeshFormatRefuses(shape.mesh, format))
          throw ToolError(target.path.string(), *why);
        WriteFileAtomically(target.path, EncodeMesh(shape.mesh, format, StemOf(shape.settings), options));
        Wrote(args, target.path,
              std::to_string(shape.mesh.vertices.size()) + " vertices, " +
                  std::to_string(shape.mesh.triangles.size()) + " triangles");
      } catch (const ToolError& e) {
        std::fprintf(stderr, "vortell: %s: %s\n", e.subject().c_str(), e.what());
        status = 2;
      }
    }
    return status;
  });
}

int RunPreview(const Arguments& args) {
  const auto plan = PlanOutputs(args, {{"png"}, ".png"});
  PreviewOptions options;
  if (args.view) {
    const auto view = PreviewView(*args.view);
    if (!view) throw ToolError(*args.view, "unknown view (use iso, front, side, top or bottom)");
    options = *view;
  }
  if (args.size) {
    int w = 0, h = 0;
    char extra = 0;
    if (std::sscanf(args.size->c_str(), "%dx%d%c", &w, &h, &extra) != 2 || w < kMinPreviewSide ||
        h < kMinPreviewSide || w > kMaxPreviewSide || h > kMaxPreviewSide) {
      throw ToolError(*args.size, "size must be WxH, each " + std::to_string(kMinPreviewSide) + " to " +
                                      std::to_string(kMaxPreviewSide));
    }
    options.width = w, options.height = h;
  }
  return ForEachShape(args, [&](const PluginModule&, std::size_t k, const Shape& shape) {
    const std::string png = RenderPreviewPng(shape.mesh, options);
    for (const auto& target : plan[k]) {
      WriteFileAtomically(target.path, png);
      Wrote(args, target.path, std::to_string(options.width) + "x" + std::to_string(options.height));
    }
    return 0;
  });
}

int RunGrid(const Arguments& args) {
  const auto plan = PlanOutputs(args, {{"csv", "json"}, ".csv or .json"});
  for (const auto& s : args.settings) CheckReadableFile(s);
  const PluginModule module(args.plugin);
  for (std::size_t k = 0; k < plan.size(); ++k) {
    const Grid grid = module.Generate(SettingsAt(args, k));
    for (const auto& target : plan[k]) {
      WriteFileAtomically(target.path,
                          EncodeGrid(grid, FindFormat(target.extension)->id));
      Wrote(args, target.path,
            std::to_string(grid.points_per_ring) + " x " + std::to_string(grid.ring_count) + " points");
    }
  }
  return 0;
}

void PrintInfo(const PluginModule& module, const Shape& shape) {
  const Grid& grid = shape.grid;
  const Mesh& mesh = shape.mesh;
  std::printf("plug-in      %s  (%s)\n", module.DisplayEntry().c_str(), module.path().c_str());
  std::printf("settings     %s\n",
              shape.settings ? shape.settings->c_str() : "(none: the plug-in's defaults)");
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
              ShortestDecimal(b.min.X).c_str(), ShortestDecimal(b.max.X).c_str(), ShortestDecimal(b.min.Y).c_str(),
              ShortestDecimal(b.max.Y).c_str(), ShortestDecimal(b.min.Z).c_str(), ShortestDecimal(b.max.Z).c_str());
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

int RunInfo(const Arguments& args) {
  if (!args.outputs.empty()) throw ToolError("info", "writes no file; it takes no -o");
  bool first = true;
  return ForEachShape(args, [&](const PluginModule& module, std::size_t, const Shape& shape) {
    if (!first) std::printf("\n");
    first = false;
    PrintInfo(module, shape);
    std::fflush(stdout);
    return 0;
  });
}

int RunSet(const Arguments& args) {
  if (args.settings.empty()) throw ToolError("set", "give the settings file and KEY=VALUE (see --help)");
  const fs::path file = args.settings.front();
  std::vector<SettingEdit> edits;
  std::set<std::string> keys;
  auto add = [&](SettingEdit edit) {
    if (!keys.insert(edit.key).second) throw ToolError(edit.key, "given twice");
    edits.push_back(std::move(edit));
  };
  for (std::size_t k = 1; k < args.settings.size(); ++k)
    add(ParseSettingAssignment(args.settings[k].string()));
  for (const auto& key : args.unset) add(ParseSettingRemoval(key));
  if (edits.empty()) throw ToolError("set", "nothing to change: give KEY=VALUE or --unset KEY");

  const bool changed = ApplySettingEdits(file, edits);
  if (args.quiet) return 0;
  std::printf(changed ? "wrote %s\n" : "%s unchanged\n", file.c_str());
  for (const auto& line : ExplainSettings(file)) {
    if (line.clamped_from && line.text && keys.count(line.key) != 0)
      std::printf("%s\n", ClampMessage(line).c_str());
  }
  return 0;
}

int RunStudioCommand(const Arguments& args) {
  if (args.settings.size() != 1) throw ToolError("studio", "give one settings file (see --help)");
  StudioOptions options;
  options.settings = args.settings.front();
  options.plugin = args.plugin;
  options.open_browser = !args.no_open;
  if (args.port) {
    char* end = nullptr;
    const long port = std::strtol(args.port->c_str(), &end, 10);
    if (args.port->empty() || *end != '\0' || port < 1 || port > 65535) {
      throw ToolError(*args.port, "--port must be 1 to 65535");
    }
    options.port = static_cast<int>(port);
  }
  std::error_code ec;
  if (fs::exists(options.settings, ec)) CheckReadableFile(options.settings);
  return RunStudio(options);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::map<std::string, std::pair<int (*)(const Arguments&), const char*>> commands = {
        {"mesh", {RunMesh, kMeshHelp}}, {"preview", {RunPreview, kPreviewHelp}},
        {"grid", {RunGrid, kGridHelp}}, {"info", {RunInfo, kInfoHelp}},
        {"set", {RunSet, kSetHelp}},    {"studio", {RunStudioCommand, kStudioHelp}},
    };
    std::map<std::string, const char*> helps;
    for (const auto& [name, command] : commands) helps[name] = command.second;
    const CommandLine line = ParseCommandLine(argc, argv, helps);
    if (line.print) {
      std::fputs(line.print->c_str(), line.status == 0 ? stdout : stderr);
      return line.status;
    }
    return commands.at(line.args.command).first(line.args);
  } catch (const ToolError& e) {
    std::fprintf(stderr, "vortell: %s: %s\n", e.subject().c_str(), e.what());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vortell: %s\n", e.what());
    return 2;
  }
}
