// Binary STL: single-precision facets, each with its own normal, for slicers and printing services.
#include <cstring>
#include <initializer_list>
#include <vector>

#include "common/vec3.h"
#include "export/mesh_encoding.h"

namespace vortell::encoding {

// Binary STL: each facet carries its own unit normal, pointing outwards, from the double coordinates.
MeshContent EncodeStl(const Mesh& mesh, const std::string&, const Placement& place, const MeshWriteOptions&) {
  // The whole file's size is known: header, count, and 50 bytes a facet, whose last two (the
  // attribute byte count) stay zero. Each facet is copied into its place.
  const auto count = static_cast<std::uint32_t>(mesh.triangles.size());
  std::string out(84 + 50 * std::size_t{count}, '\0');
  const std::string_view header = "Vortell helical tube, binary STL";
  std::memset(out.data(), ' ', 80);
  std::memcpy(out.data(), header.data(), header.size());
  std::memcpy(out.data() + 80, &count, 4);
  std::vector<Dbl3D> placed(mesh.vertices.size());
  std::transform(mesh.vertices.begin(), mesh.vertices.end(), placed.begin(), place);
  char* at = out.data() + 84;
  for (const auto& t : mesh.triangles) {
    const Dbl3D& a = placed[t[0]];
    const Dbl3D& b = placed[t[1]];
    const Dbl3D& c = placed[t[2]];
    const Dbl3D n = Normalised(Cross(b - a, c - a));
    float facet[12];
    std::size_t k = 0;
    for (const Dbl3D* p : std::initializer_list<const Dbl3D*>{&n, &a, &b, &c}) {
      facet[k++] = static_cast<float>(p->X);
      facet[k++] = static_cast<float>(p->Y);
      facet[k++] = static_cast<float>(p->Z);
    }
    std::memcpy(at, facet, sizeof facet);  // little-endian, as the format is
    at += 50;
  }
  return out;
}

}  // namespace vortell::encoding
