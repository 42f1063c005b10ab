// A host's one record for all its requests: the grid taken out of it, and the record as a fresh zeroed
// one again.
#include "mesh/grid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "geometry/generate_surface.h"
#include "settings/shape_settings.h"

namespace vortell {
namespace {

bool AllZero(const SurfaceGrid& record) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
  return std::all_of(bytes, bytes + sizeof record, [](unsigned char b) { return b == 0; });
}

TEST(TakeGridFromRecord, GivesTheGridAndLeavesTheRecordZeroed) {
  // One record through grids of every shape, the widest and the longest among them, open and capped:
  // each taken grid is the one a fresh record gives.
  const auto record = std::make_unique<SurfaceGrid>();
  for (const std::int32_t resolution : {3, 6, 0, 2, 5}) {
    for (const bool open : {false, true}) {
      ShapeSettings settings = DefaultShapeSettings();
      settings.VortellAR = resolution;
      settings.isCylinder = open;
      const auto fresh = std::make_unique<SurfaceGrid>();
      GridDimensions dims{};
      GenerateSurface(*fresh, settings, dims);
      const Grid expected = *GridFromRecord(*fresh);

      GenerateSurface(*record, settings, dims);
      const auto taken = TakeGridFromRecord(*record);
      ASSERT_TRUE(taken);
      EXPECT_EQ(taken->mode, expected.mode);
      EXPECT_EQ(taken->points_per_ring, expected.points_per_ring);
      EXPECT_EQ(taken->ring_count, expected.ring_count);
      ASSERT_EQ(taken->points.size(), expected.points.size());
      EXPECT_EQ(
          std::memcmp(taken->points.data(), expected.points.data(), sizeof(Dbl3D) * expected.points.size()),
          0);
      EXPECT_TRUE(AllZero(*record)) << "after " << dims.PointsPerRing << " x " << dims.RingCount;
    }
  }
}

TEST(TakeGridFromRecord, AnImpossibleHeaderLeavesTheWholeRecordZeroed) {
  // A header that does not say what was written: nothing is taken and every byte is cleared.
  for (const auto& [points, rings] : {std::pair{258, 5}, std::pair{5, 1}, std::pair{-1, 33}}) {
    const auto record = std::make_unique<SurfaceGrid>();
    std::memset(static_cast<void*>(record.get()), 0x5a, sizeof *record);
    record->PointsPerRing = points;
    record->RingCount = rings;
    EXPECT_FALSE(TakeGridFromRecord(*record));
    EXPECT_TRUE(AllZero(*record)) << points << " x " << rings;
  }
}

}  // namespace
}  // namespace vortell
