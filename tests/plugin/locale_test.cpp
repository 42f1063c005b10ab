// The decimal symbol is read when the module loads, from the environment's locale. The test suite runs
// this program once with "." and once under a German locale with ",", naming the expected symbol.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "module_host.h"

namespace {

using namespace vortell::test;

TEST(DecimalSymbol, FollowsTheUserLocale) {
  const char* expected = std::getenv("VORTELL_EXPECT_DECIMAL");
  ASSERT_NE(expected, nullptr) << "run through ctest, which sets the expected symbol";
  const std::string symbol = expected;
  const std::string other = symbol == "," ? "." : ",";
  Module module;
  ASSERT_NE(module.exec, nullptr);
  const Settings local("[Setup]\nTotalVortells=37" + symbol + "5\n");
  const Settings foreign("[Setup]\nTotalVortells=37" + other + "5\n");
  const Settings exponent("[Setup]\nTotalVortells=375e-1\n");  // 3.75 turns in any locale
  const Settings defaults("[Setup]\n");
  Record a, b, c, d;
  RunRequest(module, local.path(), a);
  RunRequest(module, exponent.path(), b);
  RunRequest(module, foreign.path(), c);
  RunRequest(module, defaults.path(), d);
  EXPECT_EQ(std::memcmp(a.bytes(), b.bytes(), kRecordSize), 0) << "37" << symbol << "5 is 3.75 turns";
  EXPECT_EQ(std::memcmp(c.bytes(), d.bytes(), kRecordSize), 0) << "37" << other << "5 is malformed";
  EXPECT_NE(std::memcmp(a.bytes(), d.bytes(), kRecordSize), 0);
}

}  // namespace
