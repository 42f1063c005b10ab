// The settings editor's refusals: each leaves the file (or the folder) exactly as it was and names the
// problem in one line; and what it still does at the edges of those refusals.
#include "edit/settings_edit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/subject_error.h"
#include "edit/atomic_write.h"
#include "scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using vortell::SubjectError;
using vortell::edit::EditSettingsFile;
using vortell::edit::ParseSettingAssignment;
using vortell::test::ReadAll;

// The bytes of a literal, NULs included.
template <std::size_t N>
std::string Bytes(const char (&text)[N]) {
  return std::string(text, N - 1);
}

class SettingsEdit : public vortell::test::ScratchFolderTest {
 protected:
  fs::path Write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    return dir_ / name;
  }
  // The message of the SubjectError that `f` throws, "subject: problem".
  template <typename F>
  static std::string Refusal(F&& f) {
    try {
      f();
    } catch (const SubjectError& e) {
      return e.Line();
    }
    ADD_FAILURE() << "not refused";
    return "";
  }
};

// Bytes no settings file holds: editing them as text would ruin the file, so it is kept as it is.
TEST_F(SettingsEdit, RefusesFilesThatAreNotSettingsFiles) {
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"picture.ini", Bytes("\x89PNG\r\n\x1a\n\0\0\0\rIHDR")},
      // UTF-16 without its byte-order mark: every other byte of ASCII text is NUL.
      {"utf16_no_mark.ini", Bytes("[\0S\0e\0t\0u\0p\0]\0\r\0\n\0W\0i\0d\0t\0h\0T\0o\0p\0=\0004\0000\0")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = Write(c.name, c.bytes);
    const std::string message =
        Refusal([&] { EditSettingsFile(file, {ParseSettingAssignment("WidthTop=50")}); });
    EXPECT_EQ(message, file.string() + ": not a settings file: it holds binary data; nothing written");
    EXPECT_EQ(ReadAll(file), c.bytes);
  }
  // A DOS end-of-file mark or a stray control character is text, edited as any other.
  const fs::path dos = Write("dos.ini", "; note\x01\r\n[Setup]\r\nWidthTop=20\r\n\x1A");
  EXPECT_TRUE(EditSettingsFile(dos, {ParseSettingAssignment("WidthTop=50")}));
  EXPECT_EQ(ReadAll(dos), "; note\x01\r\n[Setup]\r\nWidthTop=50\r\n\x1A");
  // A UTF-16 file with its mark is text, edited in its own encoding.
  const fs::path marked = Write("utf16.ini", Bytes("\xFF\xFE[\0S\0e\0t\0u\0p\0]\0\n\0"));
  EXPECT_TRUE(EditSettingsFile(marked, {ParseSettingAssignment("WidthTop=50")}));
  EXPECT_EQ(ReadAll(marked),
            Bytes("\xFF\xFE[\0S\0e\0t\0u\0p\0]\0\n\0W\0i\0d\0t\0h\0T\0o\0p\0=\0005\0000\0\n\0"));
}

// Blanks around a key are stripped as the reader strips them; the key is then spelled as the plug-in
// spells it.
TEST_F(SettingsEdit, KeysAreReadAsTheReaderReadsThem) {
  for (const char* assignment : {"WidthTop =4", " widthtop\t=4", "WIDTHTOP\x1A=4"}) {
    EXPECT_EQ(ParseSettingAssignment(assignment).key, "WidthTop") << assignment;
  }
  EXPECT_EQ(vortell::edit::ParseSettingRemoval(" ShapeNum ").key, "ShapeNum");
  EXPECT_EQ(Refusal([&] { ParseSettingAssignment("Width Top=4"); }).rfind("Width Top: not a setting", 0), 0u);
  // A refusal is one line, whatever the key or the value holds: a line break shows as U+FFFD.
  EXPECT_EQ(Refusal([&] {
              ParseSettingAssignment("0\r\nWidthBtm=4");
            }).rfind("0\xEF\xBF\xBD\xEF\xBF\xBDWidthBtm: not a setting", 0),
            0u);
  EXPECT_EQ(Refusal([&] {
              ParseSettingAssignment("WidthTop=4\x1b[2J");
            }).rfind("WidthTop: \"4\xEF\xBF\xBD[2J\" is not a value", 0),
            0u);
}

