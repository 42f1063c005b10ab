#include "studio/api.h"

#ifdef __linux__
#include <sys/mman.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common/alternatives.h"
#include "common/shortest_decimal.h"
#include "common/subject_error.h"
#include "common/utf.h"
#include "edit/atomic_write.h"
#include "edit/settings_edit.h"
#include "export/mesh_writer.h"
#include "export/preview.h"
#include "ini/ini_text.h"
#include "mesh/clearance.h"
#include "mesh/mesh.h"
#include "report/settings_report.h"

namespace vortell {
namespace {

using nlohmann::json;

// An edit based on a content that is gone, and one too old to tell what it changed.
std::string Changed(const std::filesystem::path& file) {
  return ShownText(file.filename().string()) + " changed on disk meanwhile; the change was not made";
}

// A settings file is a few hundred bytes; a file of megabytes is something else, and would take the
// studio seconds and gigabytes for each state.
constexpr std::size_t kLargestSettings = 1 << 20;

// An opaque name for a file's content: it changes whenever the content does.
std::string VersionOf(const std::optional<std::string>& content) {
  if (!content) return "none";
  std::uint64_t h = 1469598103934665603ull;
  for (const char c : *content) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  char text[48];
  std::snprintf(text, sizeof text, "%016llx-%zu", static_cast<unsigned long long>(h), content->size());
  return text;
}

json SettingJson(const SettingInfo& s) {
  json choices = json::array();
  for (const auto& c : s.choices) choices.push_back({{"value", c.value}, {"label", c.label}});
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

std::variant<std::string, std::vector<PackagePart>> ExportMeshContent(const Mesh& mesh,
                                                                      const FormatInfo& format,
                                                                      const std::string& name,
                                                                      const MeshWriteOptions& options) {
  if (const auto why = MeshFormatRefuses(mesh, format.id, options)) throw Refusal{409, *why};
  return EncodeMeshContent(mesh, format.id, name, options);
}

ExportOptions ExportOptionsFor(const FormatInfo& format, const json& options) {
  if (!options.is_object()) throw Refusal{400, "the options are not a JSON object"};
  const bool mesh = format.command == "mesh", picture = format.command == "preview";
  const auto text = [&](const char* key, bool taken) -> std::string {
    const auto found = options.find(key);
    if (found == options.end() || found->is_null()) return {};
    if (!found->is_string()) throw Refusal{400, std::string("the option ") + key + " is not a text"};
    const std::string value = found->get<std::string>();
    if (!value.empty() && !taken) {
      throw Refusal{400, "a ." + std::string(format.extension) + " download takes no " + key};
    }
    return value;
  };
  ExportOptions out;
  if (const std::string scale = text("scale", mesh); !scale.empty()) {
    out.mesh.scale = ParseScale(scale);
    if (!out.mesh.scale) throw Refusal{400, "the scale \"" + scale + "\" is not a positive number"};
  }
  if (const std::string unit = text("unit", format.id == FormatId::k3mf); !unit.empty()) {
    const auto known = ThreeMfUnit(unit);
    if (!known) {
      throw Refusal{400, "\"" + unit + "\" is not a 3MF unit (" + Alternatives(ThreeMfUnits()) + ")"};
    }
    out.mesh.unit = *known;
  }
  if (const std::string view = text("view", picture); !view.empty()) {
    const auto turned = PreviewView(view);
    if (!turned) {
      throw Refusal{400, "\"" + view + "\" is not a view (" + Alternatives(PreviewViews(), [](const auto& v) {
                           return std::string(v.name);
                         }) + ")"};
    }
    out.picture = *turned;
  }
  if (const std::string size = text("size", picture); !size.empty()) {
    const auto sides = ParsePreviewSize(size);
    if (!sides) {
      throw Refusal{400, "the size \"" + size + "\" is not WxH or one side, each " +
                             std::to_string(kMinPreviewSide) + " to " + std::to_string(kMaxPreviewSide)};
    }
    std::tie(out.picture.width, out.picture.height) = *sides;
  }
  return out;
}

std::string StudioApi::Export(const FormatInfo& format, const ExportOptions& options) {
  const std::shared_ptr<const Mesh> mesh = CurrentMesh();
  if (format.command == "preview") return RenderPreviewPng(*mesh, options.picture);
  if (const auto why = MeshFormatRefuses(*mesh, format.id, options.mesh)) throw Refusal{409, *why};
  return EncodeMesh(*mesh, format.id, settings().stem().string(), options.mesh);
}

StudioApi::StudioApi(std::filesystem::path settings, GridSource generate, [[maybe_unused]] bool save_behind)
    : settings_(std::move(settings)),
      file_(settings_, kLargestSettings),
      generate_(std::move(generate)),
      decimal_separator_(UserDecimalSeparator()) {
#ifdef __linux__
  if (save_behind) memory_ = ::memfd_create("vortell-studio-edit", MFD_CLOEXEC);
#endif
  // Without a file in memory, edits are saved before they are answered.
  if (memory_ < 0) return;
  memory_path_ = "/proc/self/fd/" + std::to_string(memory_);
  saver_.emplace([this](const auto& before, const auto& after) { Write(before, after); });
}

StudioApi::~StudioApi() {
  saver_.reset();  // the last edit reaches the disk before the studio ends
  if (memory_ >= 0) ::close(memory_);
}

void StudioApi::Write(const std::optional<std::string>& before, const std::string& after) {
  bool replaced = false;
  try {
    edit::AtomicWriteOptions options;
    options.durable = true;
    replaced = file_.Replace(before, after, options);
  } catch (const SubjectError& e) {
    throw Refusal{500, e.subject() + ": the last change was not saved: " + e.what()};
  } catch (const std::exception& e) {
    throw Refusal{500, std::string("the last change was not saved: ") + e.what()};
  }
  // Someone else's save since the file was read wins; the edit is then lost as a conflict.
  if (!replaced) throw Refusal{409, Changed(settings_)};
}

void StudioApi::FinishSaving() {
  if (!saver_) return;
  const std::exception_ptr failure = saver_->Wait();
  auto unsaved = std::exchange(unsaved_, nullptr);
  if (failure) std::rethrow_exception(failure);
  if (unsaved) snapshot_ = std::move(unsaved);
}

json StudioApi::Schema() const {
  json settings = json::array();
  for (const auto& s : Settings()) settings.push_back(SettingJson(s));
  json formats = json::array();
  for (const auto& f : Formats()) {
    if (!IsStudioExport(f)) continue;
    // The options the page offers with the download: the printing formats' scale, 3MF's unit, the
    // picture's size and view.
    json options = json::array();
    if (f.for_printing) options.push_back("scale");
    if (f.id == FormatId::k3mf) options.push_back("unit");
    if (f.command == "preview") options.insert(options.end(), {"size", "view"});
    formats.push_back({{"extension", f.extension},
                       {"button", f.button},
                       {"description", f.description},
                       {"contentType", f.content_type},
                       {"options", options}});
  }
  // The preview's named views, for the page's view to take the same.
  json views = json::array();
  for (const auto& v : PreviewViews()) {
    views.push_back({{"name", std::string(v.name)}, {"azimuth", v.azimuth}, {"elevation", v.elevation}});
  }
  json units = json::array();
  for (const auto unit : ThreeMfUnits()) units.push_back(std::string(unit));
  return {{"settings", settings},
          {"formats", formats},
          {"views", views},
          {"units", units},
          {"defaultUnit", std::string(MeshWriteOptions{}.unit)}};
}

std::string StudioApi::State() {
  const std::lock_guard lock(mutex_);
  FinishSaving();
  const std::string& state = Current()->state;
  // Whether the file takes a change now: its permissions change without its content, so this is
  // asked each time (two system calls), and the page clears a refusal of a read-only file by it.
  bool writable = true;
  try {
    file_.CheckWritable();
  } catch (const SubjectError&) {
    writable = false;
  }
  return std::string(writable ? R"({"writable":true,)" : R"({"writable":false,)") + state.substr(1);
}

void StudioApi::ReadDecimalsWith(char16_t decimal_separator) {
  const std::lock_guard lock(mutex_);
  FinishSaving();
  decimal_separator_ = decimal_separator;
  snapshot_.reset();  // the same content now reads otherwise
}

std::shared_ptr<const StudioApi::Snapshot> StudioApi::Current() {
  // A file shorter than the one shown may be another program's save halfway.
  std::optional<std::string> content =
      file_.Read(snapshot_ && snapshot_->content ? snapshot_->content->size() : 1);
  if (snapshot_ && snapshot_->content == content) return snapshot_;
  if (content && memory_ >= 0) {
    // The plug-in and the report read the bytes just read: another program's save meanwhile cannot
    // mix into the state.
    snapshot_ = std::make_shared<const Snapshot>(MakeInMemory(std::move(*content)));
    return snapshot_;
  }
  auto made = std::make_shared<const Snapshot>(Make(std::move(content), settings_));
  // The plug-in and the report read the file themselves: when it changed meanwhile, what they read
  // may belong to another version, and only this answer carries it.
  if (file_.Read() == made->content) snapshot_ = made;
  return made;
}

StudioApi::Snapshot StudioApi::MakeInMemory(std::string content) {
#ifdef __linux__
  if (::ftruncate(memory_, 0) != 0 ||
      ::pwrite(memory_, content.data(), content.size(), 0) != static_cast<ssize_t>(content.size())) {
    throw Refusal{500, "no memory for the settings: " + SystemErrorText(errno)};
  }
#endif
  return Make(std::move(content), memory_path_);
}

namespace {

// What the plug-in reads for `key` in a file's content (nothing: no file).
std::u16string ReadsFor(const std::optional<std::string>& content, const std::string& key) {
  if (!content) return {};
  return ini::LookupIniValue(ini::DecodeIniBytes(*content), u"Setup", DecodeUtf8(key));
}

}  // namespace

void StudioApi::RefuseConflicts(const std::string& version, const std::optional<std::string>& now,
                                const std::vector<edit::SettingEdit>& edits) const {
  if (VersionOf(now) == version) return;
  const auto base =
      std::find_if(seen_.begin(), seen_.end(), [&](const auto& s) { return s.first == version; });
  if (base == seen_.end()) throw Refusal{409, Changed(settings_)};
  // Made on a content since replaced: the edit stands on the newer one unless a setting it changes was
  // changed there too.
  for (const auto& e : edits) {
    const std::u16string then = ReadsFor(base->second, e.key), found = ReadsFor(now, e.key);
    if (then == found) continue;
    throw Refusal{409, e.key + " was changed in " + ShownText(settings_.filename().string()) +
                           " meanwhile (it is now " +
                           (found.empty() ? std::string("not set") : ShownText(EncodeUtf8(found))) +
                           "); the change was not made"};
  }
}

void StudioApi::Remember(const std::optional<std::string>& content) {
  const std::string version = VersionOf(content);
  if (std::any_of(seen_.begin(), seen_.end(), [&](const auto& s) { return s.first == version; })) return;
  seen_.emplace_back(version, content);
  if (seen_.size() > kRemembered) seen_.pop_front();
}

StudioApi::Snapshot StudioApi::Make(std::optional<std::string> content, const std::filesystem::path& source) {
  Remember(content);
  const Grid grid = generate_(source);
  auto mesh = std::make_shared<const Mesh>(BuildMesh(grid));
  const std::vector<SettingLine> lines = ExplainSettings(source, decimal_separator_);
  json settings = json::array();
  for (const auto& line : lines) {
    json& out = settings.emplace_back(json::object());
    out["key"] = line.key;
    out["text"] = line.text ? json(*line.text) : json(nullptr);
    out["value"] = UsedValue(line);
    out["used"] = line.used;
    out["meaning"] = line.meaning;
    out["default"] = line.default_value;
    out["malformed"] = line.malformed;
    out["clampedFrom"] = line.clamped_from ? json(*line.clamped_from) : json(nullptr);
    out["clampedDefault"] = line.clamped_default;
    out["note"] = line.clamped_from ? ClampMessage(line) : line.Note();
  }
  const auto clearance = SmallestTurnClearance(grid);
  json warnings = json::array();
  if (content) {
    for (const auto& w : SettingsWarnings(*content, lines)) warnings.push_back(w);
  }
  for (const auto& w : ShapeWarnings(grid, *mesh, clearance)) warnings.push_back(w);
  // The downloads this shape cannot have (no surface, no solid for a printing format), with the
  // tool's reason, so that the page can say so before anyone asks.
  json refused = json::object(), warned = json::object();
  for (const auto& f : Formats()) {
    if (f.command != "mesh") continue;
    if (const auto why = MeshFormatRefuses(*mesh, f.id)) refused[std::string(f.extension)] = *why;
    // What the tool warns of when it writes this format (an open tube as STL), for the download to say.
    else if (const auto warning = MeshFormatWarns(*mesh, f.id))
      warned[std::string(f.extension)] = *warning;
  }
  const Bounds b = MeshBounds(*mesh);
  const MeshTopology topo = AnalyseTopology(*mesh);
  // Built in place: a JSON initializer list copies each value it holds.
  json state = json::object();
  state["version"] = VersionOf(content);
  state["file"] = OneLineText(settings_.string());
  state["exists"] = content.has_value();
  state["decimalSymbol"] = EncodeUtf8(std::u16string(1, decimal_separator_));
  state["settings"] = std::move(settings);
  state["warnings"] = std::move(warnings);
  state["refused"] = std::move(refused);
  state["warned"] = std::move(warned);
  json& info = state["info"];
  info["mode"] = grid.capped() ? "capped tube" : "open tube";
  info["pointsPerRing"] = grid.points_per_ring;
  info["ringCount"] = grid.ring_count;
  info["vertices"] = mesh->vertices.size();
  info["triangles"] = mesh->triangles.size();
  info["closed"] = topo.closed();
  info["volume"] = mesh->volume;
  info["bounds"] = {{b.min.X, b.min.Y, b.min.Z}, {b.max.X, b.max.Y, b.max.Z}};
  // The size the printing formats' files give the shape by default, in millimetres (`vortell info`).
  const double mm = DefaultScale(FormatId::kStl);
  info["printSize"] = {(b.max.X - b.min.X) * mm, (b.max.Y - b.min.Y) * mm, (b.max.Z - b.min.Z) * mm};
  info["clearance"] = clearance ? json(clearance->clearance) : json(nullptr);
  return Snapshot{std::move(content), state.dump(), std::move(mesh)};
}

std::string StudioApi::Edit(const std::string& body) {
  const json request = json::parse(body, nullptr, false);
  if (request.is_discarded() || !request.is_object()) throw Refusal{400, "malformed JSON"};
  if (!request.contains("version") || !request["version"].is_string()) {
    throw Refusal{400, "\"version\" must name the file's version"};
  }
  const std::string version = request["version"];
  std::vector<edit::SettingEdit> edits;
  try {
    if (request.contains("set")) {
      if (!request["set"].is_object()) throw Refusal{400, "\"set\" must be an object of key: value"};
      for (const auto& [key, value] : request["set"].items()) {
        const std::string text = value.is_string() ? value.get<std::string>() : value.dump();
        if (!value.is_string() && !value.is_number())
          throw Refusal{400, key + ": the value must be a string"};
        edits.push_back(edit::ParseSettingAssignment(key + "=" + text, settings_listed_, decimal_separator_));
      }
    }
    if (request.contains("unset")) {
      if (!request["unset"].is_array()) throw Refusal{400, "\"unset\" must be an array of keys"};
      for (const auto& key : request["unset"]) {
        if (!key.is_string()) throw Refusal{400, "\"unset\" must be an array of keys"};
        edits.push_back(edit::ParseSettingRemoval(key.get<std::string>(), settings_listed_));
      }
    }
  } catch (const SubjectError& e) {
    throw Refusal{400, e.Line()};
  }
  const std::lock_guard lock(mutex_);
  try {
    if (!saver_) {
      edit::EditSettingsFile(file_, edits, [&](const std::optional<std::string>& content) {
        RefuseConflicts(version, content, edits);
      });
      return Current()->state;
    }
    if (const std::exception_ptr failure = saver_->TakeFailure()) {
      unsaved_.reset();
      std::rethrow_exception(failure);
    }
    // Edits go on from the newest one, saved or not.
    std::optional<std::string> before = unsaved_ ? unsaved_->content : file_.Read();
    // A file of binary data is refused before any conflict, as the edit saved at once refuses it.
    std::optional<std::string> after = edit::EditedContent(settings_, before, edits);
    RefuseConflicts(version, before, edits);
    if (!after) return unsaved_ ? unsaved_->state : Current()->state;
    file_.CheckWritable();
    // The answer is made from the new content in memory, where the plug-in reads it as from the file.
    unsaved_ = std::make_shared<const Snapshot>(MakeInMemory(*after));
    saver_->Save(std::move(before), std::move(*after));
    return unsaved_->state;
  } catch (const SubjectError& e) {
    // The file could not be read or written (read-only, a folder in its place): no conflict of
    // versions, which the page would answer by reloading, but a failure it shows as it is.
    throw Refusal{500, e.Line()};
  }
}

std::shared_ptr<const Mesh> StudioApi::CurrentMesh() {
  const std::lock_guard lock(mutex_);
  // The newest edit's shape, saved or not: the page asks for it right after the edit's answer.
  if (unsaved_) return unsaved_->mesh;
  return Current()->mesh;
}

}  // namespace vortell
