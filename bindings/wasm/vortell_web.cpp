// The web module's entry points, which vortell_api.js wraps into the page's object. One settings file
// lives in emscripten's in-memory file system; the studio's API works on it as the tool's studio does,
// with the plug-in's request linked in where the tool loads the plug-in module. Each call leaves its
// answer (a status and named byte strings) where the script reads it before the next call.
#include <emscripten/emscripten.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "common/subject_error.h"
#include "edit/atomic_write.h"
#include "edit/settings_edit.h"
#include "export/format_table.h"
#include "export/mesh_writer.h"
#include "linked_plugin.h"
#include "mesh/grid.h"
#include "mesh/mesh.h"
#include "platform/ini_reader.h"
#include "studio/api.h"

namespace {

namespace fs = std::filesystem;
using namespace vortell;
using nlohmann::json;

// The last call's answer.
struct Answer {
  int status = 0;
  std::vector<PackagePart> parts;
};

// Emscripten's file creation mask starts as 0777, under which the editor would save a new file that no
// one may read (it gives a new file 0666 less the mask); 022, as on a desktop.
[[maybe_unused]] const mode_t g_emscripten_umask = ::umask(022);

LinkedPlugin g_plugin;
Answer g_answer;
// The open file: its name in the current folder, and the API over it. "New" has a name and no file.
std::unique_ptr<StudioApi> g_api;

// The decimal symbol the page was told; the system's until then.
char16_t g_decimal_separator = platform::ReadDecimalSeparator();

void OpenApi(const fs::path& file) {
  g_api = std::make_unique<StudioApi>(file, [](const auto& settings) { return g_plugin.Generate(settings); });
  // The page's user has no tool whose help lists the settings: the page's controls are the list.
  g_api->ListSettingsAs("the page has a control for each one");
  g_api->ReadDecimalsWith(g_decimal_separator);
}

// The API over the open file; before the page opens one, over "settings.ini" that does not exist.
StudioApi& Api() {
  if (!g_api) OpenApi("settings.ini");
  return *g_api;
}

void SetAnswer(int status, std::string bytes, std::string name = {}) {
  g_answer = Answer{status, {}};
  g_answer.parts.push_back({std::move(name), std::move(bytes)});
}

// Runs one call: its JSON answer (or JSON text) with status 200, or the error the studio's server would
// answer.
template <class Make>
int AnswerJson(Make make) {
  try {
    if constexpr (std::is_same_v<decltype(make()), std::string>) {
      SetAnswer(200, make());
    } else {
      SetAnswer(200, make().dump());
    }
  } catch (const Refusal& refusal) {
    SetAnswer(refusal.status, json{{"error", refusal.what()}}.dump());
  } catch (const std::exception& e) {
    SetAnswer(500, json{{"error", e.what()}}.dump());
  }
  return g_answer.status;
}

// Runs one call that answers bytes; a failure answers its sentence and a status that is not 200.
template <class Make>
int AnswerBytes(Make make) {
  try {
    make();
  } catch (const Refusal& refusal) {
    SetAnswer(refusal.status, refusal.what());
  } catch (const std::exception& e) {
    SetAnswer(500, e.what());
  }
  return g_answer.status;
}

}  // namespace

