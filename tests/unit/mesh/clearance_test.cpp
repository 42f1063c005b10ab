/*
 * Runs settings through the surface generator to get a grid, then checks what is measured and
 * reported on it. The clearance tests compare the smallest gap between turns with one worked out
 * by hand from the settings. The warning tests also build a mesh from the same grid, since the
 * warnings are drawn from both, and match only fixed parts of the messages.
 */
#include "mesh/clearance.h"

#include <gtest/gtest.h>

#include <memory>

#include "geometry/generate_surface.h"
#include "mesh/mesh.h"
#include "settings/shape_settings.h"

namespace vortell {
namespace {

// The plug-in's grid for settings, made by the core as a request makes it.
Grid GridOf(ShapeSettings settings) {
  auto record = std::make_unique<SurfaceGrid>();
  GridDimensions dims{};
  GenerateSurface(*record, settings, dims);
  return *GridFromRecord(*record);
}

TEST(SmallestTurnClearance, FollowsTheGapBetweenTurns) {
  // The default spring: 4 turns over the cube's height, the tube's radius 20/256. Neighbouring turns
  // lie (255 - 2 * 10) / 128 / 4 apart along the axis; the bounding spheres leave a little less.
  const auto spring = SmallestTurnClearance(GridOf(DefaultShapeSettings()));
  ASSERT_TRUE(spring);
  const double pitch = (255.0 - 2 * 10) / 128.0 / 4.0;
  // With a pitch of 235 / 512 = 0.459 and a tube diameter of 0.156, the exact gap is 0.303. The
  // result must lie between 0.242 and that gap, because bounding spheres may understate it but not
  // exceed it.
  EXPECT_GT(spring->clearance, 0.0);
  EXPECT_LT(spring->clearance, pitch - 2 * 20 / 256.0 + 1e-9);
  EXPECT_GT(spring->clearance, 0.8 * (pitch - 2 * 20 / 256.0));

  ShapeSettings thick = DefaultShapeSettings();
  // The diameter becomes 2 * 60 / 256 = 0.469 against a pitch of 0.459, so the overlap is slight.
  thick.WidthTop = thick.WidthBtm = 60;  // wider than the pitch: the turns overlap
  const auto overlap = SmallestTurnClearance(GridOf(thick));
  ASSERT_TRUE(overlap);
  EXPECT_LT(overlap->clearance, 0.0);
  EXPECT_GE(overlap->ring_b - overlap->ring_a, 1);
}

TEST(SmallestTurnClearance, NothingBelowHalfATurn) {
  ShapeSettings short_coil = DefaultShapeSettings();
  // Under half a turn the result is empty, not a large clearance, so callers must test it before
  // reading it.
  short_coil.TotalVortells = 0.4f;
  EXPECT_FALSE(SmallestTurnClearance(GridOf(short_coil)));
}

TEST(ShapeWarnings, NameWhatIsWrongWithTheShape) {
  EXPECT_TRUE(
      ShapeWarnings(GridOf(DefaultShapeSettings()), BuildMesh(GridOf(DefaultShapeSettings()))).empty());

  ShapeSettings thick = DefaultShapeSettings();
  thick.WidthTop = thick.WidthBtm = 60;
  const Grid thick_grid = GridOf(thick);
  const auto thick_warnings = ShapeWarnings(thick_grid, BuildMesh(thick_grid));
  ASSERT_EQ(thick_warnings.size(), 1u);
  // Searching backwards from position 0 can match only at the start, making this a prefix test.
  EXPECT_EQ(thick_warnings.front().rfind("neighbouring turns intersect", 0), 0u);
}

TEST(ShapeWarnings, NameWhyTheShapeEnclosesNoVolume) {
  const struct {
    const char* what;
    void (*change)(ShapeSettings&);
    const char* cause;
  } cases[] = {
      {"no winding", [](ShapeSettings& s) { s.Clockwize = 0; }, "does not wind round the axis"},
      {"no winding, open", [](ShapeSettings& s) { s.Clockwize = 0, s.isCylinder = true; },
       "does not wind round the axis"},
      {"rings a whole turn apart", [](ShapeSettings& s) { s.VortellAR = 3, s.TotalVortells = 2.0f; },
       "too few for the turns"},
      {"zero width", [](ShapeSettings& s) { s.WidthTop = s.WidthBtm = 0; }, "width is zero"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ShapeSettings settings = DefaultShapeSettings();
    c.change(settings);
    const Grid grid = GridOf(settings);
    const Mesh mesh = BuildMesh(grid);
    EXPECT_FALSE(EnclosesVolume(mesh));
    const auto warnings = ShapeWarnings(grid, mesh);
    ASSERT_FALSE(warnings.empty());
    // The volume warning must come first; others may follow it.
    EXPECT_EQ(warnings.front().rfind("the shape encloses no volume: ", 0), 0u) << warnings.front();
    EXPECT_NE(warnings.front().find(c.cause), std::string::npos) << warnings.front();
  }
}

}  // namespace
}  // namespace vortell
