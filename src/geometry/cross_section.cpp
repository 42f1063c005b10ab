#include "geometry/cross_section.h"

#include <cmath>

#include "common/numeric.h"

namespace vortell {
namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr std::int32_t kMaxSides = 8;

// The point at angle a: angle 0 is the lowest point (0, -1), and the angle turns towards negative U.
ProfilePoint PointAtAngle(double a) { return {-std::sin(a), -std::cos(a)}; }

void BuildCircle(std::int32_t points_per_ring, CrossSection& section) {
  const std::int32_t m = points_per_ring - 1;
  for (std::int32_t i = 0; i < m; ++i) {
    const double a = static_cast<double>(i) * kTwoPi / static_cast<double>(m);
    section.Element(i + 1) = PointAtAngle(a);
  }
}

void BuildPolygon(std::int32_t points_per_ring, std::int32_t sides, bool rotated, bool crystallized,
                  CrossSection& section) {
  const auto row = static_cast<std::size_t>(
      RoundHalfEven(static_cast<double>(std::log2(static_cast<float>(points_per_ring)))) - 2);
  const double offset = rotated ? kPi / static_cast<double>(sides) : 0.0;

  // Every corner from its own angle, the closing corner included.
  ProfilePoint corners[kMaxSides + 1];
  for (std::int32_t j = 0; j <= sides; ++j) {
    const double a = static_cast<double>(j) * kTwoPi / static_cast<double>(sides) - offset;
    corners[j] = PointAtAngle(a);
  }

  int w = 1;
  for (std::int32_t j = 0; j < sides; ++j) {
    const std::int32_t n = EdgeSplitTable[row][sides - 3][j];
    const ProfilePoint from = corners[j];
    const ProfilePoint to = corners[j + 1];
    for (std::int32_t k = 0; k < n; ++k) {
      if (crystallized) {
        // Sharp corners: the start corner once, then the end corner for the rest of the edge.
        section.Element(w++) = k == 0 ? from : to;
      } else {
        const double nk = static_cast<double>(n - k);
        const double kd = static_cast<double>(k);
        const double nd = static_cast<double>(n);
        section.Element(w++) = {(nk * from.U + kd * to.U) / nd, (nk * from.V + kd * to.V) / nd};
      }
    }
  }
}

}  // namespace

// clang-format off
const std::int32_t EdgeSplitTable[7][6][8] = {
  // 5 points per ring
  {{1, 2, 1}, {1, 1, 1, 1}, {1, 1, 0, 1, 1}, {1, 0, 1, 1, 0, 1},
   {1, 0, 1, 0, 1, 0, 1}, {0, 1, 0, 1, 0, 1, 0, 1}},
  // 9
  {{2, 4, 2}, {2, 2, 2, 2}, {2, 1, 2, 1, 2}, {1, 2, 1, 1, 2, 1},
   {1, 1, 1, 2, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1}},
  // 17
  {{6, 4, 6}, {4, 4, 4, 4}, {4, 2, 4, 2, 4}, {2, 4, 2, 2, 4, 2},
   {2, 2, 2, 4, 2, 2, 2}, {2, 2, 2, 2, 2, 2, 2, 2}},
  // 33
  {{12, 8, 12}, {8, 8, 8, 8}, {8, 4, 8, 4, 8}, {4, 8, 4, 4, 8, 4},
   {4, 4, 4, 8, 4, 4, 4}, {4, 4, 4, 4, 4, 4, 4, 4}},
  // 65
  {{20, 24, 20}, {16, 16, 16, 16}, {16, 8, 16, 8, 16}, {12, 8, 12, 12, 8, 12},
   {8, 12, 8, 8, 8, 12, 8}, {8, 8, 8, 8, 8, 8, 8, 8}},
  // 129
  {{44, 40, 44}, {32, 32, 32, 32}, {24, 28, 24, 28, 24}, {20, 24, 20, 20, 24, 20},
   {16, 20, 20, 16, 20, 20, 16}, {16, 16, 16, 16, 16, 16, 16, 16}},
  // 257
  {{84, 88, 84}, {64, 64, 64, 64}, {52, 52, 48, 52, 52}, {44, 40, 44, 44, 40, 44},
   {36, 36, 36, 40, 36, 36, 36}, {32, 32, 32, 32, 32, 32, 32, 32}},
};
// clang-format on

void BuildCrossSection(std::int32_t points_per_ring, std::int32_t shape_num, bool rotated, bool crystallized,
                       CrossSection& section) {
  if (shape_num <= 0) {
    BuildCircle(points_per_ring, section);
  } else {
    // The table ends at eight sides; larger selectors take the octagon.
    const std::int32_t sides = shape_num > kMaxSides - 2 ? kMaxSides : shape_num + 2;
    BuildPolygon(points_per_ring, sides, rotated, crystallized, section);
  }
  // The seam: the last element is the first, bit for bit.
  section.Element(points_per_ring) = section.Element(1);
}

}  // namespace vortell
