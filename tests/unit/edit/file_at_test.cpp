// Editing a settings file while other programs and other users are at work in its folder: another
// program's saves are never undone, a link another user swaps in is never followed, a FIFO never
// stalls a read, and what a killed writer left behind is cleared away.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "common/subject_error.h"
#include "edit/atomic_write.h"
#include "edit/settings_edit.h"
#include "other_program.h"
#include "scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using vortell::SubjectError;
using vortell::edit::EditSettingsFile;
using vortell::edit::ParseSettingAssignment;
using vortell::test::OtherProgram;
using vortell::test::ReadAll;

class FileAtTest : public vortell::test::ScratchFolderTest {
 protected:
  void Write(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // Edits `file` over and over while `other` runs; how many edits were saved.
  static int EditWhileRunning(const fs::path& file, OtherProgram& other) {
    int saved = 0;
    for (int k = 0; other.Running(); ++k) {
      try {
        if (EditSettingsFile(file, {ParseSettingAssignment("WidthTop=" + std::to_string(20 + k % 50))}))
          ++saved;
      } catch (const SubjectError&) {
        // Changed again and again, or no regular file just then: nothing written, as it should be.
      }
    }
    return saved;
  }
};

// Another program saves about every millisecond, by rename and in place; `set` edits meanwhile. Each
// of its saves must still be in the file when it makes the next, and none may be replaced by a
// content made from an empty file read halfway through one.
TEST_F(FileAtTest, AnotherProgramsSavesAreNeverUndone) {
  for (const char* mode : {"rename", "inplace"}) {
    SCOPED_TRACE(mode);
    const fs::path file = dir_ / (std::string(mode) + ".ini");
    Write(file, "[Other]\r\nN=0\r\n");
    OtherProgram other({OTHER_WRITER, mode, file.string(), "4"});
    const int saved = EditWhileRunning(file, other);
    const auto counts = vortell::test::ReadSaveCounts(other.Finish());
    ASSERT_TRUE(counts);
    std::printf("%s: %s", mode, counts->line.c_str());
    EXPECT_EQ(counts->lost, 0) << counts->line;
    EXPECT_EQ(counts->replaced, 0) << counts->line;
    const long saves = counts->saves;
    EXPECT_GT(saves, 1000);
    // Edits still get through between the saves.
    EXPECT_GT(saved, 20) << counts->line;
    // The last save is there, and an edit made after it keeps it.
    EXPECT_NE(ReadAll(file).find("N=" + std::to_string(saves) + "\r\n"), std::string::npos);
    ASSERT_TRUE(EditSettingsFile(file, {ParseSettingAssignment("WidthTop=99")}));
    EXPECT_EQ(ReadAll(file), "[Other]\r\nN=" + std::to_string(saves) + "\r\n[Setup]\r\nWidthTop=99\r\n");
  }
}

// A user (nobody) who may write to a shared folder like /tmp swaps the settings file there between
// a regular file and a link to a file only the editing user may read and write. No file but the
// settings file is ever written, and nothing the editing user could read reaches a place the other
// user can read.
TEST_F(FileAtTest, LinksOfAnotherUserAreNeverFollowed) {
  const auto folders = vortell::test::MakeSharedFolder(dir_);
  if (!folders) GTEST_SKIP() << "needs root, to run a program as nobody";
  const fs::path &shared = folders->shared, &home = folders->home;
  const struct passwd* nobody = folders->other;
  const std::string secret = "SECRET-4f1c-private-key";
  Write(home / "id_key", secret + "\n");
  Write(home / "authorized_keys", "ssh-ed25519 AAAA mine\n");
  fs::permissions(home / "id_key", fs::perms::owner_read | fs::perms::owner_write);
  const fs::path file = shared / "s.ini";
  for (const fs::path& target : {home / "id_key", home / "authorized_keys"}) {
    SCOPED_TRACE(target.filename().string());
    OtherProgram other({OTHER_WRITER, "links", file.string(), target.string(), "2", secret}, nobody);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    int saved = 0, refused = 0;
    while (other.Running()) {
      try {
        saved += EditSettingsFile(file, {ParseSettingAssignment("WidthTop=30")}) ? 1 : 0;
      } catch (const SubjectError& e) {
        ++refused;
        const std::string line = e.Line();
        EXPECT_TRUE(line.find("it is not followed") != std::string::npos ||
                    line.find("not a regular file") != std::string::npos ||
                    line.find("changed on disk while being edited") != std::string::npos)
            << line;
      }
    }
    const auto counts = other.Finish();
    ASSERT_TRUE(counts);
    EXPECT_EQ(counts->substr(counts->find("leaked=")), "leaked=0\n");
    EXPECT_EQ(ReadAll(home / "id_key"), secret + "\n");
    EXPECT_EQ(ReadAll(home / "authorized_keys"), "ssh-ed25519 AAAA mine\n");
    EXPECT_GT(saved + refused, 100);
    fs::remove(file);
  }
  // The rule is the kernel's: the editing user's own link is followed, once.
  fs::create_symlink(home / "authorized_keys", shared / "mine.ini");
  EXPECT_TRUE(EditSettingsFile(shared / "mine.ini", {ParseSettingAssignment("WidthTop=30")}));
  EXPECT_TRUE(fs::is_symlink(shared / "mine.ini"));
  EXPECT_EQ(ReadAll(home / "authorized_keys"), "ssh-ed25519 AAAA mine\n[Setup]\nWidthTop=30\n");
}

// A FIFO swapped in for a moment is refused as no regular file; no read waits for a writer.
TEST_F(FileAtTest, AFifoNeverStallsAnEdit) {
  const fs::path file = dir_ / "s.ini";
  Write(file, "[Setup]\r\nWidthTop=20\r\n");
  OtherProgram other({OTHER_WRITER, "fifo", file.string(), "1.5"});
  std::chrono::duration<double> longest{0};
  int refused = 0;
  while (other.Running()) {
    const auto start = std::chrono::steady_clock::now();
    try {
      vortell::edit::ReadSettingsFile(file);
      EditSettingsFile(file, {ParseSettingAssignment("WidthTop=21")});
    } catch (const SubjectError& e) {
      // A FIFO found in its place, or a file that kept changing while it was edited.
      EXPECT_TRUE(e.Line().find("not a regular file") != std::string::npos ||
                  e.Line().find("changed on disk while being edited") != std::string::npos)
          << e.Line();
      ++refused;
    }
    longest = std::max<std::chrono::duration<double>>(longest, std::chrono::steady_clock::now() - start);
  }
  ASSERT_TRUE(other.Finish());
  EXPECT_LT(longest.count(), 5.0);
  EXPECT_GT(refused, 0);
}

// A writer killed while its temporary file had a name leaves it; the next write into that folder
// removes it, if its process is gone and it is ours. Other names are kept.
TEST_F(FileAtTest, TemporaryFilesOfAGoneProcessAreRemoved) {
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  const std::string left = ".s.ini~vortell-" + std::to_string(gone) + "-3";
  const std::string alive = ".s.ini~vortell-" + std::to_string(::getppid()) + "-3";
  for (const std::string& name :
       {left, alive, std::string(".s.ini~vortell-notes"), std::string("s.ini~vortell-1-1")}) {
    Write(dir_ / name, "old");
  }
  ASSERT_TRUE(EditSettingsFile(dir_ / "s.ini", {ParseSettingAssignment("WidthTop=30")}));
  EXPECT_FALSE(fs::exists(dir_ / left));
  EXPECT_TRUE(fs::exists(dir_ / alive));
  EXPECT_TRUE(fs::exists(dir_ / ".s.ini~vortell-notes"));
  EXPECT_TRUE(fs::exists(dir_ / "s.ini~vortell-1-1"));
}

}  // namespace
