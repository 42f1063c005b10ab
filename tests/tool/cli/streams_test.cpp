// The tool in a pipeline: settings read from stdin ("-", /dev/stdin), a file written to stdout (-o -),
// a stdout that fails (a full disk, a closed descriptor) and a reader that goes away (SIGPIPE).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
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

const std::string kTool = "'" VORTELL_CLI_PATH "'";

struct Result {
  int status = -1;  // the exit status, or 128 + the signal that ended the tool, as a shell has it
  std::string out, err;
};

class Streams : public vortell::test::ScratchFolderTest {
 protected:
  void SetUp() override {
    ScratchFolderTest::SetUp();
    fs::create_directories(dir_ / "tmp");
    Write("coil.ini", "[Setup]\nWidthTop=30\nTotalVortells=35\n");
  }
  void TearDown() override {
    // Reading stdin leaves nothing anywhere: not in the folder it ran in, not in TMPDIR.
    EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
    ScratchFolderTest::TearDown();
  }
  void Write(const std::string& name, const std::string& content) {
    std::ofstream(dir_ / name, std::ios::binary) << content;
  }
  // Runs a bash command line in the test's folder, where `vortell` is the built tool; the status is
  // the tool's, wherever it is in the pipeline.
  Result Shell(const std::string& line) {
    const std::size_t tool = line.find("vortell ");
    const auto stage = std::count(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(tool), '|');
    std::string command = line;
    for (std::size_t at = 0; (at = command.find("vortell ", at)) != std::string::npos; at += kTool.size()) {
      command.replace(at, 7, kTool);
    }
    const std::string script = "cd '" + dir_.string() + "' && export TMPDIR='" + (dir_ / "tmp").string() +
                               "' && { " + command + "; } >out.bin 2>err.txt; echo ${PIPESTATUS[" +
                               std::to_string(stage) + "]} >status.txt";
    const std::string quoted = "bash -c '" + Escaped(script) + "'";
    EXPECT_EQ(std::system(quoted.c_str()), 0);
    Result r;
    r.status = std::stoi(ReadAll(dir_ / "status.txt"));
    r.out = ReadAll(dir_ / "out.bin");
    r.err = ReadAll(dir_ / "err.txt");
    for (const char* name : {"status.txt", "out.bin", "err.txt"}) fs::remove(dir_ / name);
    return r;
  }
  static std::string Escaped(const std::string& text) {
    std::string out;
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out;
  }
  std::vector<std::string> Temporaries(const fs::path& folder) { return HiddenFiles(dir_ / folder); }
};

