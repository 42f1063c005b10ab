// The grid as JSON, with the record's header.
#include "export/grid_writer.h"

namespace vortell {

std::string EncodeGridJson(const Grid& grid) {
  std::string out = "{\n  \"mode\": " + std::to_string(grid.mode) +
                    ",\n  \"pointsPerRing\": " + std::to_string(grid.points_per_ring) +
                    ",\n  \"ringCount\": " + std::to_string(grid.ring_count) + ",\n  \"points\": [\n";
  for (int r = 0; r < grid.ring_count; ++r) {
    for (int i = 0; i < grid.points_per_ring; ++i) {
      // JSON allows no comma after an array's last element: with 2 rings of 3 points, only r = 1,
      // i = 2 goes without one.
      const bool last = r == grid.ring_count - 1 && i == grid.points_per_ring - 1;
      out += "    [" + GridRow(grid, i, r) + (last ? "]\n" : "],\n");
    }
  }
  // With zero rings or zero points per ring no row is written, and this closes an empty array.
  return out + "  ]\n}\n";
}

}  // namespace vortell
