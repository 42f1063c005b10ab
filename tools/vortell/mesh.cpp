#include "mesh.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_map>

namespace vortell::tool {
namespace {

// Welding key: the coordinates' bits, with -0 taken as +0 so that equal points are one vertex.
struct PointKey {
  std::uint64_t bits[3];
  bool operator==(const PointKey&) const = default;
};

std::uint64_t Bits(double v) {
  if (v == 0.0) v = 0.0;
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

struct PointKeyHash {
  std::size_t operator()(const PointKey& k) const {
    std::uint64_t h = 1469598103934665603ull;
    for (const auto b : k.bits) h = (h ^ b) * 1099511628211ull;
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
};

Dbl3D Cross(const Dbl3D& a, const Dbl3D& b) {
  return {a.Y * b.Z - a.Z * b.Y, a.Z * b.X - a.X * b.Z, a.X * b.Y - a.Y * b.X};
}
double Dot(const Dbl3D& a, const Dbl3D& b) { return a.X * b.X + a.Y * b.Y + a.Z * b.Z; }

std::uint64_t EdgeKey(std::uint32_t a, std::uint32_t b) {
  return (static_cast<std::uint64_t>(std::min(a, b)) << 32) | std::max(a, b);
}

using Edge = std::pair<std::uint32_t, std::uint32_t>;

// The boundary (edges without a partner running the other way), as loops of directed edges.
std::vector<std::vector<Edge>> BoundaryLoops(const Mesh& mesh) {
  std::map<Edge, int> directed;
  for (const auto& t : mesh.triangles) {
    for (std::size_t k = 0; k < 3; ++k) ++directed[{t[k], t[(k + 1) % 3]}];
  }
  std::vector<Edge> edges;
  for (const auto& [edge, count] : directed) {
    if (directed.find({edge.second, edge.first}) == directed.end()) {
      for (int c = 0; c < count; ++c) edges.push_back(edge);
    }
  }
  // Follow each unused edge to one that starts where it ends.
  std::multimap<std::uint32_t, std::size_t> starting;
  for (std::size_t e = 0; e < edges.size(); ++e) starting.emplace(edges[e].first, e);
  std::vector<bool> used(edges.size(), false);
  std::vector<std::vector<Edge>> loops;
  for (std::size_t e = 0; e < edges.size(); ++e) {
    if (used[e]) continue;
    auto& loop = loops.emplace_back();
    std::size_t current = e;
    while (!used[current]) {
      used[current] = true;
      loop.push_back(edges[current]);
      const auto range = starting.equal_range(edges[current].second);
      for (auto it = range.first; it != range.second; ++it) {
        if (!used[it->second]) {
          current = it->second;
          break;
        }
      }
    }
  }
  return loops;
}

}  // namespace

Mesh BuildMesh(const Grid& grid) {
  Mesh mesh;
  std::unordered_map<PointKey, std::uint32_t, PointKeyHash> index;
  std::vector<std::uint32_t> vertex_of(grid.points.size());
  for (std::size_t k = 0; k < grid.points.size(); ++k) {
    const Dbl3D& p = grid.points[k];
    const PointKey key{{Bits(p.X), Bits(p.Y), Bits(p.Z)}};
    const auto [it, inserted] = index.try_emplace(key, static_cast<std::uint32_t>(mesh.vertices.size()));
    if (inserted) mesh.vertices.push_back(p);
    vertex_of[k] = it->second;
  }
  auto vertex = [&](int point, int ring) {
    return vertex_of[static_cast<std::size_t>(ring) * static_cast<std::size_t>(grid.points_per_ring) +
                     static_cast<std::size_t>(point)];
  };
  // A triangle that welding collapsed has no area and goes. One of three distinct vertices stays even
  // if its area rounds to zero (the sliver between a polygon's last corner and its first, computed
  // from angles 2 pi apart): dropping it would tear the surface open.
  auto add = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    if (a != b && b != c && a != c) mesh.triangles.push_back({a, b, c});
  };
  for (int r = 0; r + 1 < grid.ring_count; ++r) {
    for (int i = 0; i + 1 < grid.points_per_ring; ++i) {
      const auto a = vertex(i, r), b = vertex(i + 1, r), c = vertex(i + 1, r + 1), d = vertex(i, r + 1);
      add(a, b, c);
      add(a, c, d);
    }
  }
  // One consistent orientation comes from the grid; turn it outwards as a whole.
  if (SignedVolume(mesh) < 0.0) {
    for (auto& t : mesh.triangles) std::swap(t[1], t[2]);
  }
  return mesh;
}

MeshTopology AnalyseTopology(const Mesh& mesh) {
  std::unordered_map<std::uint64_t, std::pair<int, int>> uses;  // (count, net direction)
  for (const auto& t : mesh.triangles) {
    for (std::size_t k = 0; k < 3; ++k) {
      const std::uint32_t a = t[k], b = t[(k + 1) % 3];
      auto& u = uses[EdgeKey(a, b)];
      ++u.first;
      u.second += a < b ? 1 : -1;
    }
  }
  MeshTopology topo;
  topo.edges = uses.size();
  for (const auto& [key, u] : uses) {
    if (u.first == 1) ++topo.boundary_edges;
    if (u.first > 2 || (u.first == 2 && u.second != 0)) ++topo.overshared_edges;
  }
  topo.boundary_loops = BoundaryLoops(mesh).size();
  return topo;
}

double SignedVolume(const Mesh& mesh) {
  double six_volume = 0.0;
  for (const auto& t : mesh.triangles) {
    six_volume += Dot(mesh.vertices[t[0]], Cross(mesh.vertices[t[1]], mesh.vertices[t[2]]));
  }
  // Close each open end with a fan around the centroid of its boundary, against the boundary's
  // direction.
  for (const auto& loop : BoundaryLoops(mesh)) {
    Dbl3D centre{0, 0, 0};
    for (const auto& edge : loop) {
      const Dbl3D& p = mesh.vertices[edge.first];
      centre = {centre.X + p.X, centre.Y + p.Y, centre.Z + p.Z};
    }
    const double count = static_cast<double>(loop.size());
    centre = {centre.X / count, centre.Y / count, centre.Z / count};
    for (const auto& edge : loop) {
      six_volume += Dot(centre, Cross(mesh.vertices[edge.second], mesh.vertices[edge.first]));
    }
  }
  return six_volume / 6.0;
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

}  // namespace vortell::tool
