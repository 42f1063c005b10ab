#include "export/mesh_writer.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "common/alternatives.h"
#include "common/ascii.h"
#include "common/float_charconv.h"
#include "common/shortest_decimal.h"
#include "common/subject_error.h"
#include "common/utf.h"
#include "export/mesh_encoding.h"

namespace vortell {

namespace {

struct Unit {
  std::string_view name;
  double millimetres;
  std::array<std::string_view, 2> other_names;  // what people also write: the symbol, a spelling
};
constexpr std::array<Unit, 6> kUnits = {{{"micron", 0.001, {"um", "micrometre"}},
                                         {"millimeter", 1.0, {"mm", "millimetre"}},
                                         {"centimeter", 10.0, {"cm", "centimetre"}},
                                         {"inch", 25.4, {"in", "inches"}},
                                         {"foot", 304.8, {"ft", "feet"}},
                                         {"meter", 1000.0, {"m", "metre"}}}};

// Why a printing format's slicer cannot fill this mesh, or nothing when it is a closed solid.
std::optional<std::string> NotASolid(const Mesh& mesh) {
  if (!mesh.capped) return "an open tube (isCylinder) is a surface, not a solid";
  if (!EnclosesVolume(mesh)) return "the shape encloses no volume, so it is no solid";
  return std::nullopt;
}

// The formats that keep any surface as it is: ".obj, .ply or .glb".
std::string SurfaceFormats() {
  std::vector<std::string_view> names;
  for (const auto& f : Formats()) {
    if (f.command == "mesh" && !f.for_printing) names.push_back(f.extension);
  }
  return Alternatives(names, [](std::string_view name) { return std::string(".").append(name); });
}

// The largest coordinate the file would hold, as a double (infinite when even that overflows).
double LargestPlaced(const Mesh& mesh, double scale) { return Extent(mesh.vertices) * scale; }

}  // namespace

std::span<const std::string_view> ThreeMfUnits() {
  static constexpr std::array<std::string_view, kUnits.size()> kNames = [] {
    std::array<std::string_view, kUnits.size()> names{};
    for (std::size_t k = 0; k < kUnits.size(); ++k) names[k] = kUnits[k].name;
    return names;
  }();
  return kNames;
}

std::optional<std::string_view> ThreeMfUnit(std::string_view name) {
  for (const auto& unit : kUnits) {
    if (EqualIgnoringAsciiCase(unit.name, name)) return unit.name;
    for (const std::string_view other : unit.other_names) {
      if (EqualIgnoringAsciiCase(other, name)) return unit.name;
    }
  }
  return std::nullopt;
}

std::optional<double> ParseScale(std::string_view text) {
  double value = 0;
  const auto [end, error] = ReadDouble(text.data(), text.data() + text.size(), value);
  const bool ok =
      error == std::errc() && end == text.data() + text.size() && std::isfinite(value) && value > 0;
  return ok ? std::optional<double>(value) : std::nullopt;
}

double MillimetresPer(std::string_view unit) {
  for (const auto& u : kUnits) {
    if (u.name == unit) return u.millimetres;
  }
  return 1.0;
}

double DefaultScale(MeshFormat format, std::string_view unit) {
  const FormatInfo& info = FormatOf(format);
  // The printing default is a size in millimetres; only 3MF declares another unit.
  if (format != MeshFormat::k3mf) return info.default_scale;
  return info.default_scale / MillimetresPer(unit);
}

std::optional<std::string> MeshFormatRefuses(const Mesh& mesh, MeshFormat format,
                                             const MeshWriteOptions& options) {
  if (mesh.triangles.empty()) return "the shape has no surface (zero width): nothing to write";
  const FormatInfo& info = FormatOf(format);
  // A 3MF build item must be a solid; slicers fill what an object encloses, and an open tube or a
  // flat shape encloses nothing.
  if (info.solids_only) {
    if (const auto why = NotASolid(mesh)) {
      return *why + ", and " + std::string(info.button) + " holds solids for printing; write " +
             SurfaceFormats() + " instead";
    }
  }
  // A coordinate beyond the format's largest number is written as infinity (and the normals from it
  // as NaN), which no reader takes. At the other end, below the format's normal numbers divided by
  // its precision, neighbouring points are no longer told apart and the shape collapses.
  const double scale = options.scale.value_or(DefaultScale(format, options.unit));
  const double largest = LargestPlaced(mesh, scale);
  const double limit =
      info.single_precision ? double{std::numeric_limits<float>::max()} : std::numeric_limits<double>::max();
  const double floor =
      info.single_precision
          ? double{std::numeric_limits<float>::min()} / double{std::numeric_limits<float>::epsilon()}
          : std::numeric_limits<double>::min() / std::numeric_limits<double>::epsilon();
  if (!(largest <= limit) || largest < floor) {
    const bool large = !(largest <= limit);
    char text[240];
    std::snprintf(text, sizeof text, "makes coordinates %s %s's %s (%.3g): choose a %s --scale",
                  large ? "beyond" : "too small for", std::string(info.button).c_str(),
                  large ? "largest number" : "precision", large ? limit : floor,
                  large ? "smaller" : "larger");
    return "the scale " + ShortestDecimal(scale) + " " + text;
  }
  return std::nullopt;
}

std::optional<std::string> MeshFormatWarns(const Mesh& mesh, MeshFormat format) {
  const FormatInfo& info = FormatOf(format);
  if (!info.for_printing || info.solids_only || mesh.triangles.empty()) return std::nullopt;
  if (const auto why = NotASolid(mesh)) {
    return *why + ": a slicer cannot print it as it is (" + std::string(info.button) +
           " is for printing); write " + SurfaceFormats() + " to keep the surface";
  }
  return std::nullopt;
}

std::string encoding::ObjectName(const std::string& name) { return OneLineText(name); }

encoding::Placement encoding::PlacementFor(const Mesh& mesh, MeshFormat format, const std::string& name,
                                           const MeshWriteOptions& options) {
  if (const auto why = MeshFormatRefuses(mesh, format, options)) throw SubjectError(name, *why);
  return {options.scale.value_or(DefaultScale(format, options.unit)), FormatOf(format).y_up};
}

std::variant<std::string, std::vector<PackagePart>> EncodeMeshContent(const Mesh& mesh, MeshFormat format,
                                                                      const std::string& name,
                                                                      const MeshWriteOptions& options) {
  const FormatInfo& info = FormatOf(format);
  if (info.encode_mesh == nullptr) throw SubjectError(std::string(info.extension), "not a mesh format");
  const encoding::Placement place = encoding::PlacementFor(mesh, format, name, options);
  return info.encode_mesh(mesh, encoding::ObjectName(name), place, options);
}

}  // namespace vortell
