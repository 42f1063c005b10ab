// Builds the cross-section profile: a circle, or a regular polygon of 3 to 8 sides whose ring points
// are spread over its edges by EdgeSplitTable.
#pragma once

#include <cstdint>

#include "geometry/cross_section_types.h"

namespace vortell {

// Intervals of the ring on each edge: [ring-size row][side count - 3][edge]. Row r is for 2^(r+2) + 1
// points per ring; for each row and side count the edges' entries add up to PointsPerRing - 1, and an
// edge j from corner j to corner j + 1 may get none (5-point rings of 5 to 8 sides skip corners).
extern const std::int32_t EdgeSplitTable[7][6][8];

// Fills elements 1 to points_per_ring of `section` and nothing beyond. shape_num <= 0 is the circle,
// 1 to 6 a polygon of shape_num + 2 sides, anything above 6 the octagon.
void BuildCrossSection(std::int32_t points_per_ring, std::int32_t shape_num, bool rotated, bool crystallized,
                       CrossSection& section);

}  // namespace vortell
