// GenerateSurface: one request's whole generation, from loaded settings to the filled record.
#pragma once

#include "geometry/dbl3d.h"
#include "geometry/shape_params.h"
#include "settings/shape_settings.h"

namespace vortell {

// Chooses the resolution into `dims`, writes the record's header, clamps `settings` in place, then
// writes every point of the used grid straight into `grid`. Allocates nothing and cannot fail.
void GenerateSurface(SurfaceGrid& grid, ShapeSettings& settings, GridDimensions& dims);

}  // namespace vortell
