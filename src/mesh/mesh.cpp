#include "mesh/mesh.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <vector>

#include "common/vec3.h"

namespace vortell {
namespace {

bool Near(const Dbl3D& a, const Dbl3D& b, double tolerance) {
  return std::abs(a.X - b.X) <= tolerance && std::abs(a.Y - b.Y) <= tolerance &&
         std::abs(a.Z - b.Z) <= tolerance;
}

// Six times the volume between the origin and the fan closing one ring of an open end; `forward` says
// whether the body runs along the ring's points (the first ring) or against them (the last).
double RingFanSixVolume(const Grid& grid, int ring, bool forward) {
  const int distinct = grid.points_per_ring - 1;
  Dbl3D centre{0, 0, 0};
  for (int i = 0; i < distinct; ++i) {
    const Dbl3D& p = grid.At(i, ring);
    centre = centre + p;
  }
  centre = centre / distinct;
  double six = 0;
  for (int i = 0; i < distinct; ++i) {
    const Dbl3D& a = grid.At(i, ring);
    const Dbl3D& b = grid.At(i + 1, ring);
    six += forward ? Dot(centre, Cross(b, a)) : Dot(centre, Cross(a, b));
  }
  return six;
}

}  // namespace

double Extent(const std::vector<Dbl3D>& points) {
  // One running maximum per axis, so that no comparison waits for the one before; the largest is the
  // same whichever order they come in.
  double x = 0, y = 0, z = 0;
  for (const auto& p : points) {
    x = std::max(x, std::abs(p.X));
    y = std::max(y, std::abs(p.Y));
    z = std::max(z, std::abs(p.Z));
  }
  return std::max({x, y, z});
}

bool EnclosesVolume(const Mesh& mesh) {
  return mesh.volume > kRelativeTolerance * std::pow(Extent(mesh.vertices), 3);
}

Mesh BuildMesh(const Grid& grid) {
  const int points = grid.points_per_ring, rings = grid.ring_count;
  const double tolerance = kRelativeTolerance * Extent(grid.points);

  // Rings: a ring joins the one before when they coincide point for point; a collapsed ring is one
  // point.
  std::vector<int> ring_class(static_cast<std::size_t>(rings));
  std::vector<bool> collapsed(static_cast<std::size_t>(rings));
  int ring_classes = 0;
  for (int r = 0; r < rings; ++r) {
    bool same_as_previous = r > 0, one_point = true;
    for (int i = 0; i < points && (same_as_previous || one_point); ++i) {
      if (same_as_previous && !Near(grid.At(i, r), grid.At(i, r - 1), tolerance)) same_as_previous = false;
      if (one_point && !Near(grid.At(i, r), grid.At(0, r), tolerance)) one_point = false;
    }
    ring_class[static_cast<std::size_t>(r)] =
        same_as_previous ? ring_class[static_cast<std::size_t>(r - 1)] : ring_classes++;
    collapsed[static_cast<std::size_t>(r)] = one_point;
  }

  // Columns: the last is the first (the seam); a column joins its neighbour when they coincide in
  // every ring, and the run before the seam joins the first column the same way.
  auto columns_coincide = [&](int a, int b) {
    for (int r = 0; r < rings; ++r) {
      if (!Near(grid.At(a, r), grid.At(b, r), tolerance)) return false;
    }
    return true;
  };
  std::vector<int> column_class(static_cast<std::size_t>(points));
  int column_classes = 1;
  for (int i = 1; i + 1 < points; ++i) {
    column_class[static_cast<std::size_t>(i)] =
        columns_coincide(i, i - 1) ? column_class[static_cast<std::size_t>(i - 1)] : column_classes++;
  }
  column_class[static_cast<std::size_t>(points - 1)] = 0;
  if (points > 2 && column_class[static_cast<std::size_t>(points - 2)] != 0 &&
      columns_coincide(points - 2, 0)) {
    const int last = column_class[static_cast<std::size_t>(points - 2)];
    for (auto& c : column_class) {
      if (c == last) c = 0;
    }
  }

  // One vertex per (ring class, column class), or per ring class for a collapsed ring, placed at its
  // first point in record order.
  Mesh mesh;
  mesh.capped = grid.capped();
  mesh.collapsed.assign(collapsed.begin(), collapsed.end());
  std::vector<std::uint32_t> vertex_of(grid.points.size());
  std::vector<std::uint32_t> id(
      static_cast<std::size_t>(ring_classes) * static_cast<std::size_t>(column_classes), UINT32_MAX);
  for (int r = 0; r < rings; ++r) {
    for (int i = 0; i < points; ++i) {
      const std::size_t rc = static_cast<std::size_t>(ring_class[static_cast<std::size_t>(r)]);
      const std::size_t cc = collapsed[static_cast<std::size_t>(r)]
                                 ? 0
                                 : static_cast<std::size_t>(column_class[static_cast<std::size_t>(i)]);
      std::uint32_t& v = id[rc * static_cast<std::size_t>(column_classes) + cc];
      if (v == UINT32_MAX) {
        v = static_cast<std::uint32_t>(mesh.vertices.size());
        mesh.vertices.push_back(grid.At(i, r));
        mesh.source.push_back(static_cast<std::uint32_t>(r * points + i));
      }
      vertex_of[static_cast<std::size_t>(r) * static_cast<std::size_t>(points) +
                static_cast<std::size_t>(i)] = v;
    }
  }
  auto vertex = [&](int point, int ring) {
    return vertex_of[static_cast<std::size_t>(ring) * static_cast<std::size_t>(points) +
                     static_cast<std::size_t>(point)];
  };
  // A triangle that welding collapsed has no area and goes. One of three distinct vertices stays even
  // if its area rounds to zero: dropping it would tear the surface open.
  mesh.triangles.reserve(static_cast<std::size_t>(2 * (points - 1) * (rings - 1)));
  auto add = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    if (a != b && b != c && a != c) mesh.triangles.push_back({a, b, c});
  };
  for (int r = 0; r + 1 < rings; ++r) {
    for (int i = 0; i + 1 < points; ++i) {
      const auto a = vertex(i, r), b = vertex(i + 1, r), c = vertex(i + 1, r + 1), d = vertex(i, r + 1);
      add(a, b, c);
      add(a, c, d);
    }
  }

