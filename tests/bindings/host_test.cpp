// libvortell_host as a host in another language sees it: the schema of the settings, how the plug-in
// reads a settings file, and the mesh of a record the built module filled.
#include "vortell/host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "mesh/grid.h"
#include "mesh/mesh.h"
#include "module_host.h"
#include "scratch_folder.h"

namespace {

// The bytes of a literal, NULs included.
template <std::size_t N>
std::string Bytes(const char (&text)[N]) {
  return std::string(text, N - 1);
}

using namespace vortell::test;

int32_t IndexOf(const std::string& key) {
  for (int32_t k = 0; k < vortell_host_setting_count(); ++k) {
    if (key == vortell_host_setting(k)->key) return k;
  }
  ADD_FAILURE() << "no setting " << key;
  return -1;
}

// A host stores the values of vortell_host_read_settings by position, so the order is the interface.
TEST(HostSchema, TheFourteenSettingsInThePluginsOrderWithTheirKinds) {
  const std::vector<std::pair<std::string, int32_t>> expected = {
      {"TotalVortells", VORTELL_SETTING_DECIMAL}, {"WidthTop", VORTELL_SETTING_INTEGER},
      {"WidthBtm", VORTELL_SETTING_INTEGER},      {"ZPosTop", VORTELL_SETTING_INTEGER},
      {"ZPosBtm", VORTELL_SETTING_INTEGER},       {"DemtTop", VORTELL_SETTING_INTEGER},
      {"DemtBtm", VORTELL_SETTING_INTEGER},       {"Clockwize", VORTELL_SETTING_INTEGER},
      {"VortellAR", VORTELL_SETTING_CHOICE},      {"ShapeNum", VORTELL_SETTING_CHOICE},
      {"ShapeRotated", VORTELL_SETTING_FLAG},     {"ShapeCrystallized", VORTELL_SETTING_FLAG},
      {"ShapeArranged", VORTELL_SETTING_FLAG},    {"isCylinder", VORTELL_SETTING_FLAG},
  };
  ASSERT_EQ(vortell_host_setting_count(), 14);
  for (int32_t k = 0; k < 14; ++k) {
    const VortellSettingInfo* info = vortell_host_setting(k);
    ASSERT_NE(info, nullptr) << k;
    EXPECT_EQ(info->key, expected[static_cast<std::size_t>(k)].first);
    EXPECT_EQ(info->kind, expected[static_cast<std::size_t>(k)].second) << info->key;
    // Hosts hand every text to a widget or a tooltip: none may be missing, only empty.
    for (const char* text : {info->label, info->unit, info->description, info->clamp}) {
      ASSERT_NE(text, nullptr) << info->key;
    }
    EXPECT_GT(std::strlen(info->label), 0u) << info->key;
    EXPECT_GT(std::strlen(info->description), 0u) << info->key;
    // A slider that starts at the default.
    EXPECT_LE(info->slider_min, info->default_value) << info->key;
    EXPECT_GE(info->slider_max, info->default_value) << info->key;
  }
  EXPECT_EQ(vortell_host_setting(-1), nullptr);
  EXPECT_EQ(vortell_host_setting(14), nullptr);
  // The records are built once: the same address each time.
  EXPECT_EQ(vortell_host_setting(3), vortell_host_setting(3));
}

TEST(HostSchema, NamedChoicesOfTheResolutionAndTheCrossSection) {
  const std::map<std::string, std::vector<std::string>> expected = {
      {"VortellAR", {"33 × 33", "65 × 17", "129 × 9", "257 × 5", "17 × 65", "9 × 129", "5 × 257"}},
      {"ShapeNum", {"circle", "triangle", "square", "pentagon", "hexagon", "heptagon", "octagon"}},
  };
  for (int32_t k = 0; k < vortell_host_setting_count(); ++k) {
    const VortellSettingInfo* info = vortell_host_setting(k);
    const auto found = expected.find(info->key);
    if (found == expected.end()) {
      EXPECT_EQ(info->choice_count, 0) << info->key;
      EXPECT_EQ(info->choice_values, nullptr) << info->key;
      EXPECT_EQ(info->choice_labels, nullptr) << info->key;
      continue;
    }
    ASSERT_EQ(info->choice_count, 7) << info->key;
    for (int32_t c = 0; c < info->choice_count; ++c) {
      EXPECT_EQ(info->choice_values[c], c) << info->key;
      EXPECT_EQ(info->choice_labels[c], found->second[static_cast<std::size_t>(c)]) << info->key;
    }
  }
}

// Values no named choice stands for act as one of the choices; other settings pass values through.
TEST(HostSchema, TheChoiceThePluginMakesOfAValue) {
  struct Case {
    const char* key;
    int32_t value, choice;
  } const cases[] = {
      {"VortellAR", 7, 0},    {"VortellAR", -1, 0},       {"VortellAR", INT32_MAX, 0},
      {"VortellAR", 6, 6},    {"VortellAR", 1, 1},        {"ShapeNum", 9, 6},
      {"ShapeNum", -3, 0},    {"ShapeNum", INT32_MAX, 6}, {"ShapeNum", INT32_MIN, 0},
      {"ShapeNum", 4, 4},     {"WidthTop", 1000, 1000},   {"Clockwize", -3, -3},
      {"ShapeRotated", 5, 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vortell_host_setting_choice(IndexOf(c.key), c.value), c.choice) << c.key << "=" << c.value;
  }
  EXPECT_EQ(vortell_host_setting_choice(-1, 9), 9);
  EXPECT_EQ(vortell_host_setting_choice(14, 9), 9);
}

class HostSettings : public ScratchFolderTest {
 protected:
  std::vector<double> Read(const std::filesystem::path& path) {
    std::vector<double> values(14, -12345.0);
    EXPECT_EQ(vortell_host_read_settings(reinterpret_cast<const VortellChar16*>(path.u16string().c_str()),
                                         values.data()),
              0)
        << path;
    return values;
  }
  static std::vector<double> Defaults() {
    std::vector<double> values;
    for (int32_t k = 0; k < 14; ++k) values.push_back(vortell_host_setting(k)->default_value);
    return values;
  }
};

TEST_F(HostSettings, EveryKeyInTheSchemasOrder) {
  EXPECT_EQ(Read(std::string(VORTELL_TEST_DATA) + "/every_key.ini"),
            (std::vector<double>{25, 30, 10, 40, 200, 150, 100, -1, 4, 2, 1, 1, 1, 1}));
}

// As the file has them: what the plug-in clamps or takes as a choice is for the host to show.
TEST_F(HostSettings, OutOfRangeValuesAreNotClamped) {
  std::vector<double> expected = Defaults();
  expected[0] = -20;   // TotalVortells
  expected[1] = 1000;  // WidthTop
  expected[3] = -50;   // ZPosTop
  expected[8] = -1;    // VortellAR
  expected[9] = 99;    // ShapeNum
  EXPECT_EQ(Read(std::string(VORTELL_TEST_DATA) + "/out_of_range.ini"), expected);
}

// The path is UTF-16 (a folder name outside ASCII); the turns use this system's decimal symbol; any
// non-zero flag is 1.
TEST_F(HostSettings, DecimalsFlagsAndAPathOutsideAscii) {
  const std::filesystem::path folder = dir_ / u8"Einstellungen_\u00e4\u20ac";
  std::filesystem::create_directories(folder);
  const char separator = static_cast<char>(vortell_host_decimal_separator());
  std::ofstream(folder / "spring.ini", std::ios::binary)
      << "[Setup]\r\nTotalVortells=12" << separator << "5\r\nShapeRotated=5\r\nisCylinder=-1\r\n";
  std::vector<double> expected = Defaults();
  expected[0] = 12.5;
  expected[10] = 1;
  expected[13] = 1;
  EXPECT_EQ(Read(folder / "spring.ini"), expected);
}

TEST_F(HostSettings, AMissingFileGivesTheDefaults) {
  const std::vector<double> defaults = Defaults();
  EXPECT_EQ(Read(dir_ / "missing.ini"), defaults);
  EXPECT_EQ(defaults[0], 40);  // the turns as a file writes them, in tenths
  double values[14];
  EXPECT_EQ(vortell_host_read_settings(nullptr, values), -1);
}

// The settings editor through the C interface: the edit `vortell set` makes, its refusals as one line.
class HostEditor : public ScratchFolderTest {
 protected:
  struct Result {
    int code;
    std::string message;
  };
  Result Edit(const std::filesystem::path& path,
              const std::vector<std::pair<const char*, const char*>>& edits, std::size_t message_size = 256) {
    std::vector<const char*> keys, values;
    for (const auto& [key, value] : edits) keys.push_back(key), values.push_back(value);
    std::string message(message_size, '\x7f');
    const int code = vortell_host_edit_settings(
        reinterpret_cast<const VortellChar16*>(path.u16string().c_str()), static_cast<int32_t>(edits.size()),
        keys.data(), values.data(), message_size ? message.data() : nullptr, message_size);
    return {code, code < 0 && message_size ? std::string(message.c_str()) : std::string()};
  }
  std::filesystem::path Write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    return dir_ / name;
  }
  // The warnings' text as it fits in `size` bytes; `length` gets what the library says all take.
  std::string Warnings(const std::filesystem::path& path, std::size_t size = 4096,
                       int32_t* length = nullptr) {
    std::string text(size, '\x7f');
    const int32_t n = vortell_host_settings_warnings(
        reinterpret_cast<const VortellChar16*>(path.u16string().c_str()), text.data(), size);
    if (length != nullptr) *length = n;
    if (n >= 0 && static_cast<std::size_t>(n) < size) {
      EXPECT_EQ(n, static_cast<int32_t>(std::strlen(text.c_str()))) << "fits the buffer";
    }
    return text.c_str();
  }
};

