// Fuzzes the host library through its C interface (vortell/host.h) against the functions the tool
// itself uses, on any settings file and any edit: the settings it reads are the tool's explanation's
// numbers, its mesh of the module's record is BuildMesh's of the same grid (NULL exactly when the
// record holds no grid), its warnings are SettingsWarnings' lines and fit any buffer as the header
// promises, and an edit gives EditedContent's bytes, or refuses with its message and leaves the file.
//
// Input: byte 0 picks the file's name and whether it exists (bits 0-1), whether the record's header is
// spoiled before the mesh is made (bit 2) and the size of the buffers for the text (bits 3-7); byte 1
// the number of edits (0 to 3); each edit a key byte and a value byte (0xF0 and above: remove the key,
// else that many bytes, modulo 16, of value text follow); the rest is the file.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/subject_error.h"
#include "common/utf.h"
#include "edit/settings_edit.h"
#include "fuzz_support.h"
#include "mesh/grid.h"
#include "mesh/mesh.h"
#include "platform/ini_reader.h"
#include "plugin/request.h"
#include "report/settings_report.h"
#include "settings/settings_schema.h"
#include "vortell/host.h"

namespace {

using namespace vortell;
namespace fs = std::filesystem;

using fuzz::Check;

struct Scratch {
  fuzz::ScratchFolder folder{"host"};
  const fs::path& dir = folder.path;
  std::unique_ptr<SurfaceGrid> record = std::make_unique<SurfaceGrid>();
  ModuleState state{};
};

// Plain, not ASCII, and bytes that are no UTF-8 (the library takes them as U+DC80..U+DCFF).
const char* const kNames[] = {"settings.ini", "r\xC3\xA9glages.ini", "bad\xFF\xFEname.ini"};

// The settings' keys from the schema, another spelling of one, and names that are no setting.
const std::vector<std::string> kKeys = [] {
  std::vector<std::string> keys;
  for (const auto& setting : vortell::Settings()) keys.emplace_back(setting.name);
  for (const char* other : {"widthtop", "WidthTo", "", "Width=Top", "Wi\xC3\xA9thTop"})
    keys.emplace_back(other);
  return keys;
}();

std::string ReadFile(const fs::path& path) {
  std::string bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  Check(f != nullptr);
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) bytes.append(chunk, n);
  std::fclose(f);
  return bytes;
}

void WriteFile(const fs::path& path, std::string_view bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  Check(f != nullptr);
  Check(std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size());
  Check(std::fclose(f) == 0);
}

bool SameNumber(double a, double b) { return std::isnan(a) ? std::isnan(b) : a == b; }

// A text the library hands out in a buffer of `size` bytes: what fits of `whole`, ending on a
// character, and a NUL.
bool CutToFit(const char* buffer, std::size_t size, const std::string& whole) {
  const std::size_t n = std::strlen(buffer);
  if (n >= size || std::string_view(whole).substr(0, n) != std::string_view(buffer, n)) return false;
  if (n < whole.size() && n + 4 < size) return false;  // cut by more than a character
  return ShownText(std::string_view(buffer, n)) == std::string_view(buffer, n);
}

struct Edits {
  std::vector<std::string> keys;
  std::vector<std::optional<std::string>> values;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Scratch scratch;
  if (size < 2) return 0;
  const unsigned how = data[0];
  const bool exists = (how & 3) != 3;
  const fs::path path = scratch.dir / kNames[(how & 3) % 3];
  const bool spoil_header = (how & 4) != 0;
  const std::size_t text_size = (how >> 3) * 7 + 1;  // 1 to 218 bytes
  const std::size_t edit_count = data[1] % 4;
  std::size_t at = 2;
  Edits edits;
  for (std::size_t k = 0; k < edit_count && at + 2 <= size; ++k) {
    edits.keys.emplace_back(kKeys[data[at] % kKeys.size()]);
    const unsigned value = data[at + 1];
    at += 2;
    if (value >= 0xF0) {
      edits.values.emplace_back();
    } else {
      const std::size_t n = std::min<std::size_t>(value % 16, size - at);
      // The library takes NUL-terminated strings.
      const std::string text(reinterpret_cast<const char*>(data + at), n);
      edits.values.emplace_back(text.c_str());
      at += n;
    }
  }
  const std::string before(reinterpret_cast<const char*>(data + at), size - at);
  for (const auto& entry : fs::directory_iterator(scratch.dir)) fs::remove(entry.path());
  if (exists) WriteFile(path, before);
  const std::u16string wide = DecodeFileName(path.string());
  const auto* c_path = reinterpret_cast<const VortellChar16*>(wide.c_str());

