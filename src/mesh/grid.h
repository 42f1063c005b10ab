// The used part of the plug-in's record, copied out of it: what every mesh rule, measure and writer
// works on.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "vortell/plugin_abi.h"

namespace vortell {

// The used part of a record, copied out of it.
struct Grid {
  std::uint8_t mode = 0;
  int points_per_ring = 0;
  int ring_count = 0;
  std::vector<Dbl3D> points;  // [ring * points_per_ring + point]
  const Dbl3D& At(int point, int ring) const {
    return points[static_cast<std::size_t>(ring) * static_cast<std::size_t>(points_per_ring) +
                  static_cast<std::size_t>(point)];
  }
  bool capped() const { return mode == VORTELL_MODE_CAPPED; }
};

// The used part of a filled record, or nothing when its header is not one the plug-in writes.
inline std::optional<Grid> GridFromRecord(const SurfaceGrid& record) {
  Grid grid;
  grid.mode = record.Mode;
  grid.points_per_ring = record.PointsPerRing;
  grid.ring_count = record.RingCount;
  if (grid.points_per_ring < 2 || grid.points_per_ring > VORTELL_GRID_CAPACITY || grid.ring_count < 2 ||
      grid.ring_count > VORTELL_GRID_CAPACITY) {
    return std::nullopt;
  }
  grid.points.reserve(static_cast<std::size_t>(grid.points_per_ring) *
                      static_cast<std::size_t>(grid.ring_count));
  for (int r = 0; r < grid.ring_count; ++r) {
    for (int i = 0; i < grid.points_per_ring; ++i) grid.points.push_back(record.Points[i][r]);
  }
  return grid;
}

}  // namespace vortell