// The turns are written with the decimal symbol they are read with; "." is taken for it too, and the
// other symbol is a malformed value. Other settings have no decimals to change.
TEST_F(SettingsEdit, TurnsAreWrittenWithTheirDecimalSymbol) {
  const struct {
    const char* assignment;
    char16_t symbol;
    const char* written;  // nothing: refused
  } cases[] = {
      {"TotalVortells=57.5", u',', "57,5"},     {"TotalVortells=57,5", u',', "57,5"},
      {"TotalVortells=5.75e1", u',', "5,75e1"}, {"TotalVortells=57.5", u'.', "57.5"},
      {"TotalVortells=57,5", u'.', nullptr},    {"TotalVortells=5,7,5", u',', nullptr},
      {"WidthTop=4.0", u',', nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.assignment);
    if (c.written != nullptr) {
      EXPECT_EQ(ParseSettingAssignment(c.assignment, "", c.symbol).value, c.written);
    } else {
      EXPECT_NE(Refusal([&] { ParseSettingAssignment(c.assignment, "", c.symbol); }).find("is not a value"),
                std::string::npos);
    }
  }
}

// The reader hands the plug-in at most 2047 units; a longer text would read as another value.
TEST_F(SettingsEdit, ValueLengthIsTheReadersLimit) {
  const std::string longest = std::string(2046, '0') + "7";
  EXPECT_EQ(ParseSettingAssignment("WidthTop=" + longest).value, longest);
  EXPECT_EQ(Refusal([&] { ParseSettingAssignment("WidthTop=" + longest + "0"); }),
            "WidthTop: a value of 2048 characters is longer than the 2047 the plug-in reads");
  // Characters outside the basic plane take two units each.
  std::string pairs;
  for (int k = 0; k < 1024; ++k) pairs += "\xF0\x9F\x98\x80";
  EXPECT_EQ(Refusal([&] { ParseSettingAssignment("WidthTop=" + pairs); }),
            "WidthTop: a value of 2048 characters is longer than the 2047 the plug-in reads");
}

TEST_F(SettingsEdit, MissingFolderIsRefusedMissingFileIsCreated) {
  const fs::path nowhere = dir_ / "no such folder" / "s.ini";
  EXPECT_EQ(Refusal([&] { EditSettingsFile(nowhere, {ParseSettingAssignment("WidthTop=50")}); }),
            nowhere.string() + ": cannot write: no such folder " + nowhere.parent_path().string());
  EXPECT_FALSE(fs::exists(nowhere.parent_path()));

  const fs::path fresh = dir_ / "fresh.ini";
  EXPECT_TRUE(EditSettingsFile(fresh, {ParseSettingAssignment("WidthTop=50")}));
  EXPECT_EQ(ReadAll(fresh), "[Setup]\r\nWidthTop=50\r\n");
  // Removing from a file that is not there makes none.
  EXPECT_FALSE(EditSettingsFile(dir_ / "none.ini", {vortell::edit::ParseSettingRemoval("WidthTop")}));
  EXPECT_FALSE(fs::exists(dir_ / "none.ini"));
}

// What is known to be refused before anything is written is refused as the write would refuse it.
TEST_F(SettingsEdit, CheckWritableRefusesWhatTheWriteWould) {
  const fs::path file = Write("s.ini", "[Setup]\r\n");
  EXPECT_NO_THROW(vortell::edit::FileAt(file).CheckWritable());
  EXPECT_NO_THROW(vortell::edit::FileAt(dir_ / "new.ini").CheckWritable());
  fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  EXPECT_EQ(Refusal([&] { vortell::edit::FileAt(file).CheckWritable(); }),
            file.string() + ": cannot write: the file is read-only");
  fs::create_directory(dir_ / "folder.ini");
  EXPECT_NE(
      Refusal([&] { vortell::edit::FileAt(dir_ / "folder.ini").CheckWritable(); }).find("cannot write: "),
      std::string::npos);
  const fs::path nowhere = dir_ / "no such folder" / "s.ini";
  EXPECT_EQ(Refusal([&] { vortell::edit::FileAt(nowhere).CheckWritable(); }),
            nowhere.string() + ": cannot write: no such folder " + nowhere.parent_path().string());
}

}  // namespace
