// The plug-in's working state and one generation request over it.
#pragma once

#include "geometry/dbl3d.h"
#include "geometry/shape_params.h"
#include "settings/shape_settings.h"

namespace vortell {

// Module-level working state: one instance per loaded module, shared by its requests. Every request
// sets all of it before reading any of it.
struct ModuleState {
  ShapeSettings settings;
  GridDimensions dims;
};

// Reads the path that *path_location designates (a null pointer is the empty path), loads the
// settings and generates the surface into `grid`. Failures other than malformed settings (only an
// exhausted resource) propagate to the caller, before the record is touched.
void RunRequest(ModuleState& state, char16_t decimal_separator, const char16_t* const* path_location,
                SurfaceGrid& grid);

}  // namespace vortell
