// Our conversions against the standard library's own, where it has them: the same text for every
// double, the same double (or the same refusal) for every text.
#include "common/float_charconv.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

namespace vortell {
namespace {

#if defined(__cpp_lib_to_chars)

// With no format argument, std::to_chars picks the shortest text that reads back as the same
// double. The braces build the string from the range between `text` and the returned end pointer,
// which matters because to_chars writes no terminating NUL. 32 characters are enough: the longest
// such text, like "-2.2250738585072014e-308", has 24.
std::string Standard(double value) {
  char text[32];
  return {text, std::to_chars(text, text + sizeof text, value).ptr};
}

// Floats need their own overload: 0.1f widened to double would print as 0.10000000149011612
// instead of 0.1.
std::string Standard(float value) {
  char text[32];
  return {text, std::to_chars(text, text + sizeof text, value).ptr};
}

// Kept a template so that a float reaches WriteShortestFloat as a float. That function is given no
// buffer end, so the caller has to provide room for the longest text.
template <class Float>
std::string Fallback(Float value) {
  char text[32];
  return {text, WriteShortestFloat(text, value)};
}

TEST(FloatCharconv, WritesWhatToCharsWrites) {
  // Where the notation changes hands, powers of two beside powers of ten (their neighbours are
  // unevenly spaced), the ends of the range, integers past 2^53 written exactly, signs and zeros.
  const double cases[] = {0.0,
                          -0.0,
                          0.1,
                          -0.5,
                          1.0,
                          20.0,
                          4.55,
                          1e21,
                          1e22,
                          1e-7,
                          1e-5,
                          1e-4,
                          1e-3,
                          123456789012345680000.0,
                          1e15,
                          1e16,
                          1e17,
                          123456.789,
                          1234567.0,
                          9007199254740993.0,
                          18014398509481984.0,
                          0.3,
                          2.0 / 3.0,
                          100.0,
                          1e100,
                          5e-324,
                          2.2250738585072014e-308,
                          2.225073858507201e-308,
                          std::numeric_limits<double>::max(),
                          std::numeric_limits<double>::lowest(),
                          std::ldexp(1.0, 1023),
                          std::ldexp(1.0, -1022),
                          std::ldexp(1.0, 60),
                          0x1p-60,
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(),
                          std::numeric_limits<double>::quiet_NaN(),
                          -std::numeric_limits<double>::quiet_NaN()};
  // Comparing texts rather than numbers lets NaN be checked, which equals nothing, and keeps -0
  // apart from 0, which `==` would treat as equal.
  for (const double value : cases) EXPECT_EQ(Fallback(value), Standard(value)) << Standard(value);
  // 10^-324 lies below half the smallest subnormal and rounds to 0; 10^308 is the last power of
  // ten a double can hold.
  for (int power = -324; power <= 308; ++power) {
    const double value = std::pow(10.0, power);
    EXPECT_EQ(Fallback(value), Standard(value));
    // The neighbour towards zero usually needs many more digits than the power itself, so a writer
    // that shortens too eagerly would give both the same text.
    EXPECT_EQ(Fallback(std::nextafter(value, 0.0)), Standard(std::nextafter(value, 0.0)));
  }
  // From the smallest subnormal, 2^-1074, to the largest power of two a double holds.
  for (int power = -1074; power <= 1023; ++power) {
    const double value = std::ldexp(1.0, power);
    EXPECT_EQ(Fallback(value), Standard(value));
  }
  // The same sweep for float, whose smallest subnormal is 2^-149.
  for (int power = -149; power <= 127; ++power) {
    const float value = std::ldexp(1.0f, power);
    EXPECT_EQ(Fallback(value), Standard(value));
  }
  // 16777217 is 2^24 + 1, which a float cannot hold, so the value tested is 16777216; 1e-45f
  // becomes the smallest subnormal.
  for (const float value : {0.1f, 1e-7f, 1e21f, 16777217.0f, 3.4028235e38f, 1e-45f, -0.0f}) {
    EXPECT_EQ(Fallback(value), Standard(value)) << Standard(value);
  }
}

TEST(FloatCharconv, WritesWhatToCharsWritesForRandomNumbers) {
  // The fixed seed makes the engine yield the same bit patterns on each run, so a failure can be
  // reproduced.
  std::mt19937_64 random(20261215);
  std::uniform_real_distribution<double> coordinate(-10.0, 10.0);
  int differences = 0;
  // Stops soon after ten differences, so a broken writer does not flood the log. The count is
  // checked between rounds, and a round can add up to three.
  for (int k = 0; k < 1'000'000 && differences < 10; ++k) {
    // Any bit pattern, and the values meshes hold.
    for (const double value : {std::bit_cast<double>(random()), coordinate(random)}) {
      if (Fallback(value) != Standard(value)) {
        ADD_FAILURE() << Standard(value) << " written as " << Fallback(value);
        ++differences;
      }
    }
    const auto single = std::bit_cast<float>(static_cast<std::uint32_t>(random()));
    if (Fallback(single) != Standard(single)) {
      ADD_FAILURE() << Standard(single) << " (float) written as " << Fallback(single);
      ++differences;
    }
  }
}

void ExpectSameReading(const std::string& text) {
  // Both start at -1 because from_chars leaves its output untouched when it fails; the fallback
  // must do the same to pass the bit comparison below.
  double standard = -1.0, fallback = -1.0;
  const auto s = std::from_chars(text.data(), text.data() + text.size(), standard);
  const auto f = FallbackReadDouble(text.data(), text.data() + text.size(), fallback);
  EXPECT_EQ(f.ec, s.ec) << text;
  EXPECT_EQ(f.ptr, s.ptr) << text;
  // Bits rather than values, so that "-0" read as plain 0 is a failure.
  EXPECT_EQ(std::bit_cast<std::uint64_t>(fallback), std::bit_cast<std::uint64_t>(standard)) << text;
}

TEST(FloatCharconv, ReadsWhatFromCharsReads) {
  // The loader hands over "digits" "e" exponent; halfway cases, the ends of the range, out of it.
  for (const char* text : {"0",
                           "-0",
                           "1",
                           "455e-2",
                           "1e21",
                           "1e-7",
                           "5e-324",
                           "2e-324",
                           "3e-324",
                           "1e-400",
                           "3e-320",
                           "1e309",
                           "17976931348623158e292",
                           "17976931348623159e292",
                           "0e999",
                           "123e-330",
                           "9007199254740993",
                           "9007199254740993000000001e-24",
                           "2.5",
                           "-12.75e3",
                           "22250738585072011e-324",
                           "2225073858507201136057409796709131975934819546351645648e-362",
                           "7.2057594037927933e16",
                           "1e23",
                           "8.589973e9"}) {
    // Some neighbours straddle a limit: 2e-324 is under half the smallest subnormal and 3e-324 is
    // over it, while 17976931348623158e292 still rounds to the largest double and
    // 17976931348623159e292 is out of range. 9007199254740993 is 2^53 + 1, a tie that goes to the
    // even 9007199254740992.
    ExpectSameReading(text);
  }
  std::mt19937_64 random(1215);
  for (int k = 0; k < 200'000; ++k) {
    // Up to 17 digits, about as many as a double needs to be told from its neighbours.
    std::string text = std::to_string(random() % 100'000'000'000'000'000ull);
    text += 'e';
    // The cast comes before the subtraction so that the exponent can go negative. It runs from
    // -360 to 339, far enough to underflow and overflow even with 17 digits in front.
    text += std::to_string(static_cast<int>(random() % 700) - 360);
    ExpectSameReading(text);
  }
}

#endif

}  // namespace
}  // namespace vortell