// "-" and /dev/stdin read the settings from stdin, whether it is a file, a pipe or an empty pipe, and
// every command makes of them what it makes of the file itself.
TEST_F(Streams, SettingsFromStdin) {
  ASSERT_EQ(Shell("vortell mesh coil.ini -o coil.stl -o coil.obj --quiet").status, 0);
  ASSERT_EQ(Shell("vortell grid coil.ini -o coil.csv --quiet").status, 0);
  ASSERT_EQ(Shell("vortell preview coil.ini -o coil.png --size 40x40 --quiet").status, 0);
  const Result info = Shell("vortell info coil.ini");
  ASSERT_EQ(info.status, 0);
  const auto without_settings_line = [](std::string text) {
    const std::size_t line = text.find("settings     ");
    return line == std::string::npos ? text : text.erase(line, text.find('\n', line) - line);
  };
  for (const std::string feed : {"< coil.ini", "cat coil.ini |", "cat coil.ini | cat |"}) {
    for (const std::string name : {"-", "/dev/stdin"}) {
      SCOPED_TRACE(feed + " " + name);
      const bool redirect = feed.starts_with('<');
      const auto run = [&](const std::string& arguments) {
        return Shell(redirect ? "vortell " + arguments + " " + feed : feed + " vortell " + arguments);
      };
      // The mesh's object name is the settings file's: OBJ, which holds it, is named "stdin" now.
      EXPECT_EQ(run("mesh " + name + " -o in.stl -o in.obj").status, 0);
      EXPECT_EQ(ReadAll(dir_ / "in.stl"), ReadAll(dir_ / "coil.stl"));
      EXPECT_NE(ReadAll(dir_ / "in.obj").find("o stdin\n"), std::string::npos);
      EXPECT_EQ(run("grid " + name + " -o in.csv").status, 0);
      EXPECT_EQ(ReadAll(dir_ / "in.csv"), ReadAll(dir_ / "coil.csv"));
      EXPECT_EQ(run("preview " + name + " -o in.png --size 40x40").status, 0);
      EXPECT_EQ(ReadAll(dir_ / "in.png"), ReadAll(dir_ / "coil.png"));
      const Result shown = run("info " + name);
      EXPECT_EQ(shown.status, 0) << shown.err;
      EXPECT_NE(shown.out.find("settings     /dev/stdin\n"), std::string::npos) << shown.out;
      EXPECT_EQ(without_settings_line(shown.out), without_settings_line(info.out));
      // A folder output names it "stdin".
      EXPECT_EQ(run("mesh " + name + " -o meshes/ --quiet").status, 0);
      EXPECT_EQ(ReadAll(dir_ / "meshes" / "stdin.stl"), ReadAll(dir_ / "coil.stl"));
    }
  }
  // Read once, stdin serves the batch wherever it comes; an empty one is a file without settings.
  const Result batch = Shell("cat coil.ini | vortell grid - coil.ini -o 'g/{name}.csv' --quiet");
  EXPECT_EQ(batch.status, 0) << batch.err;
  EXPECT_EQ(ReadAll(dir_ / "g" / "stdin.csv"), ReadAll(dir_ / "coil.csv"));
  const Result empty = Shell("vortell info - </dev/null");
  EXPECT_EQ(empty.status, 0);
  EXPECT_NE(empty.err.find("vortell: /dev/stdin: warning: no [Setup] section"), std::string::npos)
      << empty.err;
}

