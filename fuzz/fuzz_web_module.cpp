// Fuzzes the web module's entry points, its own source built natively (emscripten.h is a shim here),
// against the tool's studio for the same file: a file of any name and bytes opened in the module and
// saved for the studio, then a run of calls (states, edits as the page sends them or any bytes, the
// decimal symbol, the file's bytes, exports, the mesh, the record, another file opened). Each answer
// of the module is the studio's for the same call: the same status, the same state and refusal (the
// file named as the module names it), the same file bytes, the same export bytes (a package's parts
// zipped as the tool zips them; the picture's pixels as the tool draws them) and the same record.
#include <fcntl.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/subject_error.h"
#include "common/utf.h"
#include "edit/settings_edit.h"
#include "export/format_table.h"
#include "export/mesh_writer.h"
#include "export/preview.h"
#include "fuzz_support.h"
#include "mesh/grid.h"
#include "platform/ini_reader.h"
#include "plugin/request.h"
#include "settings/settings_schema.h"
#include "studio/api.h"

// The module's entry points (vortell_web.cpp).
extern "C" {
int vortell_open(const char* name, const char* bytes, int size);
int vortell_decimal_symbol(int unit);
int vortell_state();
int vortell_edit(const char* body);
int vortell_file_bytes();
int vortell_export(const char* extension, const char* options);
int vortell_mesh();
int vortell_record();
int vortell_answer_count();
const char* vortell_answer_name(int k);
const char* vortell_answer_data(int k);
int vortell_answer_size(int k);
}

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace vortell;

using fuzz::Check;

// The module works in the current folder, as in emscripten's file system; the studio in one of its own.
struct Folders {
  fuzz::ScratchFolder web{"web"};
  fuzz::ScratchFolder native{"webnative"};
};

// In the module's folder for one input, and back: libFuzzer reads corpus folders named relative to the
// folder it was started in.
class InFolder {
 public:
  explicit InFolder(const fs::path& folder) : before_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    Check(before_ >= 0 && ::chdir(folder.c_str()) == 0);
  }
  ~InFolder() {
    Check(::fchdir(before_) == 0);
    ::close(before_);
  }
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;

 private:
  int before_;
};

// The plug-in as the tool's studio loads it: one working state for all its requests.
struct NativePlugin {
  ModuleState state{};
  char16_t decimal_separator = platform::ReadDecimalSeparator();
  Grid Generate(const std::optional<fs::path>& settings) {
    auto record = std::make_unique<SurfaceGrid>();
    std::u16string path;
    const char16_t* location = nullptr;
    if (settings) {
      path = DecodeFileName(settings->string());
      location = path.c_str();
    }
    RunRequest(state, decimal_separator, &location, *record);
    auto grid = GridFromRecord(*record);
    Check(grid.has_value());
    return *std::move(grid);
  }
};

struct Part {
  std::string name, bytes;
  bool operator==(const Part&) const = default;
};

// The module's last answer.
struct WebAnswer {
  int status;
  std::vector<Part> parts;
};

WebAnswer Answered(int status) {
  WebAnswer answer{status, {}};
  for (int k = 0, n = vortell_answer_count(); k < n; ++k) {
    answer.parts.push_back(
        {vortell_answer_name(k),
         std::string(vortell_answer_data(k), static_cast<std::size_t>(vortell_answer_size(k)))});
  }
  return answer;
}

// The module's one part of text with a 200 status, or a refusal's status and JSON.
std::string Text(const WebAnswer& answer) {
  Check(answer.parts.size() == 1);
  return answer.parts[0].bytes;
}

struct Studio {
  NativePlugin plugin;
  fs::path file;
  std::unique_ptr<StudioApi> api;
  std::string folder_prefix;  // the studio's folder, as its messages name it

  void Open(const fs::path& folder, const fs::path& name, const std::optional<std::string>& bytes) {
    api.reset();
    for (const auto& entry : fs::directory_iterator(folder)) fs::remove_all(entry.path());
    file = folder / name;
    folder_prefix = folder.string() + "/";
    if (bytes) std::ofstream(file, std::ios::binary) << *bytes;
    api = std::make_unique<StudioApi>(
        file, [this](const auto& s) { return plugin.Generate(s); }, true);
    api->ListSettingsAs("the page has a control for each one");
    api->ReadDecimalsWith(plugin.decimal_separator);
  }