  // One consistent orientation comes from the grid; turn it outwards as a whole. The open ends of a
  // tube are the first and the last ring (a capped tube's are single points, which add nothing).
  double six_volume = 0;
  for (const auto& t : mesh.triangles) {
    six_volume += Dot(mesh.vertices[t[0]], Cross(mesh.vertices[t[1]], mesh.vertices[t[2]]));
  }
  six_volume += RingFanSixVolume(grid, 0, true) + RingFanSixVolume(grid, rings - 1, false);
  if (six_volume < 0.0) {
    for (auto& t : mesh.triangles) std::swap(t[1], t[2]);
  }
  mesh.volume = std::abs(six_volume) / 6.0;
  return mesh;
}

MeshTopology AnalyseTopology(const Mesh& mesh) {
  // Each triangle side is filed under its lower vertex (a counting sort), so that the uses of one edge
  // lie together among the few sides of one vertex: a hash table of the edges cost several times more.
  struct Side {
    std::uint32_t other;  // the higher vertex
    int direction;        // +1 from the lower vertex to the higher, -1 the other way round
  };
  const std::size_t vertices = mesh.vertices.size();
  std::vector<std::uint32_t> first(vertices + 1, 0);
  for (const auto& t : mesh.triangles) {
    for (std::size_t k = 0; k < 3; ++k) ++first[std::min(t[k], t[(k + 1) % 3]) + 1];
  }
  for (std::size_t v = 0; v < vertices; ++v) first[v + 1] += first[v];
  std::vector<Side> sides(first[vertices]);
  std::vector<std::uint32_t> fill(first.begin(), first.end() - 1);
  for (const auto& t : mesh.triangles) {
    for (std::size_t k = 0; k < 3; ++k) {
      const std::uint32_t a = t[k], b = t[(k + 1) % 3];
      sides[fill[std::min(a, b)]++] = Side{std::max(a, b), a < b ? 1 : -1};
    }
  }
  MeshTopology topo;
  const double tolerance = kRelativeTolerance * Extent(mesh.vertices);
  // Boundary edges by their start; each loop is followed from an unused start.
  std::unordered_map<std::uint32_t, std::uint32_t> next;
  for (std::uint32_t a = 0; a < vertices; ++a) {
    Side* const begin = sides.data() + first[a];
    Side* const end = sides.data() + first[a + 1];
    std::sort(begin, end, [](const Side& x, const Side& y) { return x.other < y.other; });
    for (auto at = begin; at != end;) {
      const std::uint32_t b = at->other;
      int uses = 0, net = 0;
      for (; at != end && at->other == b; ++at) ++uses, net += at->direction;
      ++topo.edges;
      if (Near(mesh.vertices[a], mesh.vertices[b], tolerance)) ++topo.zero_length_edges;
      if (uses > 2 || (uses == 2 && net != 0)) ++topo.overshared_edges;
      if (uses == 1) {
        ++topo.boundary_edges;
        if (net > 0) {
          next[a] = b;
        } else {
          next[b] = a;
        }
      }
    }
  }
  while (!next.empty()) {
    ++topo.boundary_loops;
    for (auto at = next.begin(); at != next.end();) {
      const std::uint32_t to = at->second;
      next.erase(at);
      at = next.find(to);
    }
  }
  return topo;
}

Bounds MeshBounds(const Mesh& mesh) {
  Bounds b;
  if (mesh.vertices.empty()) return b;
  b.min = b.max = mesh.vertices.front();
  for (const auto& p : mesh.vertices) {
    b.min = {std::min(b.min.X, p.X), std::min(b.min.Y, p.Y), std::min(b.min.Z, p.Z)};
    b.max = {std::max(b.max.X, p.X), std::max(b.max.Y, p.Y), std::max(b.max.Z, p.Z)};
  }
  return b;
}

}  // namespace vortell
