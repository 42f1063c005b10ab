// The raw grid as CSV or JSON, for scripting.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "plugin_host.h"

namespace vortell::tool {

enum class GridFormat { kCsv, kJson };

// CSV: a header line, then "point,ring,x,y,z" per point, rings in order. JSON: the header fields and
// "points" as [point, ring, x, y, z] rows. Coordinates in the shortest form that reads back exactly.
std::string EncodeGrid(const Grid& grid, GridFormat format);

}  // namespace vortell::tool
