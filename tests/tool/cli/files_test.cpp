// The tool and the user's files: a run interrupted by a signal leaves every output whole and no
// temporary file, and an output is never one of the inputs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "other_program.h"
#include "scratch_folder.h"
#include "written_files.h"

namespace {

namespace fs = std::filesystem;
using vortell::test::HiddenFiles;
using vortell::test::OtherProgram;
using vortell::test::ReadAll;
using vortell::test::Surroundings;
using vortell::test::WholeStl;

class ToolFiles : public vortell::test::ScratchFolderTest {
 protected:
  void Write(const fs::path& name, const std::string& content) {
    fs::create_directories((dir_ / name).parent_path());
    std::ofstream(dir_ / name, std::ios::binary) << content;
  }
  ~ToolFiles() override { ::close(null_); }
  // Starts the tool in the test's folder, its output thrown away, its errors in err.txt.
  std::unique_ptr<OtherProgram> Start(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {VORTELL_CLI_PATH};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    Surroundings around;
    around.folder = dir_;
    around.output = null_;
    around.errors = "err.txt";
    return std::make_unique<OtherProgram>(argv, around);
  }
  // Runs the tool so; how it ended, as waitpid tells.
  int Run(const std::vector<std::string>& arguments) { return Start(arguments)->Status(); }
  std::vector<std::string> Temporaries(const fs::path& folder) { return HiddenFiles(dir_ / folder); }

  const int null_ = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
};

// Interrupted at any moment, a batch over existing outputs leaves each of them as it was or whole,
// and SIGINT and SIGTERM leave no temporary file. SIGKILL can leave one per job writing, only while
// it is named, for a moment; the next run into the folder removes them.
TEST_F(ToolFiles, InterruptedBatchesLeaveWholeFilesAndNoTemporaries) {
  std::vector<std::string> arguments = {"mesh", "--quiet", "--jobs", "2", "-o", "out/"};
  for (int k = 0; k < 300; ++k) {
    std::string name = "s";
    name += std::to_string(k);
    Write(name + ".ini", "[Setup]\nWidthTop=" + std::to_string(10 + k) + "\nVortellAR=6\n");
    Write("out/" + name + ".stl", "old");
    arguments.push_back(name + ".ini");
  }
  // The signals come at any moment of a whole run: of the fastest of three, so that a run measured on a
  // busy machine does not send most signals after the runs that follow have ended.
  auto run = std::chrono::microseconds::max();
  for (int k = 0; k < 3; ++k) {
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(Run(arguments), 0);
    run = std::min(
        run, std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start));
  }
  for (const auto& entry : fs::directory_iterator(dir_ / "out")) {
    std::ofstream(entry.path(), std::ios::binary) << "old";
  }
  std::mt19937 random(7);
  int interrupted = 0;
  for (const int signal : {SIGINT, SIGTERM, SIGKILL}) {
    SCOPED_TRACE(signal);
    for (int round = 0; round < 10; ++round) {
      const auto tool = Start(arguments);
      std::this_thread::sleep_for(
          std::chrono::microseconds(random() % static_cast<unsigned long>(run.count())));
      tool->Signal(signal);
      const int status = tool->Status();
      if (WIFSIGNALED(status)) {
        EXPECT_EQ(WTERMSIG(status), signal);
        ++interrupted;
      } else {
        EXPECT_EQ(WEXITSTATUS(status), 0);
      }
      for (const auto& entry : fs::directory_iterator(dir_ / "out")) {
        const fs::path& path = entry.path();
        if (path.filename().string().starts_with('.')) continue;
        EXPECT_TRUE(ReadAll(path) == "old" || WholeStl(ReadAll(path))) << path;
      }
      if (signal != SIGKILL) {
        EXPECT_EQ(Temporaries("out"), std::vector<std::string>{});
      } else {
        EXPECT_LE(Temporaries("out").size(), 2u);  // --jobs 2
      }
    }
  }
  EXPECT_GT(interrupted, 15);
  ASSERT_EQ(Run({"mesh", "--quiet", "s0.ini", "-o", "out/"}), 0);
  EXPECT_EQ(Temporaries("out"), std::vector<std::string>{});
}

// `set` interrupted at any moment leaves the file as it was or as edited, and no temporary file.
TEST_F(ToolFiles, InterruptedSetLeavesTheFileWhole) {
  const std::string before = "[Setup]\nWidthTop=20\n" + std::string(200000, ';') + "\n";
  Write("s.ini", before);
  std::mt19937 random(11);
  for (int round = 0; round < 30; ++round) {
    const auto tool = Start({"set", "s.ini", "WidthTop=" + std::to_string(30 + round), "--quiet"});
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 4000));
    tool->Signal(round % 2 == 0 ? SIGINT : SIGTERM);
    tool->Status();
    const std::string now = ReadAll(dir_ / "s.ini");
    const std::string edited = "[Setup]\nWidthTop=" + std::to_string(30 + round) + before.substr(19);
    EXPECT_TRUE(now == before || now == edited) << round;
    EXPECT_EQ(Temporaries("."), std::vector<std::string>{});
    Write("s.ini", before);
  }
}

