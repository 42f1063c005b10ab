/*
 * Compares the whole progress line, spacing included, with a table running from an empty total to
 * a finished run.
 */
#include "output/progress.h"

#include <gtest/gtest.h>

namespace {

TEST(ProgressLine, CountRateAndTimeLeft) {
  const std::string bar30 = "[" + std::string(30, '#') + "]";
  const struct {
    std::size_t done, total;
    double seconds;
    // Filled cells round down: 120 of 1000 is 3.6 of 30, drawn as 3; the 880 left at 40 a second
    // give 22 s.
    std::string line;
  } cases[] = {
      // Before a second has passed there is no rate to tell.
      {0, 10, 0.5, "[" + std::string(30, ' ') + "] 0/10"},
      {5, 10, 0.5, "[" + std::string(15, '#') + std::string(15, ' ') + "] 5/10"},
      {3, 1000, 2, "[" + std::string(30, ' ') + "] 3/1000  1.5 files/s  11 min left"},
      {120, 1000, 3, "[###" + std::string(27, ' ') + "] 120/1000  40 files/s  22 s left"},
      {1000, 1000, 25, bar30 + " 1000/1000  40 files/s"},
      {0, 0, 2, bar30 + " 0/0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vortell::tool::ProgressLine(c.done, c.total, c.seconds), c.line) << c.done << "/" << c.total;
  }
}

}  // namespace
