// The Windows DLL, run under Wine by a small Windows host, against the Linux module and our own
// settings-file reader: the platform's reader is the reference for how a settings file reads.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ini/ini_editor.h"
#include "ini/ini_text.h"
#include "ini_edits.h"
#include "module_host.h"
#include "record_pattern.h"
#include "scratch_folder.h"
#include "vortell/host.h"

namespace {

// The bytes of a literal, NULs included.
template <std::size_t N>
std::string Bytes(const char (&text)[N]) {
  return std::string(text, N - 1);
}

namespace fs = std::filesystem;
using namespace vortell::test;

const char* const kKeys[] = {"TotalVortells", "WidthTop",          "WidthBtm",      "ZPosTop",   "ZPosBtm",
                             "DemtTop",       "DemtBtm",           "Clockwize",     "VortellAR", "ShapeNum",
                             "ShapeRotated",  "ShapeCrystallized", "ShapeArranged", "isCylinder"};

// Wine sees the Linux file system as drive Z:.
std::string WinePath(const fs::path& path) {
  std::string out = "Z:" + fs::absolute(path).string();
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (const char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

class WindowsDll : public ScratchFolderTest {
 protected:
  // Runs the Windows host under Wine; its output goes to a log, never to the test's own streams, so
  // that the Wine server it starts holds none of them open.
  void RunHost(const std::vector<std::string>& arguments, const std::string& locale = "C") {
    // A locale other than C is the one compiled into the build tree: a fresh machine has none.
    std::string command = VORTELL_WINE_ENV " WINEPREFIX=" + Quote(VORTELL_WINEPREFIX) +
                          " WINEDEBUG=-all LC_ALL=" + locale +
                          (locale == "C" ? "" : " LOCPATH=" + Quote(VORTELL_LOCALE_DIR)) + " " +
                          Quote(VORTELL_WINE) + " " + Quote(VORTELL_WIN_HOST);
    for (const auto& a : arguments) {
      command += ' ';
      command += Quote(a);
    }
    command += " >";
    command += Quote((dir_ / "wine.log").string());
    command += " 2>&1 </dev/null";
    const int raw = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << command << "\n" << ReadAll(dir_ / "wine.log");
  }

  // Runs every file through the DLL; record k of the result belongs to files[k] ("-" is the null path).
  std::vector<std::string> WindowsRecords(const std::vector<std::string>& files,
                                          const std::string& locale = "C") {
    const fs::path out = dir_ / "records";
    fs::create_directories(out);
    std::vector<std::string> arguments = {"records", WinePath(VORTELL_WIN_DLL), WinePath(out)};
    for (const auto& f : files) arguments.push_back(f == "-" ? f : WinePath(f));
    RunHost(arguments, locale);
    std::vector<std::string> records;
    for (std::size_t k = 0; k < files.size(); ++k)
      records.push_back(ReadAll(out / (std::to_string(k) + ".bin")));
    display_entry_ = ReadAll(out / "name.bin");
    return records;
  }

  // A UTF-16 file of an odd length: the platform's reading of its last unit is not the file's alone
  // (the unit's high half is the memory after the platform's buffer).
  static bool EndsInHalfAUnit(const std::string& bytes) {
    const bool utf16 = bytes.rfind("\xFF\xFE", 0) == 0 || bytes.rfind("\xFE\xFF", 0) == 0;
    return utf16 && bytes.size() % 2 != 0;
  }

  static std::vector<std::string> Fixtures() {
    std::vector<std::string> files;
    for (const auto& sub : {fs::path(VORTELL_TEST_DATA), fs::path(VORTELL_TEST_DATA) / "profile"}) {
      for (const auto& entry : fs::directory_iterator(sub)) {
        if (entry.path().extension() == ".ini") files.push_back(entry.path().string());
      }
    }
    std::sort(files.begin(), files.end());
    return files;
  }

  void ExpectPlatformReadsAsWeDo(const std::vector<std::string>& files);

  std::string display_entry_;
};

// Random but realistic settings, to compare the geometry of the two builds over many shapes.
std::string RandomSettings(std::mt19937& random) {
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  std::string s = "[Setup]\n";
  s += "TotalVortells=" + std::to_string(pick(-300, 300)) + "\n";
  s += "WidthTop=" + std::to_string(pick(-40, 120)) + "\nWidthBtm=" + std::to_string(pick(-40, 120)) + "\n";
  s += "ZPosTop=" + std::to_string(pick(-20, 280)) + "\nZPosBtm=" + std::to_string(pick(-20, 280)) + "\n";
  s += "DemtTop=" + std::to_string(pick(0, 260)) + "\nDemtBtm=" + std::to_string(pick(0, 260)) + "\n";
  s += "Clockwize=" + std::to_string(pick(-3, 3)) + "\nVortellAR=" + std::to_string(pick(-1, 7)) + "\n";
  s += "ShapeNum=" + std::to_string(pick(-1, 8)) + "\n";
  for (const char* flag : {"ShapeRotated", "ShapeCrystallized", "ShapeArranged", "isCylinder"}) {
    s += std::string(flag) + "=" + std::to_string(pick(0, 1)) + "\n";
  }
  return s;
}

TEST_F(WindowsDll, RecordsMatchTheLinuxModule) {
  std::vector<std::string> files = Fixtures();
  // What the platform makes of those depends on its memory; the readers' comparison below judges them.
  std::erase_if(files, [](const std::string& file) { return EndsInHalfAUnit(ReadAll(file)); });
  files.push_back("-");
  std::mt19937 random(20261214);
  for (int k = 0; k < 60; ++k) {
    const fs::path path = dir_ / ("random_" + std::to_string(k) + ".ini");
    std::ofstream(path) << RandomSettings(random);
    files.push_back(path.string());
  }
  const std::vector<std::string> windows = WindowsRecords(files);

  const Module linux_module;
  ASSERT_NE(linux_module.exec, nullptr);
  EXPECT_EQ(display_entry_, std::string(reinterpret_cast<const char*>(linux_module.name()), 20));

  for (std::size_t k = 0; k < files.size(); ++k) {
    SCOPED_TRACE(files[k]);
    Record linux_record;
    FillRecordPattern(linux_record.bytes(), kRecordSize, static_cast<std::uint32_t>(k));
    const std::u16string path = Utf16(files[k]);
    const VortellChar16* location = files[k] == "-" ? nullptr : path.c_str();
    linux_module.exec(&location, linux_record.grid());

    ASSERT_EQ(windows[k].size(), kRecordSize);
    const auto* win = reinterpret_cast<const std::uint8_t*>(windows[k].data());
    // The header and every byte the request does not own are identical.
    ASSERT_EQ(std::memcmp(win, linux_record.bytes(), 432), 0);
    const std::int32_t points = linux_record.Int32At(4), rings = linux_record.Int32At(8);
    double extent = 1.0;
    for (int i = 0; i < points; ++i) {
      for (int r = 0; r < rings; ++r) {
        const Dbl3D& p = linux_record.grid()->Points[i][r];
        extent = std::max({extent, std::abs(p.X), std::abs(p.Y), std::abs(p.Z)});
      }
    }
    for (int i = 0; i < VORTELL_GRID_CAPACITY; ++i) {
      for (int r = 0; r < VORTELL_GRID_CAPACITY; ++r) {
        const std::size_t offset =
            432 + 6168 * static_cast<std::size_t>(i) + 24 * static_cast<std::size_t>(r);
        if (i < points && r < rings) {
          // The C runtimes' sine and cosine may differ in the last bits.
          double w[3];
          std::memcpy(w, win + offset, 24);
          const Dbl3D& l = linux_record.grid()->Points[i][r];
          ASSERT_NEAR(w[0], l.X, 1e-12 * extent) << "point " << i << " ring " << r;
          ASSERT_NEAR(w[1], l.Y, 1e-12 * extent) << "point " << i << " ring " << r;
          ASSERT_NEAR(w[2], l.Z, 1e-12 * extent) << "point " << i << " ring " << r;
        } else {
          ASSERT_EQ(std::memcmp(win + offset, linux_record.bytes() + offset, 24), 0)
              << "untouched point " << i << " ring " << r;
        }
      }
    }
  }
}

// Our reader's value text for every key of one file.
std::vector<std::u16string> OurReading(std::u16string_view text) {
  std::vector<std::u16string> values;
  for (const char* key : kKeys) values.push_back(vortell::ini::LookupIniValue(text, u"Setup", Utf16(key)));
  return values;
}

// The platform's reader under Wine gives the value text our reader gives, for every key of each file;
// the files are read in one Wine process, named in a list file.
void WindowsDll::ExpectPlatformReadsAsWeDo(const std::vector<std::string>& files) {
  {
    std::ofstream list(dir_ / "files.txt", std::ios::binary);
    for (const auto& f : files) list << WinePath(f) << '\n';
  }
  RunHost({"profile-list", WinePath(dir_ / "profile.bin"), WinePath(dir_ / "files.txt")});
  const std::string dump = ReadAll(dir_ / "profile.bin");
  std::size_t pos = 0, compared = 0;
  for (const auto& file : files) {
    SCOPED_TRACE(file);
    std::vector<std::u16string> platform;
    for (std::size_t k = 0; k < std::size(kKeys); ++k) {
      std::uint32_t length = 0;
      ASSERT_LE(pos + 4, dump.size());
      std::memcpy(&length, dump.data() + pos, 4);
      pos += 4;
      ASSERT_LE(pos + 2 * std::size_t{length}, dump.size());
      platform.emplace_back(length, u'\0');
      std::memcpy(platform.back().data(), dump.data() + pos, 2 * length);
      pos += 2 * length;
    }
    const std::string bytes = ReadAll(file);
    // Without a byte-order mark the platform decodes by the ANSI code page, which we read as UTF-8:
    // the two agree on ASCII only.
    const bool utf16 = bytes.rfind("\xFF\xFE", 0) == 0 || bytes.rfind("\xFE\xFF", 0) == 0;
    const bool has_mark = utf16 || bytes.rfind("\xEF\xBB\xBF", 0) == 0;
    const bool ascii = std::all_of(bytes.begin(), bytes.end(), [](char c) { return (c & 0x80) == 0; });
    if (!has_mark && !ascii) continue;
    ++compared;
    std::u16string text = vortell::ini::DecodeIniBytes(bytes);
    if (OurReading(text) == platform) continue;
    // The one unit where the platform's reading is not the file's alone: the high half of the unit a
    // trailing odd byte of UTF-16 makes is the memory after the platform's buffer, zero for most files.
    // Any such half explains a difference in that unit only.
    if (EndsInHalfAUnit(bytes)) {
      bool explained = false;
      for (unsigned high = 1; high <= 0xFF && !explained; ++high) {
        text.back() = static_cast<char16_t>(high << 8 | static_cast<unsigned char>(bytes.back()));
        explained = OurReading(text) == platform;
      }
      if (explained) continue;
      text = vortell::ini::DecodeIniBytes(bytes);
    }
    const std::vector<std::u16string> ours = OurReading(text);
    for (std::size_t k = 0; k < std::size(kKeys); ++k) {
      EXPECT_EQ(ours[k], platform[k])
          << kKeys[k] << ": ours has " << ours[k].size() << " units, the platform's " << platform[k].size();
    }
  }
  EXPECT_EQ(pos, dump.size());
  EXPECT_GT(compared, 0u);
}

TEST_F(WindowsDll, PlatformReaderAgreesWithOurs) { ExpectPlatformReadsAsWeDo(Fixtures()); }

// Every seed and finding of the fuzz targets, whatever its target makes of it, is a settings file to a
// reader: the platform's reads each as ours does.
TEST_F(WindowsDll, PlatformReadsEveryFuzzCorpusAsWeDo) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(VORTELL_FUZZ_CORPUS)) {
    if (entry.is_regular_file()) files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  ASSERT_GT(files.size(), 100u);
  ExpectPlatformReadsAsWeDo(files);
}

// Files our editor wrote read on the platform as they read with our reader (which the editor's own
// tests hold to the edit).
TEST_F(WindowsDll, PlatformReadsEditedFilesAsWeDo) {
  std::vector<std::string> files;
  for (const auto& fixture : vortell::test::ProfileFixtures()) {
    const std::string before = ReadAll(fixture);
    for (std::size_t k = 0; k < vortell::test::ProfileEdits().size(); ++k) {
      const auto& edit = vortell::test::ProfileEdits()[k];
      const fs::path path = dir_ / (fixture.stem().string() + "_" + std::to_string(k) + ".ini");
      std::ofstream(path, std::ios::binary) << vortell::ini::EditIni(
          before, u"Setup", edit.key,
          edit.value ? std::optional<std::u16string_view>(*edit.value) : std::nullopt);
      files.push_back(path.string());
    }
  }
  ExpectPlatformReadsAsWeDo(files);
}

TEST_F(WindowsDll, DecimalSymbolOfTheUserLocale) {
  const std::vector<std::pair<std::string, std::string>> settings = {
      {"comma", "[Setup]\nTotalVortells=37,5\n"},
      {"exponent", "[Setup]\nTotalVortells=375e-1\n"},
      {"point", "[Setup]\nTotalVortells=37.5\n"},
      {"default", "[Setup]\n"},
  };
  std::vector<std::string> files;
  for (const auto& [name, content] : settings) {
    files.push_back((dir_ / (name + ".ini")).string());
    std::ofstream(files.back()) << content;
  }
  // Records of different requests start from different patterns, so compare the used grid only.
  auto used_grid_equal = [](const std::string& a, const std::string& b) {
    Record ra, rb;
    std::memcpy(ra.bytes(), a.data(), kRecordSize);
    std::memcpy(rb.bytes(), b.data(), kRecordSize);
    const std::int32_t points = ra.Int32At(4), rings = ra.Int32At(8);
    if (points != rb.Int32At(4) || rings != rb.Int32At(8)) return false;
    for (int i = 0; i < points; ++i) {
      if (std::memcmp(&ra.grid()->Points[i][0], &rb.grid()->Points[i][0],
                      24 * static_cast<std::size_t>(rings)) != 0) {
        return false;
      }
    }
    return true;
  };
  const auto german = WindowsRecords(files, "de_DE.UTF-8");
  EXPECT_TRUE(used_grid_equal(german[0], german[1])) << "37,5 is 3.75 turns";
  EXPECT_TRUE(used_grid_equal(german[2], german[3])) << "37.5 is malformed";
  EXPECT_FALSE(used_grid_equal(german[0], german[3]));
  const auto plain = WindowsRecords(files, "C");
  EXPECT_TRUE(used_grid_equal(plain[2], plain[1])) << "37.5 is 3.75 turns";
  EXPECT_TRUE(used_grid_equal(plain[0], plain[3])) << "37,5 is malformed";
}

// The host library's DLL edits a settings file as the Linux library does: the same bytes after each
// edit, the same refusal with the file untouched.
TEST_F(WindowsDll, HostLibraryEditsAsOnLinux) {
  const struct {
    const char* name;
    std::string before;
    std::vector<std::string> edits;  // KEY=VALUE, or KEY to remove
    int result;                      // 1 changed, -1 refused
  } cases[] = {
      {"in place",
       "[Host]\r\nData=keep\r\n[Setup]\r\nWidthTop = 40\r\nShapeNum=3\r\n",
       {"WidthTop=55", "ShapeNum"},
       1},
      {"new section", "; notes\n[Other]\nx=1\n", {"VortellAR=7", "TotalVortells=40.1"}, 1},
      {"utf16", Bytes("\xFF\xFE[\0S\0e\0t\0u\0p\0]\0\r\0\n\0"), {"isCylinder=1"}, 1},
      {"new file", "", {"WidthTop=30"}, 1},
      {"picture", Bytes("\x89PNG\r\n\x1a\n\0\0\0\rIHDR"), {"WidthTop=30"}, -1},
      {"malformed value", "[Setup]\r\n", {"WidthTop=wide"}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path linux_file = dir_ / (std::string(c.name) + "_linux.ini");
    const fs::path windows_file = dir_ / (std::string(c.name) + "_windows.ini");
    if (std::string(c.name) != "new file") {
      std::ofstream(linux_file, std::ios::binary) << c.before;
      std::ofstream(windows_file, std::ios::binary) << c.before;
    }
    std::vector<std::string> keys, values;
    std::vector<const char*> key_ptrs, value_ptrs;
    for (const auto& e : c.edits) {
      const auto eq = e.find('=');
      keys.push_back(e.substr(0, eq));
      values.push_back(eq == std::string::npos ? "" : e.substr(eq + 1));
    }
    for (std::size_t k = 0; k < c.edits.size(); ++k) {
      key_ptrs.push_back(keys[k].c_str());
      value_ptrs.push_back(c.edits[k].find('=') == std::string::npos ? nullptr : values[k].c_str());
    }
    char message[1024] = "";
    const int linux_result = vortell_host_edit_settings(
        reinterpret_cast<const VortellChar16*>(linux_file.u16string().c_str()),
        static_cast<int32_t>(c.edits.size()), key_ptrs.data(), value_ptrs.data(), message, sizeof message);
    std::vector<std::string> arguments = {"edit", WinePath(VORTELL_WIN_HOST_DLL), WinePath(dir_ / "edit.txt"),
                                          WinePath(windows_file)};
    arguments.insert(arguments.end(), c.edits.begin(), c.edits.end());
    RunHost(arguments);
    const std::string windows = ReadAll(dir_ / "edit.txt");
    const std::string windows_result = windows.substr(0, windows.find(' '));
    EXPECT_EQ(linux_result, c.result) << message;
    EXPECT_EQ(windows_result, std::to_string(c.result)) << windows;
    EXPECT_EQ(ReadAll(windows_file), ReadAll(linux_file));
    if (linux_result < 0) {
      // The same problem; the subject is each system's own path.
      const std::string problem = std::string(message).substr(std::string(message).find(": ") + 2);
      EXPECT_NE(windows.find(problem), std::string::npos) << windows << " vs " << message;
      EXPECT_EQ(ReadAll(windows_file), c.before);
    }
  }
}

}  // namespace