  // The settings: the numbers the tool's explanation shows as read, before the clamps.
  double values[14];
  Check(vortell_host_read_settings(c_path, values) == 0);
  const std::vector<SettingLine> lines = ExplainSettings(exists ? std::optional(path) : std::nullopt);
  Check(vortell_host_setting_count() == static_cast<int32_t>(lines.size()));
  for (std::size_t k = 0; k < lines.size(); ++k) {
    Check(SameNumber(values[k], lines[k].read));
    const auto index = static_cast<int32_t>(k);
    const VortellSettingInfo* info = vortell_host_setting(index);
    Check(info != nullptr && lines[k].key == info->key);
    if (info->kind == VORTELL_SETTING_FLAG) Check(values[k] == 0 || values[k] == 1);
    if (info->kind == VORTELL_SETTING_CHOICE) {
      // The choice the plug-in makes is one of those the library lists, and the tool's.
      const int32_t choice = vortell_host_setting_choice(index, static_cast<int32_t>(values[k]));
      Check(choice == UsedValue(lines[k]));
      Check(std::find(info->choice_values, info->choice_values + info->choice_count, choice) !=
            info->choice_values + info->choice_count);
    }
  }

  // The mesh of the module's record, as the tool builds it from the same grid.
  SurfaceGrid& record = *scratch.record;
  const char16_t* location = wide.c_str();
  RunRequest(scratch.state, platform::ReadDecimalSeparator(), &location, record);
  if (spoil_header) record.PointsPerRing = static_cast<std::int32_t>(before.size() % 3) * 200 - 199;
  const std::optional<Grid> grid = GridFromRecord(record);
  VortellHostMesh* mesh = vortell_host_mesh(&record);
  Check((mesh != nullptr) == grid.has_value());
  if (mesh != nullptr) {
    const Mesh native = BuildMesh(*grid);
    Check(mesh->vertex_count == native.vertices.size() && mesh->triangle_count == native.triangles.size());
    Check(std::memcmp(mesh->source, native.source.data(), 4 * native.source.size()) == 0);
    for (std::size_t t = 0; t < native.triangles.size(); ++t) {
      Check(std::memcmp(mesh->triangles + 3 * t, native.triangles[t].data(), 12) == 0);
    }
    Check(SameNumber(mesh->volume, native.volume) && mesh->capped == (native.capped ? 1 : 0));
    Check(mesh->ring_count == grid->ring_count && native.collapsed.size() == std::size_t(grid->ring_count));
    Check(std::memcmp(mesh->collapsed, native.collapsed.data(), native.collapsed.size()) == 0);
    vortell_host_mesh_free(mesh);
  }

  // The warnings: the tool's lines, whole in a buffer large enough, cut to fit in a smaller one.
  std::string warnings;
  if (exists) {
    try {
      for (const auto& line : SettingsWarnings(path)) warnings += line + "\n";
    } catch (const SubjectError& e) {
      warnings = e.Line() + "\n";
    }
  } else {
    warnings = path.string() + ": no such file\n";
  }
  warnings = ShownText(warnings);
  std::vector<char> text(warnings.size() + 1, '\x55');
  Check(vortell_host_settings_warnings(c_path, text.data(), text.size()) == std::int32_t(warnings.size()));
  Check(text.data() == warnings);
  text.assign(text_size, '\x55');
  Check(vortell_host_settings_warnings(c_path, text.data(), text.size()) == std::int32_t(warnings.size()));
  Check(CutToFit(text.data(), text.size(), warnings));

  // The edit, as the tool's editor makes it of the same content.
  std::optional<std::string> content;
  std::optional<std::string> refusal;
  try {
    std::vector<edit::SettingEdit> native_edits;
    for (std::size_t k = 0; k < edits.keys.size(); ++k) {
      native_edits.push_back(edits.values[k]
                                 ? edit::ParseSettingAssignment(edits.keys[k] + "=" + *edits.values[k])
                                 : edit::ParseSettingRemoval(edits.keys[k]));
    }
    content = edit::EditedContent(path, exists ? std::optional(before) : std::nullopt, native_edits);
  } catch (const SubjectError& e) {
    refusal = ShownText(e.Line());
  }
  std::vector<const char*> keys, texts;
  for (std::size_t k = 0; k < edits.keys.size(); ++k) {
    keys.push_back(edits.keys[k].c_str());
    texts.push_back(edits.values[k] ? edits.values[k]->c_str() : nullptr);
  }
  std::vector<char> message(text_size, '\x55');
  const int result = vortell_host_edit_settings(c_path, static_cast<int32_t>(keys.size()), keys.data(),
                                                texts.data(), message.data(), message.size());
  if (refusal) {
    Check(result == -1 && CutToFit(message.data(), message.size(), *refusal));
    Check(exists ? ReadFile(path) == before : !fs::exists(path));
  } else if (!content) {
    Check(result == 0);
    Check(exists ? ReadFile(path) == before : !fs::exists(path));
  } else {
    Check(result == 1 && ReadFile(path) == *content);
  }
  // Nothing else in the folder: no temporary file left.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(scratch.dir)) ++entries;
  Check(entries == (fs::exists(path) ? 1u : 0u));
  return 0;
}
