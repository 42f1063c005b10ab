#include "formats/format_table.h"

#include <array>

#include "common/ascii.h"

namespace vortell::tool {

std::span<const FormatInfo> Formats() {
  // The printing formats (STL, 3MF) make the object cube 100 mm by default; the others keep object
  // units (the cube is 2 units across, like Blender's default cube). glTF is Y-up by definition and
  // OBJ importers (Blender's, three.js's) take Y as up too. STL and glTF store floats, and slicers read
  // 3MF's decimals as floats too.
  static constexpr std::array<FormatInfo, 8> kFormats = {{
      {FormatId::kStl, "stl", "STL", "mesh", "model/stl", "binary STL with facet normals", false, 50.0, true, false,
       true},
      {FormatId::kObj, "obj", "OBJ", "mesh", "model/obj", "Wavefront OBJ, exact doubles", true, 1.0, false, false,
       false},
      {FormatId::kPly, "ply", "PLY", "mesh", "application/octet-stream", "binary PLY, double precision", false,
       1.0, false, false, false},
      {FormatId::kGlb, "glb", "glTF", "mesh", "model/gltf-binary", "glTF binary", true, 1.0, false, false, true},
      {FormatId::k3mf, "3mf", "3MF", "mesh", "model/3mf", "3MF, solids for printing", false, 50.0, true, true,
       true},
      {FormatId::kPng, "png", "PNG", "preview", "image/png", "a shaded picture"},
      {FormatId::kCsv, "csv", "CSV", "grid", "text/csv", "the used grid, one point per row"},
      {FormatId::kJson, "json", "JSON", "grid", "application/json", "the record's header and the used grid"},
  }};
  return kFormats;
}

const FormatInfo* FindFormat(std::string_view extension) {
  if (extension.starts_with('.')) extension.remove_prefix(1);
  for (const auto& format : Formats()) {
    if (EqualIgnoringAsciiCase(format.extension, extension)) return &format;
  }
  return nullptr;
}

const FormatInfo& FormatOf(FormatId id) {
  for (const auto& format : Formats()) {
    if (format.id == id) return format;
  }
  return Formats().front();
}

std::vector<std::string> FormatExtensions(std::string_view command) {
  std::vector<std::string> names;
  for (const auto& format : Formats()) {
    if (format.command == command) names.emplace_back(format.extension);
  }
  return names;
}

std::string FormatList(std::string_view command, bool dotted) {
  const std::vector<std::string> names = FormatExtensions(command);
  std::string list;
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (k > 0) list += k + 1 == names.size() ? " or " : ", ";
    if (dotted) list += '.';
    list += names[k];
  }
  return list;
}

}  // namespace vortell::tool
