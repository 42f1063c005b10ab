/*
 * Picks the encoder for a mesh and refuses a mesh that the format cannot hold. Extensions, default
 * scales, the up axis and the solids rule come from the format table; only the switch in
 * EncodeMesh names formats one by one. EncodeMesh asks MeshFormatRefuses before it encodes, and a
 * caller can ask the same beforehand to get the reason as text instead of an exception.
 */
#include "formats/mesh_writer.h"

#include <array>

#include "cli/tool_error.h"
#include "common/ascii.h"
#include "formats/mesh_encoding.h"

namespace vortell::tool {

std::optional<MeshFormat> MeshFormatForExtension(std::string_view extension) {
  const FormatInfo* format = FindFormat(extension);
  // The table also lists picture and grid formats: .STL gives kStl, but png is found and still
  // gives nothing.
  if (format == nullptr || format->command != "mesh") return std::nullopt;
  return format->id;
}

std::span<const std::string_view> ThreeMfUnits() {
  static constexpr std::array<std::string_view, 6> kUnits = {"micron", "millimeter", "centimeter",
                                                             "inch",   "foot",       "meter"};
  return kUnits;
}

// Returns the table's own spelling, so INCH gives inch, as a view of static text that outlives the
// argument.
std::optional<std::string_view> ThreeMfUnit(std::string_view name) {
  for (const std::string_view unit : ThreeMfUnits()) {
    if (EqualIgnoringAsciiCase(unit, name)) return unit;
  }
  return std::nullopt;
}

double DefaultScale(MeshFormat format) { return FormatOf(format).default_scale; }

std::optional<std::string> MeshFormatRefuses(const Mesh& mesh, MeshFormat format) {
  if (mesh.triangles.empty()) return "the shape has no surface (zero width): nothing to write";
  // A 3MF build item must be a solid; slicers fill what an object encloses, and an open tube
  // encloses nothing.
  if (FormatOf(format).solids_only && !mesh.capped) {
    std::string others;
    for (const auto& f : Formats()) {
      if (f.command == "mesh" && !f.solids_only)
        others += (others.empty() ? "." : ", .") + std::string(f.extension);
    }
    return "an open tube (isCylinder) is a surface, not a solid, and 3MF holds solids for printing; write " +
           others + " instead";
  }
  return std::nullopt;
}

std::string EncodeMesh(const Mesh& mesh, MeshFormat format, const std::string& name,
                       const MeshWriteOptions& options) {
  if (const auto why = MeshFormatRefuses(mesh, format)) throw ToolError(name, *why);
  // Without a given scale 3MF takes 50 from the table, so a cube 2 units across becomes 100.
  const encoding::Placement place{options.scale.value_or(DefaultScale(format)), FormatOf(format).y_up};
  switch (format) {
    case MeshFormat::kStl:
      return encoding::EncodeStl(mesh, place);
    case MeshFormat::kObj:
      return encoding::EncodeObj(mesh, name, place);
    case MeshFormat::kPly:
      return encoding::EncodePly(mesh, place);
    case MeshFormat::kGlb:
      return encoding::EncodeGlb(mesh, name, place);
    case MeshFormat::k3mf:
      return encoding::Encode3mf(mesh, name, place, options.unit);
    default:
      break;
  }
  throw ToolError(std::string(FormatOf(format).extension), "not a mesh format");
}

}  // namespace vortell::tool