// An output that is one of the settings files, by any name, is refused before anything is written;
// so is one file named twice.
TEST_F(ToolFiles, OutputsAreNeverInputs) {
  const std::string stl(84, '\0');
  Write("in.stl", stl);
  Write("same/coil.stl", stl);
  Write("data.csv", "1,2,3\n");
  Write("s.ini", "[Setup]\nWidthTop=30\n");
  fs::create_symlink("s.ini", dir_ / "link.stl");
  fs::create_hard_link(dir_ / "s.ini", dir_ / "hard.stl");
  fs::create_hard_link(dir_ / "s.ini", dir_ / "hard.png");
  const struct {
    std::vector<std::string> arguments;
    std::string output, input;
  } cases[] = {
      {{"mesh", "in.stl", "-o", "in.stl"}, "in.stl", "in.stl"},
      {{"mesh", "same/coil.stl", "-o", "same/"}, "same/coil.stl", "same/coil.stl"},
      {{"grid", "data.csv", "-o", "data.csv"}, "data.csv", "data.csv"},
      {{"mesh", "s.ini", "-o", "link.stl"}, "link.stl", "s.ini"},
      {{"mesh", "s.ini", "-o", "hard.stl"}, "hard.stl", "s.ini"},
      {{"preview", "./s.ini", "-o", "hard.png"}, "hard.png", "./s.ini"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments[1] + " -o " + c.arguments[3]);
    const int status = Run(c.arguments);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_EQ(ReadAll(dir_ / "err.txt"), "vortell: " + c.output + ": is the settings file " + c.input +
                                             "; an output never replaces an input, nothing written\n");
  }
  EXPECT_EQ(ReadAll(dir_ / "in.stl"), stl);
  EXPECT_EQ(ReadAll(dir_ / "same/coil.stl"), stl);
  EXPECT_EQ(ReadAll(dir_ / "data.csv"), "1,2,3\n");
  EXPECT_EQ(ReadAll(dir_ / "s.ini"), "[Setup]\nWidthTop=30\n");
  // Two names of one output.
  EXPECT_EQ(WEXITSTATUS(Run({"mesh", "-o", "x.stl", "-o", "./x.stl"})), 2);
  EXPECT_NE(ReadAll(dir_ / "err.txt").find("would be written twice"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "x.stl"));
}

// A settings file that cannot be read is one line in its place; the batch goes on with the others
// and ends with status 2.
TEST_F(ToolFiles, BatchesGoOnPastFilesThatCannotBeRead) {
  Write("good.ini", "[Setup]\nWidthTop=30\n");
  Write("later.ini", "[Setup]\nWidthTop=31\n");
  fs::create_directories(dir_ / "folder.ini");
  const std::string errors = "vortell: nosuch.ini: no such file\nvortell: folder.ini: not a regular file\n";
  const struct {
    std::vector<std::string> arguments;
    std::vector<std::string> made;
  } cases[] = {
      {{"mesh", "--quiet", "-o", "out/"}, {"out/good.stl", "out/later.stl"}},
      {{"preview", "--quiet", "--size", "16x16", "-o", "pictures/"},
       {"pictures/good.png", "pictures/later.png"}},
      {{"grid", "--quiet", "-o", "grids/"}, {"grids/good.csv", "grids/later.csv"}},
      {{"info"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments[0]);
    std::vector<std::string> arguments = c.arguments;
    for (const char* file : {"good.ini", "nosuch.ini", "folder.ini", "later.ini"}) arguments.push_back(file);
    const int status = Run(arguments);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_EQ(ReadAll(dir_ / "err.txt"), errors);
    for (const auto& made : c.made) EXPECT_TRUE(fs::exists(dir_ / made)) << made;
  }
}

// A file name is bytes: one that is not UTF-8 (Latin-1 from a Windows ZIP unpacked here) is read,
// meshed and edited like any other, and shown, and written into files, with U+FFFD for what is not.
TEST_F(ToolFiles, NamesThatAreNotUtf8AreRead) {
  const std::string name = "lat\xE9n", shown = "lat\xEF\xBF\xBDn";
  Write(name + ".ini", "[Setup]\nWidthTop=33\nWidthTpo=1\n");
  Write("out/keep", "");
  // The plug-in reads it: the mesh is not the default spring's.
  Write("default.ini", "[Setup]\n");
  ASSERT_EQ(Run({"mesh", name + ".ini", "default.ini", "-o", "out/", "--format", "3mf,stl"}), 0);
  EXPECT_NE(ReadAll(dir_ / "out" / (name + ".stl")), ReadAll(dir_ / "out/default.stl"));
  EXPECT_EQ(ReadAll(dir_ / "err.txt"),
            "vortell: " + shown + ".ini: warning: WidthTpo: unknown key; did you mean WidthTop?\n");
  // The 3MF's parts are stored as they are: its object's name is the one shown.
  const std::string model = ReadAll(dir_ / "out" / (name + ".3mf"));
  EXPECT_NE(model.find("name=\"" + shown + "\""), std::string::npos);
  EXPECT_EQ(model.find(name), std::string::npos);
  ASSERT_EQ(Run({"set", name + ".ini", "WidthTop=44", "--quiet"}), 0);
  EXPECT_EQ(ReadAll(dir_ / (name + ".ini")), "[Setup]\nWidthTop=44\nWidthTpo=1\n");
}

}  // namespace
