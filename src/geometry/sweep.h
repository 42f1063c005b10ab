// Sweeps the cross-section along the helix into the host's grid, closing both ends with collapsing
// rings unless the tube is open.
#pragma once

#include "geometry/cross_section_types.h"
#include "geometry/dbl3d.h"
#include "geometry/shape_params.h"
#include "settings/shape_settings.h"

namespace vortell {

// Writes Points[i][r] for every i < dims.PointsPerRing and r < dims.RingCount, nothing else. Uses
// Clockwize, TotalVortells, ShapeArranged and isCylinder of `settings`.
void SweepSurface(SurfaceGrid& grid, const GridDimensions& dims, const ShapeSettings& settings,
                  const SweepParams& params, const CrossSection& section);

}  // namespace vortell
