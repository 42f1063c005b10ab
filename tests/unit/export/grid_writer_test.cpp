// The grid's CSV and JSON: the header, one row per point with rings in order, and coordinates that
// read back as the very same doubles.
#include "export/grid_writer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace vortell {
namespace {

// Three points per ring, two rings; each coordinate tells its point and ring apart, and some need all
// seventeen digits, the extremes of the double range or a sign on zero.
Grid SmallGrid() {
  Grid grid;
  grid.mode = 3;
  grid.points_per_ring = 3;
  grid.ring_count = 2;
  const double hard[] = {1.0 / 3.0, 5e-324, -1.7976931348623157e308, 0.1, -0.0, 123456789.125};
  for (int r = 0; r < grid.ring_count; ++r) {
    for (int i = 0; i < grid.points_per_ring; ++i) {
      grid.points.push_back({10.0 * r + i, hard[3 * r + i], -(10.0 * r + i) / 7.0});
    }
  }
  return grid;
}

void ExpectSameBits(double read, double written) {
  EXPECT_EQ(std::memcmp(&read, &written, sizeof read), 0) << read << " vs " << written;
}

TEST(GridWriter, CsvHasTheHeaderThenEveryPointRingByRing) {
  const Grid grid = SmallGrid();
  std::istringstream csv(EncodeGridCsv(grid));
  std::string line;
  ASSERT_TRUE(std::getline(csv, line));
  EXPECT_EQ(line, "point,ring,x,y,z");
  std::size_t rows = 0;
  for (; std::getline(csv, line); ++rows) {
    ASSERT_LT(rows, grid.points.size()) << line;
    const int point = static_cast<int>(rows) % grid.points_per_ring,
              ring = static_cast<int>(rows) / grid.points_per_ring;
    char* at = line.data();
    EXPECT_EQ(std::strtol(at, &at, 10), point) << line;
    ASSERT_EQ(*at++, ',');
    EXPECT_EQ(std::strtol(at, &at, 10), ring) << line;
    const Dbl3D& p = grid.At(point, ring);
    for (const double written : {p.X, p.Y, p.Z}) {
      ASSERT_EQ(*at++, ',') << line;
      ExpectSameBits(std::strtod(at, &at), written);
    }
    EXPECT_EQ(*at, '\0') << line;
  }
  EXPECT_EQ(rows, grid.points.size());
}

TEST(GridWriter, JsonHasTheRecordsHeaderAndTheSameRows) {
  const Grid grid = SmallGrid();
  const auto json = nlohmann::json::parse(EncodeGridJson(grid));
  EXPECT_EQ(json.at("mode"), 3);
  EXPECT_EQ(json.at("pointsPerRing"), 3);
  EXPECT_EQ(json.at("ringCount"), 2);
  const auto& points = json.at("points");
  ASSERT_EQ(points.size(), grid.points.size());
  for (std::size_t k = 0; k < points.size(); ++k) {
    const int point = static_cast<int>(k) % grid.points_per_ring,
              ring = static_cast<int>(k) / grid.points_per_ring;
    const Dbl3D& p = grid.At(point, ring);
    ASSERT_EQ(points[k].size(), 5u);
    EXPECT_EQ(points[k][0], point);
    EXPECT_EQ(points[k][1], ring);
    // nlohmann reads "-0" as the integer 0, so here the values are compared, the bits by the CSV test.
    EXPECT_EQ(points[k][2].get<double>(), p.X);
    EXPECT_EQ(points[k][3].get<double>(), p.Y);
    EXPECT_EQ(points[k][4].get<double>(), p.Z);
  }
}

TEST(GridWriter, TheTablesFormatPicksTheWriter) {
  const Grid grid = SmallGrid();
  EXPECT_EQ(FormatOf(FormatId::kCsv).encode_grid(grid), EncodeGridCsv(grid));
  EXPECT_EQ(FormatOf(FormatId::kJson).encode_grid(grid), EncodeGridJson(grid));
}

}  // namespace
}  // namespace vortell
