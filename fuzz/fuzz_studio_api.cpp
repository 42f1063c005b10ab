// Fuzzes the studio's API, driven as the page drives it but without HTTP: a settings file, then a run
// of requests (states, edits well-formed or not, raw bodies) and saves by another program in between.
// Every answer and every state is JSON; only a Refusal leaves a request, in one line; a refused edit
// leaves the file as it was; an edit that is taken leaves exactly the content that edit makes of the
// file (each key it sets read back as its value, each it removes unset) and is one of well-formed
// keys and values; an edit made on a version no state ever named is refused. Each run is made twice:
// on a studio that saves an edit before it answers, and on one that answers from memory and saves
// behind its answer (as the tool's studio does), whose file holds the same once a state has waited for
// the save. What the studio holds stays within a fixed bound of what it held at its first state,
// whatever the requests (the current shape and one unsaved edit, never a history of them).
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/subject_error.h"
#include "common/utf.h"
#include "edit/settings_edit.h"
#include "fuzz_support.h"
#include "ini/ini_text.h"
#include "mesh/grid.h"
#include "plugin/request.h"
#include "settings/settings_schema.h"
#include "studio/api.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace vortell;

using fuzz::Check;

struct Folder : fuzz::ScratchFolder {
  Folder() : ScratchFolder("studio") {}
};

// The plug-in's grid for a settings file, through the core as the module makes it.
Grid Generate(const std::optional<fs::path>& settings) {
  static const auto record = std::make_unique<SurfaceGrid>();
  ModuleState state{};
  const std::u16string path = settings ? DecodeFileName(settings->string()) : std::u16string();
  const char16_t* name = path.c_str();
  RunRequest(state, u'.', &name, *record);
  auto grid = GridFromRecord(*record);
  Check(grid.has_value());
  return *std::move(grid);
}