TEST_F(Streams, StdinRefusals) {
  const struct {
    std::string line, error;
  } cases[] = {
      {"vortell set - WidthTop=3 <coil.ini", "vortell: -: is stdin, and set changes a settings file"},
      {"vortell set /dev/stdin WidthTop=3 <coil.ini", "vortell: /dev/stdin: is stdin, and set changes"},
      {"vortell studio - --no-open <coil.ini", "vortell: -: is stdin, and the studio changes"},
      {"head -c 1100000 /dev/zero | vortell info -",
       "vortell: /dev/stdin: too large to be a settings file (over 1024 KB)"},
      {"vortell info - <&-", "vortell: /dev/stdin: cannot be read: bad file descriptor"},
      // The others are still done.
      {"vortell grid coil.ini - -o 'g/{name}.csv' <&-", "vortell: /dev/stdin: cannot be read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const Result r = Shell(c.line);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.starts_with(c.error)) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  EXPECT_TRUE(fs::exists(dir_ / "g" / "coil.csv"));
  EXPECT_EQ(ReadAll(dir_ / "coil.ini"), "[Setup]\nWidthTop=30\nTotalVortells=35\n");
}

// Interrupted while it waits for stdin, the tool leaves nothing behind.
TEST_F(Streams, InterruptedWhileReadingStdin) {
  for (const int signal : {SIGINT, SIGTERM, SIGKILL}) {
    SCOPED_TRACE(signal);
    int feed[2];
    ASSERT_EQ(::pipe2(feed, O_CLOEXEC), 0);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    Surroundings around;
    around.folder = dir_;
    around.input = feed[0];
    around.output = null;
    around.environment = {{"TMPDIR", (dir_ / "tmp").string()}};
    OtherProgram tool({VORTELL_CLI_PATH, "mesh", "-", "-o", "out.stl"}, around);
    ::close(feed[0]);
    ::close(null);
    const std::string half = "[Setup]\nWidthTop=30\n";
    ASSERT_EQ(::write(feed[1], half.data(), half.size()), static_cast<ssize_t>(half.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    tool.Signal(signal);
    const int status = tool.Status();
    ::close(feed[1]);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal);
    EXPECT_FALSE(fs::exists(dir_ / "out.stl"));
    EXPECT_EQ(Temporaries("."), std::vector<std::string>{});
  }
}

// -o - writes the file that -o FILE would, to stdout and nothing else there; it takes the format of
// --format, the command's first without one.
TEST_F(Streams, FileToStdout) {
  const struct {
    std::string command, file, format;
  } cases[] = {
      {"mesh", "coil.stl", ""}, {"mesh", "coil.obj", "--format obj"},   {"mesh", "coil.3mf", "--format 3MF"},
      {"grid", "coil.csv", ""}, {"grid", "coil.json", "--format json"}, {"preview", "coil.png", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.format);
    ASSERT_EQ(Shell("vortell " + c.command + " coil.ini -o " + c.file).status, 0);
    const Result piped = Shell("vortell " + c.command + " coil.ini -o - " + c.format + " | cat");
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.err, "");
    EXPECT_TRUE(piped.out == ReadAll(dir_ / c.file)) << piped.out.size();
  }
  // Warnings still go to stderr, and --strict still refuses.
  Write("open.ini", "[Setup]\nisCylinder=1\n");
  const Result warned = Shell("vortell mesh open.ini -o -");
  EXPECT_EQ(warned.status, 0);
  EXPECT_TRUE(WholeStl(warned.out));
  EXPECT_NE(warned.err.find("vortell: -: warning: "), std::string::npos) << warned.err;
  const Result strict = Shell("vortell mesh open.ini -o - --strict");
  EXPECT_EQ(strict.status, 2);
  EXPECT_EQ(strict.out, "");
}

TEST_F(Streams, StdoutRefusals) {
  Write("other.ini", "[Setup]\n");
  const struct {
    std::string line, error;
  } cases[] = {
      {"vortell mesh coil.ini other.ini -o -",
       "vortell: -o -: sends one file to stdout, and 2 settings files are given; use -o FOLDER/"},
      {"vortell mesh coil.ini -o - -o coil.stl", "vortell: -o -: sends the file to stdout, which takes it"},
      {"vortell grid coil.ini -o - --format csv,json", "vortell: --format: names one format for -o -"},
      {"vortell mesh coil.ini -o x.stl --format stl",
       "vortell: --format: names the formats of -o FOLDER/ and -o -"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const Result r = Shell(c.line);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with(c.error)) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

// A binary file is never sent to a terminal; a text one is.
TEST_F(Streams, BinaryNeverToATerminal) {
  const struct {
    std::vector<std::string> arguments;
    bool refused;
  } cases[] = {
      {{"mesh", "coil.ini", "-o", "-"}, true},
      {{"mesh", "coil.ini", "-o", "-", "--format", "glb"}, true},
      {{"preview", "coil.ini", "-o", "-"}, true},
      {{"mesh", "coil.ini", "-o", "-", "--format", "obj"}, false},
      {{"grid", "coil.ini", "-o", "-", "--format", "json"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments[0] + " " + c.arguments.back());
    const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(::grantpt(terminal), 0);
    ASSERT_EQ(::unlockpt(terminal), 0);
    const std::string screen = ::ptsname(terminal);
    // Held open here until the tool is done, so that the terminal's reader sees all it wrote.
    const int held = ::open(screen.c_str(), O_WRONLY | O_NOCTTY);
    ASSERT_GE(held, 0);
    std::vector<std::string> argv = {VORTELL_CLI_PATH};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    Surroundings around;
    around.folder = dir_;
    around.output = held;
    around.errors = "err.txt";
    OtherProgram tool(argv, around);
    // What the terminal shows, read as it comes so that the tool never waits for it.
    std::string shown;
    std::thread reader([&] {
      char chunk[4096];
      for (ssize_t got; (got = ::read(terminal, chunk, sizeof chunk)) > 0;) {
        shown.append(chunk, static_cast<std::size_t>(got));
      }
    });
    const int status = tool.Status();
    ::close(held);  // the last writer gone, the reader ends once it has read everything
    reader.join();
    ::close(terminal);
    const std::string err = ReadAll(dir_ / "err.txt");
    EXPECT_EQ(WEXITSTATUS(status), c.refused ? 2 : 0) << err;
    if (c.refused) {
      EXPECT_TRUE(err.starts_with("vortell: -o -: would send ")) << err;
      EXPECT_NE(err.find(" to a terminal; redirect stdout to a file or a pipe\n"), std::string::npos) << err;
      EXPECT_EQ(shown, "");
    } else {
      EXPECT_EQ(err, "");
      EXPECT_GT(shown.size(), 1000u);
    }
  }
}

// Whatever the tool prints on a stdout that fails is an error: one line, status 2. A file it was to
// write is still written whole.
TEST_F(Streams, StdoutThatFails) {
  std::string many;
  for (int k = 0; k < 40; ++k) many += " coil.ini";  // more than the C library's buffer holds
  const struct {
    std::string line, error;
  } cases[] = {
      {"vortell info coil.ini >/dev/full", "no space left on device"},
      {"vortell info" + many + " >/dev/full", "no space left on device"},
      {"vortell --help >/dev/full", "no space left on device"},
      {"vortell help mesh >/dev/full", "no space left on device"},
      {"vortell mesh --help >/dev/full", "no space left on device"},
      {"vortell --version >/dev/full", "no space left on device"},
      {"vortell mesh coil.ini -o coil.stl >/dev/full", "no space left on device"},
      {"vortell mesh coil.ini -o - >/dev/full", "no space left on device"},
      {"vortell grid coil.ini -o - >/dev/full", "no space left on device"},
      {"vortell set coil.ini WidthTop=31 >/dev/full", "no space left on device"},
      {"vortell info coil.ini >&-", "bad file descriptor"},
      {"vortell mesh coil.ini -o - --format obj >&-", "bad file descriptor"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const Result r = Shell(c.line);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "vortell: stdout: " + c.error + "\n");
  }
  EXPECT_TRUE(WholeStl(ReadAll(dir_ / "coil.stl")));
  EXPECT_NE(ReadAll(dir_ / "coil.ini").find("WidthTop=31"), std::string::npos);
}

// A reader that goes away ends the tool as it ends any filter, by SIGPIPE, quietly, once the files
// under way are whole: each file is there whole or not at all, and no temporary file is left. Started
// with SIGPIPE ignored, the tool says so instead.
TEST_F(Streams, ReaderThatGoesAway) {
  // More "wrote" lines, and more of info, than a pipe holds, so the tool meets the closed pipe before
  // it is done.
  std::string many;
  for (int k = 0; k < 60; ++k) many += " coil.ini";
  std::string names;
  for (int k = 0; k < 2000; ++k) {
    std::string name = "s";
    name += std::to_string(k);
    name += ".ini";
    Write(name, "[Setup]\nVortellAR=0\nWidthTop=" + std::to_string(10 + k % 20) + "\n");
    names += " " + name;
  }
  // Into a new folder, and over files there, which each write replaces through a named temporary file.
  for (const std::string jobs : {"1", "3"}) {
    for (const bool replacing : {false, true}) {
      SCOPED_TRACE(jobs + (replacing ? " replacing" : ""));
      fs::remove_all(dir_ / "out");
      fs::create_directory(dir_ / "out");
      if (replacing) {
        for (int k = 0; k < 2000; ++k) Write("out/s" + std::to_string(k) + ".stl", "old");
      }
      const Result r = Shell("vortell mesh" + names + " -o out/ --jobs " + jobs + " | head -1");
      EXPECT_EQ(r.status, 128 + SIGPIPE);
      EXPECT_TRUE(r.out.starts_with("wrote out/s0.stl (")) << r.out;
      EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
      EXPECT_EQ(r.err, "");
      std::size_t whole = 0, old = 0;
      for (const auto& entry : fs::directory_iterator(dir_ / "out")) {
        const std::string bytes = ReadAll(entry.path());
        whole += WholeStl(bytes);
        old += bytes == "old";
      }
      EXPECT_GE(whole, 1u);
      EXPECT_LT(whole, 2000u);
      EXPECT_EQ(whole + old, replacing ? 2000u : whole);
      EXPECT_EQ(Temporaries("out"), std::vector<std::string>{});
    }
  }
  const struct {
    std::string line;
    int status;
    std::string err;
  } cases[] = {
      {"vortell mesh coil.ini -o - | head -c 10", 128 + SIGPIPE, ""},
      {"vortell info" + many + " | head -1", 128 + SIGPIPE, ""},
      {"trap \"\" PIPE; vortell mesh coil.ini -o - | head -c 10", 2, "vortell: stdout: broken pipe\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const Result r = Shell(c.line);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
  }
}

}  // namespace