TEST_F(HostEditor, EditsAsSetDoesAndChangesNothingElse) {
  const std::string host =
      "; the host's notes\r\n[Host]\r\nData=keep\r\n[Setup]\r\nWidthTop = 40\r\nShapeNum=3\r\n";
  const struct {
    const char* name;
    std::vector<std::pair<const char*, const char*>> edits;
    int code;
    std::string after;
  } cases[] = {
      {"value replaced in place",
       {{"widthtop", "55"}},
       1,
       "; the host's notes\r\n[Host]\r\nData=keep\r\n[Setup]\r\nWidthTop = 55\r\nShapeNum=3\r\n"},
      {"key added, key removed",
       {{"VortellAR", "7"}, {"ShapeNum", nullptr}},
       1,
       "; the host's notes\r\n[Host]\r\nData=keep\r\n[Setup]\r\nWidthTop = 40\r\nVortellAR=7\r\n"},
      {"the turns as typed", {{"TotalVortells", "40.1"}}, 1, host + "TotalVortells=40.1\r\n"},
      {"already so", {{"ShapeNum", "3"}}, 0, host},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = Write("s.ini", host);
    EXPECT_EQ(Edit(file, c.edits).code, c.code);
    EXPECT_EQ(ReadAll(file), c.after);
  }
  // A new file in a folder outside ASCII.
  const std::filesystem::path folder = dir_ / u8"Einstellungen_\u00e4\u20ac";
  std::filesystem::create_directories(folder);
  EXPECT_EQ(Edit(folder / "new.ini", {{"WidthTop", "30"}}).code, 1);
  EXPECT_EQ(ReadAll(folder / "new.ini"), "[Setup]\r\nWidthTop=30\r\n");
}

