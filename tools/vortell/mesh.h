// Turns the plug-in's grid into a triangle mesh, and measures the mesh.
//
// Rules: each cell between neighbouring points of neighbouring rings is a quad split into two
// triangles along its diagonal from (i, r) to (i + 1, r + 1); points with equal coordinates are one
// vertex (the seam, the collapsed cap centres and the repeated corners of sharp-cornered profiles);
// triangles that welding collapsed (two corners on one vertex, so zero area) are dropped; the
// triangles face outwards (positive enclosed volume, the open ends counted as closed by flat caps).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "plugin_host.h"

namespace vortell::tool {

struct Mesh {
  std::vector<Dbl3D> vertices;
  std::vector<std::array<std::uint32_t, 3>> triangles;  // counter-clockwise seen from outside
};

Mesh BuildMesh(const Grid& grid);

struct MeshTopology {
  std::size_t edges = 0;
  std::size_t boundary_edges = 0;    // used by one triangle
  std::size_t overshared_edges = 0;  // used by three or more, or twice the same way round
  std::size_t boundary_loops = 0;
  bool closed() const { return boundary_edges == 0 && overshared_edges == 0 && edges > 0; }
};

MeshTopology AnalyseTopology(const Mesh& mesh);

// Signed volume enclosed by the triangles (positive when they face outwards); boundary loops are
// closed by fans around their centroids.
double SignedVolume(const Mesh& mesh);

struct Bounds {
  Dbl3D min{0, 0, 0};
  Dbl3D max{0, 0, 0};
};
Bounds MeshBounds(const Mesh& mesh);

}  // namespace vortell::tool
