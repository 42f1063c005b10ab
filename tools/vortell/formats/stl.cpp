// Binary STL: single-precision facets, each with its own normal, for slicers and printing services.
#include <initializer_list>
#include <vector>

#include "common/vec3.h"
#include "formats/mesh_encoding.h"

namespace vortell::tool::encoding {

// Binary STL: each facet carries its own unit normal, pointing outwards, from the double coordinates.
std::string EncodeStl(const Mesh& mesh, const Placement& place) {
  std::string out(80, ' ');
  const std::string_view header = "Vortell helical tube, binary STL";
  out.replace(0, header.size(), header);
  const auto count = static_cast<std::uint32_t>(mesh.triangles.size());
  AppendLittleEndian(out, &count, 4);
  out.reserve(out.size() + 50 * mesh.triangles.size());
  std::vector<Dbl3D> placed(mesh.vertices.size());
  std::transform(mesh.vertices.begin(), mesh.vertices.end(), placed.begin(), place);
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
    AppendLittleEndian(out, facet, sizeof facet);
    out.append(2, '\0');  // attribute byte count
  }
  return out;
}

}  // namespace vortell::tool::encoding
