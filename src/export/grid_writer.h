// The raw grid as CSV or JSON, for scripting: one row per point, rings in order, each point as its
// index in the ring, its ring, and X, Y, Z in the shortest decimal that reads back as the same double.
#pragma once

#include <string>

#include "common/shortest_decimal.h"
#include "export/format_table.h"
#include "mesh/grid.h"

namespace vortell {

// Each is the writer in its format's row of the table (GridEncoder).
// CSV: the header line "point,ring,x,y,z", then one line per point.
std::string EncodeGridCsv(const Grid& grid);
// JSON: the record's header fields (mode, pointsPerRing, ringCount) and "points" as
// [point, ring, x, y, z] rows.
std::string EncodeGridJson(const Grid& grid);

// One point's row, "point,ring,x,y,z", as both formats write it.
inline std::string GridRow(const Grid& grid, int point, int ring) {
  const Dbl3D& p = grid.At(point, ring);
  return std::to_string(point) + "," + std::to_string(ring) + "," + ShortestDecimal(p.X) + "," +
         ShortestDecimal(p.Y) + "," + ShortestDecimal(p.Z);
}

}  // namespace vortell
