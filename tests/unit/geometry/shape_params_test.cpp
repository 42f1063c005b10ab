/*
 * Covers the way from user settings to sweep numbers: choosing a grid size from a selector,
 * writing it into the grid header, then clamping and scaling the shape settings. DeriveSweepParams
 * clamps its argument in place and also returns the scaled values, so the clamp cases read the
 * settings back while the conversion cases read the result. Scaled values are compared exactly,
 * since dividing small integers by 128 or 256 loses nothing in a double.
 */
#include "geometry/shape_params.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <memory>

namespace vortell {
namespace {

TEST(SelectResolution, Table) {
  const struct {
    std::int32_t selector, points, rings;
  } cases[] = {
      {1, 65, 17}, {2, 129, 9}, {3, 257, 5},  {4, 17, 65},       {5, 9, 129},       {6, 5, 257},
      {0, 33, 33}, {7, 33, 33}, {-1, 33, 33}, {INT_MIN, 33, 33}, {INT_MAX, 33, 33},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selector);
    const GridDimensions d = SelectResolution(c.selector);
    EXPECT_EQ(d.PointsPerRing, c.points);
    EXPECT_EQ(d.RingCount, c.rings);
    // The cell count is the same for all selectors: 64 * 16 for selector 1, 256 * 4 for 3, and 32
    // * 32 for 0 and for values outside 1 to 6.
    EXPECT_EQ((d.PointsPerRing - 1) * (d.RingCount - 1), 1024);
  }
}

TEST(WriteGridHeader, OverwritesOnlyTheHeaderFields) {
  auto grid = std::make_unique<SurfaceGrid>();
  // The fields start with values the call would not write, so both a skipped write and a stray one
  // show.
  grid->Mode = 7;
  grid->Padding[0] = 0xAB;
  grid->PointsPerRing = 0;
  grid->RingCount = 999;
  grid->ReservedForHost[0] = 0xCD;
  WriteGridHeader(*grid, SelectResolution(3), false);
  EXPECT_EQ(grid->Mode, 0);
  EXPECT_EQ(grid->PointsPerRing, 257);
  EXPECT_EQ(grid->RingCount, 5);
  EXPECT_EQ(grid->Padding[0], 0xAB);
  EXPECT_EQ(grid->ReservedForHost[0], 0xCD);
  WriteGridHeader(*grid, SelectResolution(0), true);
  EXPECT_EQ(grid->Mode, 3);
}

struct ClampCase {
  const char* name;
  std::int32_t width_top, width_btm, zpos_top, zpos_btm, demt_top, demt_btm;
  // After clamping:
  std::int32_t want_zpos_top, want_zpos_btm, want_demt_top, want_demt_btm;
};

// A height is held between a and 255 - a, where a is half the width with ties going to the even
// number: 21 gives 10.5 and so 10, 23 gives 11.5 and so 12. The upper bound wins when the two
// cross: width 255 has a = 128 and ends at 127. Diameters have only the upper limit 254 - width,
// so -5 stays.
TEST(DeriveSweepParams, Clamps) {
  const ClampCase cases[] = {
      {"defaults", 20, 20, 0, 255, 234, 234, 10, 245, 234, 234},
      {"diameter at its limit stays", 40, 40, 128, 128, 214, 214, 128, 128, 214, 214},
      {"diameter above its limit drops", 40, 60, 128, 128, 215, 250, 128, 128, 214, 194},
      {"width 21: a = 10", 21, 20, 0, 128, 0, 0, 10, 128, 0, 0},
      {"width 23: a = 12", 23, 20, 0, 128, 0, 0, 12, 128, 0, 0},
      {"width 255: upper bound wins", 255, 20, 0, 128, 0, 0, 127, 128, -1, 0},
      {"width 255 from above", 255, 20, 300, 128, -5, 0, 127, 128, -5, 0},
      {"bottom raised", 20, 20, 128, 3, 0, 0, 128, 10, 0, 0},
      {"heights inside stay", 20, 20, 100, 100, 0, 0, 100, 100, 0, 0},
      {"negative width", -40, -41, -50, 300, 500, 500, -20, 275, 294, 295},
      {"254 - width wraps", INT_MIN, 20, -2000000000, 128, INT_MAX, 0, -1073741824, 128, INT_MIN + 254, 0},
      {"huge width", INT_MAX, 20, 0, 128, 0, 0, 255 - 1073741824, 128, 254 - INT_MAX, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ShapeSettings s = DefaultShapeSettings();
    s.WidthTop = c.width_top;
    s.WidthBtm = c.width_btm;
    s.ZPosTop = c.zpos_top;
    s.ZPosBtm = c.zpos_btm;
    s.DemtTop = c.demt_top;
    s.DemtBtm = c.demt_btm;
    DeriveSweepParams(s);
    EXPECT_EQ(s.ZPosTop, c.want_zpos_top);
    EXPECT_EQ(s.ZPosBtm, c.want_zpos_btm);
    EXPECT_EQ(s.DemtTop, c.want_demt_top);
    EXPECT_EQ(s.DemtBtm, c.want_demt_btm);
    EXPECT_EQ(s.WidthTop, c.width_top);  // widths are never clamped
    EXPECT_EQ(s.WidthBtm, c.width_btm);
  }
}

TEST(DeriveSweepParams, ConvertsDefaultsToObjectSpace) {
  ShapeSettings s = DefaultShapeSettings();
  // Radius is 234 / 256, tube is 20 / 256 and the top height is (128 - 10) / 128. A larger height
  // setting lies lower: 245 gives (128 - 245) / 128.
  const SweepParams p = DeriveSweepParams(s);
  EXPECT_EQ(p.RadiusTop, 0.9140625);
  EXPECT_EQ(p.RadiusBtm, 0.9140625);
  EXPECT_EQ(p.TubeTop, 0.078125);
  EXPECT_EQ(p.TubeBtm, 0.078125);
  EXPECT_EQ(p.ZTop, 0.921875);
  EXPECT_EQ(p.ZBtm, -0.9140625);

  s = DefaultShapeSettings();
  s.ZPosTop = 128;
  s.WidthBtm = 2;
  s.ZPosBtm = 255;
  const SweepParams q = DeriveSweepParams(s);
  EXPECT_EQ(q.ZTop, 0.0);
  // EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign needs its own check.
  EXPECT_FALSE(std::signbit(q.ZTop));
  EXPECT_EQ(q.ZBtm, -126.0 / 128.0);  // 255 - 1
}

}  // namespace
}  // namespace vortell
