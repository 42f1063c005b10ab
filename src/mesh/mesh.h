// Turns the plug-in's grid into a triangle mesh, and measures the mesh.
//
// Rules (every writer, the preview and the measures use this one mesh):
// - Which points are one vertex follows the grid's structure, never chance: the seam column (the last
//   point of every ring repeats the first), neighbouring columns that coincide in every ring (the
//   repeated corners of a sharp-cornered profile), neighbouring rings that coincide in every point, and
//   all points of a ring that has collapsed to one point (each cap's centre, a zero-width end). Points
//   of different turns that merely touch stay apart, so a self-touching coil stays manifold.
//   "Coincide" allows a tolerance relative to the shape's size, for the last-bit differences of
//   corners computed from angles 0 and 2 pi.
// - Each cell between points i, i + 1 of rings r, r + 1 is a quad split into the triangles
//   (i, r) (i + 1, r) (i + 1, r + 1) and (i, r) (i + 1, r + 1) (i, r + 1); a triangle that welding
//   collapsed (two corners on one vertex) is dropped, one of three distinct vertices is kept.
// - The triangles face outwards as a whole: the enclosed volume, open ends counted as closed by flat
//   fans over the first and last ring, is made non-negative.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "mesh/grid.h"

namespace vortell {

struct Mesh {
  std::vector<Dbl3D> vertices;
  std::vector<std::array<std::uint32_t, 3>> triangles;  // counter-clockwise seen from outside
  std::vector<std::uint32_t>
      source;          // per vertex: the grid point it stands for, ring * PointsPerRing + point
  double volume = 0;   // enclosed volume, open ends closed by flat fans; never negative
  bool capped = true;  // from the record's mode: an open tube is a surface, not a solid
  // Per ring of the grid: whether it collapsed to one point (a cap's centre, a zero-width end).
  std::vector<std::uint8_t> collapsed;
};

Mesh BuildMesh(const Grid& grid);

struct MeshTopology {
  std::size_t edges = 0;
  std::size_t boundary_edges = 0;    // used by one triangle
  std::size_t overshared_edges = 0;  // used by three or more, or twice the same way round
  std::size_t boundary_loops = 0;
  std::size_t zero_length_edges = 0;  // between distinct vertices at the same place
  bool closed() const { return boundary_edges == 0 && overshared_edges == 0 && edges > 0; }
};

MeshTopology AnalyseTopology(const Mesh& mesh);

struct Bounds {
  Dbl3D min{0, 0, 0};
  Dbl3D max{0, 0, 0};
};
Bounds MeshBounds(const Mesh& mesh);

// The largest absolute coordinate: the scale that "within rounding" is judged against.
double Extent(const std::vector<Dbl3D>& points);

// Points closer than this, relative to the shape's extent, are the same point.
inline constexpr double kRelativeTolerance = 1e-9;

// Whether the mesh encloses a volume beyond rounding of its size (open ends counted as closed).
bool EnclosesVolume(const Mesh& mesh);

}  // namespace vortell
