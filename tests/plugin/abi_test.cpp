// Loads the built module by path and drives it through its two exported names, as a host does.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "module_host.h"

namespace {

using namespace vortell::test;

// Which bytes a request may write, from the documented layout alone.
std::vector<bool> WrittenBytes(std::int32_t points, std::int32_t rings) {
  std::vector<bool> mask(kRecordSize, false);
  for (std::size_t b = 0; b < 12; ++b) mask[b] = b == 0 || b >= 4;
  for (std::int32_t i = 0; i < points; ++i) {
    for (std::int32_t r = 0; r < rings; ++r) {
      // A point takes 24 bytes and a row 6168, room for 257 points, so unused slots remain between
      // rows when there are fewer rings. Point 1, ring 2 starts at 432 + 6168 + 48 = 6648.
      const std::size_t start = 432 + 6168 * static_cast<std::size_t>(i) + 24 * static_cast<std::size_t>(r);
      for (std::size_t b = start; b < start + 24; ++b) mask[b] = true;
    }
  }
  return mask;
}

class Abi : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(module_.name, nullptr) << dlerror();
    ASSERT_NE(module_.exec, nullptr);
  }
  Module module_;
};

TEST_F(Abi, DisplayEntry) {
  const VortellChar16* entry = module_.name();
  // Repeated calls must return the same address, not just equal text.
  EXPECT_EQ(module_.name(), entry);
  const std::u16string expected = u"Vortell,3";
  EXPECT_EQ(std::u16string(entry), expected);
  EXPECT_EQ(entry[9], 0);
}

TEST_F(Abi, NullPathGivesTheDefaultSpring) {
  Record record;
  const VortellChar16* location = nullptr;
  module_.exec(&location, record.grid());
  EXPECT_EQ(record.bytes()[0], 0);
  EXPECT_EQ(record.Int32At(4), 33);
  EXPECT_EQ(record.Int32At(8), 33);
  const Dbl3D& first = record.grid()->Points[0][0];
  EXPECT_EQ(first.X, 0.9140625);
  EXPECT_EQ(first.Z, 0.921875);

  Record from_file;
  RunRequest(module_, std::string(VORTELL_TEST_DATA) + "/all_defaults.ini", from_file);
  // The whole record is compared, including bytes no request writes; they match because both
  // records start zeroed.
  EXPECT_EQ(std::memcmp(record.bytes(), from_file.bytes(), kRecordSize), 0);
}

// For every resolution and both modes: a record full of the host's random bytes comes back with the
// same header and used grid as a zeroed one, and every other byte as the host left it.
TEST_F(Abi, WritesExactlyTheAnnouncedPart) {
  std::mt19937_64 random(20261214);
  for (int resolution = 0; resolution <= 6; ++resolution) {
    for (const int cylinder : {0, 1}) {
      SCOPED_TRACE(::testing::Message() << "VortellAR " << resolution << " isCylinder " << cylinder);
      const Settings settings("[Setup]\nVortellAR=" + std::to_string(resolution) + "\nisCylinder=" +
                              std::to_string(cylinder) + "\nShapeNum=" + std::to_string(resolution) + "\n");
      Record zeroed;
      RunRequest(module_, settings.path(), zeroed);
      Record noisy;
      for (auto& w : noisy.words) w = random();
      // Requests here give mode 0 or 3, so a 7 left in place would show up.
      noisy.grid()->Mode = 7;
      std::memcpy(noisy.bytes() + 4, "\0\0\0\0\xE7\x03\0\0", 8);  // 0 points, 999 rings
      // Taken after the header edits and before the request, as the baseline for bytes that must
      // stay untouched.
      Record host_header = noisy;
      RunRequest(module_, settings.path(), noisy);

      const std::int32_t points = zeroed.Int32At(4), rings = zeroed.Int32At(8);
      EXPECT_EQ(zeroed.bytes()[0], cylinder ? 3 : 0);
      // The number of grid cells is the same at every resolution; 33 by 33 points give 32 * 32.
      EXPECT_EQ((points - 1) * (rings - 1), 1024);
      const std::vector<bool> written = WrittenBytes(points, rings);
      std::size_t last_written = 0;
      for (std::size_t b = 0; b < kRecordSize; ++b) {
        if (written[b]) {
          last_written = b;
          ASSERT_EQ(noisy.bytes()[b], zeroed.bytes()[b]) << "byte " << b;
        } else {
          ASSERT_EQ(noisy.bytes()[b], host_header.bytes()[b]) << "byte " << b;
          ASSERT_EQ(zeroed.bytes()[b], 0) << "byte " << b;
        }
      }
      // A grid of 257 by 5 points also has 256 * 4 = 1024 cells, and its last byte is 432 + 6168 *
      // 256 + 24 * 4 + 23 = 1579559.
      EXPECT_LE(last_written, 1579559u);
    }
  }
}

TEST_F(Abi, NothingCarriesOverBetweenRequests) {
  // This request runs between two plain ones and sets keys that the plain file omits, so any value
  // kept from it would change the last record.
  const Settings open_tube("[Setup]\nisCylinder=1\nShapeNum=2\nVortellAR=4\n");
  const Settings plain("[Setup]\nVortellAR=4\n");
  Record first, second, again;
  RunRequest(module_, plain.path(), first);
  RunRequest(module_, open_tube.path(), second);
  // Shows that the middle request took effect; otherwise the final comparison would prove nothing.
  EXPECT_EQ(second.bytes()[0], 3);
  RunRequest(module_, plain.path(), again);
  EXPECT_EQ(again.bytes()[0], 0);
  EXPECT_EQ(std::memcmp(first.bytes(), again.bytes(), kRecordSize), 0);
}

}  // namespace