TEST_F(HostEditor, RefusalsLeaveTheFileAndSayWhyInOneLine) {
  const std::string text = "[Setup]\r\nWidthTop=40\r\n";
  const auto file = Write("s.ini", text);
  const auto picture = Write("picture.ini", Bytes("\x89PNG\r\n\x1a\n\0\0\0\rIHDR"));
  const struct {
    std::filesystem::path path;
    std::vector<std::pair<const char*, const char*>> edits;
    std::string message;
  } cases[] = {
      {file,
       {{"WidthTop", "wide"}},
       "WidthTop: \"wide\" is not a value the plug-in reads (an integer, decimal or hexadecimal)"},
      {file, {{"WidthTop", "50"}, {"Widthtopp", "1"}}, "Widthtopp: not a setting; did you mean WidthTop?"},
      {picture,
       {{"WidthTop", "50"}},
       picture.string() + ": not a settings file: it holds binary data; nothing written"},
      {dir_ / "nowhere" / "s.ini",
       {{"WidthTop", "50"}},
       (dir_ / "nowhere" / "s.ini").string() + ": cannot write: no such folder " +
           (dir_ / "nowhere").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const Result result = Edit(c.path, c.edits);
    EXPECT_EQ(result.code, -1);
    EXPECT_EQ(result.message.substr(0, c.message.size()), c.message);
    EXPECT_EQ(result.message.find('\n'), std::string::npos);
  }
  EXPECT_EQ(ReadAll(file), text);
  EXPECT_EQ(ReadAll(picture), Bytes("\x89PNG\r\n\x1a\n\0\0\0\rIHDR"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "nowhere"));
  // The message is cut to the buffer, and no buffer is fine.
  EXPECT_EQ(Edit(file, {{"WidthTop", "wide"}}, 9).message, "WidthTop");
  EXPECT_EQ(Edit(file, {{"WidthTop", "wide"}}, 0).code, -1);
  EXPECT_EQ(vortell_host_edit_settings(nullptr, 0, nullptr, nullptr, nullptr, 0), -1);
}

TEST_F(HostEditor, WarningsAreTheTools) {
  const auto missing = dir_ / "missing.ini";
  EXPECT_EQ(Warnings(missing), missing.string() + ": no such file\n");
  EXPECT_EQ(Warnings(Write("other.ini", "[Other]\r\nWidthTop=50\r\n")),
            "no [Setup] section: the plug-in uses its defaults for every setting\n");
  EXPECT_EQ(Warnings(Write("clean.ini", "[Setup]\r\nWidthTop=50\r\n")), "");
  const auto mistakes = Write("mistakes.ini", "[Setup]\r\nWidthTopp=50\r\nShapeNum=x\r\n");
  const std::string all = Warnings(mistakes);
  EXPECT_EQ(all,
            "WidthTopp: unknown key; did you mean WidthTop?\n"
            "ShapeNum: \"x\" is not a valid value; the plug-in uses the default 0\n");
  // Too small a buffer: cut, terminated, and the whole length returned to ask again.
  int32_t length = 0;
  EXPECT_EQ(Warnings(mistakes, 4, &length), all.substr(0, 3));
  EXPECT_EQ(length, static_cast<int32_t>(all.size()));
  // A cut never splits a character: the text stays UTF-8. The \u00e9 takes bytes 11 and 12.
  const auto accent = Write("accent.ini", "[Setup]\r\nShapeNum=\xC3\xA9\r\n");
  for (const auto& [size, cut] : {std::pair<std::size_t, std::string>{12, "ShapeNum: \""},
                                  {13, "ShapeNum: \""},
                                  {14, "ShapeNum: \"\xC3\xA9"}}) {
    EXPECT_EQ(Warnings(accent, size), cut) << size << " bytes";
    EXPECT_EQ(Edit(accent, {{"WidthTop", "\xC3\xA9"}}, size).message, "WidthTop: \"" + cut.substr(11))
        << size << " bytes";
  }
}

class HostMesh : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(module_.exec, nullptr) << dlerror(); }
  Module module_;
};