  // The studio's text with the file named as the module names it, in its folder.
  std::string Local(std::string text) const {
    for (std::size_t at = text.find(folder_prefix); at != std::string::npos;
         at = text.find(folder_prefix, at)) {
      text.erase(at, folder_prefix.size());
    }
    return text;
  }

  // A call's JSON answer as the module gives it: 200 and the text, or the refusal's status and sentence.
  template <class Make>
  std::pair<int, std::string> Json(Make make) {
    try {
      return {200, Local(make())};
    } catch (const Refusal& refusal) {
      return {refusal.status, json{{"error", Local(refusal.what())}}.dump()};
    }
  }
};

void CheckSameJson(const WebAnswer& web, const std::pair<int, std::string>& native) {
  Check(web.status == native.first);
  Check(Text(web) == native.second);
}

std::string AnyKey(FuzzedDataProvider& input) {
  if (input.ConsumeIntegralInRange(0, 3) == 0) return input.ConsumeRandomLengthString(12);
  return std::string(Settings()[input.ConsumeIntegralInRange<std::size_t>(0, kSettingCount - 1)].name);
}

// An edit's body as the page sends it, on the version the last state named, or any bytes.
std::string EditBody(FuzzedDataProvider& input, const std::string& version) {
  if (input.ConsumeIntegralInRange(0, 4) == 0) return input.ConsumeRandomLengthString(64);
  json body = {
      {"version", input.ConsumeIntegralInRange(0, 5) == 0 ? input.ConsumeRandomLengthString(8) : version}};
  json set = json::object();
  for (int k = input.ConsumeIntegralInRange(0, 2); k > 0; --k)
    set[AnyKey(input)] = input.ConsumeRandomLengthString(12);
  body["set"] = set;
  if (input.ConsumeBool()) body["unset"] = json::array({AnyKey(input)});
  return body.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The name the module gives a file: its last component, "settings.ini" for none.
fs::path ModuleName(const char* name) {
  fs::path file = fs::path(name).filename();
  if (file.empty() || file == "." || file == "..") file = "settings.ini";
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Folders folders;
  static Studio studio;
  const InFolder in_module_folder(folders.web.path);
  FuzzedDataProvider input(data, size);

  const auto open = [&] {
    const std::string name = input.ConsumeBool() ? "spring.ini" : input.ConsumeRandomLengthString(16);
    std::optional<std::string> bytes;
    if (input.ConsumeIntegralInRange(0, 7) != 0) bytes = input.ConsumeRandomLengthString(400);
    fuzz::Describe(std::string(bytes ? "open" : "open-new") + (name == "spring.ini" ? "" : "-any-name"));
    Check(vortell_open(name.c_str(), bytes ? bytes->data() : nullptr,
                       bytes ? static_cast<int>(bytes->size()) : -1) == 200);
    studio.Open(folders.native.path, ModuleName(name.c_str()), bytes);
  };
  // Each input starts from the system's decimal symbol, as a page opened anew.
  studio.plugin.decimal_separator = platform::ReadDecimalSeparator();
  Check(vortell_decimal_symbol(studio.plugin.decimal_separator) == 200);
  open();

  std::string version;
  for (int call = 0; call < 8 && input.remaining_bytes() > 0; ++call) {
    switch (input.ConsumeIntegralInRange(0, 7)) {
      case 0: {
        fuzz::Describe("state");
        const WebAnswer web = Answered(vortell_state());
        const auto native = studio.Json([&] { return studio.api->State(); });
        CheckSameJson(web, native);
        if (web.status == 200) version = json::parse(Text(web)).at("version");
        break;
      }
      case 1: {
        const std::string body = EditBody(input, version);
        fuzz::Describe("edit");
        const WebAnswer web = Answered(vortell_edit(body.c_str()));
        const auto native = studio.Json([&] { return studio.api->Edit(body.c_str()); });
        CheckSameJson(web, native);
        if (web.status == 200) version = json::parse(Text(web)).at("version");
        break;
      }
      case 2: {
        const int unit = input.ConsumeBool()
                             ? input.PickValueInArray<int>({',', '.', 0x066B, 0x2396, ' ', '1', 0xD800})
                             : input.ConsumeIntegral<int>();
        fuzz::Describe("decimal");
        const int status = vortell_decimal_symbol(unit);
        if (status == 200) {
          studio.plugin.decimal_separator = static_cast<char16_t>(unit);
          studio.api->ReadDecimalsWith(studio.plugin.decimal_separator);
        } else {
          Check(status == 400);
        }
        break;
      }
      case 3: {
        fuzz::Describe("bytes");
        const WebAnswer web = Answered(vortell_file_bytes());
        Check(web.status == 200);
        studio.api->State();  // the studio's file holds its last edit
        const auto held = edit::ReadSettingsFile(studio.file);
        Check(web.parts.size() == (held ? 1u : 0u));
        if (held) Check(web.parts[0] == Part{studio.file.filename().string(), *held});
        break;
      }
      case 4: {
        std::string extension;
        if (input.ConsumeIntegralInRange(0, 7) == 0) {
          extension = input.ConsumeRandomLengthString(6);
        } else {
          std::vector<std::string> offered;
          for (const auto& f : Formats()) {
            if (IsStudioExport(f)) offered.emplace_back(f.extension);
          }
          extension = offered[input.ConsumeIntegralInRange<std::size_t>(0, offered.size() - 1)];
        }
        fuzz::Describe("export-" + (FindFormat(extension.c_str()) ? extension : std::string("unknown")));
        // The download's options: the page's, some refused, or any text. Pictures stay small.
        static constexpr const char* kOptions[] = {"{}",
                                                   R"({"scale":"2.5"})",
                                                   R"({"scale":"0"})",
                                                   R"({"scale":"1e400"})",
                                                   R"({"unit":"inch"})",
                                                   R"({"unit":"furlong"})",
                                                   R"({"scale":"0.1","unit":"cm"})",
                                                   R"({"size":"40x30"})",
                                                   R"({"size":"7"})",
                                                   R"({"size":"0x10"})",
                                                   R"({"view":"top"})",
                                                   R"({"view":"up"})",
                                                   R"({"size":"24","view":"bottom"})",
                                                   R"({"scale":2})",
                                                   "[]",
                                                   "null"};
        const std::string options =
            input.ConsumeIntegralInRange(0, 7) == 0
                ? input.ConsumeRandomLengthString(24)
                : kOptions[input.ConsumeIntegralInRange<std::size_t>(0, std::size(kOptions) - 1)];
        const WebAnswer web = Answered(vortell_export(extension.c_str(), options.c_str()));
        const FormatInfo* format = FindFormat(extension.c_str());
        if (format == nullptr || !IsStudioExport(*format)) {
          Check(web.status == 404);
          break;
        }
        const json parsed = json::parse(options, nullptr, false);
        if (parsed.is_discarded()) {
          Check(web.status == 400);
          break;
        }
        const std::string download = studio.file.stem().string() + "." + std::string(format->extension);
        try {
          const ExportOptions chosen = ExportOptionsFor(*format, parsed);
          // A picture the options make large is left to the tool's own tests.
          if (chosen.picture.width * chosen.picture.height > 1000 * 1000) break;
          const std::string bytes = studio.api->Export(*format, chosen);
          Check(web.status == 200 && web.parts.size() == 1 && web.parts[0] == Part{download, bytes});
        } catch (const Refusal& refusal) {
          Check(web.status == refusal.status && web.parts.size() == 1 &&
                web.parts[0].bytes == studio.Local(refusal.what()));
        }
        break;
      }
      case 5: {
        fuzz::Describe("mesh");
        const WebAnswer web = Answered(vortell_mesh());
        try {
          const std::string bytes = studio.api->Export(FormatOf(FormatId::kGlb));
          Check(web.status == 200 && Text(web) == bytes);
        } catch (const Refusal& refusal) {
          Check(web.status == refusal.status && Text(web) == studio.Local(refusal.what()));
        }
        break;
      }
      case 6: {
        fuzz::Describe("record");
        const WebAnswer web = Answered(vortell_record());
        Check(web.status == 200);
        studio.api->State();
        const Grid grid = studio.plugin.Generate(studio.file);
        Check(Text(web).size() == grid.points.size() * 3 * sizeof(double));
        for (std::size_t k = 0; k < grid.points.size(); ++k) {
          const double xyz[3] = {grid.points[k].X, grid.points[k].Y, grid.points[k].Z};
          Check(std::memcmp(Text(web).data() + k * sizeof xyz, xyz, sizeof xyz) == 0);
        }
        break;
      }
      default:
        open();
        version.clear();
    }
  }
  return 0;
}
