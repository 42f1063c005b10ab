// The studio's API over one settings file: what the page may show (the settings' schema and the export
// formats, fixed while the server runs) and what it shows now (every setting as the plug-in uses it, the
// mesh's figures), and the one edit it may make. Everything here is computed by the plug-in module and
// the tool's own code; the page only displays it.
#pragma once

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "formats/format_table.h"
#include "cli/plugin_host.h"
#include "studio.h"

namespace vortell::tool {

// A refusal the page shows: an HTTP status and one sentence.
struct Refusal {
  int status;
  std::string message;
};

// The formats the page offers for download: the mesh formats and the picture.
bool IsStudioExport(const FormatInfo& format);

class StudioApi {
 public:
  explicit StudioApi(const StudioOptions& options);

  // {"settings": [...], "formats": [...]}: the fourteen settings as the schema describes them, and the
  // export formats with their button names.
  nlohmann::json Schema() const;

  // {"version", "file", "exists", "settings", "warnings", "info"} for the file as it is now.
  nlohmann::json State();

  // {"version": V, "set": {"Key": "value"}, "unset": ["Key"]}: applied only to the file version V;
  // answers the new state. Throws Refusal.
  nlohmann::json Edit(const std::string& body);

  // The file's shape in `format` (one of IsStudioExport's). Throws Refusal when the format refuses it.
  std::string Export(const FormatInfo& format);

 private:
  StudioOptions options_;
  PluginModule module_;
  std::mutex mutex_;  // requests to the plug-in and edits of the file never overlap
};

}  // namespace vortell::tool
