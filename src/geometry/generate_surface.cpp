/*
 * Turns settings into a filled grid, picking the resolution first because the header, the
 * cross-section and the sweep all depend on it.
 */
#include "geometry/generate_surface.h"

#include "geometry/cross_section.h"
#include "geometry/sweep.h"

namespace vortell {

void GenerateSurface(SurfaceGrid& grid, ShapeSettings& settings, GridDimensions& dims) {
  // Selector 1, for example, gives 65 points and 1024 / 64 + 1 = 17 rings; an unlisted selector
  // gives 33 of each.
  dims = SelectResolution(settings.VortellAR);
  WriteGridHeader(grid, dims, settings.isCylinder);
  const SweepParams params = DeriveSweepParams(settings);

  CrossSection section;  // every element the sweep reads is written first
  BuildCrossSection(dims.PointsPerRing, settings.ShapeNum, settings.ShapeRotated, settings.ShapeCrystallized,
                    section);
  SweepSurface(grid, dims, settings, params, section);
}

}  // namespace vortell
