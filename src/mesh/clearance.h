// Estimates how close neighbouring turns of the tube come to each other.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "mesh/grid.h"
#include "mesh/mesh.h"

namespace vortell {

struct TurnClearance {
  double clearance;  // negative: the turns overlap
  int ring_a, ring_b;
};

// Each body ring is bounded by a sphere around its centre (the mean of its points) through its
// farthest point; rings at least half a turn apart along the helix are neighbouring turns, and their
// clearance is the distance between the spheres. Nothing when the tube makes less than half a turn.
// A gap within rounding of zero is reported as 0.
std::optional<TurnClearance> SmallestTurnClearance(const Grid& grid);

// Why a shape encloses no volume, read from its grid: a zero width everywhere, no winding round the
// axis, or body rings a whole number of turns apart (all on one side of the axis).
std::string NoVolumeCause(const Grid& grid);

// What is wrong with the shape itself, one sentence each: no enclosed volume, turns that touch or
// intersect. The second form takes the grid's clearance when the caller has it already.
std::vector<std::string> ShapeWarnings(const Grid& grid, const Mesh& mesh);
std::vector<std::string> ShapeWarnings(const Grid& grid, const Mesh& mesh,
                                       const std::optional<TurnClearance>& clearance);

}  // namespace vortell
