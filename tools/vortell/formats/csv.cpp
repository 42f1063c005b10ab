#include "grid_export.h"

#include "mesh_formats.h"

namespace vortell::tool {

std::string EncodeGrid(const Grid& grid, GridFormat format) {
  std::string out;
  const bool json = format == GridFormat::kJson;
  if (json) {
    out = "{\n  \"mode\": " + std::to_string(grid.mode) +
          ",\n  \"pointsPerRing\": " + std::to_string(grid.points_per_ring) +
          ",\n  \"ringCount\": " + std::to_string(grid.ring_count) + ",\n  \"points\": [\n";
  } else {
    out = "point,ring,x,y,z\n";
  }
  for (int r = 0; r < grid.ring_count; ++r) {
    for (int i = 0; i < grid.points_per_ring; ++i) {
      const Dbl3D& p = grid.At(i, r);
      const std::string row = std::to_string(i) + "," + std::to_string(r) + "," + ShortestDecimal(p.X) + "," +
                              ShortestDecimal(p.Y) + "," + ShortestDecimal(p.Z);
      if (json) {
        const bool last = r == grid.ring_count - 1 && i == grid.points_per_ring - 1;
        out += "    [" + row + (last ? "]\n" : "],\n");
      } else {
        out += row + "\n";
      }
    }
  }
  if (json) out += "  ]\n}\n";
  return out;
}

}  // namespace vortell::tool