// The C view is the mesh `vortell mesh` makes of the record, and a closed capped tube is a sphere's
// surface (V - E + F = 2, every edge between two triangles running opposite ways); an open one is a
// tube's (V - E + F = 0).
TEST_F(HostMesh, TheToolsMeshOfARecordTheModuleFilled) {
  for (const char* settings_text : {"", "isCylinder=1\n", "VortellAR=3\nShapeNum=2\nShapeCrystallized=1\n",
                                    "VortellAR=5\nShapeNum=4\nisCylinder=1\nClockwize=-1\n"}) {
    SCOPED_TRACE(settings_text);
    const Settings settings(std::string("[Setup]\n") + settings_text);
    Record record;
    RunRequest(module_, settings.path(), record);
    VortellHostMesh* mesh = vortell_host_mesh(record.grid());
    ASSERT_NE(mesh, nullptr);
    const auto grid = vortell::GridFromRecord(*record.grid());
    ASSERT_TRUE(grid.has_value());
    const vortell::Mesh reference = vortell::BuildMesh(*grid);

    ASSERT_EQ(mesh->vertex_count, reference.vertices.size());
    ASSERT_EQ(mesh->triangle_count, reference.triangles.size());
    EXPECT_EQ(std::vector<uint32_t>(mesh->source, mesh->source + mesh->vertex_count), reference.source);
    std::vector<uint32_t> flat;
    for (const auto& t : reference.triangles) flat.insert(flat.end(), t.begin(), t.end());
    EXPECT_EQ(std::vector<uint32_t>(mesh->triangles, mesh->triangles + 3 * mesh->triangle_count), flat);
    EXPECT_EQ(mesh->volume, reference.volume);
    EXPECT_GT(mesh->volume, 0);
    const bool capped = record.grid()->Mode == VORTELL_MODE_CAPPED;
    EXPECT_EQ(mesh->capped, capped ? 1 : 0);
    // The rings that collapsed: a capped tube's first and last (the caps' centres), an open one's none.
    ASSERT_EQ(mesh->ring_count, record.grid()->RingCount);
    std::vector<int> collapsed;
    for (int32_t r = 0; r < mesh->ring_count; ++r) {
      if (mesh->collapsed[r] != 0) collapsed.push_back(r);
    }
    const std::vector<int> caps_centres = {0, mesh->ring_count - 1};
    EXPECT_EQ(collapsed, capped ? caps_centres : std::vector<int>());

    std::map<std::pair<uint32_t, uint32_t>, int> directed;
    std::set<std::pair<uint32_t, uint32_t>> edges;
    for (uint32_t t = 0; t < mesh->triangle_count; ++t) {
      for (uint32_t side = 0; side < 3; ++side) {
        const uint32_t a = mesh->triangles[3 * t + side], b = mesh->triangles[3 * t + (side + 1) % 3];
        ASSERT_LT(std::max(a, b), mesh->vertex_count);
        ++directed[{a, b}];
        edges.insert({std::min(a, b), std::max(a, b)});
      }
    }
    const long euler = static_cast<long>(mesh->vertex_count) - static_cast<long>(edges.size()) +
                       static_cast<long>(mesh->triangle_count);
    EXPECT_EQ(euler, capped ? 2 : 0);
    if (capped) {
      for (const auto& [edge, count] : directed) {
        EXPECT_EQ(count, 1);
        EXPECT_EQ(directed.count({edge.second, edge.first}), 1u);
      }
    }
    vortell_host_mesh_free(mesh);
  }
}

