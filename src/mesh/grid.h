// The used part of the plug-in's record, copied out of it: what every mesh rule, measure and writer
// works on.
#pragma once

#include <cstdint>
#include <cstring>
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

// For a host that keeps one record for all its requests: the used part of the filled record, copied
// out, with the record zeroed again where the plug-in wrote (the whole record when its header is not
// one the plug-in writes, which does not say what was written), so that every request is given the
// record a fresh zeroed one would be. The plug-in writes the header and Points[i][r] for
// i < PointsPerRing, r < RingCount, and nothing else.
inline std::optional<Grid> TakeGridFromRecord(SurfaceGrid& record) {
  std::optional<Grid> grid = GridFromRecord(record);
  if (!grid) {
    std::memset(static_cast<void*>(&record), 0, sizeof record);
    return grid;
  }
  for (int i = 0; i < grid->points_per_ring; ++i) {
    std::memset(static_cast<void*>(record.Points[i]), 0,
                sizeof(Dbl3D) * static_cast<std::size_t>(grid->ring_count));
  }
  record.Mode = 0;
  record.PointsPerRing = 0;
  record.RingCount = 0;
  return grid;
}

}  // namespace vortell
