// Binary PLY with double coordinates: the plug-in's doubles, bit for bit.
#include "export/mesh_encoding.h"

namespace vortell::encoding {

// Builds a text header giving the counts and layout, then appends placed vertices and triangles as
// packed records in the order it declares.
MeshContent EncodePly(const Mesh& mesh, const std::string&, const Placement& place, const MeshWriteOptions&) {
  std::string out = "ply\nformat binary_little_endian 1.0\ncomment Vortell helical tube\nelement vertex " +
                    std::to_string(mesh.vertices.size()) +
                    "\nproperty double x\nproperty double y\nproperty double z\nelement face " +
                    std::to_string(mesh.triangles.size()) +
                    "\nproperty list uchar uint vertex_indices\nend_header\n";
  // A face is one count byte and three 4-byte indices: 8 vertices and 12 triangles add 192 + 156 =
  // 348 bytes.
  out.reserve(out.size() + 24 * mesh.vertices.size() + 13 * mesh.triangles.size());
  for (const auto& vertex : mesh.vertices) {
    const Dbl3D p = place(vertex);
    AppendLittleEndian(out, &p, 24);
  }
  for (const auto& t : mesh.triangles) {
    out.push_back(3);
    // Indices stay zero-based, as PLY counts vertices.
    AppendLittleEndian(out, t.data(), 12);
  }
  return out;
}

}  // namespace vortell::encoding
