#include "plugin/request.h"

#include <string_view>

#include "geometry/generate_surface.h"

namespace vortell {

void RunRequest(ModuleState& state, char16_t decimal_separator, const char16_t* const* path_location,
                SurfaceGrid& grid) {
  const char16_t* const host_path = *path_location;
  // The host's string stays in place for the whole call.
  const std::u16string_view path =
      host_path != nullptr ? std::u16string_view(host_path) : std::u16string_view();
  LoadSettings(path, decimal_separator, state.settings);
  GenerateSurface(grid, state.settings, state.dims);
}

}  // namespace vortell
