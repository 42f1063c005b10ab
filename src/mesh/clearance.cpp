#include "mesh/clearance.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "common/numeric.h"
#include "mesh/mesh.h"

namespace vortell {
namespace {

struct RingBound {
  double x, y, z, radius, angle;
};

// hypot is exact to rounding and costly; the square root of the summed squares is within a few units
// in the last place of it. So it only picks out the pairs of rings hypot must be asked about: a gap
// this much larger, relative to the sizes involved, than the smallest so far cannot become it. Sums
// of squares that overflow or lose their precision in the subnormal range answer nothing.
constexpr double kRoundingSlack = 1e-12;
constexpr double kSmallestUsefulSquare = 1e-280;

bool UsefulSquare(double d2) { return std::isfinite(d2) && d2 > kSmallestUsefulSquare; }

}  // namespace

std::optional<TurnClearance> SmallestTurnClearance(const Grid& grid) {
  const int first = grid.capped() ? 2 : 0;
  const int last = grid.capped() ? grid.ring_count - 3 : grid.ring_count - 1;
  const int distinct = grid.points_per_ring - 1;  // the last point repeats the first
  std::vector<RingBound> rings;
  for (int r = first; r <= last; ++r) {
    RingBound b{0, 0, 0, 0, 0};
    for (int i = 0; i < distinct; ++i) {
      b.x += grid.At(i, r).X, b.y += grid.At(i, r).Y, b.z += grid.At(i, r).Z;
    }
    b.x /= distinct, b.y /= distinct, b.z /= distinct;
    for (int i = 0; i < distinct; ++i) {
      const Dbl3D& p = grid.At(i, r);
      b.radius = std::max(b.radius, std::hypot(p.X - b.x, p.Y - b.y, p.Z - b.z));
    }
    // The angle around the axis, unwrapped along the helix.
    b.angle = std::atan2(b.y, b.x);
    if (!rings.empty()) {
      const double previous = rings.back().angle;
      b.angle = previous + std::remainder(b.angle - previous, 2 * kPi);
    }
    rings.push_back(b);
  }
  std::optional<TurnClearance> best;
  for (std::size_t a = 0; a < rings.size(); ++a) {
    for (std::size_t b = a + 1; b < rings.size(); ++b) {
      if (std::abs(rings[b].angle - rings[a].angle) < kPi) continue;
      const double dx = rings[a].x - rings[b].x, dy = rings[a].y - rings[b].y, dz = rings[a].z - rings[b].z;
      if (best) {
        const double d2 = dx * dx + dy * dy + dz * dz;
        if (UsefulSquare(d2)) {
          const double d = std::sqrt(d2);
          const double sizes = d + rings[a].radius + rings[b].radius;
          if (d - rings[a].radius - rings[b].radius - kRoundingSlack * sizes > best->clearance) continue;
        }
      }
      const double gap = std::hypot(dx, dy, dz) - rings[a].radius - rings[b].radius;
      if (!best || gap < best->clearance) {
        best = TurnClearance{gap, first + static_cast<int>(a), first + static_cast<int>(b)};
      }
    }
  }
  // A gap within rounding of the shape's size is contact, not a gap or an overlap.
  if (best && std::abs(best->clearance) <= kRelativeTolerance * Extent(grid.points)) best->clearance = 0.0;
  return best;
}

std::string NoVolumeCause(const Grid& grid) {
  const double tolerance = kRelativeTolerance * Extent(grid.points);
  const int first = grid.capped() ? 2 : 0;
  const int last = grid.capped() ? grid.ring_count - 3 : grid.ring_count - 1;
  const int distinct = grid.points_per_ring - 1;  // the last point repeats the first
  bool any_width = false, off_axis = false, one_angle = true;
  double first_angle = 0;
  for (int r = first; r <= last; ++r) {
    double cx = 0, cy = 0;
    for (int i = 0; i < distinct; ++i) cx += grid.At(i, r).X, cy += grid.At(i, r).Y;
    cx /= distinct, cy /= distinct;
    for (int i = 0; i < distinct; ++i) {
      const Dbl3D& p = grid.At(i, r);
      if (std::hypot(p.X - grid.At(0, r).X, p.Y - grid.At(0, r).Y, p.Z - grid.At(0, r).Z) > tolerance)
        any_width = true;
    }
    if (std::hypot(cx, cy) <= tolerance) continue;  // on the axis: no angle to compare
    const double angle = std::atan2(cy, cx);
    if (!off_axis) first_angle = angle;
    off_axis = true;
    // Within rounding of the same direction from the axis (a whole number of turns apart).
    if (std::abs(std::remainder(angle - first_angle, 2 * kPi)) * std::hypot(cx, cy) > tolerance)
      one_angle = false;
  }
  if (!any_width) return "the tube's width is zero in every ring";
  if (!off_axis) return "the tube does not wind round the axis (Clockwize=0 keeps every ring on it)";
  if (one_angle) {
    return "every body ring falls on the same side of the axis: the rings (VortellAR) are too few for the "
           "turns (TotalVortells), each step a whole turn";
  }
  return "the tube's rings lie so that it encloses nothing";
}

std::vector<std::string> ShapeWarnings(const Grid& grid, const Mesh& mesh) {
  return ShapeWarnings(grid, mesh, SmallestTurnClearance(grid));
}

std::vector<std::string> ShapeWarnings(const Grid& grid, const Mesh& mesh,
                                       const std::optional<TurnClearance>& clearance) {
  std::vector<std::string> warnings;
  if (!EnclosesVolume(mesh)) warnings.push_back("the shape encloses no volume: " + NoVolumeCause(grid));
  if (clearance && clearance->clearance <= 0.0) {
    char text[160];
    std::snprintf(text, sizeof text, "neighbouring turns %s (clearance %.4g between rings %d and %d)",
                  clearance->clearance == 0.0 ? "touch" : "intersect", clearance->clearance,
                  clearance->ring_a, clearance->ring_b);
    warnings.emplace_back(text);
  }
  return warnings;
}

}  // namespace vortell
