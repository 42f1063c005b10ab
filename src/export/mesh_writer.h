// Mesh files: the whole file's bytes for a mesh in one of the table's mesh formats. Each format is
// written in a file of its own (stl.cpp, obj.cpp, ply.cpp, glb.cpp, 3mf.cpp); this is their one door.
//
// Axes and units: the shape's Z axis is the helix axis. STL, PLY and 3MF keep Z up, as slicers and
// Blender's importers of those formats read them; glTF is Y-up by definition and OBJ importers
// (Blender's, three.js's) take Y as up too, so those two are turned a quarter turn about X:
// (x, y, z) becomes (x, z, -y). Coordinates are multiplied by the scale first (file units per object
// unit).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "export/format_table.h"
#include "mesh/mesh.h"

namespace vortell {

// A format of the table whose command is "mesh".
using MeshFormat = FormatId;

// The units a 3MF model may declare, as the format spells them.
std::span<const std::string_view> ThreeMfUnits();
// The unit's spelling in the file, for its name, its symbol ("mm") or its British spelling
// ("millimetre") in any letter case; nothing for an unknown one.
std::optional<std::string_view> ThreeMfUnit(std::string_view name);
// How many millimetres one of the unit is (a unit ThreeMfUnits() lists).
double MillimetresPer(std::string_view unit);

// A --scale: a finite number above zero, in full (a NaN or infinite factor makes a file no program
// can read); nothing for any other text.
std::optional<double> ParseScale(std::string_view text);

struct MeshWriteOptions {
  std::optional<double> scale;           // file units per object unit; the format's default otherwise
  std::string_view unit = "millimeter";  // 3MF only
};

// The scale a format gets by default: the printing formats (STL, 3MF) make the object cube 100 mm in
// whatever unit the file declares, the others keep object units (the cube is 2 units across, like
// Blender's default cube).
double DefaultScale(MeshFormat format, std::string_view unit = "millimeter");

// Why this mesh cannot be written in this format with these options, or nothing when it can: no
// surface, no solid for a format that holds only solids, coordinates beyond the format's numbers.
std::optional<std::string> MeshFormatRefuses(const Mesh& mesh, MeshFormat format,
                                             const MeshWriteOptions& options = {});

// What is wrong with writing this mesh in this format although it can be written (a shape that is no
// closed solid, for a printing format), or nothing.
std::optional<std::string> MeshFormatWarns(const Mesh& mesh, MeshFormat format);

// One entry of a package format's file (3MF's OPC package, a zip): its name and its bytes.
struct PackagePart {
  std::string name;
  std::string bytes;
};

// What the file holds: its bytes, or for a package format its parts, in the order they are zipped.
// `name` labels the object inside formats that have a name field. Throws SubjectError when the format
// refuses the mesh.
std::variant<std::string, std::vector<PackagePart>> EncodeMeshContent(const Mesh& mesh, MeshFormat format,
                                                                      const std::string& name,
                                                                      const MeshWriteOptions& options = {});

// The whole file's bytes for that content: a package's parts in a zip (each stored as it is, every
// entry dated 1980-01-01 00:00, so the same mesh gives the same bytes), the same in the tool and in
// the page's module (mesh_file.cpp).
std::string WholeFile(std::variant<std::string, std::vector<PackagePart>>&& content);

// WholeFile(EncodeMeshContent(...)). Throws SubjectError when the format refuses the mesh.
std::string EncodeMesh(const Mesh& mesh, MeshFormat format, const std::string& name,
                       const MeshWriteOptions& options = {});

}  // namespace vortell
