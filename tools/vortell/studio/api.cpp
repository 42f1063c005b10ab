/*
 * Answers the studio page's questions about one settings file and applies its edits. Schema
 * describes what can be set and downloaded; State reads the file, generates its shape and gathers
 * settings, warnings and figures into one reply, marked with a version computed from the file's
 * content. Edit expects that version back, changes the file only while it still matches, and
 * replies with a fresh State. One mutex covers the use of the file and the generator.
 */
#include "studio/api.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/tool_error.h"
#include "common/shortest_decimal.h"
#include "edit/settings_edit.h"
#include "formats/mesh_writer.h"
#include "mesh/clearance.h"
#include "mesh/mesh.h"
#include "report/settings_report.h"

namespace vortell::tool {
namespace {

using nlohmann::json;

// An opaque name for a file's content: it changes whenever the content does.
std::string VersionOf(const std::optional<std::string>& content) {
  // A missing file gets its own name, distinct from that of an empty file, which ends in "-0". The
  // size at the end keeps contents of different lengths apart whatever their hashes.
  if (!content) return "none";
  std::uint64_t h = 1469598103934665603ull;
  for (const char c : *content) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  char text[48];
  std::snprintf(text, sizeof text, "%016llx-%zu", static_cast<unsigned long long>(h), content->size());
  return text;
}

// The number the page shows for a setting: what the shape is made from, and for a choice the choice
// the plug-in makes of it (ShapeNum 9 is the octagon, 6).
double ShownValue(const SettingLine& line) {
  const SettingInfo& setting = *line.setting;
  if (setting.kind == SettingKind::kChoice) {
    return ChoiceFor(setting, static_cast<std::int32_t>(line.value)).value;
  }
  return line.value;
}

json SettingJson(const SettingInfo& s) {
  json choices = json::array();
  for (const auto& c : s.choices) choices.push_back({{"value", c.value}, {"label", c.label}});
  // A null result is sent as JSON null, so it must be tested before its name is read.
  const SettingInfo* bound = FindSetting(s.bounded_by);
  return {{"key", s.name},
          {"kind", SettingKindName(s.kind)},
          {"default", s.default_value},
          {"min", s.slider_min},
          {"max", s.slider_max},
          {"label", s.label},
          {"unit", s.unit},
          {"description", s.description},
          {"clamp", s.clamp},
          {"boundedBy", bound != nullptr ? json(bound->name) : json(nullptr)},
          {"choices", choices}};
}

}  // namespace

bool IsStudioExport(const FormatInfo& format) {
  return format.command == "mesh" || format.command == "preview";
}

// Takes a finished mesh and no lock, so encoding a large file need not hold up State or Edit. The
// format's refusal is checked before any encoding and becomes a 409 with its reason; otherwise the
// result is either one string or a list of package parts, as the encoder returns it.
std::variant<std::string, std::vector<PackagePart>> ExportMeshContent(const Mesh& mesh,
                                                                      const FormatInfo& format,
                                                                      const std::string& name) {
  if (const auto why = MeshFormatRefuses(mesh, format.id)) throw Refusal{409, *why};
  return EncodeMeshContent(mesh, format.id, name);
}

// The generator is called only with mutex_ held, so this object never runs two generations at
// once.
StudioApi::StudioApi(std::filesystem::path settings, GridSource generate)
    : settings_(std::move(settings)), generate_(std::move(generate)) {}

// Uses neither the settings file nor the generator, and so takes no lock.
json StudioApi::Schema() const {
  json settings = json::array();
  for (const auto& s : Settings()) settings.push_back(SettingJson(s));
  json formats = json::array();
  for (const auto& f : Formats()) {
    if (!IsStudioExport(f)) continue;
    formats.push_back({{"extension", f.extension},
                       {"button", f.button},
                       {"description", f.description},
                       {"contentType", f.content_type}});
  }
  return {{"settings", settings}, {"formats", formats}};
}

json StudioApi::State() {
  // The file is used several times below: for its content, the shape, the explanations and the
  // warnings. Holding the lock throughout keeps this object's own edits from falling between them,
  // which would pair one version with another's figures.
  const std::lock_guard lock(mutex_);
  const std::optional<std::string> content = edit::ReadSettingsFile(settings_);
  const Grid grid = generate_(settings_);
  const Mesh mesh = BuildMesh(grid);
  json settings = json::array();
  for (const auto& line : ExplainSettings(settings_)) {
    // A null text tells the page that the key is missing or empty, while value and used still hold
    // what the shape is made from. A clamped line gets the full clamp sentence as its note, any
    // other line the short one.
    settings.push_back({{"key", line.key},
                        {"text", line.text ? json(*line.text) : json(nullptr)},
                        {"value", ShownValue(line)},
                        {"used", line.used},
                        {"meaning", line.meaning},
                        {"default", line.default_value},
                        {"malformed", line.malformed},
                        {"clampedFrom", line.clamped_from ? json(*line.clamped_from) : json(nullptr)},
                        {"note", line.clamped_from ? ClampMessage(line) : line.Note()}});
  }
  json warnings = json::array();
  // SettingsWarnings needs a readable file, so it is skipped when there is none; the shape's
  // warnings are still added, since a shape is generated either way.
  if (content) {
    for (const auto& w : SettingsWarnings(settings_)) warnings.push_back(w);
  }
  for (const auto& w : ShapeWarnings(grid, mesh)) warnings.push_back(w);
  // The downloads this shape cannot have (no surface, no solid for a printing format), with the
  // tool's reason, so that the page can say so before anyone asks.
  json refused = json::object();
  for (const auto& f : Formats()) {
    // The picture is offered by Schema too but is not a mesh format, so it never appears among the
    // refusals.
    if (f.command != "mesh") continue;
    if (const auto why = MeshFormatRefuses(mesh, f.id)) refused[std::string(f.extension)] = *why;
  }
  const Bounds b = MeshBounds(mesh);
  const MeshTopology topo = AnalyseTopology(mesh);
  const auto clearance = SmallestTurnClearance(grid);
  // The JSON library turns a list of pairs that each begin with a string into an object. The two
  // corners in bounds are triples of numbers, so they stay nested arrays, the minimum first.
  return {
      {"version", VersionOf(content)},
      {"file", settings_.string()},
      {"exists", content.has_value()},
      {"settings", settings},
      {"warnings", warnings},
      {"refused", refused},
      {"info",
       {{"mode", grid.capped() ? "capped tube" : "open tube"},
        {"pointsPerRing", grid.points_per_ring},
        {"ringCount", grid.ring_count},
        {"vertices", mesh.vertices.size()},
        {"triangles", mesh.triangles.size()},
        {"closed", topo.closed()},
        {"volume", mesh.volume},
        {"bounds", {{b.min.X, b.min.Y, b.min.Z}, {b.max.X, b.max.Y, b.max.Z}}},
        {"clearance", clearance ? json(clearance->clearance) : json(nullptr)}}},
  };
}

json StudioApi::Edit(const std::string& body) {
  // With exceptions turned off, a parse error gives a discarded value, which the next line turns
  // into a 400.
  const json request = json::parse(body, nullptr, false);
  if (request.is_discarded() || !request.is_object()) throw Refusal{400, "malformed JSON"};
  if (!request.contains("version") || !request["version"].is_string()) {
    throw Refusal{400, "\"version\" must name the file's version"};
  }
  const std::string version = request["version"];
  // Every entry is parsed before the lock is taken and the file touched, so one bad key or value
  // refuses the whole request. Assignments come before removals in the list.
  std::vector<edit::SettingEdit> edits;
  // Only ToolError is translated here. Refusal does not derive from it, so those thrown inside the
  // block leave with their own message.
  try {
    if (request.contains("set")) {
      if (!request["set"].is_object()) throw Refusal{400, "\"set\" must be an object of key: value"};
      for (const auto& [key, value] : request["set"].items()) {
        // A bare number is accepted as well as a string: "DemtTop": 250 becomes the assignment
        // "DemtTop=250".
        const std::string text = value.is_string() ? value.get<std::string>() : value.dump();
        if (!value.is_string() && !value.is_number())
          throw Refusal{400, key + ": the value must be a string"};
        edits.push_back(edit::ParseSettingAssignment(key + "=" + text));
      }
    }
    if (request.contains("unset")) {
      if (!request["unset"].is_array()) throw Refusal{400, "\"unset\" must be an array of keys"};
      for (const auto& key : request["unset"]) {
        if (!key.is_string()) throw Refusal{400, "\"unset\" must be an array of keys"};
        edits.push_back(edit::ParseSettingRemoval(key.get<std::string>()));
      }
    }
  } catch (const ToolError& e) {
    throw Refusal{400, e.subject() + ": " + e.what()};
  }
  {
    // The inner block releases the lock before State takes it again; std::mutex is not recursive,
    // so calling State with it held would deadlock.
    const std::lock_guard lock(mutex_);
    try {
      // The version is compared inside the callback, with the content the editor hands over,
      // rather than with a separate earlier read. The 409 passes the handler below, which catches
      // only ToolError.
      edit::EditSettingsFile(settings_, edits, [&](const std::optional<std::string>& content) {
        if (VersionOf(content) != version) throw Refusal{409, "the file has changed; reload its settings"};
      });
    } catch (const ToolError& e) {
      // The file could not be read or written (read-only, a folder in its place): no conflict of
      // versions, which the page would answer by reloading, but a failure it shows as it is.
      throw Refusal{500, e.subject() + ": " + e.what()};
    }
  }
  // Another edit may get in before State locks, so the reply describes the file as it is by then.
  return State();
}

// Returns the mesh by value, so the caller can go on using it after the lock is released.
Mesh StudioApi::CurrentMesh() {
  const std::lock_guard lock(mutex_);
  return BuildMesh(generate_(settings_));
}

}  // namespace vortell::tool
