/*
 * Generates whole surfaces from altered default settings and checks chosen points against
 * coordinates worked out by hand. A closed surface spends its first two and last two rings on
 * caps: the outermost ring shrinks to the centre of the tube, the next one has half scale, and the
 * rings between them carry the body. An open tube uses all its rings for the body. Comparison is
 * exact where the arithmetic does not round or the test repeats the same formula, and within 1e-15
 * elsewhere.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>

#include "geometry/generate_surface.h"

namespace vortell {
namespace {

constexpr double kPi = 3.141592653589793;

struct Generated {
  std::unique_ptr<SurfaceGrid> grid = std::make_unique<SurfaceGrid>();
  GridDimensions dims{};
  // The point index comes first and the ring second, in the order of the Points array.
  const Dbl3D& At(int i, int r) const { return grid->Points[i][r]; }
};

// The change runs on fresh defaults before generation, so tests do not affect each other.
// GenerateSurface fills in dims, and its edits to the local settings are dropped on return.
Generated Generate(const std::function<void(ShapeSettings&)>& change = [](ShapeSettings&) {}) {
  ShapeSettings settings = DefaultShapeSettings();
  change(settings);
  Generated g;
  GenerateSurface(*g.grid, settings, g.dims);
  return g;
}

void ExpectPoint(const Dbl3D& p, double x, double y, double z) {
  EXPECT_EQ(p.X, x);
  EXPECT_EQ(p.Y, y);
  EXPECT_EQ(p.Z, z);
}

// On the default 33-point circle, point 8 has U = -1, point 16 has V = +1 and point 24 has U = +1.
TEST(SweepSurface, DefaultSpring) {
  // With 33 rings the body runs from ring 2 to ring 30, which makes 28 intervals for 4 turns, or a
  // seventh of a turn per ring.
  const Generated g = Generate();
  ASSERT_EQ(g.grid->Mode, 0);
  for (int i = 0; i < 33; ++i) {
    ExpectPoint(g.At(i, 0), 0.9140625, 0.0, 0.921875);
    EXPECT_FALSE(std::signbit(g.At(i, 0).Y));
  }
  // Point 0 lies straight below the tube's centre, so its height shows the ring's scale: 0.921875
  // less half of 0.078125 on ring 1, less all of it on ring 2.
  ExpectPoint(g.At(0, 1), 0.9140625, 0.0, 0.8828125);
  ExpectPoint(g.At(0, 2), 0.9140625, 0.0, 0.84375);
  EXPECT_EQ(g.At(24, 2).X, 0.9921875);
  EXPECT_EQ(g.At(16, 2).Z, 1.0);

  EXPECT_NEAR(g.At(0, 9).X, 0.9140625, 1e-15);  // d = 7: one full turn
  EXPECT_NEAR(g.At(0, 9).Y, 0.0, 1e-15);
  // A quarter of the way down, the centre is at 0.921875 - 1.8359375 / 4 = 0.462890625, and point
  // 0 lies 0.078125 below that.
  EXPECT_EQ(g.At(0, 9).Z, 0.384765625);
  EXPECT_EQ(g.At(0, 30).Z, -0.9921875);  // last body ring
  // The sine of this angle is not exactly zero in floating point, so the expected point repeats
  // the formula instead of using Y = 0.
  const double end_angle = 2.0 * kPi * 4.0;
  for (int i = 0; i < 33; ++i) {
    ExpectPoint(g.At(i, 32), 0.9140625 * std::cos(end_angle), 0.9140625 * std::sin(end_angle), -0.9140625);
  }
  // The half-scale end ring sits in the plane of the last body ring, around the same centre.
  EXPECT_NEAR(g.At(16, 31).Z - g.At(16, 32).Z, (g.At(16, 30).Z - g.At(16, 32).Z) / 2, 1e-15);
}

TEST(SweepSurface, OpenTubeHasNoCaps) {
  const Generated g = Generate([](ShapeSettings& s) { s.isCylinder = true; });
  EXPECT_EQ(g.grid->Mode, 3);
  // Ring 0 already has full scale here, the value that ring 2 has on the closed surface.
  EXPECT_EQ(g.At(0, 0).Z, 0.84375);
  EXPECT_EQ(g.At(16, 0).Z, 1.0);
  EXPECT_EQ(g.At(0, 32).Z, -0.9921875);
  EXPECT_NEAR(g.At(0, 32).Y, 0.0, 1e-15);
  // 32 intervals over 4 turns: ring 8 completes the first turn, ring 4 is half-way round.
  EXPECT_NEAR(g.At(0, 8).X, 0.9140625, 1e-15);
  EXPECT_NEAR(g.At(0, 4).X, -0.9140625, 1e-15);
}

TEST(SweepSurface, ArrangedTurnsAFixedStepPerRing) {
  // The angle now grows by a quarter turn from one body ring to the next, where the default spring
  // spreads 4 turns over the whole body.
  const Generated g = Generate([](ShapeSettings& s) { s.ShapeArranged = true; });
  EXPECT_NEAR(g.At(0, 3).X, 0.0, 1e-15);  // a quarter turn from ring 2
  EXPECT_NEAR(g.At(0, 3).Y, 0.9140625, 1e-15);
  EXPECT_NEAR(g.At(0, 4).X, -0.9140625, 1e-15);
  // The end cap takes the angle of the last body ring, 28 steps after ring 2, which is 7 full
  // turns.
  const double end_angle = 2.0 * kPi / 4.0 * 28.0;  // 14 pi
  EXPECT_EQ(g.At(0, 32).X, 0.9140625 * std::cos(end_angle));
  EXPECT_EQ(g.At(0, 32).Y, 0.9140625 * std::sin(end_angle));
}

TEST(SweepSurface, CounterClockwizeMirrorsTheCentreLine) {
  const Generated g = Generate([](ShapeSettings& s) { s.Clockwize = -1; });
  const Generated plain = Generate();
  ExpectPoint(g.At(0, 0), -0.9140625, 0.0, 0.921875);
  // The tube's cross-section is not mirrored with the centre line: -0.9140625 - 0.078125 =
  // -0.9921875. Point 0 has no offset in X, so the loop below can compare it by sign alone.
  EXPECT_EQ(g.At(8, 2).X, -0.9921875);  // U = -1 now points away from the axis
  for (int r = 2; r <= 30; ++r) {
    EXPECT_NEAR(g.At(0, r).X, -plain.At(0, r).X, 1e-15);
    EXPECT_NEAR(g.At(0, r).Y, plain.At(0, r).Y, 1e-15);
  }
}

TEST(SweepSurface, ZeroTurnsStayInOnePlane) {
  for (const bool arranged : {false, true}) {
    // Both signs of zero must give angle 0 in both modes. A NaN or an infinity from a division by
    // the number of turns would fail the comparison with 0.0.
    for (const float turns : {0.0f, -0.0f}) {
      const Generated g = Generate([&](ShapeSettings& s) {
        s.TotalVortells = turns;
        s.ShapeArranged = arranged;
      });
      for (int r = 0; r < 33; ++r) {
        for (int i = 0; i < 33; ++i) ASSERT_EQ(g.At(i, r).Y, 0.0) << "ring " << r << " point " << i;
      }
      EXPECT_EQ(g.At(0, 32).X, 0.9140625);
    }
  }
}

TEST(SweepSurface, SingleBodyRingIsTheTopRing) {
  const Generated g = Generate([](ShapeSettings& s) {
    // Two caps of two rings each leave only ring 2 for the body, so there are no intervals to
    // divide the turns by.
    s.VortellAR = 3;  // 257 points, 5 rings
    s.WidthBtm = 40;
  });
  ASSERT_EQ(g.dims.RingCount, 5);
  // Ring 2 carries the top end's radius, scale and height at angle 0.
  ExpectPoint(g.At(0, 2), 0.9140625, 0.0, 0.84375);
  // With 257 points, 192 and 128 lie three quarters and half of the way round, like points 24 and
  // 16 of 33.
  EXPECT_EQ(g.At(192, 2).X, 0.9140625 + 0.078125);
  EXPECT_EQ(g.At(128, 2).Z, 1.0);
  // The end cap keeps the bottom end's values at 4 turns.
  const double end_angle = 2.0 * kPi * 4.0;
  // Width 40 lowers the bottom diameter from 234 to 254 - 40 = 214 and the bottom height from 245
  // to 255 - 20 = 235.
  ExpectPoint(g.At(0, 4), 214.0 / 256.0 * std::cos(end_angle), 214.0 / 256.0 * std::sin(end_angle),
              (128.0 - 235.0) / 128.0);
}

TEST(SweepSurface, EverySettingGivesAFiniteClosedGrid) {
  const std::function<void(ShapeSettings&)> variants[] = {
      [](ShapeSettings&) {},
      [](ShapeSettings& s) { s.isCylinder = true; },
      [](ShapeSettings& s) {
        s.ShapeArranged = true;
        s.TotalVortells = 0.0f;
      },
      [](ShapeSettings& s) {
        s.ShapeArranged = true;
        s.TotalVortells = FLT_TRUE_MIN;
      },
      [](ShapeSettings& s) {
        s.TotalVortells = -FLT_MAX;
        s.Clockwize = INT_MIN;
      },
      [](ShapeSettings& s) {
        s.WidthTop = INT_MAX;
        s.WidthBtm = INT_MIN;
        s.ZPosTop = INT_MIN;
        s.ZPosBtm = INT_MAX;
        s.DemtTop = INT_MIN;
        s.Clockwize = INT_MAX;
        s.ShapeArranged = true;
      },
  };
  for (std::int32_t resolution = 0; resolution <= 6; ++resolution) {
    for (std::int32_t shape = 0; shape <= 7; ++shape) {
      for (std::size_t v = 0; v < std::size(variants); ++v) {
        // The variant goes first and the loop's own fields after it. Shape parity and variant
        // parity switch the two remaining flags, so both states of each occur without further
        // loops.
        const Generated g = Generate([&](ShapeSettings& s) {
          variants[v](s);
          s.VortellAR = resolution;
          s.ShapeNum = shape;
          s.ShapeCrystallized = shape % 2 == 0;
          s.ShapeRotated = v % 2 == 1;
        });
        SCOPED_TRACE(::testing::Message()
                     << "resolution " << resolution << " shape " << shape << " variant " << v);
        const int points = g.dims.PointsPerRing;
        for (int r = 0; r < g.dims.RingCount; ++r) {
          for (int i = 0; i < points; ++i) {
            const Dbl3D& p = g.At(i, r);
            ASSERT_TRUE(std::isfinite(p.X) && std::isfinite(p.Y) && std::isfinite(p.Z))
                << "ring " << r << " point " << i;
          }
          // The last point of a ring repeats the first. Comparing bytes is stricter than comparing
          // values, since it also tells -0.0 from 0.0.
          ASSERT_EQ(std::memcmp(&g.At(0, r), &g.At(points - 1, r), sizeof(Dbl3D)), 0) << "ring " << r;
        }
      }
    }
  }
}

}  // namespace
}  // namespace vortell