std::optional<std::string> Content(const fs::path& path) {
  if (!fs::is_regular_file(path)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Save(const fs::path& path, const std::optional<std::string>& content) {
  if (!content) {
    fs::remove(path);
    return;
  }
  std::ofstream(path, std::ios::binary | std::ios::trunc) << *content;
}

// A state as the page reads it: JSON of the fourteen settings in the schema's order.
json CheckedState(const std::string& text, const std::optional<std::string>& content) {
  const json state = json::parse(text);  // throws, and so fails, on text that is no JSON
  Check(state.at("exists") == content.has_value() && state.at("version").is_string());
  const json& settings = state.at("settings");
  Check(settings.size() == kSettingCount);
  for (std::size_t k = 0; k < kSettingCount; ++k) Check(settings[k].at("key") == Settings()[k].name);
  return state;
}

std::string AnyKey(FuzzedDataProvider& input) {
  if (input.ConsumeBool()) return input.ConsumeRandomLengthString(12);
  const SettingInfo& setting = Settings()[input.ConsumeIntegralInRange<std::size_t>(0, kSettingCount - 1)];
  std::string key(setting.name);
  if (input.ConsumeBool()) {
    for (char& c : key) c = static_cast<char>(c ^ 0x20);  // the letter case flipped
  }
  return key;
}

// One run of requests, on a studio that saves each edit before it answers or behind its answer.
// The sanitizer's count of the bytes allocated and not freed; a build without it has none.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

// Twice the largest shape's mesh, state and GLB, with room for the allocator's own.
constexpr std::size_t kHeldBound = 64u << 20;

void Run(const std::uint8_t* data, std::size_t size, bool save_behind) {
  static const Folder folder;
  FuzzedDataProvider input(data, size);
  const fs::path path = folder.path / "spring.ini";
  std::optional<std::string> content;  // what the file holds once the studio has saved its last edit
  if (input.ConsumeBool()) content = input.ConsumeRandomLengthString(300);
  Save(path, content);
  if (!save_behind) fuzz::Describe(content ? "file" : "no-file");

  StudioApi api(path, Generate, save_behind);
  std::set<std::string> versions;  // every version a state or an answer named
  std::string version = CheckedState(api.State(), content).at("version");
  versions.insert(version);
  const auto held = [] {
    return __sanitizer_get_current_allocated_bytes ? __sanitizer_get_current_allocated_bytes() : 0;
  };
  const std::size_t first_held = held();
  // Saving behind, a state waits for the last edit's save: then the file holds it.
  const auto settled = [&] {
    if (save_behind) versions.insert(CheckedState(api.State(), content).at("version").get<std::string>());
    Check(Content(path) == content);
  };
  for (int request = 0; request < 6 && input.remaining_bytes() > 0; ++request) {
    switch (input.ConsumeIntegralInRange(0, 3)) {
      case 0: {
        if (!save_behind) fuzz::Describe("state");
        version = CheckedState(api.State(), content).at("version");
        versions.insert(version);
        Check(Content(path) == content);
        break;
      }
      case 1:
      case 2: {
        // An edit: set and unset keys, as the page sends them or not, on some version.
        json body = json::object();
        const int on = input.ConsumeIntegralInRange(0, 3);
        const std::string made_on = on == 0   ? version
                                    : on == 1 ? *versions.begin()
                                              : input.ConsumeRandomLengthString(24);
        if (on < 3) body["version"] = made_on;
        std::vector<edit::SettingEdit> edits;
        bool well_formed = true;
        json set = json::object();
        for (int k = input.ConsumeIntegralInRange(0, 2); k > 0; --k) {
          const std::string key = AnyKey(input);
          const std::string value = input.ConsumeRandomLengthString(16);
          set[key] = value;
        }
        if (!set.empty() || input.ConsumeBool()) body["set"] = set;
        for (const auto& [key, value] : set.items()) {
          try {
            edits.push_back(edit::ParseSettingAssignment(key + "=" + value.get<std::string>()));
          } catch (const SubjectError&) {
            well_formed = false;
          }
        }
        if (input.ConsumeBool()) {
          const std::string key = AnyKey(input);
          body["unset"] = json::array({key});
          try {
            edits.push_back(edit::ParseSettingRemoval(key));
          } catch (const SubjectError&) {
            well_formed = false;
          }
        }
        const std::string text = body.dump(-1, ' ', false, json::error_handler_t::replace);
        // A body as the page never sends it, from here on: cut short, or other bytes altogether.
        const bool raw = input.ConsumeBool();
        if (!save_behind)
          fuzz::Describe(raw ? "raw-body" : on == 0 ? "edit" : on == 1 ? "edit-of-first" : "edit-of-any");
        const std::string sent = raw ? input.ConsumeRandomLengthString(64) : text;
        const std::optional<std::string> before = content;
        try {
          const std::string answer = api.Edit(sent);
          if (raw) {
            // What a body the page never sends made of the file, once saved.
            if (save_behind) api.State();
            content = Content(path);
            // Taken only as an edit of a version a state named.
            const json parsed = json::parse(sent, nullptr, false);
            Check(parsed.is_object() && parsed.contains("version") && parsed["version"].is_string() &&
                  versions.count(parsed["version"].get<std::string>()) == 1);
            version = CheckedState(answer, content).at("version");
            versions.insert(version);
            break;
          }
          Check(well_formed && on < 3 && versions.count(made_on) == 1);
          const auto made = edit::EditedContent(path, before, edits);
          content = made ? made : before;
          if (!save_behind) Check(Content(path) == content);
          const std::u16string file_text = ini::DecodeIniBytes(content.value_or(""));
          // Each key set reads as its last edit made it: what the reader reads of the value on a line
          // of its own (the blanks around it are the reader's), the key spelled as the plug-in spells
          // it. (A removal takes the entry the reader reads, as the platform's writer does; a second
          // entry of the key, which the warnings name, is read after it.)
          for (std::size_t k = 0; k < edits.size(); ++k) {
            const auto& e = edits[k];
            if (std::any_of(edits.begin() + static_cast<std::ptrdiff_t>(k) + 1, edits.end(),
                            [&](const edit::SettingEdit& later) { return later.key == e.key; }))
              continue;
            const std::u16string read = ini::LookupIniValue(file_text, u"Setup", DecodeUtf8(e.key));
            if (e.value) Check(read == ini::LookupIniValue(u"[S]\nK=" + DecodeUtf8(*e.value), u"S", u"K"));
          }
          version = CheckedState(answer, content).at("version");
          versions.insert(version);
        } catch (const Refusal& refusal) {
          Check(refusal.status == 400 || refusal.status == 409 || refusal.status == 500);
          Check(std::string_view(refusal.what()).find('\n') == std::string_view::npos);
          settled();  // the file as it was
        }
        break;
      }
      default: {
        // Another program saves the file, or removes it, once the studio has saved.
        settled();
        content = input.ConsumeBool() ? std::optional(input.ConsumeRandomLengthString(300)) : std::nullopt;
        if (!save_behind) fuzz::Describe(content ? "save" : "removal");
        Save(path, content);
      }
    }
    Check(held() <= first_held + kHeldBound);
  }
  settled();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Run(data, size, false);
  Run(data, size, true);
  return 0;
}
