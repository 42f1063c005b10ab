// The grid as CSV.
#include "export/grid_writer.h"

namespace vortell {

std::string EncodeGridCsv(const Grid& grid) {
  std::string out = "point,ring,x,y,z\n";
  for (int r = 0; r < grid.ring_count; ++r) {
    for (int i = 0; i < grid.points_per_ring; ++i) out += GridRow(grid, i, r) + "\n";
  }
  return out;
}

}  // namespace vortell
