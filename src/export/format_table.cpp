/*
 * Holds the table of output formats and answers lookups in it by extension, id or command. The
 * lookups scan the rows from the top, so the order of rows decides both the order of the lists and
 * the fallback of FormatOf. Mesh rows carry a function that encodes a mesh and grid rows one that
 * encodes a grid, which lets callers write a file without a switch over formats.
 */
#include "export/format_table.h"

#include "common/alternatives.h"
#include "common/ascii.h"
#include "export/grid_writer.h"
#include "export/mesh_encoding.h"

namespace vortell {

// The array is static, so the span, and the pointers and references the lookups return, stay valid
// while the program runs. Fields a row omits take the defaults of FormatInfo. The PNG row sets
// neither encoder, so test the pointer before calling it.
std::span<const FormatInfo> Formats() {
  // The printing formats (STL, 3MF) make the object cube 100 mm by default; the others keep object
  // units (the cube is 2 units across, like Blender's default cube). glTF is Y-up by definition and
  // OBJ importers (Blender's, three.js's) take Y as up too. STL and glTF store floats, and slicers read
  // 3MF's decimals as floats too.
  static constexpr FormatInfo kFormats[] = {
      {.id = FormatId::kStl,
       .extension = "stl",
       .button = "STL",
       .command = "mesh",
       .content_type = "model/stl",
       .description = "binary STL with facet normals",
       .default_scale = 50.0,
       .for_printing = true,
       .single_precision = true,
       .encode_mesh = encoding::EncodeStl},
      {.id = FormatId::kObj,
       .extension = "obj",
       .button = "OBJ",
       .command = "mesh",
       .content_type = "model/obj",
       .description = "Wavefront OBJ, exact doubles",
       .text = true,
       .y_up = true,
       .encode_mesh = encoding::EncodeObj},
      {.id = FormatId::kPly,
       .extension = "ply",
       .button = "PLY",
       .command = "mesh",
       .content_type = "application/octet-stream",
       .description = "binary PLY, double precision",
       .encode_mesh = encoding::EncodePly},
      {.id = FormatId::kGlb,
       .extension = "glb",
       .button = "glTF",
       .command = "mesh",
       .content_type = "model/gltf-binary",
       .description = "glTF binary",
       .y_up = true,
       .single_precision = true,
       .encode_mesh = encoding::EncodeGlb},
      {.id = FormatId::k3mf,
       .extension = "3mf",
       .button = "3MF",
       .command = "mesh",
       .content_type = "model/3mf",
       .description = "3MF, solids for printing",
       .default_scale = 50.0,
       .for_printing = true,
       .solids_only = true,
       .single_precision = true,
       .encode_mesh = encoding::ThreeMfParts},
      {FormatId::kPng, "png", "PNG", "preview", "image/png", "a shaded picture"},
      {.id = FormatId::kCsv,
       .extension = "csv",
       .button = "CSV",
       .command = "grid",
       .content_type = "text/csv",
       .description = "the used grid, one point per row",
       .text = true,
       .encode_grid = EncodeGridCsv},
      {.id = FormatId::kJson,
       .extension = "json",
       .button = "JSON",
       .command = "grid",
       .content_type = "application/json",
       .description = "the record's header and the used grid",
       .text = true,
       .encode_grid = EncodeGridJson},
  };
  return kFormats;
}

// Drops one leading dot: ".STL" finds the "stl" row, while "..stl", "." and an empty text find
// nothing and give a null pointer.
const FormatInfo* FindFormat(std::string_view extension) {
  if (extension.starts_with('.')) extension.remove_prefix(1);
  for (const auto& format : Formats()) {
    if (EqualIgnoringAsciiCase(format.extension, extension)) return &format;
  }
  return nullptr;
}

// Each FormatId has a row, so the loop finds it; a new enumerator needs its own row, or it would
// silently get the first one, STL.
const FormatInfo& FormatOf(FormatId id) {
  for (const auto& format : Formats()) {
    if (format.id == id) return format;
  }
  return Formats().front();
}

// Compares the command exactly, case included. "grid" gives csv and json; an unknown command gives
// an empty list.
std::vector<std::string> FormatExtensions(std::string_view command) {
  std::vector<std::string> names;
  for (const auto& format : Formats()) {
    if (format.command == command) names.emplace_back(format.extension);
  }
  return names;
}

// The dot is added to each name before joining, so "grid" with `dotted` reads ".csv or .json".
std::string FormatList(std::string_view command, bool dotted) {
  return Alternatives(FormatExtensions(command),
                      [&](const std::string& name) { return std::string(dotted ? "." : "").append(name); });
}

}  // namespace vortell
