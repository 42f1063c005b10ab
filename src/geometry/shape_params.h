// Grid resolution, the grid header, and the clamps and conversions from slider settings to the helix
// geometry in object space.
#pragma once

#include <cstdint>

#include "geometry/dbl3d.h"
#include "settings/shape_settings.h"

namespace vortell {

// Points in each ring and number of rings of one request; (PointsPerRing - 1) * (RingCount - 1) = 1024.
struct GridDimensions {
  std::int32_t PointsPerRing;
  std::int32_t RingCount;
};

// Helix geometry at the top and bottom ends, in object space.
struct SweepParams {
  double RadiusTop;  // helix (centre-line) radius
  double RadiusBtm;
  double TubeTop;  // cross-section scale: half the tube's width
  double TubeBtm;
  double ZTop;  // centre-line height
  double ZBtm;
};

GridDimensions SelectResolution(std::int32_t selector);

// Writes Mode, PointsPerRing and RingCount, and nothing else of the record.
void WriteGridHeader(SurfaceGrid& grid, const GridDimensions& dims, bool is_cylinder);

// Clamps DemtTop, DemtBtm, ZPosTop and ZPosBtm in place so the tube stays inside the object cube, then
// converts the slider values to object space.
SweepParams DeriveSweepParams(ShapeSettings& settings);

}  // namespace vortell
