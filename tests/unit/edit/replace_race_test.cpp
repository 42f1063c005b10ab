// A replace that another program's removal of the file overtakes: between the check of what the file
// holds and the exchange that puts the new content in its place. This test program stands in for the
// system's renameat2 to remove the file in that moment.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "edit/atomic_write.h"
#include "scratch_folder.h"

namespace {

// What runs once before the next renameat2 is made.
std::function<void()> g_before_rename;

}  // namespace

extern "C" int renameat2(int from_folder, const char* from, int to_folder, const char* to, unsigned flags) {
  using Rename = int (*)(int, const char*, int, const char*, unsigned);
  static const Rename next = [] {
    void* found = ::dlsym(RTLD_NEXT, "renameat2");
    Rename f = nullptr;
    std::memcpy(&f, &found, sizeof f);
    return f;
  }();
  if (g_before_rename) std::exchange(g_before_rename, nullptr)();
  return next(from_folder, from, to_folder, to, flags);
}

namespace {

namespace fs = std::filesystem;

class ReplaceRaceTest : public vortell::test::ScratchFolderTest {};

TEST_F(ReplaceRaceTest, AFileRemovedJustBeforeTheExchangeIsAnsweredAsChanged) {
  const fs::path file = dir_ / "spring.ini";
  std::ofstream(file, std::ios::binary) << "[Setup]\nWidthTop=20\n";
  g_before_rename = [&] { fs::remove(file); };
  bool replaced = true;
  EXPECT_NO_THROW(
      replaced = vortell::edit::FileAt(file).Replace("[Setup]\nWidthTop=20\n", "[Setup]\nWidthTop=30\n", {}));
  EXPECT_FALSE(g_before_rename) << "no exchange was made";
  EXPECT_FALSE(replaced);
  // The removal stands, and the new content's temporary file is gone.
  EXPECT_TRUE(fs::is_empty(dir_));
}

}  // namespace
