// The studio's API over one settings file: what the page may show (the settings' schema and the export
// formats, fixed while the server runs) and what it shows now (every setting as the plug-in uses it, the
// mesh's figures), and the one edit it may make. Everything here is computed by the plug-in module and
// the tool's own code; the page only displays it.
#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "common/subject_error.h"
#include "edit/atomic_write.h"
#include "edit/settings_edit.h"
#include "export/format_table.h"
#include "export/mesh_writer.h"
#include "export/preview.h"
#include "mesh/grid.h"
#include "mesh/mesh.h"
#include "studio/save_behind.h"

namespace vortell {

// A refusal the page shows: an HTTP status and one sentence (what()).
class Refusal : public std::runtime_error {
 public:
  Refusal(int http_status, const std::string& message) : std::runtime_error(message), status(http_status) {}
  int status;
};

// The formats the page offers for download: the mesh formats and the picture.
bool IsStudioExport(const FormatInfo& format);

// The file's shape in a mesh format, its object named `name`: the file's bytes or a package's parts
// (EncodeMeshContent). Throws Refusal when the format refuses it.
std::variant<std::string, std::vector<PackagePart>> ExportMeshContent(const Mesh& mesh,
                                                                      const FormatInfo& format,
                                                                      const std::string& name,
                                                                      const MeshWriteOptions& options = {});

// A download's options, as the tool's: the mesh formats' --scale and --unit (`vortell mesh`), the
// picture's --size and --view (`vortell preview`).
struct ExportOptions {
  MeshWriteOptions mesh;
  PreviewOptions picture;
};
// The options of a download of `format` from the page's texts, a JSON object whose "scale", "unit",
// "size" and "view" each hold what the tool's option takes (absent, null or empty: the tool's
// default), read by the tool's own rules. Throws Refusal (400) for an option the tool refuses or one
// that the format does not take.
ExportOptions ExportOptionsFor(const FormatInfo& format, const nlohmann::json& options);

// Where the shapes come from: the plug-in's grid for a settings file, or for none (its defaults). The
// tool passes its loaded module; the web build, the plug-in linked into it.
using GridSource = std::function<Grid(const std::optional<std::filesystem::path>&)>;

class StudioApi {
 public:
  // With `save_behind`, an edit is answered from the new content in memory, and a thread of its own
  // writes it to the file, flushed to the disk: no change waits for the disk (a millisecond, far more
  // when it is busy), and edits made while one is being saved replace the one waiting, so that a fast
  // run of changes waits for no save. What is known to be refused (a read-only file, a folder that
  // takes no files) is refused at once. A poll of the state waits until the file holds the last edit;
  // a failed save is the answer of the next request that asks for the state or makes an edit. Without
  // it (a build without threads), an edit is answered once saved.
  StudioApi(std::filesystem::path settings, GridSource generate, bool save_behind = false);
  ~StudioApi();

  // {"settings": [...], "formats": [...], "views": [...]}: the fourteen settings as the schema
  // describes them, the export formats with their button names, and the preview's named views.
  nlohmann::json Schema() const;

  // {"writable", "version", "file", "exists", "decimalSymbol", "settings", "warnings", "refused",
  // "info"} for the file as it is now, as JSON text.
  std::string State();

  // {"version": V, "set": {"Key": "value"}, "unset": ["Key"]}, made on the content of version V: on the
  // file as it is now, unless a setting it changes was changed since V; answers the new state. Throws
  // Refusal (409 for that conflict).
  std::string Edit(const std::string& body);

  // Where a refusal of an unknown key sends the user for the list of settings (the tool's help unless
  // told): the page in the browser names its own controls.
  void ListSettingsAs(std::string_view settings_listed) { settings_listed_ = settings_listed; }

  // The decimal symbol the turns are read and written with: the user's unless told. The page in the
  // browser is told the one of the computer its files are for, where the plug-in reads them.
  void ReadDecimalsWith(char16_t decimal_separator);

  // The file's shape now: the plug-in's grid through the mesh rules.
  std::shared_ptr<const Mesh> CurrentMesh();

  // The file's shape in `format` (one of IsStudioExport's) with these options: the bytes `vortell
  // mesh` or `vortell preview` writes. Throws Refusal when the format refuses it.
  std::string Export(const FormatInfo& format, const ExportOptions& options = {});

  const std::filesystem::path& settings() const { return settings_; }

 private:
  // What the page is shown for one content of the file, made once: the page polls the state, fetches
  // the mesh after each change and downloads, all of the same version many times over.
  struct Snapshot {
    std::optional<std::string> content;
    std::string state;  // State()'s JSON text
    std::shared_ptr<const Mesh> mesh;
  };
  // The snapshot of the file as it is now. The caller holds mutex_.
  std::shared_ptr<const Snapshot> Current();
  // The snapshot of `content`, which the file at `source` holds.
  Snapshot Make(std::optional<std::string> content, const std::filesystem::path& source);
  // The snapshot of `content` made from the file in memory, which then holds it; the caller holds
  // mutex_ and has a file in memory.
  Snapshot MakeInMemory(std::string content);
  // Waits until the file holds the last edit; throws a save's failure. The caller holds mutex_.
  void FinishSaving();
  // Puts `after` in place of `before` in the file, for the saver; throws Refusal when it cannot.
  void Write(const std::optional<std::string>& before, const std::string& after);
  // Refuses (409) edits made on the content of `version` that cannot be made on `now`: one of the
  // settings they change was changed in between, or that content is no longer remembered.
  void RefuseConflicts(const std::string& version, const std::optional<std::string>& now,
                       const std::vector<edit::SettingEdit>& edits) const;
  // Keeps a content shown to the page, for edits made on it after it was replaced. Holds mutex_.
  void Remember(const std::optional<std::string>& content);

  std::filesystem::path settings_;  // the only file the API writes, as the user named it
  edit::FileAt file_;               // the file it names, resolved once
  GridSource generate_;
  std::mutex mutex_;  // requests to the plug-in and edits of the file never overlap
  std::shared_ptr<const Snapshot> snapshot_;
  static constexpr std::size_t kRemembered = 16;
  std::deque<std::pair<std::string, std::optional<std::string>>> seen_;  // recent contents by version

  std::string settings_listed_{edit::kSettingsListedByTool};
  char16_t decimal_separator_;
  int memory_ = -1;          // a file in memory that holds the content a snapshot is made of
  std::string memory_path_;  // its name, for the plug-in to read
  // Saving behind, when it is on: the newest edit's snapshot while an edit is unsaved, and the saver.
  std::shared_ptr<const Snapshot> unsaved_;
  std::optional<SaveBehind> saver_;
};

}  // namespace vortell
