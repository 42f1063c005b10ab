#include "geometry/shape_params.h"

#include "common/numeric.h"
#include "settings/settings_schema.h"

namespace vortell {
namespace {

// Lowers `value` to `limit` when it is above it.
void ClampAbove(std::int32_t& value, std::int32_t limit) {
  if (value > limit) value = limit;
}

void ClampBelow(std::int32_t& value, std::int32_t limit) {
  if (value < limit) value = limit;
}

// Keeps the centre height within half the tube's width of the cube's faces. The upper bound is applied
// last, so it wins when the width leaves no room.
void ClampHeight(std::int32_t& zpos, std::int32_t width) {
  const std::int32_t half = RoundHalfEven(static_cast<double>(width) / 2.0);
  ClampBelow(zpos, half);
  ClampAbove(zpos, WrapSub(255, half));
}

}  // namespace

GridDimensions SelectResolution(std::int32_t selector) {
  const bool named = selector >= 0 && selector < static_cast<std::int32_t>(kResolutionPoints.size());
  const std::int32_t points = kResolutionPoints[named ? static_cast<std::size_t>(selector) : 0];
  return {points, 1024 / (points - 1) + 1};
}

void WriteGridHeader(SurfaceGrid& grid, const GridDimensions& dims, bool is_cylinder) {
  grid.Mode = is_cylinder ? VORTELL_MODE_OPEN : VORTELL_MODE_CAPPED;
  grid.PointsPerRing = dims.PointsPerRing;
  grid.RingCount = dims.RingCount;
}

SweepParams DeriveSweepParams(ShapeSettings& settings) {
  ClampAbove(settings.DemtTop, WrapSub(254, settings.WidthTop));
  ClampAbove(settings.DemtBtm, WrapSub(254, settings.WidthBtm));
  ClampHeight(settings.ZPosTop, settings.WidthTop);
  ClampHeight(settings.ZPosBtm, settings.WidthBtm);

  SweepParams p{};
  p.RadiusTop = static_cast<double>(settings.DemtTop) / 256.0;
  p.RadiusBtm = static_cast<double>(settings.DemtBtm) / 256.0;
  p.TubeTop = static_cast<double>(settings.WidthTop) / 256.0;
  p.TubeBtm = static_cast<double>(settings.WidthBtm) / 256.0;
  p.ZTop = static_cast<double>(WrapSub(128, settings.ZPosTop)) / 128.0;
  p.ZBtm = static_cast<double>(WrapSub(128, settings.ZPosBtm)) / 128.0;
  return p;
}

}  // namespace vortell