// A ring within rounding of one point is collapsed, as the mesh rules weld it: a host that compared the
// points exactly would see a ring of distinct points where the mesh has one vertex.
TEST_F(HostMesh, ARingWithinRoundingOfAPointIsCollapsed) {
  Record record;
  const Settings settings("[Setup]\nisCylinder=1\n");
  RunRequest(module_, settings.path(), record);
  SurfaceGrid& grid = *record.grid();
  const int32_t last = grid.RingCount - 1;
  for (int32_t i = 0; i < grid.PointsPerRing; ++i) {
    // The last ring shrunk onto its first point, all but exactly.
    grid.Points[i][last] = grid.Points[0][last];
    grid.Points[i][last].X += 1e-13 * i;
  }
  VortellHostMesh* mesh = vortell_host_mesh(&grid);
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(mesh->collapsed[last], 1);
  EXPECT_EQ(mesh->collapsed[0], 0);
  vortell_host_mesh_free(mesh);
}

TEST(HostRecord, LayoutIsTheHeaders) {
  const VortellRecordLayout layout = vortell_host_record_layout();
  EXPECT_EQ(layout.size, sizeof(SurfaceGrid));
  EXPECT_EQ(layout.points_offset, offsetof(SurfaceGrid, Points));
  EXPECT_EQ(layout.capacity, VORTELL_GRID_CAPACITY);
}

// Headers the plug-in never writes: the library refuses them rather than read beyond the grid.
TEST_F(HostMesh, NoMeshForAnImpossibleHeader) {
  Record record;
  const Settings settings("[Setup]\n");
  RunRequest(module_, settings.path(), record);
  for (const auto& [points, rings] : std::vector<std::pair<int32_t, int32_t>>{
           {0, 33}, {1, 33}, {258, 33}, {-33, 33}, {33, 0}, {33, 1}, {33, 258}, {33, INT32_MIN}}) {
    record.grid()->PointsPerRing = points;
    record.grid()->RingCount = rings;
    EXPECT_EQ(vortell_host_mesh(record.grid()), nullptr) << points << " x " << rings;
  }
  EXPECT_EQ(vortell_host_mesh(nullptr), nullptr);
}

}  // namespace
