#include "plugin/request.h"

#include <string>

#include "geometry/generate_surface.h"

namespace vortell {

void RunRequest(ModuleState& state, char16_t decimal_separator, const char16_t* const* path_location,
                SurfaceGrid& grid) {
  const char16_t* const host_path = *path_location;
  // The request's own copy, released on every way out.
  const std::u16string path = host_path != nullptr ? std::u16string(host_path) : std::u16string();
  LoadSettings(path, decimal_separator, state.settings);
  GenerateSurface(grid, state.settings, state.dims);
}

}  // namespace vortell
