// libvortell_host: the C interface of vortell/host.h over the mesh rules and the settings schema.
#include "vortell/host.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/subject_error.h"
#include "common/utf.h"
#include "edit/settings_edit.h"
#include "mesh/mesh.h"
#include "platform/ini_reader.h"
#include "report/settings_report.h"
#include "settings/settings_schema.h"
#include "settings/shape_settings.h"

namespace {

// The mesh and the arrays the C view points into, in one allocation the caller frees.
struct OwnedMesh {
  // These pointers lead into mesh and triangles below, so the three members must live and die
  // together.
  VortellHostMesh view;
  vortell::Mesh mesh;
  std::vector<std::uint32_t> triangles;
};

// The schema as C records, with the strings and arrays they point into.
struct CSchema {
  struct Entry {
    std::string key, label, unit, description, clamp;
    std::vector<std::int32_t> choice_values;
    std::vector<std::string> choice_texts;
    std::vector<const char*> choice_labels;
  };
  // A fixed array, so an Entry keeps its address and the pointers in infos stay valid; a copied
  // CSchema would still point into the object it was copied from.
  std::array<Entry, vortell::kSettingCount> entries;
  std::array<VortellSettingInfo, vortell::kSettingCount> infos{};

  CSchema() {
    for (std::size_t k = 0; k < vortell::kSettingCount; ++k) {
      const vortell::SettingInfo& s = vortell::Settings()[k];
      Entry& e = entries[k];
      e.key = s.name, e.label = s.label, e.unit = s.unit, e.description = s.description, e.clamp = s.clamp;
      for (const auto& choice : s.choices) {
        e.choice_values.push_back(choice.value);
        e.choice_texts.emplace_back(choice.label);
      }
      // Runs only once choice_texts is complete: a growing vector moves its strings, and a short
      // string can keep its characters inside itself, so an earlier c_str() could dangle.
      for (const auto& text : e.choice_texts) e.choice_labels.push_back(text.c_str());
      VortellSettingInfo& info = infos[k];
      info.key = e.key.c_str();
      info.kind = static_cast<std::int32_t>(s.kind);
      info.default_value = s.default_value;
      info.slider_min = s.slider_min;
      info.slider_max = s.slider_max;
      info.label = e.label.c_str();
      info.unit = e.unit.c_str();
      info.description = e.description.c_str();
      info.clamp = e.clamp.c_str();
      info.choice_count = static_cast<std::int32_t>(e.choice_values.size());
      info.choice_values = e.choice_values.empty() ? nullptr : e.choice_values.data();
      info.choice_labels = e.choice_labels.empty() ? nullptr : e.choice_labels.data();
    }
  }
};

// info.kind is a plain cast of the C++ enum, so the build must stop if the two sets of numbers
// ever differ.
static_assert(static_cast<int>(vortell::SettingKind::kDecimal) == VORTELL_SETTING_DECIMAL &&
              static_cast<int>(vortell::SettingKind::kInteger) == VORTELL_SETTING_INTEGER &&
              static_cast<int>(vortell::SettingKind::kFlag) == VORTELL_SETTING_FLAG &&
              static_cast<int>(vortell::SettingKind::kChoice) == VORTELL_SETTING_CHOICE);

std::filesystem::path PathOf(const VortellChar16* path) {
  const std::u16string name(reinterpret_cast<const char16_t*>(path));
#ifdef _WIN32
  return std::filesystem::path(name);
#else
  // A name's bytes that are not UTF-8 come as U+DC80..U+DCFF, as the plug-in takes them.
  return std::filesystem::path(vortell::EncodeFileName(name));
#endif
}

// Copies as much of `text` as fits, as UTF-8 (a file name that is not shows U+FFFD), NUL-terminated:
// whole characters only, so that what is cut is still UTF-8.
void CopyOut(const std::string& raw, char* out, std::size_t size) {
  if (out == nullptr || size == 0) return;
  const std::string text = vortell::ShownText(raw);
  // One byte is kept for the terminator. The loop then looks at the first byte left out and steps
  // back while it continues a character: "é" is C3 A9, so with size 2, n starts at 1, text[1] is
  // A9, n drops to 0 and only the terminator is written.
  std::size_t n = std::min(text.size(), size - 1);
  while (n < text.size() && n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// Built on the first call and never freed, so the records and strings handed to C callers stay
// valid while the process runs. If its block cannot be allocated, the null result is kept for
// later calls too.
const CSchema* Schema() {
  static const CSchema* const schema = new (std::nothrow) CSchema();
  return schema;
}

}  // namespace

extern "C" VortellRecordLayout vortell_host_record_layout(void) {
  return {sizeof(SurfaceGrid), offsetof(SurfaceGrid, Points), VORTELL_GRID_CAPACITY};
}

// Returns null for a null record, for one GridFromRecord rejects and for a C++ exception, since
// none may cross into C. The result belongs to the caller until vortell_host_mesh_free.
extern "C" VortellHostMesh* vortell_host_mesh(const SurfaceGrid* record) {
  try {
    if (record == nullptr) return nullptr;
    const auto grid = vortell::GridFromRecord(*record);
    if (!grid) return nullptr;
    auto owned = std::make_unique<OwnedMesh>();
    owned->mesh = vortell::BuildMesh(*grid);
    // Filled before data() is taken below, because an insertion can move the array.
    for (const auto& t : owned->mesh.triangles)
      owned->triangles.insert(owned->triangles.end(), t.begin(), t.end());
    owned->view.vertex_count = static_cast<std::uint32_t>(owned->mesh.vertices.size());
    owned->view.triangle_count = static_cast<std::uint32_t>(owned->mesh.triangles.size());
    owned->view.source = owned->mesh.source.data();
    owned->view.triangles = owned->triangles.data();
    owned->view.volume = owned->mesh.volume;
    owned->view.capped = owned->mesh.capped ? 1 : 0;
    owned->view.owner = owned.get();
    owned->view.ring_count = grid->ring_count;
    owned->view.collapsed = owned->mesh.collapsed.data();
    // Until here the unique_ptr frees everything if a step throws; release() then hands over the
    // whole block.
    return &owned.release()->view;
  } catch (...) {
    return nullptr;
  }
}

extern "C" void vortell_host_mesh_free(VortellHostMesh* mesh) {
  // The view is only a part of the allocation, so the block is deleted through owner, which the
  // caller must leave unchanged.
  if (mesh != nullptr) delete static_cast<OwnedMesh*>(mesh->owner);
}

extern "C" int32_t vortell_host_setting_count(void) { return static_cast<int32_t>(vortell::kSettingCount); }

extern "C" const VortellSettingInfo* vortell_host_setting(int32_t index) {
  const CSchema* schema = Schema();
  if (schema == nullptr || index < 0 || index >= vortell_host_setting_count()) return nullptr;
  return &schema->infos[static_cast<std::size_t>(index)];
}

// Only a choice setting has its value mapped; an index out of range or another kind gives the
// value back as it came.
extern "C" int32_t vortell_host_setting_choice(int32_t index, int32_t value) {
  if (index < 0 || index >= vortell_host_setting_count()) return value;
  const vortell::SettingInfo& setting = vortell::Settings()[static_cast<std::size_t>(index)];
  return setting.kind == vortell::SettingKind::kChoice ? vortell::ChoiceFor(setting, value).value : value;
}

// Fills values in schema order, so values[k] belongs to vortell_host_setting(k). The language does
// not enforce the 14: the caller must supply room for kSettingCount doubles.
extern "C" int vortell_host_read_settings(const VortellChar16* path, double values[14]) {
  try {
    if (path == nullptr || values == nullptr) return -1;
    vortell::ShapeSettings settings{};
    vortell::LoadSettings(std::u16string_view(reinterpret_cast<const char16_t*>(path)),
                          vortell::platform::ReadDecimalSeparator(), settings);
    for (std::size_t k = 0; k < vortell::kSettingCount; ++k)
      values[k] = vortell::SettingValue(vortell::Settings()[k], settings);
    return 0;
  } catch (...) {
    return -1;
  }
}

extern "C" VortellChar16 vortell_host_decimal_separator(void) {
  return static_cast<VortellChar16>(vortell::platform::ReadDecimalSeparator());
}

// Returns 1 or 0 as EditSettingsFile reports true or false, and -1 on failure, the only case that
// writes message. A null value, or a null values array, makes the edit a removal.
extern "C" int vortell_host_edit_settings(const VortellChar16* path, int32_t count, const char* const* keys,
                                          const char* const* values, char* message, size_t message_size) {
  try {
    if (path == nullptr || count < 0 || (count > 0 && keys == nullptr)) {
      CopyOut("vortell_host_edit_settings: no file or no keys", message, message_size);
      return -1;
    }
    // The whole list is built before the file is edited, so a null key or a failed parse at any
    // position stops the call first.
    std::vector<vortell::edit::SettingEdit> edits;
    for (int32_t k = 0; k < count; ++k) {
      if (keys[k] == nullptr) throw vortell::SubjectError("vortell_host_edit_settings", "a key is NULL");
      const char* value = values != nullptr ? values[k] : nullptr;
      edits.push_back(value != nullptr
                          ? vortell::edit::ParseSettingAssignment(std::string(keys[k]) + "=" + value)
                          : vortell::edit::ParseSettingRemoval(keys[k]));
    }
    return vortell::edit::EditSettingsFile(PathOf(path), edits) ? 1 : 0;
  } catch (const vortell::SubjectError& e) {
    CopyOut(e.Line(), message, message_size);
  } catch (const std::exception& e) {
    CopyOut(e.what(), message, message_size);
  } catch (...) {
    CopyOut("the edit failed", message, message_size);
  }
  return -1;
}

// Returns the text's full length in bytes without the terminator, even when it was cut to fit. A
// caller can pass null and 0 to measure, then call again: a result of 120 needs a buffer of 121.
extern "C" int32_t vortell_host_settings_warnings(const VortellChar16* path, char* text, size_t size) {
  try {
    if (path == nullptr) return -1;
    const std::filesystem::path file = PathOf(path);
    std::string lines;
    // The tool's words for a file it cannot read, then its warnings for one it can.
    try {
      if (!vortell::edit::ReadSettingsFile(file)) {
        lines = file.string() + ": no such file\n";
      } else {
        for (const auto& warning : vortell::SettingsWarnings(file)) lines += warning + "\n";
      }
    } catch (const vortell::SubjectError& e) {
      lines = e.Line() + "\n";
    }
    // Converted before measuring, because U+FFFD takes three bytes in UTF-8 and the returned
    // length must count them.
    lines = vortell::ShownText(lines);
    CopyOut(lines, text, size);
    return static_cast<int32_t>(std::min<std::size_t>(lines.size(), INT32_MAX));
  } catch (...) {
    return -1;
  }
}
