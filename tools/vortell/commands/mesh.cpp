// vortell mesh: the plug-in's surface as triangle mesh files.
#include <algorithm>
#include <memory>
#include <optional>

#include "cli/batch.h"
#include "cli/output_plan.h"
#include "commands/commands.h"
#include "common/shortest_decimal.h"
#include "common/subject_error.h"
#include "export/mesh_writer.h"

namespace vortell::tool {
namespace {

// Writes each shape's surface to one or more mesh files. RunMesh plans the targets, settles scale
// and unit for the whole batch, and then has WriteEachShape call back for each shape, where every
// target is encoded in its own format and written. The validators run while the command line is
// parsed, so RunMesh can rely on a scale and a unit that have been checked. The help text is built
// from the format and unit tables and follows them when they change.
struct MeshOptions {
  BatchOptions batch;
  OutputOptions output;
  double scale = 0;  // 0: the format's default; --scale takes positive numbers only
  std::string unit;  // empty: millimeter
};

// "a, b and c".
std::string Joined(const std::vector<std::string>& names, const char* between = ", ",
                   const char* last = " and ") {
  std::string text;
  for (std::size_t k = 0; k < names.size(); ++k) {
    // The test for the first name comes before the one for the last, so a single name gets no
    // joiner. Two names take `last` alone: "a and b".
    text += (k == 0 ? "" : k + 1 == names.size() ? last : between) + names[k];
  }
  return text;
}

// The mesh formats, one line each, their axes and default scales, and the 3MF units: from the tables.
std::string MeshHelp() {
  std::string formats;
  std::vector<std::string> z_up, y_up, printing, units;
  for (const auto& f : Formats()) {
    if (f.command != "mesh") continue;
    const std::string ext(f.extension);
    // Lines up the descriptions: a three-letter extension is followed by two blanks, and one of
    // five letters still gets one from std::max.
    formats += "  ." + ext + std::string(std::max<std::size_t>(1, 5 - ext.size()), ' ') +
               std::string(f.description) + "\n";
    (f.y_up ? y_up : z_up).emplace_back(f.button);
    if (f.default_scale != 1.0) printing.push_back("." + ext);
  }
  for (const auto unit : ThreeMfUnits()) {
    // The default is read from a fresh MeshWriteOptions, so the help names the unit that RunMesh
    // leaves in place without --unit.
    units.push_back(std::string(unit) + (unit == MeshWriteOptions{}.unit ? " (default)" : ""));
  }
  return "usage: vortell mesh [SETTINGS.ini ...] -o OUTPUT [-o OUTPUT ...] [options]\n"
         "\n"
         "Writes the plug-in's surface as a triangle mesh; the format follows OUTPUT's extension:\n" +
         formats + "Several -o options write several files from the same shape.\n" + kStdinHelp +
         OutputRulesHelp("mesh") +
         "\n"
         "Axes: " +
         Joined(z_up) + " keep the helix axis as Z (up); " + Joined(y_up) +
         " are Y-up.\n"
         "\n"
         "options:\n"
         "  -o, --output OUTPUT  a file, a folder/ or a {name} pattern\n"
         "  --format EXT[,EXT]   the formats of -o FOLDER/ or -o - (default " +
         FormatExtensions("mesh").front() +
         ")\n"
         "  --scale FACTOR       file units per object unit (the object cube is -1..+1); default 50\n"
         "                       for " +
         Joined(printing) +
         " (a 100 mm cube for printing, in any --unit), 1 for the others\n"
         "  --unit UNIT          the unit a 3MF file declares:\n"
         "                       " +
         Joined(units, ", ", ", ") + " (or um, mm, cm, in, ft, m)\n" + kJobsHelp + WarningOptionsHelp(true);
}

int RunMesh(const CommonOptions& common, const MeshOptions& options) {
  const auto plan = PlanOutputs("mesh", options.batch.settings, options.output);
  MeshWriteOptions write;
  // Without --scale the field keeps its initial value, which leaves the choice to each format's
  // default.
  if (options.scale > 0) write.scale = options.scale;
  if (!options.unit.empty()) {
    // The output options are given once for the whole batch, so the first shape's targets stand
    // for the formats of the rest.
    const bool any_3mf = std::any_of(plan.front().begin(), plan.front().end(),
                                     [](const Target& t) { return t.format->id == FormatId::k3mf; });
    if (!any_3mf) throw SubjectError("--unit", "applies to 3MF files only, and no output is one");
    // Dereferenced without a test because kThreeMfUnit has already turned the option into a name
    // that ThreeMfUnit knows.
    write.unit = *ThreeMfUnit(options.unit);
  }
  return WriteEachShape(
      common.plugin, options.batch,
      [&](std::size_t k, const Shape& shape, ShapeReport& report) {
        // Several workers may be in this lambda at once, each with its own shape, so it must only
        // read `plan`, `write` and `options`.
        for (const Target& target : plan[k]) {
          try {
            std::string bytes;
            try {
              bytes = EncodeMesh(shape.mesh, target.format->id, StemOf(shape.settings), write);
            } catch (const SubjectError& refused) {
              // Keeps the problem but puts the output's path in place of the subject, so the outer
              // catch reports it against the file that was not written.
              throw SubjectError(target.path.string(), refused.what());
            }
            if (const auto warning = MeshFormatWarns(shape.mesh, target.format->id)) {
              // With --strict the warning becomes this target's error and is thrown before
              // WriteTarget, so the file is not written. The catch below takes it, and the shape's
              // other targets go on. --quiet silences the warning but not the error.
              if (options.batch.strict) throw SubjectError(target.path.string(), "error: " + *warning);
              if (!options.batch.quiet) report.Warn(target.path.string(), "warning: " + *warning);
            }
            WriteTarget(target, bytes, report,
                        std::to_string(shape.mesh.vertices.size()) + " vertices, " +
                            std::to_string(shape.mesh.triangles.size()) + " triangles");
          } catch (const SubjectError& e) {
            report.Error(e.subject(), e.what());
          }
        }
      },
      Workers(options.batch));
}

// A finite number above zero (ParseScale).
const CLI::Validator kPositiveFactor(
    [](std::string& text) { return ParseScale(text) ? std::string() : text + " is not a positive number"; },
    "POSITIVE");

// A 3MF unit by its name or symbol, replaced by the name the file declares.
const CLI::Validator kThreeMfUnit(
    [](std::string& text) {
      // CLI11 stores what the function leaves in `text`, so "mm" reaches RunMesh as "millimeter".
      // An empty string returned means that the value is accepted.
      if (const auto unit = ThreeMfUnit(text)) {
        text = *unit;
        return std::string();
      }
      std::vector<std::string> units(ThreeMfUnits().begin(), ThreeMfUnits().end());
      return "\"" + text + "\" is not a 3MF unit (" + Joined(units, ", ", " or ") + ")";
    },
    "UNIT");

}  // namespace

void AddMeshCommand(CLI::App& app, const CommonOptions& common, int& status) {
  auto options = std::make_shared<MeshOptions>();
  AddWritingCommand(app, "mesh", "write the surface as a triangle mesh (" + FormatList("mesh", true) + ")",
                    MeshHelp, options->batch, options->output, true,
                    [&common, &status, options](CLI::App& mesh) {
                      mesh.add_option("--scale", options->scale)->expected(1)->check(kPositiveFactor);
                      // `transform` and not `check`, because the unit's text is to be replaced;
                      // CLI11 gives a check a value it cannot change.
                      mesh.add_option("--unit", options->unit)->expected(1)->transform(kThreeMfUnit);
                      AddJobsOption(mesh, options->batch);
                      AddBatchFlags(mesh, options->batch);
                      mesh.callback([&common, &status, options] { status = RunMesh(common, *options); });
                    });
}

}  // namespace vortell::tool
