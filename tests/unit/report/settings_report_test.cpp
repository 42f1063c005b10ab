#include "report/settings_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "common/shortest_decimal.h"
#include "scratch_folder.h"

namespace vortell {
namespace {

namespace fs = std::filesystem;

// Lookups through at() throw when a key is absent, so a setting missing from the report fails the
// test. Of two lines with one key the later would win.
std::map<std::string, SettingLine> ByKey(const std::vector<SettingLine>& lines) {
  std::map<std::string, SettingLine> out;
  for (const auto& line : lines) out[line.key] = line;
  return out;
}

class SettingsReport : public test::ScratchFolderTest {
 protected:
  fs::path Write(const std::string& name, const std::string& bytes) {
    const fs::path path = dir_ / name;
    // Binary mode keeps the line ends and NUL bytes of the cases as given.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
};

TEST_F(SettingsReport, NoFileIsTheDefaultsEachNotSet) {
  const auto lines = ExplainSettings(std::nullopt);
  ASSERT_EQ(lines.size(), kSettingCount);
  for (std::size_t k = 0; k < lines.size(); ++k) {
    EXPECT_EQ(lines[k].setting, &Settings()[k]);
    EXPECT_FALSE(lines[k].text);
    EXPECT_EQ(lines[k].Note().rfind("default: not set", 0), 0u);
  }
  const auto by_key = ByKey(lines);
  EXPECT_EQ(by_key.at("TotalVortells").used, "4 turns");
  EXPECT_EQ(by_key.at("TotalVortells").value, 40.0);
  // The plug-in lifts the default top height off the cube's face by half the default width.
  EXPECT_EQ(by_key.at("ZPosTop").value, 10.0);
  EXPECT_EQ(by_key.at("ZPosTop").clamped_from, "0");
  EXPECT_EQ(by_key.at("ZPosTop").clamp_reason, "the least that width 20 allows");
  EXPECT_TRUE(by_key.at("ZPosTop").clamped_default);
}

TEST_F(SettingsReport, ValuesAsThePluginUsesThem) {
  const auto path = Write("s.ini",
                          "[Setup]\nTotalVortells=45.5\nWidthTop=30\nDemtTop=250\nShapeNum=9\nVortellAR=7\n"
                          "ZPosBtm=-5\nClockwize=2\nWidthBtm=forty\nisCylinder=$10\n");
  const auto lines = ByKey(ExplainSettings(path));
  EXPECT_EQ(lines.at("TotalVortells").used, "4.55 turns");
  EXPECT_EQ(lines.at("TotalVortells").value, 45.5);
  EXPECT_EQ(ClampMessage(lines.at("DemtTop")),
            "DemtTop 250: the plug-in uses 224, the most that width 30 allows");
  EXPECT_EQ(lines.at("ShapeNum").value, 9.0);
  EXPECT_EQ(lines.at("ShapeNum").meaning, "octagon");
  EXPECT_EQ(lines.at("VortellAR").meaning, "33 × 33");
  EXPECT_EQ(lines.at("ZPosBtm").value, 10.0);
  EXPECT_EQ(lines.at("ZPosBtm").Note(), "clamped from -5");
  EXPECT_FALSE(lines.at("ZPosBtm").clamped_default);
  EXPECT_EQ(lines.at("Clockwize").value, 2.0);
  EXPECT_TRUE(lines.at("WidthBtm").malformed);
  EXPECT_EQ(lines.at("WidthBtm").value, 20.0);
  EXPECT_EQ(lines.at("WidthBtm").Note(), "default: malformed");
  EXPECT_EQ(lines.at("isCylinder").used, "on");
}

TEST_F(SettingsReport, WarningsNameEachMistake) {
  struct Case {
    std::string bytes;
    std::vector<std::string> warnings;
  };
  // Another program's data in the section: ten keys are named, the rest counted.
  std::string many = "[Setup]\nZPosTop=10\n";
  std::vector<std::string> many_warnings;
  for (int k = 0; k < 12; ++k) {
    many += "Key" + std::to_string(k) + "=1\n";
    if (k < 10) many_warnings.push_back("Key" + std::to_string(k) + ": unknown key");
  }
  many += "zpostop=11\n";
  many_warnings.push_back("and 3 more entries the plug-in ignores (unknown keys or second entries)");
  // Every setting's default written out, as the schema gives it.
  std::string defaults = "[Setup]\n";
  for (const auto& s : Settings())
    defaults += std::string(s.name) + "=" + ShortestDecimal(s.default_value) + "\n";
  const Case cases[] = {
      {many, many_warnings},
      {"[Setup]\nWidthTop=20\n", {}},
      {std::string("\x89PNG\r\n\x1a\n\0\0", 10),
       {"not a settings file: it holds binary data (a picture or a mesh?); "
        "the plug-in uses its defaults"}},
      {"[Other]\nWidthTop=20\n", {"no [Setup] section: the plug-in uses its defaults for every setting"}},
      {"[Setup]\nWidthTp=20\nColour=red\n",
       {"WidthTp: unknown key; did you mean WidthTop?", "Colour: unknown key"}},
      {"[Setup]\nZPosTop=10\nWidthBtm=7.0\n",
       {"WidthBtm: \"7.0\" is not a valid value; the plug-in uses the default 20"}},
      {"[Setup]\nZPosTop=10\nDemtBtm=250\n",
       {"DemtBtm 250: the plug-in uses 234, the most that width 20 allows"}},
      {"[Setup]\nZPosTop=10\nWidthTop=20\nwidthtop=40\n",
       {"WidthTop: a second entry (\"40\") is ignored; the plug-in reads the first (\"20\")"}},
      {"[Setup]\nZPosTop=10\n[Other]\n[ setup ]\nWidthTop=40\n",
       {"a second [Setup] section is ignored: the plug-in reads only the first"}},
      {"[Setup]\nZPosTop=10\n[Other]\n[Setupx]\nWidthTop=40\n", {}},
      // The plug-in clamps its own defaults: written out, they are what the user did not choose.
      {defaults, {}},
      {"[Setup]\nWidthTop=40\nDemtTop=234\nZPosBtm=254\n",
       {"ZPosBtm 254: the plug-in uses 245, the most that width 20 allows"}},
      {"[Setup]\nZPosTop=top\n", {"ZPosTop: \"top\" is not a valid value; the plug-in uses the default 0"}},
      // What a warning quotes from the file stays on its line: a vertical tab, a form feed or a
      // terminal's escape in a key or a value shows as U+FFFD.
      {"[Setup]\nWidth\vTop=20\nZPosTop=1\x1b[2J\nWidthBtm=1\nwidthbtm=2\f3\n",
       {"Width\xEF\xBF\xBDTop: unknown key; did you mean WidthTop?",
        "WidthBtm: a second entry (\"2\xEF\xBF\xBD"
        "3\") is ignored; the plug-in reads the first (\"1\")",
        "ZPosTop: \"1\xEF\xBF\xBD[2J\" is not a valid value; the plug-in uses the default 0"}},
  };
  for (const auto& c : cases) {
    const auto path = Write("case.ini", c.bytes);
    EXPECT_EQ(SettingsWarnings(path), c.warnings) << c.bytes;
  }
}

// Binary is a NUL outside UTF-16 with its mark, or the first bytes of a file a user may give by
// mistake; a control character (a DOS end-of-file mark, a stray one in a comment) is text.
TEST(LooksBinary, NulBytesAndKnownSignaturesOnly) {
  std::string binary_stl = "solid made by a slicer";
  binary_stl.resize(80, ' ');
  binary_stl += std::string("\x01\0\0\0", 4) + std::string(50, 'x');
  const struct {
    std::string bytes;
    bool binary;
  } cases[] = {
      {"[Setup]\r\n\tWidthTop=20\f\v\n", false},
      {"[Setup]\r\nWidthTop=20\r\n\x1A", false},
      {"; a note\x01 with a stray control\x7F\n[Setup]\nWidthTop=20\n", false},
      {std::string("\xFF\xFE[\0S\0", 6), false},
      {"solid coil\nfacet normal 0 0 1\n", false},
      {std::string("[\0S\0", 4), true},  // UTF-16 without its mark
      {"\x89PNG\r\n\x1a\n", true},
      {"\xFF\xD8\xFF\xE0", true},
      {"GIF89a", true},
      {"PK\x03\x04", true},
      {"glTF\x02", true},
      {"%PDF-1.7\n", true},
      {binary_stl, true},
  };
  for (const auto& c : cases) EXPECT_EQ(LooksBinary(c.bytes), c.binary) << c.bytes;
}

}  // namespace
}  // namespace vortell
