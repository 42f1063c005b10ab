// Estimates how close neighbouring turns of the tube come to each other.
#pragma once

#include <optional>

#include "plugin_host.h"

namespace vortell::tool {

struct TurnClearance {
  double clearance;  // negative: the turns overlap
  int ring_a, ring_b;
};

// Each body ring is bounded by a sphere around its centre (the mean of its points) through its
// farthest point; rings at least half a turn apart along the helix are neighbouring turns, and their
// clearance is the distance between the spheres. Nothing when the tube makes less than half a turn.
std::optional<TurnClearance> SmallestTurnClearance(const Grid& grid);

}  // namespace vortell::tool
