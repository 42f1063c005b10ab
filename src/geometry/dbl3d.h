// Dbl3D, the grid point, and SurfaceGrid, the host's record: both are part of the module's binary
// interface and are defined once, in the public header.
#pragma once

#include "vortell/plugin_abi.h"

namespace vortell {

using ::Dbl3D;
using ::SurfaceGrid;

}  // namespace vortell
