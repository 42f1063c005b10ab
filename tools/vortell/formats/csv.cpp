// The grid as CSV.
#include "formats/grid_writer.h"

namespace vortell::tool {

// Walks the rings in order and appends one GridRow line per point; an empty grid yields the header
// alone.
std::string EncodeGridCsv(const Grid& grid) {
  std::string out = "point,ring,x,y,z\n";
  for (int r = 0; r < grid.ring_count; ++r) {
    for (int i = 0; i < grid.points_per_ring; ++i) out += GridRow(grid, i, r) + "\n";
  }
  return out;
}

}  // namespace vortell::tool
