// Mesh file formats: binary STL and glTF binary through Assimp, whose formats are single precision by
// definition; OBJ, binary PLY and 3MF written here, since Debian's Assimp stores vertices as floats and
// these formats keep the plug-in's doubles exactly.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "mesh.h"

namespace vortell::tool {

enum class MeshFormat { kStl, kObj, kPly, kGlb, k3mf };

// By the file's extension, ignoring case; nothing for an extension that is not a mesh format.
std::optional<MeshFormat> MeshFormatForPath(const std::filesystem::path& path);
std::optional<MeshFormat> MeshFormatForExtension(std::string_view extension);  // "stl", ".STL", ...
std::string_view MeshFormatExtension(MeshFormat format);                       // "stl"
std::string_view SupportedMeshExtensions();                                    // for messages

// The whole file's bytes. `name` labels the object inside formats that have a name field.
std::string EncodeMesh(const Mesh& mesh, MeshFormat format, const std::string& name);

// Shortest decimal text that reads back as the same double.
std::string ExactDecimal(double value);

}  // namespace vortell::tool
