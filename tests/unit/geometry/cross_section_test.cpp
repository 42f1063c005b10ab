/*
 * Checks the closed ring of points that BuildCrossSection lays along a circle or a polygon of
 * three to eight sides, against corners worked out separately from sines and cosines. Most tests
 * get a section from Build and then compare it either within a small tolerance, through
 * ExpectProfile, or bit for bit, where two inputs must give the identical outline. EdgeSplitTable,
 * which says how many intervals each polygon edge receives, is checked by itself and then used to
 * find where a corner falls in the ring. Elements are numbered from 1, and the last one repeats
 * the first to close the seam.
 */
#include "geometry/cross_section.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

namespace vortell {
namespace {

constexpr double kPi = 3.141592653589793;
const double kHalfRoot2 = std::sqrt(2.0) / 2.0;
const double kHalfRoot3 = std::sqrt(3.0) / 2.0;

// Corner j of an s-sided polygon, from the geometry: corner 0 at the lowest point, turning towards -U.
ProfilePoint Corner(int j, int sides, bool rotated = false) {
  // Rotation takes off half a corner step, so corner 0 of a square moves from (0, -1) to about
  // (0.707, -0.707).
  const double a = 2.0 * kPi * j / sides - (rotated ? kPi / sides : 0.0);
  return {-std::sin(a), -std::cos(a)};
}

CrossSection Build(std::int32_t points, std::int32_t shape, bool rotated, bool crystallized) {
  CrossSection section;
  BuildCrossSection(points, shape, rotated, crystallized, section);
  return section;
}

// Stricter than comparing the coordinates with ==, since 0 and -0 count as different.
bool SameBits(const ProfilePoint& a, const ProfilePoint& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Checks only as many elements as `expected` holds, so a caller may pass just the start of a ring.
void ExpectProfile(const CrossSection& section, const std::vector<ProfilePoint>& expected) {
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("element " + std::to_string(i + 1));
    EXPECT_NEAR(section.Element(static_cast<int>(i) + 1).U, expected[i].U, 1e-15);
    EXPECT_NEAR(section.Element(static_cast<int>(i) + 1).V, expected[i].V, 1e-15);
  }
}

TEST(EdgeSplitTable, EveryRowSpendsAllIntervals) {
  // Row r is for rings of 2^(r+2) intervals: 4 in row 0, for 5 points, up to 256 in row 6, for 257
  // points.
  for (int row = 0; row < 7; ++row) {
    for (int sides = 3; sides <= 8; ++sides) {
      int sum = 0;
      for (int j = 0; j < 8; ++j) {
        const int n = EdgeSplitTable[row][sides - 3][j];
        if (j >= sides) {
          EXPECT_EQ(n, 0);
        } else {
          // Row 0 has only four intervals to give, so with five or more sides some edges get none
          // and their corners are skipped. From row 1 on, there are at least eight, enough for
          // each edge.
          EXPECT_GE(n, row == 0 ? 0 : 1);
        }
        sum += n;
      }
      EXPECT_EQ(sum, 1 << (row + 2)) << "row " << row << ", " << sides << " sides";
    }
  }
}

TEST(BuildCrossSection, FivePointProfiles) {
  // Midway between triangle corners 1 and 2. The four intervals are split 1, 2, 1, so the middle
  // edge has one inner point: the smooth variant puts it here, the sharp one on corner 2.
  const ProfilePoint mid12 = {0.0, 0.5};
  const struct {
    const char* name;
    std::int32_t shape;
    bool crystallized;
    std::vector<ProfilePoint> expected;
  } cases[] = {
      {"circle", 0, false, {{0, -1}, {-1, 0}, {0, 1}, {1, 0}, {0, -1}}},
      {"triangle smooth",
       1,
       false,
       {Corner(0, 3), {-kHalfRoot3, 0.5}, mid12, {kHalfRoot3, 0.5}, Corner(0, 3)}},
      {"triangle sharp", 1, true, {Corner(0, 3), Corner(1, 3), Corner(2, 3), Corner(2, 3), Corner(0, 3)}},
      {"pentagon", 3, false, {Corner(0, 5), Corner(1, 5), Corner(3, 5), Corner(4, 5), Corner(0, 5)}},
      {"pentagon sharp", 3, true, {Corner(0, 5), Corner(1, 5), Corner(3, 5), Corner(4, 5), Corner(0, 5)}},
      {"hexagon", 4, false, {Corner(0, 6), Corner(2, 6), Corner(3, 6), Corner(5, 6), Corner(0, 6)}},
      {"hexagon sharp", 4, true, {Corner(0, 6), Corner(2, 6), Corner(3, 6), Corner(5, 6), Corner(0, 6)}},
      {"heptagon", 5, false, {Corner(0, 7), Corner(2, 7), Corner(4, 7), Corner(6, 7), Corner(0, 7)}},
      {"heptagon sharp", 5, true, {Corner(0, 7), Corner(2, 7), Corner(4, 7), Corner(6, 7), Corner(0, 7)}},
      {"octagon",
       6,
       false,
       {{-kHalfRoot2, -kHalfRoot2},
        {-kHalfRoot2, kHalfRoot2},
        {kHalfRoot2, kHalfRoot2},
        {kHalfRoot2, -kHalfRoot2},
        {-kHalfRoot2, -kHalfRoot2}}},
      {"octagon sharp", 6, true, {Corner(1, 8), Corner(3, 8), Corner(5, 8), Corner(7, 8), Corner(1, 8)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // With more sides than intervals, corners drop out: the pentagon goes 0, 1, 3, 4 and back to
    // 0. The octagon's ring even starts at corner 1, so element 1 is not always the lowest point.
    ExpectProfile(Build(5, c.shape, false, c.crystallized), c.expected);
  }
}

TEST(BuildCrossSection, CircleIgnoresPolygonOptionsAndNegativeSelectors) {
  for (const std::int32_t points : {5, 33, 257}) {
    const CrossSection plain = Build(points, 0, false, false);
    for (const std::int32_t shape : {0, -1, INT_MIN}) {
      for (const bool rotated : {false, true}) {
        const CrossSection other = Build(points, shape, rotated, !rotated);
        // Only the first `points` elements are compared; the rest of the storage is not part of
        // the ring.
        EXPECT_EQ(std::memcmp(&plain.storage, &other.storage,
                              sizeof(ProfilePoint) * static_cast<std::size_t>(points)),
                  0);
      }
    }
  }
}

TEST(BuildCrossSection, NinePointPolygons) {
  // One interval per edge: both variants give the corners.
  std::vector<ProfilePoint> octagon;
  // The remainder brings the ninth point back to corner 0 itself, rather than to the angle 2 pi
  // with its rounding error.
  for (int j = 0; j <= 8; ++j) octagon.push_back(Corner(j % 8, 8));
  ExpectProfile(Build(9, 6, false, false), octagon);
  ExpectProfile(Build(9, 6, false, true), octagon);

  // Two intervals per edge: the sharp variant puts each edge's inner point on the corner ahead, so
  // corners come in pairs.
  const CrossSection sharp_square = Build(9, 2, false, true);
  ExpectProfile(sharp_square, {Corner(0, 4), Corner(1, 4), Corner(1, 4), Corner(2, 4), Corner(2, 4),
                               Corner(3, 4), Corner(3, 4), Corner(0, 4), Corner(0, 4)});
  // Element 8 is corner 4, computed from the angle 2 pi: sin(2 pi) is not exactly 0.
  EXPECT_EQ(sharp_square.Element(8).U, -std::sin(6.283185307179586));
  // The difference is about 2.4e-16, within ExpectProfile's tolerance, so only an exact comparison
  // can see it.
  EXPECT_NE(sharp_square.Element(8).U, sharp_square.Element(1).U);

  const double h = kHalfRoot2;
  ExpectProfile(Build(9, 2, true, false),
                {{h, -h}, {0, -h}, {-h, -h}, {-h, 0}, {-h, h}, {0, h}, {h, h}, {h, 0}, {h, -h}});
}

TEST(BuildCrossSection, RotatedPolygonStandsOnASide) {
  for (std::int32_t shape = 1; shape <= 6; ++shape) {
    const int sides = shape + 2;
    const CrossSection section = Build(257, shape, true, false);
    EXPECT_NEAR(section.Element(1).U, std::sin(kPi / sides), 1e-15);
    EXPECT_NEAR(section.Element(1).V, -std::cos(kPi / sides), 1e-15);
    // Row 6 belongs to 257 points. Element 1 plus the first edge's intervals is the next corner,
    // for the triangle element 85, and it must lie as low as element 1.
    const int first_edge = EdgeSplitTable[6][sides - 3][0];
    EXPECT_NEAR(section.Element(1 + first_edge).V, section.Element(1).V, 1e-15);  // level bottom
  }
}

TEST(BuildCrossSection, LargeTriangleSpacesEdgesByTheTable) {
  const CrossSection section = Build(257, 1, false, false);
  const double side = std::sqrt(3.0);
  // Length of the interval that starts at `element`; measured at the start of each edge, it shows
  // how many parts that edge was cut into.
  auto step = [&](int element) {
    return std::hypot(section.Element(element + 1).U - section.Element(element).U,
                      section.Element(element + 1).V - section.Element(element).V);
  };
  EXPECT_NEAR(step(1), side / 84, 1e-14);
  EXPECT_NEAR(step(84 + 1), side / 88, 1e-14);
  EXPECT_NEAR(step(84 + 88 + 1), side / 84, 1e-14);
  ExpectProfile(section, {Corner(0, 3)});
  // Corner 1 follows the first edge's 84 intervals (1 + 84 = 85), and corner 2 a further 88 (85 +
  // 88 = 173).
  EXPECT_NEAR(section.Element(85).U, Corner(1, 3).U, 1e-15);
  EXPECT_NEAR(section.Element(173).U, Corner(2, 3).U, 1e-15);
}

TEST(BuildCrossSection, SelectorsAboveSixBuildTheOctagon) {
  for (const std::int32_t points : {5, 9, 257}) {
    const CrossSection octagon = Build(points, 6, true, true);
    // INT_MAX matters because adding 2 to it for a side count would overflow unless the selector
    // were limited first.
    for (const std::int32_t shape : {7, 100, INT_MAX}) {
      const CrossSection other = Build(points, shape, true, true);
      EXPECT_EQ(std::memcmp(&octagon.storage, &other.storage,
                            sizeof(ProfilePoint) * static_cast<std::size_t>(points)),
                0);
    }
  }
}

TEST(BuildCrossSection, ClosesTheSeamAndWritesNothingBeyondTheRing) {
  ProfilePoint sentinel;
  // As doubles these bytes make a huge number, which no point of the outline can equal, so an
  // untouched element is easy to tell.
  std::memset(&sentinel, 0x5A, sizeof sentinel);
  for (const std::int32_t points : {5, 9, 17, 33, 65, 129, 257}) {
    for (std::int32_t shape = -1; shape <= 7; ++shape) {
      for (const bool rotated : {false, true}) {
        for (const bool crystallized : {false, true}) {
          CrossSection section;
          section.storage.fill(sentinel);
          // Called directly rather than through Build, which would start from a section of its own
          // without the sentinels.
          BuildCrossSection(points, shape, rotated, crystallized, section);
          SCOPED_TRACE(::testing::Message() << points << " points, shape " << shape);
          EXPECT_TRUE(SameBits(section.Element(points), section.Element(1)));
          for (int e = 1; e <= points; ++e) {
            ASSERT_FALSE(SameBits(section.Element(e), sentinel)) << "element " << e << " not written";
            const double r = std::hypot(section.Element(e).U, section.Element(e).V);
            // Corners lie at distance 1 from the centre, and the nearest an outline comes is 0.5,
            // at the middle of a triangle's edge.
            ASSERT_TRUE(r > 0.49 && r < 1.0 + 1e-12) << "element " << e << " off the outline: " << r;
          }
          for (int e = points + 1; e <= CrossSection::kCapacity; ++e) {
            ASSERT_TRUE(SameBits(section.Element(e), sentinel)) << "element " << e << " written";
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace vortell
