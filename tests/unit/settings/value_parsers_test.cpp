/*
 * Checks the three parsers that turn a setting's text into an integer, a flag or a decimal. None
 * of them reports an error: each takes a fallback and returns it for text it does not accept. The
 * tests are tables of text and result, with fallbacks chosen to show which way a text went. The
 * decimal parser also takes the separator, so its tables are run through CheckDecimals once for a
 * point and once for a comma.
 */
#include "settings/value_parsers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

namespace vortell {
namespace {

// No valid row of the table has this value, so a result equal to it means the text was refused.
constexpr std::int32_t kFallback = 12345;

struct IntegerCase {
  std::u16string text;
  std::int32_t expected;  // kFallback where the text is invalid
};

TEST(ParseSettingInteger, Table) {
  // Decimal and hexadecimal have different limits. Decimal text must fit the signed range, so
  // 2147483648 is refused. Hexadecimal may fill all 32 bits and is read as a bit pattern:
  // $FFFFFFFF is -1, and a minus sign before it gives 1. The smallest value is written as
  // -2147483647 - 1 because 2147483648 alone does not fit a 32-bit int.
  const IntegerCase cases[] = {
      {u"0", 0},
      {u"255", 255},
      {u"-20", -20},
      {u"+7", 7},
      {u"  7", 7},
      {u" -7", -7},
      {u"0x1E", 30},
      {u"0X1E", 30},
      {u"$1e", 30},
      {u"x1E", 30},
      {u"X1e", 30},
      {u"-0x1E", -30},
      {u"+$10", 16},
      {u"0x0000000000000001", 1},  // leading zeros are free
      {u"$FFFFFFFF", -1},
      {u"$80000000", -2147483647 - 1},
      {u"-$FFFFFFFF", 1},
      {u"-$80000000", -2147483647 - 1},  // negation wraps
      {u"2147483647", 2147483647},
      {u"-2147483648", -2147483647 - 1},
      {u"007", 7},
      // Invalid: the fallback.
      {u"", kFallback},
      {u" ", kFallback},
      {u"-", kFallback},
      {u"+-1", kFallback},
      {u"7.0", kFallback},
      {u"7 ", kFallback},
      {u"\t7", kFallback},  // only spaces are skipped
      {u"1e3", kFallback},
      {u"2147483648", kFallback},
      {u"-2147483649", kFallback},
      {u"99999999999999999999", kFallback},
      {u"$100000000", kFallback},  // a 33rd bit
      {u"0x", kFallback},
      {u"$", kFallback},
      {u"0xG", kFallback},
      {u"- 7", kFallback},
      {u"7a", kFallback},
      {u"\uFF17", kFallback},  // a full-width digit is no digit
  };
  for (const auto& c : cases) {
    // Cuts each code unit down to a char, which garbles characters beyond that range, but the text
    // only labels a failure.
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
    EXPECT_EQ(ParseSettingInteger(c.text, kFallback), c.expected);
  }
}

// A flag is read as an integer and is true when that is not zero. Words are no integers, so they
// give the fallback: "on" is true in the table merely because its fallback is true.
TEST(ParseSettingFlag, Table) {
  struct Case {
    std::u16string text;
    bool fallback;
    bool expected;
  };
  const Case cases[] = {
      {u"1", false, true}, {u"-1", false, true},  {u"2", false, true},     {u"$10", false, true},
      {u"0", true, false}, {u"0x0", true, false}, {u"true", false, false}, {u"yes", false, false},
      {u"", false, false}, {u"on", true, true},   {u"", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
    EXPECT_EQ(ParseSettingFlag(c.text, c.fallback), c.expected);
  }
}

struct DecimalCase {
  std::u16string text;
  // A table row can therefore not expect a real result of -1.
  double expected;  // -1 stands for the fallback
};

constexpr double kDecimalFallback = 40.0;

// The end pointer is one past the last case, which lets tables of different lengths share the
// loop.
void CheckDecimals(char16_t separator, const DecimalCase* begin, const DecimalCase* end) {
  for (const auto* c = begin; c != end; ++c) {
    SCOPED_TRACE(std::string(c->text.begin(), c->text.end()));
    const double expected = c->expected == -1.0 ? kDecimalFallback : c->expected;
    // Exact equality, since the parser has to return the nearest double. It does not tell -0.0
    // from 0.0, so the sign of a zero needs a check of its own.
    EXPECT_EQ(ParseSettingDecimal(c->text, kDecimalFallback, separator), expected);
  }
}

TEST(ParseSettingDecimal, PointSeparator) {
  // The two ends of the range differ: a number too large for a double is refused, while one too
  // small is accepted as zero. Digits and exponent are judged together, so a tiny mantissa with
  // e-300 can still give a subnormal. An exponent sign or letter without digits counts as an
  // exponent of 0.
  const DecimalCase cases[] = {
      {u"35", 35.0},
      {u"4", 4.0},
      {u"-20", -20.0},
      {u"37.5", 37.5},
      {u"37,5", -1},
      {u"4e1", 40.0},
      {u"400E-1", 40.0},
      {u"4E+1", 40.0},
      {u" 40 ", 40.0},
      {u"   +.5e1   ", 5.0},
      {u"5.", 5.0},
      {u".25", 0.25},
      {u"1e", 1.0},  // no exponent digits: an exponent of 0
      {u"e", 0.0},
      {u".", 0.0},
      {u"1e999", -1},
      {u"1e-999", 0.0},                           // too small rounds toward zero
      {u"0.000000000000000000001e-300", 1e-321},  // subnormal
      {u"0.000000000000000000001e-310", 0.0},
      {u"1.7976931348623157e308", 1.7976931348623157e308},
      {u"17976931348623159e292", -1},  // rounds beyond the largest double
      {u"0e99999999999999999999", 0.0},
      {u"00000000000000000000000000000000000000001", 1.0},
      {u"abc", -1},
      {u"+", -1},
      {u"-", -1},
      {u" ", -1},
      {u"", -1},
      {u"4 0", -1},
      {u"1,000", -1},
      {u"INF", -1},
      {u"NAN", -1},
      {u"\t40", -1},
      {u"40\t", -1},
      {u"1e+", 1.0},
      {u"1ee", -1},
      {u"--1", -1},
  };
  CheckDecimals(u'.', std::begin(cases), std::end(cases));
  // A negative number keeps its sign even when it has no digits or is too small to hold.
  EXPECT_TRUE(std::signbit(ParseSettingDecimal(u"-e", kDecimalFallback, u'.')));
  EXPECT_TRUE(std::signbit(ParseSettingDecimal(u"-1e-999", kDecimalFallback, u'.')));
}

// The separator replaces the point instead of joining it: 37.5 is refused here, and so is a lone
// point.
TEST(ParseSettingDecimal, CommaSeparator) {
  const DecimalCase cases[] = {
      {u"37,5", 37.5}, {u"37.5", -1}, {u",", 0.0}, {u".", -1}, {u"4e1", 40.0},
  };
  CheckDecimals(u',', std::begin(cases), std::end(cases));
}

TEST(ParseSettingDecimal, LongDigitStringsRoundCorrectly) {
  // 2047 digits of a value just above 0.1: many digits must not lose the rounding.
  std::u16string text = u"0.1";
  // The final 1 lies thousands of places beyond what a double can hold, so the nearest double is
  // still that of 0.1.
  text.append(2040, u'0');
  text += u"1";
  EXPECT_EQ(ParseSettingDecimal(text, kDecimalFallback, u'.'), 0.1);
  // 309 nines are nearly 1e309, above the largest double of about 1.8e308, so plain digits without
  // an exponent can overflow into the fallback too.
  std::u16string big(309, u'9');
  EXPECT_EQ(ParseSettingDecimal(big, kDecimalFallback, u'.'), kDecimalFallback);
}

}  // namespace
}  // namespace vortell