extern "C" {

// Makes `name` (its last component) the open file, with `size` bytes, or no file when size < 0.
EMSCRIPTEN_KEEPALIVE int vortell_open(const char* name, const char* bytes, int size) {
  return AnswerBytes([&] {
    fs::path file = fs::path(name).filename();
    if (file.empty() || file == "." || file == "..") file = "settings.ini";
    std::error_code ignored;
    if (g_api) fs::remove(g_api->settings(), ignored);
    fs::remove(file, ignored);
    if (size >= 0) {
      edit::WriteFileAtomically(file, {bytes, static_cast<std::size_t>(size)}, {});
    }
    OpenApi(file);
    SetAnswer(200, {});
  });
}

// Reads and writes the turns with the decimal symbol `unit` (one UTF-16 unit) from now on, in the
// open file and in those opened later. A digit, a sign, the exponent's letter or a blank would make
// numbers of other texts, and half a surrogate pair is no character: those are refused.
EMSCRIPTEN_KEEPALIVE int vortell_decimal_symbol(int unit) {
  return AnswerBytes([&] {
    const bool refused = unit <= u' ' || unit > 0xFFFF || (unit >= u'0' && unit <= u'9') || unit == u'+' ||
                         unit == u'-' || unit == u'e' || unit == u'E' || (unit >= 0xD800 && unit <= 0xDFFF);
    if (refused) throw Refusal{400, "not a decimal symbol: U+" + std::to_string(unit)};
    g_decimal_separator = static_cast<char16_t>(unit);
    g_plugin.ReadDecimalsWith(g_decimal_separator);
    Api().ReadDecimalsWith(g_decimal_separator);
    SetAnswer(200, {});
  });
}

EMSCRIPTEN_KEEPALIVE int vortell_schema() {
  return AnswerJson([] { return Api().Schema(); });
}

EMSCRIPTEN_KEEPALIVE int vortell_state() {
  return AnswerJson([] { return Api().State(); });
}

EMSCRIPTEN_KEEPALIVE int vortell_edit(const char* body) {
  return AnswerJson([&] { return Api().Edit(body); });
}

// The file's bytes as they are now; no part when there is no file.
EMSCRIPTEN_KEEPALIVE int vortell_file_bytes() {
  return AnswerBytes([] {
    const auto content = edit::ReadSettingsFile(Api().settings());
    g_answer = Answer{200, {}};
    if (content) g_answer.parts.push_back({Api().settings().filename().string(), *content});
  });
}

// The file in the format with this extension (one the studio offers) and the options (a JSON object,
// ExportOptionsFor), named for download: the bytes the tool writes.
EMSCRIPTEN_KEEPALIVE int vortell_export(const char* extension, const char* options) {
  return AnswerBytes([&] {
    const FormatInfo* format = FindFormat(extension);
    if (format == nullptr || !IsStudioExport(*format)) {
      throw Refusal{404, std::string("no export as .") + extension};
    }
    const json parsed = json::parse(options, nullptr, false);
    if (parsed.is_discarded()) throw Refusal{400, "the options are not JSON"};
    StudioApi& api = Api();
    std::string bytes = api.Export(*format, ExportOptionsFor(*format, parsed));
    SetAnswer(200, std::move(bytes), api.settings().stem().string() + "." + std::string(format->extension));
  });
}

// The GLB the studio serves as /api/mesh.glb.
EMSCRIPTEN_KEEPALIVE int vortell_mesh() {
  return AnswerBytes([] {
    StudioApi& api = Api();
    const FormatInfo& glb = FormatOf(FormatId::kGlb);
    auto content = ExportMeshContent(*api.CurrentMesh(), glb, api.settings().stem().string());
    SetAnswer(200, std::move(std::get<std::string>(content)));
  });
}

// The used points of the record the plug-in fills for the open file, x, y, z as doubles, ring by ring
// (the order of `vortell grid`).
EMSCRIPTEN_KEEPALIVE int vortell_record() {
  return AnswerBytes([] {
    const Grid grid = g_plugin.Generate(Api().settings());
    std::string bytes(grid.points.size() * 3 * sizeof(double), '\0');
    char* at = bytes.data();
    for (const Dbl3D& p : grid.points) {
      for (const double c : {p.X, p.Y, p.Z})
        at = static_cast<char*>(std::memcpy(at, &c, sizeof c)) + sizeof c;
    }
    SetAnswer(200, std::move(bytes));
  });
}

EMSCRIPTEN_KEEPALIVE int vortell_answer_count() { return static_cast<int>(g_answer.parts.size()); }
EMSCRIPTEN_KEEPALIVE const char* vortell_answer_name(int k) {
  return g_answer.parts[static_cast<std::size_t>(k)].name.c_str();
}
EMSCRIPTEN_KEEPALIVE const char* vortell_answer_data(int k) {
  return g_answer.parts[static_cast<std::size_t>(k)].bytes.data();
}
EMSCRIPTEN_KEEPALIVE int vortell_answer_size(int k) {
  return static_cast<int>(g_answer.parts[static_cast<std::size_t>(k)].bytes.size());
}

}  // extern "C"
