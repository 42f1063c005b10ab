// Wavefront OBJ: text, with every coordinate in the shortest decimal that reads back as the same
// double.
#include "export/mesh_encoding.h"

namespace vortell::encoding {

MeshContent EncodeObj(const Mesh& mesh, const std::string& name, const Placement& place,
                      const MeshWriteOptions&) {
  TextBuffer out(64 + name.size() + 64 * mesh.vertices.size() + 24 * mesh.triangles.size());
  out.Put("# Vortell helical tube (Y up)\no ");
  out.Put(name);
  out.Put('\n');
  for (const auto& vertex : mesh.vertices) out.Coordinates("v ", " ", " ", place(vertex), "\n");
  for (const auto& t : mesh.triangles) {
    out.Put('f');
    for (const auto v : t) {
      out.Put(' ');
      out.Index(v + 1);
    }
    out.Put('\n');
  }
  return std::move(out).Take();
}

}  // namespace vortell::encoding
