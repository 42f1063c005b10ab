// Every file format the tool writes, in one table: the command line, the studio's routes and buttons,
// completion and the help texts all take their lists from here.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vortell {

struct Grid;
struct Mesh;
struct MeshWriteOptions;
struct PackagePart;
namespace encoding {
struct Placement;
}

// What a mesh format's writer makes of a mesh: the file's bytes, or a package format's parts in the
// order they are zipped. `name` labels the object in formats that have a name field.
using MeshContent = std::variant<std::string, std::vector<PackagePart>>;
using MeshEncoder = MeshContent (*)(const Mesh& mesh, const std::string& name,
                                    const encoding::Placement& place, const MeshWriteOptions& options);
using GridEncoder = std::string (*)(const Grid& grid);

enum class FormatId { kStl, kObj, kPly, kGlb, k3mf, kPng, kCsv, kJson };

struct FormatInfo {
  FormatId id;
  std::string_view extension;     // lower case, without the dot
  std::string_view button;        // what a person calls it: "STL", "glTF"
  std::string_view command;       // the command that writes it: "mesh", "preview" or "grid"
  std::string_view content_type;  // for downloads
  std::string_view description;   // for help texts
  bool text = false;              // written as text, which a terminal may show
  // Mesh formats only:
  bool y_up = false;           // turned a quarter turn about X, (x, y, z) -> (x, z, -y)
  double default_scale = 1.0;  // file units per object unit without --scale (millimetres when printing)
  // For printing: a slicer fills what the mesh encloses, so it wants a closed solid. A shape that is
  // none (an open tube, a shape that encloses no volume) gets a warning, or is refused when
  // `solids_only`.
  bool for_printing = false;
  bool solids_only = false;
  bool single_precision = false;      // coordinates stored as 32-bit floats (else as doubles)
  MeshEncoder encode_mesh = nullptr;  // the writer of a mesh format (command "mesh")
  GridEncoder encode_grid = nullptr;  // the writer of a grid format (command "grid")
};

// In the order the tool lists them.
std::span<const FormatInfo> Formats();

// By extension, ignoring case and a leading dot; nothing for an unknown one.
const FormatInfo* FindFormat(std::string_view extension);
const FormatInfo& FormatOf(FormatId id);

// The extensions one command writes, in the table's order: the first is the command's default.
std::vector<std::string> FormatExtensions(std::string_view command);
// The same as "stl, obj, ply, glb or 3mf" (with dots when `dotted`).
std::string FormatList(std::string_view command, bool dotted = false);

}  // namespace vortell
