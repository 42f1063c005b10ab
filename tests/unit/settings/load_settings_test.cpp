/*
 * Checks that LoadSettings turns a settings file into a complete ShapeSettings, whatever the
 * struct held before. Fixture files cover syntax, encodings and limits, while the LoadSettingsFile
 * tests write their own temporary file and read it back. Both ways go through Load, which starts
 * from stale values, and the results are compared with the defaults plus the changes a case names.
 * A missing file, an empty path and a directory all have to give the plain defaults.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "settings/shape_settings.h"

namespace vortell {
namespace {

namespace fs = std::filesystem;

// Widens one byte to one code unit, which is right for ASCII only; a path with other characters
// would come out wrong.
std::u16string Utf16Path(const fs::path& path) {
  const std::string s = path.string();
  return std::u16string(s.begin(), s.end());  // the test paths are ASCII
}

std::u16string DataPath(const char* name) { return Utf16Path(fs::path(VORTELL_TEST_DATA) / name); }

// Compares field by field so that a failure names the field. A field added to ShapeSettings needs
// a line here, or its differences go unnoticed.
void ExpectSettingsEqual(const ShapeSettings& actual, const ShapeSettings& expected) {
  EXPECT_EQ(actual.TotalVortells, expected.TotalVortells);
  EXPECT_EQ(actual.WidthTop, expected.WidthTop);
  EXPECT_EQ(actual.WidthBtm, expected.WidthBtm);
  EXPECT_EQ(actual.ZPosTop, expected.ZPosTop);
  EXPECT_EQ(actual.ZPosBtm, expected.ZPosBtm);
  EXPECT_EQ(actual.DemtTop, expected.DemtTop);
  EXPECT_EQ(actual.DemtBtm, expected.DemtBtm);
  EXPECT_EQ(actual.Clockwize, expected.Clockwize);
  EXPECT_EQ(actual.VortellAR, expected.VortellAR);
  EXPECT_EQ(actual.ShapeNum, expected.ShapeNum);
  EXPECT_EQ(actual.ShapeRotated, expected.ShapeRotated);
  EXPECT_EQ(actual.ShapeCrystallized, expected.ShapeCrystallized);
  EXPECT_EQ(actual.ShapeArranged, expected.ShapeArranged);
  EXPECT_EQ(actual.isCylinder, expected.isCylinder);
}

// Settings left over from an earlier request, none of them a default.
ShapeSettings Stale() { return {9.0f, 1, 2, 3, 4, 5, 6, 7, 8, 9, true, true, true, true}; }

ShapeSettings Load(const std::u16string& path, char16_t separator = u'.') {
  // Starting from stale values shows up a field that LoadSettings leaves untouched, which a
  // freshly defaulted struct would hide.
  ShapeSettings s = Stale();
  LoadSettings(path, separator, s);
  return s;
}

TEST(DefaultShapeSettings, AreTheDocumentedDefaults) {
  const ShapeSettings d = DefaultShapeSettings();
  EXPECT_EQ(d.TotalVortells, 4.0f);
  EXPECT_EQ(d.WidthTop, 20);
  EXPECT_EQ(d.WidthBtm, 20);
  EXPECT_EQ(d.ZPosTop, 0);
  EXPECT_EQ(d.ZPosBtm, 255);
  EXPECT_EQ(d.DemtTop, 234);
  EXPECT_EQ(d.DemtBtm, 234);
  EXPECT_EQ(d.Clockwize, 1);
  EXPECT_EQ(d.VortellAR, 0);
  EXPECT_EQ(d.ShapeNum, 0);
  EXPECT_FALSE(d.ShapeRotated || d.ShapeCrystallized || d.ShapeArranged || d.isCylinder);
}

struct FixtureCase {
  const char* file;
  // The change works on a struct already holding the defaults, so a case lists just the fields its
  // file alters; an empty change means the file has no effect.
  std::function<void(ShapeSettings&)> change;  // applied to the defaults
};

TEST(LoadSettings, Fixtures) {
  const FixtureCase cases[] = {
      {"no_such_file.ini", [](ShapeSettings&) {}},
      {"all_defaults.ini", [](ShapeSettings&) {}},
      {"malformed.ini", [](ShapeSettings&) {}},
      {"widthtop_only.ini", [](ShapeSettings& s) { s.WidthTop = 40; }},  // DemtTop stays 234
      {"every_key.ini",
       [](ShapeSettings& s) { s = {2.5f, 30, 10, 40, 200, 150, 100, -1, 4, 2, true, true, true, true}; }},
      {"awkward_syntax.ini",
       [](ShapeSettings& s) {
         s.WidthBtm = 30;
         s.ZPosTop = 50;
       }},
      {"quotes.ini",
       [](ShapeSettings& s) {
         s.ZPosTop = 50;
         s.ZPosBtm = 200;
         s.ShapeNum = 2;
       }},
      {"out_of_range.ini",
       [](ShapeSettings& s) {
         // Loading does not clamp: numbers outside the useful range arrive as written, and only
         // the turns are scaled, from tenths.
         s.ZPosTop = -50;
         s.WidthTop = 1000;
         s.ShapeNum = 99;
         s.VortellAR = -1;
         s.TotalVortells = -2.0f;
       }},
      {"long_value.ini",
       [](ShapeSettings& s) {
         s.WidthTop = 7;  // 2047 characters: parsed whole
         s.WidthBtm = 0;  // 2048 characters: the last digit is cut off
       }},
      {"nul_in_value.ini", [](ShapeSettings& s) { s.WidthTop = 4; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    ShapeSettings expected = DefaultShapeSettings();
    c.change(expected);
    ExpectSettingsEqual(Load(DataPath(c.file)), expected);
  }
}

TEST(LoadSettings, Encodings) {
  for (const char* file : {"utf16le.ini", "utf16be.ini", "utf8_bom.ini"}) {
    SCOPED_TRACE(file);
    ShapeSettings expected = DefaultShapeSettings();
    expected.WidthTop = 40;
    expected.TotalVortells = 3.5f;
    // One set of expected values serves the three files, so the encoding must make no difference
    // to the result.
    expected.DemtTop = 100;
    ExpectSettingsEqual(Load(DataPath(file)), expected);
  }
}

TEST(LoadSettings, EmptyPathAndDirectoryGiveDefaults) {
  ExpectSettingsEqual(Load(u""), DefaultShapeSettings());
  // The directory exists but is no file that can be read, and counts as having no settings.
  ExpectSettingsEqual(Load(Utf16Path(VORTELL_TEST_DATA)), DefaultShapeSettings());
}

// Gives each test a settings file of its own, written and loaded as often as the test likes and
// removed at the end.
class LoadSettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The running test's name is part of the file name, so two tests of this fixture do not share
    // a file.
    path_ = fs::temp_directory_path() /
            ("vortell_load_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".ini");
  }
  // Removing a file that is already gone is no error, so a test may delete it itself.
  void TearDown() override { fs::remove(path_); }
  // Opening truncates, so each call replaces the former content. The temporary stream closes at
  // the end of the statement, and the bytes are on file before a load follows.
  void Write(const std::string& content) { std::ofstream(path_, std::ios::binary) << content; }
  ShapeSettings LoadIt(char16_t separator = u'.') { return Load(Utf16Path(path_), separator); }
  fs::path path_;
};

// The number in the file is divided by ten, so 37.5 gives 3.75 turns. Text that does not parse
// gives the default 4.0, as 37.5 does when the separator is a comma. A lone "e" or separator does
// parse, as zero, and must not be mistaken for the default.
TEST_F(LoadSettingsFile, TotalVortellsIsInTenthsOfATurn) {
  const struct {
    const char* text;
    char16_t separator;
    float turns;
  } cases[] = {
      {"35", u'.', 3.5f},    {"4", u'.', 0.4f},      {"-20", u'.', -2.0f},  {"33", u'.', 3.3f},
      {"37.5", u'.', 3.75f}, {"37,5", u'.', 4.0f},   {"37,5", u',', 3.75f}, {"37.5", u',', 4.0f},
      {"4e1", u'.', 4.0f},   {"400E-1", u'.', 4.0f}, {" 40 ", u'.', 4.0f},  {"1e999", u'.', 4.0f},
      {"abc", u'.', 4.0f},   {"+", u'.', 4.0f},      {"e", u'.', 0.0f},     {".", u'.', 0.0f},
      {",", u',', 0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Write(std::string("[Setup]\nTotalVortells=") + c.text + "\n");
    EXPECT_EQ(LoadIt(c.separator).TotalVortells, c.turns);
  }
  Write("[Setup]\nTotalVortells=33\n");
  // Compared as a double to pin the exact float nearest to 3.3, with no tolerance for another way
  // of rounding.
  EXPECT_EQ(static_cast<double>(LoadIt().TotalVortells), 3.2999999523162841796875);
}

// 1e300 fits a double, so it parses, but a tenth of it does not fit a float and is held at the
// largest finite one instead of becoming infinite. This differs from 1e999, which no double can
// hold and which gives the default.
TEST_F(LoadSettingsFile, TotalVortellsBeyondTheFloatRangeSaturates) {
  Write("[Setup]\nTotalVortells=1e300\n");
  EXPECT_EQ(LoadIt().TotalVortells, std::numeric_limits<float>::max());
  Write("[Setup]\nTotalVortells=-1e300\n");
  EXPECT_EQ(LoadIt().TotalVortells, -std::numeric_limits<float>::max());
  // Too small for even a subnormal float, so it becomes zero.
  Write("[Setup]\nTotalVortells=1e-300\n");
  EXPECT_EQ(LoadIt().TotalVortells, 0.0f);
}

TEST_F(LoadSettingsFile, EachRequestReadsTheFileAfresh) {
  Write("[Setup]\nShapeNum=2\nisCylinder=1\n");
  EXPECT_EQ(LoadIt().ShapeNum, 2);
  Write("[Setup]\nisCylinder=1\n");
  const ShapeSettings second = LoadIt();
  EXPECT_EQ(second.ShapeNum, 0);  // a removed key reverts to its default
  EXPECT_TRUE(second.isCylinder);
  fs::remove(path_);
  // With the file gone, isCylinder must not survive from the load before.
  ExpectSettingsEqual(LoadIt(), DefaultShapeSettings());
}

}  // namespace
}  // namespace vortell
