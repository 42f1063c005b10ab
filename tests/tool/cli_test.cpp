// The vortell tool as a user runs it: exit status, one-line errors naming the file, and no output file
// left behind by a failure.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <vector>

#include "cli/plugin_host.h"
#include "edit/settings_edit.h"
#include "scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace vortell::test;

struct Result {
  int status = -1;
  std::string out, err;
};

class Cli : public ScratchFolderTest {
 protected:
  // Runs the tool in the test's folder with the given arguments (already shell-quoted where needed).
  Result Run(const std::string& arguments, const std::string& tool = VORTELL_CLI_PATH) {
    std::string command = "cd '" + dir_.string() + "' && " + as_user_ + "'";
    command += tool + "' " + arguments + " >stdout.txt 2>stderr.txt";
    Result r;
    const int raw = std::system(command.c_str());
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = ReadAll(dir_ / "stdout.txt");
    r.err = ReadAll(dir_ / "stderr.txt");
    fs::remove(dir_ / "stdout.txt");
    fs::remove(dir_ / "stderr.txt");
    return r;
  }
  void Write(const std::string& name, const std::string& content) { std::ofstream(dir_ / name) << content; }
  // What runs the tool as another user, or "" for this one.
  std::string as_user_;
  // Everything in the folder, to show that a failure left nothing behind.
  std::size_t FileCount() {
    std::size_t n = 0;
    for (auto it = fs::recursive_directory_iterator(dir_); it != fs::recursive_directory_iterator(); ++it) {
      if (it->is_regular_file()) ++n;
    }
    return n;
  }
};

void ExpectOneLineError(const Result& r, const std::string& subject, const std::string& problem) {
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_NE(r.err.find(subject), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(problem), std::string::npos) << r.err;
  // The parser's own phrases are no message of ours.
  for (const char* words : {"not expected", "required", "At Most", "flag override", "Value ", "not in {",
                            "could not", "Could not"}) {
    EXPECT_EQ(r.err.find(words), std::string::npos) << r.err;
  }
}

TEST_F(Cli, BadInputGetsOneLineAndNoOutput) {
  Write("plain.txt", "not a folder");
  Write("good.ini", "[Setup]\nShapeNum=2\n");
  Write("open.ini", "[Setup]\nisCylinder=1\n");
  // Two settings files of one name, in different folders.
  fs::create_directories(dir_ / "a");
  fs::create_directories(dir_ / "b");
  Write("a/coil.ini", "[Setup]\nShapeNum=2\n");
  Write("b/coil.ini", "[Setup]\nShapeNum=3\n");
  const struct {
    std::string arguments, subject, problem;
  } cases[] = {
      {"mesh missing.ini -o out.stl", "missing.ini", "no such file"},
      {"mesh . -o out.stl", ".", "not a regular file"},
      {"mesh good.ini -o out.xyz", "out.xyz", "unknown output extension"},
      {"mesh good.ini -o out.stl -o out.dae", "out.dae", "unknown output extension"},
      {"mesh good.ini -o plain.txt/out.stl", "plain.txt/out.stl", "cannot write"},
      {"mesh good.ini -o folder/ --format stl,dae",
       "--format:", "\"dae\" is not a format of mesh (stl, obj, ply, glb or 3mf)"},
      // Written twice: the advice fits the cause.
      {"mesh good.ini good.ini -o same.stl", "same.stl",
       "with several settings files use -o FOLDER/ or a pattern with {name}"},
      {"mesh good.ini good.ini -o out/", "good.ini", "is given twice"},
      {"mesh good.ini -o x.stl -o x.stl", "x.stl",
       "would be written twice: two -o name it; give each output once"},
      {"mesh good.ini -o out/ -o out/good.stl", "out/good.stl", "two -o name it"},
      {"mesh a/coil.ini b/coil.ini -o out/", "out/coil.stl",
       "for a/coil.ini and for b/coil.ini, which have the same name; "
       "tell them apart by their folders with {dir}: -o 'out/{dir}/'"},
      {"mesh a/coil.ini b/coil.ini -o 'out/{name}-v2.stl'", "out/coil-v2.stl",
       "-o 'out/{dir}-{name}-v2.stl'"},
      // A placeholder that is none is a typo, not part of a name.
      {"mesh good.ini -o 'p/{nam}.stl'", "p/{nam}.stl", "unknown placeholder {nam} (use {name}"},
      {"mesh a/coil.ini b/coil.ini -o 'out/{DIR}/'", "out/{DIR}/", "unknown placeholder {DIR}"},
      {"mesh -o=", "--output", "is empty"},
      {"mesh good.ini -o out.stl --plugin nowhere.so", "nowhere.so", "cannot load the plug-in module"},
      {"mesh good.ini -o out.stl --plugin " LIBZ_PATH, LIBZ_PATH, "not a Vortell plug-in"},
      {"preview good.ini -o out.jpg", "out.jpg", "unknown output extension"},
      {"preview good.ini -o out.png --size 10", "--size: 10", "not WxH or one side, each 16 to 16384"},
      {"preview good.ini -o out.png --jobs 0", "--jobs: 0", "not a whole number from 1 to 1024"},
      {"preview good.ini -o out.png --jobs two", "--jobs: two", "not a whole number from 1 to 1024"},
      {"mesh good.ini -o out.stl --jobs 1025", "--jobs: 1025", "not a whole number from 1 to 1024"},
      {"preview good.ini -o out.png --view under",
       "--view:", "\"under\" is not a view (iso, front, side, top or bottom)"},
      {"grid missing.ini -o out.csv", "missing.ini", "no such file"},
      {"grid good.ini -o out.txt", "out.txt", "unknown output extension"},
      {"info missing.ini", "missing.ini", "no such file"},
      {"frobnicate", "frobnicate", "unknown command (see vortell --help)"},
      {"''", "vortell: \"\": ", "unknown command"},
      {"mesh '' -o out.stl", "vortell: \"\": ", "no such file (an empty name)"},
      {"studio good.ini --port 1.5", "--port:", "1.5 is not a port number"},
      // A mistyped name gets the nearest, as a mistyped key does.
      {"msh good.ini -o out.stl", "vortell: msh:", "unknown command; did you mean mesh?"},
      {"--plugin " VORTELL_MODULE_PATH " previw", "previw", "unknown command; did you mean preview?"},
      {"help gird", "gird", "unknown command; did you mean grid?"},
      {"mesh good.ini -o out.stl --scal 2",
       "vortell: --scal:", "not an option of mesh; did you mean --scale?"},
      {"mesh good.ini -o out/ --fromat=obj",
       "vortell: --fromat:", "not an option of mesh; did you mean --format?"},
      {"preview good.ini -o out.png --veiw top", "--veiw", "not an option of preview; did you mean --view?"},
      {"mesh --bogus", "vortell: --bogus:", "not an option of mesh (see vortell help mesh)"},
      {"mesh good.ini -O out.stl", "vortell: -O:", "not an option of mesh; did you mean -o?"},
      {"mesh good.ini -x out.stl", "vortell: -x:", "not an option of mesh (see"},  // no guess from one letter
      {"--bogus", "vortell: --bogus:", "not an option of vortell (see vortell --help)"},
      // The parser's findings in our words.
      {"mesh good.ini -o", "vortell: --output:", "needs a value (see vortell help mesh)"},
      {"preview good.ini -o out.png --view", "vortell: --view:", "needs a value"},
      {"mesh good.ini -o out.stl --scale 1 --scale 2",
       "vortell: --scale:", "given more than once; give it once"},
      {"set good.ini WidthTop=1 --quiet=no", "vortell: --quiet:", "takes no value"},
      {"mesh good.ini", "mesh", "no output given"},
      {"help mesh preview", "help", "one command name at most"},
      {"help frobnicate", "frobnicate", "unknown command"},
      // Options of another command, and contradictions, are mistakes.
      {"mesh good.ini -o out.stl --size 64x64", "vortell: --size:", "not an option of mesh"},
      {"grid good.ini -o out.csv --view top", "vortell: --view:", "not an option of grid"},
      {"info good.ini --scale 2", "vortell: --scale:", "not an option of info"},
      {"info --version", "--version", "not an option of a command"},
      {"mesh good.ini -o f.stl --format obj", "--format", "every -o names a file"},
      {"grid good.ini -o out.csv --format json", "--format", "every -o names a file"},
      {"mesh good.ini -o out.stl --unit inch", "--unit", "applies to 3MF files only"},
      {"mesh good.ini -o out.3mf --unit parsec",
       "--unit:", "\"parsec\" is not a 3MF unit (micron, millimeter, centimeter, inch, foot or meter)"},
      {"mesh good.ini -o out.stl --scale -2", "--scale: -2", "not a positive number"},
      {"mesh good.ini -o out.stl --scale 0", "--scale: 0", "not a positive number"},
      {"mesh good.ini -o out.stl --scale=1e999", "--scale: 1e999", "not a positive number"},
      {"mesh good.ini -o out.stl --scale=nan", "--scale: nan", "not a positive number"},
      {"mesh good.ini -o out.stl --strict=yes", "--strict", "takes no value"},
      {"preview good.ini -o out.png --size 20000x20000", "--size: 20000x20000", "not WxH"},
      {"studio good.ini --port 0", "--port:", "0 is not a port number from 1 to 65535"},
      {"studio good.ini --port 65536", "--port:", "65536 is not a port number from 1 to 65535"},
      {"studio good.ini --port http", "--port:", "http is not a port number from 1 to 65535"},
      // An open tube is no solid to print.
      {"mesh open.ini -o out.3mf", "out.3mf", "not a solid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    ExpectOneLineError(Run(c.arguments), c.subject, c.problem);
    EXPECT_EQ(FileCount(), 5u);  // only the files written above
  }
}

// The studio's server is a module the tool loads for `studio` alone: a copy of the tool without it
// beside it looks where the installation puts it, and any module that is not the studio's is named.
TEST_F(Cli, StudioWithoutItsModuleSaysWhichFile) {
  fs::create_directories(dir_ / "bin");
  const fs::path tool = dir_ / "bin" / "vortell";
  fs::copy_file(VORTELL_CLI_PATH, tool);
  Write("good.ini", "[Setup]\nShapeNum=2\n");
  const std::string studio = "studio good.ini --no-open --plugin '" VORTELL_MODULE_PATH "'";
  const fs::path beside = dir_ / "bin" / "vortell_studio.so";
  const struct {
    std::string module;  // put beside the tool: "" none, else the bytes or the file to copy
    bool copy;
    std::string subject, problem;
  } cases[] = {
      {"", false, (dir_ / "lib" / "vortell" / "vortell_studio.so").string(), "cannot load the studio module"},
      {"not a module", false, beside.string(), "cannot load the studio module"},
      {LIBZ_PATH, true, beside.string(), "not Vortell's studio module: VortellRunStudio is missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.module);
    fs::remove(beside);
    if (c.copy)
      fs::copy_file(c.module, beside);
    else if (!c.module.empty())
      std::ofstream(beside) << c.module;
    ExpectOneLineError(Run(studio, tool.string()), c.subject, c.problem);
  }
  // The other commands never need it.
  EXPECT_EQ(Run("info good.ini --plugin '" VORTELL_MODULE_PATH "'", tool.string()).status, 0);
  // With the module, a failure inside it comes back as the tool's own one line.
  ExpectOneLineError(Run("studio good.ini --no-open --plugin nowhere.so"), "nowhere.so",
                     "cannot load the plug-in module");
}

TEST_F(Cli, OutputsKeepTheTargetsPermissionsLinksAndReadOnlyFiles) {
  // A private file stays private.
  Write("private.stl", "old");
  fs::permissions(dir_ / "private.stl", fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_EQ(Run("mesh -o private.stl").status, 0);
  EXPECT_EQ(fs::status(dir_ / "private.stl").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_GT(fs::file_size(dir_ / "private.stl"), 84u);
  // A symbolic link stays a link, and its target gets the new content.
  fs::create_directories(dir_ / "store");
  Write("store/real.stl", "old");
  fs::create_symlink("store/real.stl", dir_ / "link.stl");
  ASSERT_EQ(Run("mesh -o link.stl").status, 0);
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.stl"));
  EXPECT_GT(fs::file_size(dir_ / "store/real.stl"), 84u);
  // A read-only file is refused and left as it was, even for a user the system would let write it.
  Write("kept.png", "old");
  fs::permissions(dir_ / "kept.png", fs::perms::owner_read | fs::perms::group_read);
  ExpectOneLineError(Run("preview -o kept.png --size 32x32"), "kept.png", "read-only");
  EXPECT_EQ(ReadAll(dir_ / "kept.png"), "old");
  // A link to a file that is not there is refused, as cp refuses it: whatever it names, in any
  // folder, nothing is made.
  fs::create_symlink("store/later.stl", dir_ / "ahead.stl");
  fs::create_symlink(dir_ / "nowhere/dir/t.stl", dir_ / "far.stl");
  for (const char* link : {"ahead.stl", "far.stl"}) {
    ExpectOneLineError(Run(std::string("mesh -o ") + link), link,
                       "a symbolic link to a file that is not there");
    EXPECT_TRUE(fs::is_symlink(dir_ / link));
  }
  EXPECT_FALSE(fs::exists(dir_ / "store/later.stl"));
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
}

// A file name with a line break or a terminal's escape in it is one line wherever it is shown, with
// U+FFFD for those characters: no terminal acts on it and no line is split.
TEST_F(Cli, NamesWithControlCharactersStayOneLine) {
  Write("evil\x1B[31m\nred.ini", "[Setup]\nWidthTop=30\n");
  const std::string shown = "evil\xEF\xBF\xBD[31m\xEF\xBF\xBDred";
  EXPECT_EQ(Run("mesh evil*.ini -o out/").out,
            "wrote out/" + shown + ".stl (994 vertices, 1984 triangles)\n");
  EXPECT_NE(Run("info evil*.ini").out.find("\nsettings     " + shown + ".ini\n"), std::string::npos);
  EXPECT_EQ(Run("set evil*.ini WidthTop=31").out, "wrote " + shown + ".ini\n");
  const Result refused = Run("set evil*.ini WidthTop=x");
  EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
  EXPECT_EQ(refused.err.find('\x1B'), std::string::npos) << refused.err;
}

// A refusal says whose the file or the folder is, not merely "permission denied".
TEST_F(Cli, RefusalsNameWhoseFileOrFolderItIs) {
  if (::geteuid() != 0 || std::system("command -v setpriv >/dev/null && id nobody >/dev/null") != 0)
    GTEST_SKIP() << "needs root and setpriv, to run the tool as nobody";
  fs::permissions(dir_, fs::perms::all);
  fs::create_directories(dir_ / "theirs");
  Write("mine.ini", "[Setup]\n");
  Write("theirs/own.stl", "old");
  ASSERT_EQ(std::system(("chown nobody '" + (dir_ / "theirs/own.stl").string() + "'").c_str()), 0);
  as_user_ = "setpriv --reuid=nobody --regid=nogroup --clear-groups ";
  const struct {
    std::string arguments, subject, problem;
  } cases[] = {
      {"set mine.ini WidthTop=3", "mine.ini",
       "cannot write: the file is another user's (root) and does not let you write it"},
      {"mesh -o theirs/own.stl", "theirs/own.stl",
       "cannot write: its folder theirs does not let you make or replace files in it"},
      {"mesh -o theirs/new.stl", "theirs/new.stl", "its folder theirs does not let you make"},
  };
  for (const auto& c : cases) ExpectOneLineError(Run(c.arguments), c.subject, c.problem);
  fs::permissions(dir_ / "theirs/own.stl", fs::perms::owner_read);
  ExpectOneLineError(Run("mesh -o theirs/own.stl"), "theirs/own.stl", "cannot write: the file is read-only");
  as_user_.clear();
  EXPECT_EQ(ReadAll(dir_ / "mine.ini"), "[Setup]\n");
  EXPECT_EQ(ReadAll(dir_ / "theirs/own.stl"), "old");
  EXPECT_FALSE(fs::exists(dir_ / "theirs/new.stl"));
}

TEST_F(Cli, NewOutputsFollowTheUmaskAndMayHaveLongNames) {
  // A new file gets what the user's umask leaves of the ordinary permissions.
  for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{002}}) {
    SCOPED_TRACE(mask);
    const mode_t before = ::umask(mask);
    const Result r = Run("mesh -o new.stl");
    ::umask(before);
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat made {};
    ASSERT_EQ(::stat((dir_ / "new.stl").c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 07777, 0666 & ~mask);
    fs::remove(dir_ / "new.stl");
  }
  // The temporary file beside a target whose name is as long as a folder allows fits in the folder too.
  const std::string longest = std::string(251, 'n') + ".stl";
  ASSERT_EQ(Run("mesh -o " + longest).status, 0);
  EXPECT_GT(fs::file_size(dir_ / longest), 84u);
  EXPECT_EQ(FileCount(), 1u);
}

// Each mistake a person makes in a settings file gets a warning on stderr naming the file; the
// outputs are still written, unless --strict.
TEST_F(Cli, WarningsForMistakesInSettingsAndShapes) {
  const struct {
    std::string content, warning;
  } cases[] = {
      {"[Setup]\nWidhtBtm=30\n", "WidhtBtm: unknown key; did you mean WidthBtm?"},
      {"[Setup]\nTotalVortells=30\nColour=red\n", "Colour: unknown key\n"},
      {"[Other]\nWidthTop=30\n", "no [Setup] section"},
      {"[Setup]\nWidthTop=forty\n",
       "WidthTop: \"forty\" is not a valid value; the plug-in uses the default 20"},
      {"[Setup]\nTotalVortells=4,5\n",
       "TotalVortells: \"4,5\" is not a valid value; the plug-in uses the default 40"},
      {std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "not a settings file: it holds binary data"},
      {"[Setup]\nDemtTop=250\n", "DemtTop 250: the plug-in uses 234, the most that width 20 allows"},
      {"[Setup]\nClockwize=0\n", "the shape encloses no volume"},
      {"[Setup]\nWidthTop=0\nWidthBtm=0\n", "the shape encloses no volume"},
      {"[Setup]\nZPosBtm=7\nVortellAR=5\n", "neighbouring turns intersect"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.warning);
    Write("w.ini", c.content);
    const Result info = Run("info w.ini");
    EXPECT_EQ(info.status, 0);
    EXPECT_NE(info.err.find("vortell: w.ini: warning: " + c.warning), std::string::npos) << info.err;
    const Result preview = Run("preview w.ini -o w.png --size 32x32");
    EXPECT_EQ(preview.status, 0);
    EXPECT_NE(preview.err.find(c.warning), std::string::npos) << preview.err;
    EXPECT_TRUE(fs::exists(dir_ / "w.png"));
    fs::remove(dir_ / "w.png");
    // --strict makes it an error and writes nothing; --quiet says nothing.
    const Result strict = Run("preview w.ini -o w.png --size 32x32 --strict");
    EXPECT_EQ(strict.status, 2);
    EXPECT_NE(strict.err.find("vortell: w.ini: error: " + c.warning), std::string::npos) << strict.err;
    EXPECT_FALSE(fs::exists(dir_ / "w.png"));
    const Result quiet = Run("preview w.ini -o w.png --size 32x32 --quiet");
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err + quiet.out, "");
    fs::remove(dir_ / "w.png");
    // grid reports and refuses the same.
    const Result grid = Run("grid w.ini -o w.csv");
    EXPECT_EQ(grid.status, 0);
    EXPECT_NE(grid.err.find("vortell: w.ini: warning: " + c.warning), std::string::npos) << grid.err;
    const Result strict_grid = Run("grid w.ini -o strict.csv --strict");
    EXPECT_EQ(strict_grid.status, 2);
    EXPECT_FALSE(fs::exists(dir_ / "strict.csv"));
  }
  // A file without mistakes, and the defaults, give none.
  Write("fine.ini", "[Setup]\nwidthtop=30\nShapeNum=3\n");
  EXPECT_EQ(Run("info fine.ini").err, "");
  EXPECT_EQ(Run("mesh fine.ini -o fine.stl --strict").err, "");
  EXPECT_EQ(Run("info").err, "");
}

// For scripts: info --json says what the table says, warnings included whatever --quiet says, and get
// prints the values the plug-in uses, the same as the JSON's.
TEST_F(Cli, InfoJsonAndGetGiveWhatThePluginUses) {
  Write("w.ini", "[Setup]\nTotalVortells=45.5\nShapeNum=9\nZPosBtm=-5\nWidthBtm=forty\nWidhtTop=3\n");
  Write("fine.ini", "[Setup]\nWidthTop=30\n");
  const Result r = Run("info --json w.ini fine.ini --quiet");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::vector<nlohmann::json> objects;
  for (std::size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1)
    objects.push_back(nlohmann::json::parse(r.out.substr(at, end - at)));
  ASSERT_EQ(objects.size(), 2u) << r.out;
  const nlohmann::json& w = objects[0];
  EXPECT_EQ(w["file"], "w.ini");
  EXPECT_EQ(w["header"]["pointsPerRing"], 33);
  EXPECT_EQ(w["mesh"]["vertices"], 994);
  const nlohmann::json& s = w["settings"];
  EXPECT_EQ(s["TotalVortells"]["value"], 45.5);
  EXPECT_EQ(s["ShapeNum"]["value"], 6);
  EXPECT_EQ(s["ZPosBtm"]["clampedFrom"], -5);
  EXPECT_EQ(s["ZPosBtm"]["clampedDefault"], false);
  EXPECT_EQ(s["ZPosTop"]["text"], nullptr);
  EXPECT_EQ(s["ZPosTop"]["clampedDefault"], true);
  EXPECT_EQ(s["WidthBtm"]["malformed"], true);
  EXPECT_EQ(w["warnings"].size(), 4u) << w["warnings"];  // the key, the value, the clamp, the turns
  EXPECT_EQ(w["warnings"][0], "WidhtTop: unknown key; did you mean WidthTop?");
  EXPECT_EQ(objects[1]["warnings"], nlohmann::json::array());
  // The table's figures are the object's.
  EXPECT_NE(Run("info w.ini").out.find("994 vertices, 1984 triangles"), std::string::npos);
  EXPECT_EQ(w["mesh"]["triangles"], 1984);
  for (std::size_t axis = 0; axis < 3; ++axis) {
    const double extent = w["bounds"]["max"][axis].get<double>() - w["bounds"]["min"][axis].get<double>();
    EXPECT_EQ(w["printSizeMm"][axis].get<double>(), extent * 50) << axis;
  }

  std::string keys, values;
  for (const auto& [key, line] : s.items()) {
    keys += " " + key;
    values += line["value"].dump() + "\n";
  }
  const Result get = Run("get w.ini" + keys);
  EXPECT_EQ(get.status, 0);
  EXPECT_EQ(get.out, values);
  EXPECT_EQ(Run("get w.ini totalvortells ZPOSBTM").out, "45.5\n10\n");
  const struct {
    std::string arguments, subject, problem;
  } refused[] = {
      {"get w.ini WidthTp", "WidthTp", "not a setting; did you mean WidthTop?"},
      {"get w.ini WidthTop Colour", "Colour", "not a setting"},
      {"get nosuch.ini WidthTop", "nosuch.ini", "no such file"},
      {"get w.ini", "get", "give the settings file and one KEY or more"},
  };
  for (const auto& c : refused) {
    const Result e = Run(c.arguments);
    ExpectOneLineError(e, c.subject, c.problem);
    EXPECT_EQ(e.out, "") << c.arguments;
  }
}

// `set` changes the entries it is given and nothing else; the host's own data in the file survives.
TEST_F(Cli, SetChangesOnlyTheSettingsGiven) {
  Write("s.ini",
        "[Host]\r\nData=keep\r\n[Setup]\r\n  WidthTop = 40 \r\nShapeNum=2\r\n\r\n[Other]\r\nX=1\r\n");
  fs::permissions(dir_ / "s.ini", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink("s.ini", dir_ / "link.ini");
  const Result r = Run("set link.ini WidthTop=30 demttop=250 TotalVortells=45 --unset shapenum");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadAll(dir_ / "s.ini"),
            "[Host]\r\nData=keep\r\n[Setup]\r\n  WidthTop = 30 \r\nDemtTop=250\r\nTotalVortells=45\r\n\r\n"
            "[Other]\r\nX=1\r\n");
  // What the plug-in makes of a value set is a note on stderr, like every other remark.
  EXPECT_EQ(r.out, "wrote link.ini\n");
  EXPECT_EQ(r.err,
            "vortell: link.ini: note: DemtTop 250: the plug-in uses 224, the most that width 30 allows\n");
  const Result beyond = Run("set link.ini WidthTop=400 ShapeNum=9 Clockwize=-1 TotalVortells=301");
  EXPECT_EQ(
      beyond.err,
      "vortell: link.ini: note: TotalVortells 301 is beyond the usual 0 to 300; the plug-in uses it as "
      "written\n"
      "vortell: link.ini: note: WidthTop 400 is beyond the usual 0 to 255; the plug-in uses it as written\n"
      "vortell: link.ini: note: DemtTop 250: the plug-in uses -146, the most that width 400 allows\n"
      "vortell: link.ini: note: ShapeNum 9: the plug-in makes it 6 (octagon)\n");
  ASSERT_EQ(
      Run("set link.ini WidthTop=30 DemtTop=250 TotalVortells=45 --unset shapenum --unset Clockwize").status,
      0);
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.ini"));
  EXPECT_EQ(fs::status(dir_ / "s.ini").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // A new file gets the section and the entries; removing what is not there changes nothing.
  ASSERT_EQ(Run("set new.ini isCylinder=1 VortellAR=0x4").status, 0);
  EXPECT_EQ(ReadAll(dir_ / "new.ini"), "[Setup]\r\nisCylinder=1\r\nVortellAR=0x4\r\n");
  const Result unchanged = Run("set new.ini --unset WidthTop");
  EXPECT_EQ(unchanged.status, 0);
  EXPECT_NE(unchanged.out.find("new.ini unchanged"), std::string::npos);
}

TEST_F(Cli, SetRefusesAndLeavesTheFileAlone) {
  const std::string content = "[Setup]\nWidthTop=40\n";
  Write("s.ini", content);
  Write("ro.ini", content);
  fs::permissions(dir_ / "ro.ini", fs::perms::owner_read);
  fs::create_directories(dir_ / "folder.ini");
  ASSERT_EQ(::mkfifo((dir_ / "fifo.ini").c_str(), 0600), 0);
  const struct {
    std::string arguments, subject, problem;
  } cases[] = {
      {"set s.ini WidthTop=forty", "WidthTop", "\"forty\" is not a value the plug-in reads"},
      {"set s.ini TotalVortells=4..5", "TotalVortells", "\"4..5\" is not a value the plug-in reads"},
      {"set s.ini 'ShapeRotated=yes'", "ShapeRotated", "\"yes\" is not a value"},
      // A mistyped key gets the keys near it, and only those; for a name near none, where to find them.
      {"set s.ini Widht=5", "Widht", "not a setting; did you mean WidthTop or WidthBtm?\n"},
      {"set s.ini shapenm=2", "shapenm", "not a setting; did you mean ShapeNum?\n"},
      {"set s.ini Colour=red", "Colour", "not a setting (vortell help set lists them)\n"},
      {"set s.ini WidthTop", "WidthTop", "give KEY=VALUE"},
      {"set s.ini WidthTop=1 --unset widthtop", "WidthTop", "given twice"},
      {"set s.ini", "set", "nothing to change"},
      {"set s.ini WidthTop=1 --view top", "vortell: --view:", "not an option of set"},
      {"set folder.ini WidthTop=1", "folder.ini", "not a regular file"},
      {"set fifo.ini WidthTop=1", "fifo.ini", "not a regular file"},
      {"set ro.ini WidthTop=1", "ro.ini", "read-only"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    ExpectOneLineError(Run(c.arguments), c.subject, c.problem);
    EXPECT_EQ(ReadAll(dir_ / "s.ini"), content);
    EXPECT_EQ(ReadAll(dir_ / "ro.ini"), content);
  }
}

// Someone else saves the file while `set` works on it: the edit is made again on their content, never
// written over it; if they keep saving, nothing is written.
TEST_F(Cli, SetNeverWritesOverAnotherSave) {
  const fs::path file = dir_ / "s.ini";
  Write("s.ini", "[Setup]\nWidthTop=40\n");
  int reads = 0;
  ASSERT_TRUE(vortell::edit::EditSettingsFile(file, {vortell::edit::ParseSettingAssignment("DemtTop=100")},
                                              [&](const auto&) {
                                                if (reads++ == 0)
                                                  Write("s.ini", "[Setup]\nWidthTop=40\nShapeNum=3\n");
                                              }));
  EXPECT_EQ(ReadAll(file), "[Setup]\nWidthTop=40\nShapeNum=3\nDemtTop=100\n");
  EXPECT_EQ(reads, 2);

  int saves = 0;
  EXPECT_THROW(
      vortell::edit::EditSettingsFile(
          file, {vortell::edit::ParseSettingAssignment("DemtTop=90")},
          [&](const auto&) { Write("s.ini", "[Setup]\nShapeNum=" + std::to_string(++saves) + "\n"); }),
      vortell::SubjectError);
  EXPECT_EQ(ReadAll(file), "[Setup]\nShapeNum=" + std::to_string(saves) + "\n");
}

TEST_F(Cli, HelpForEveryCommand) {
  // `help help` is the general help.
  const Result general = Run("help help");
  EXPECT_EQ(general.status, 0);
  EXPECT_EQ(general.out, Run("help").out);
  EXPECT_EQ(general.err, "");
  for (const std::string command : {"", "mesh", "preview", "grid", "info", "set", "get", "studio"}) {
    for (const std::string& asked : {command + " --help", command + " -h", "help " + command}) {
      const Result r = Run(asked);
      EXPECT_EQ(r.status, 0) << asked;
      EXPECT_EQ(r.out.rfind("usage: vortell " + command, 0), 0u) << asked << "\n" << r.out;
    }
  }
}

TEST_F(Cli, AcceptedCommandLines) {
  const struct {
    std::string arguments, output, file;
  } cases[] = {
      {"--version", "vortell " VORTELL_VERSION "\n", ""},
      {"preview --size=32x32 --view=top --output=top.png", "", "top.png"},
      {"mesh --output=scaled.3mf --scale=2.5 --unit=inch --quiet", "", "scaled.3mf"},
      {"mesh --plugin=" VORTELL_MODULE_PATH " -o a.stl -o b.ply --quiet", "", "b.ply"},
      // Formats and units in any letter case, a format with its dot.
      {"mesh -o folder/ --format .STL,3Mf --unit INCH --quiet", "", "folder/spring.3mf"},
      {"preview -o small.png --size 16x16 --view bottom --quiet", "", "small.png"},
      // -o=FILE as --output=FILE, not a file named "=FILE".
      {"mesh -o=eq.stl --quiet", "", "eq.stl"},
      {"mesh -o=eq/ --format=ply --quiet", "", "eq/spring.ply"},
      {"grid -o g.csv --plugin " VORTELL_MODULE_PATH " --quiet", "", "g.csv"},
      {"info --strict --quiet", "", ""},
      // The short forms.
      {"-V", "vortell " VORTELL_VERSION "\n", ""},
      {"mesh -q -j 2 -o short.stl", "", "short.stl"},
      {"set short.ini WidthTop=30 -q", "", "short.ini"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const Result r = Run(c.arguments);
    EXPECT_EQ(r.status, 0) << r.err;
    if (!c.output.empty()) {
      EXPECT_EQ(r.out, c.output);
    }
    if (!c.file.empty()) {
      EXPECT_TRUE(fs::is_regular_file(dir_ / c.file));
    }
  }
}

// Every value is read in any letter case: the picture is the one asked for.
TEST_F(Cli, PreviewViewAndSizeInAnyLetterCase) {
  ASSERT_EQ(Run("preview -o upper.png --view TOP --size 24X16 --quiet").status, 0);
  ASSERT_EQ(Run("preview -o lower.png --view top --size 24x16 --quiet").status, 0);
  const std::string png = ReadAll(dir_ / "upper.png");
  ASSERT_GE(png.size(), 24u);
  // IHDR's width and height, big-endian.
  EXPECT_EQ(png.substr(16, 8), std::string("\0\0\0\x18\0\0\0\x10", 8));
  EXPECT_EQ(png, ReadAll(dir_ / "lower.png"));
  EXPECT_FALSE(fs::exists(dir_ / "=eq.stl"));
}

// The short forms people write make the same file as the long ones.
TEST_F(Cli, ShortFormsOfValues) {
  const struct {
    std::string short_form, long_form;
  } cases[] = {
      {"preview -o a.png --size 24", "preview -o b.png --size 24x24"},
      {"mesh -o a.3mf --unit mm", "mesh -o b.3mf --unit millimeter"},
      {"mesh -o a.3mf --unit IN", "mesh -o b.3mf --unit inch"},
      {"mesh -o a.3mf --unit metre", "mesh -o b.3mf --unit meter"},
      {"mesh -o a.3mf --unit um", "mesh -o b.3mf --unit micron"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.short_form);
    ASSERT_EQ(Run(c.short_form + " -q").status, 0);
    ASSERT_EQ(Run(c.long_form + " -q").status, 0);
    const std::string ext = c.short_form.substr(c.short_form.find('.'), 4);
    EXPECT_EQ(ReadAll(dir_ / ("a" + ext)), ReadAll(dir_ / ("b" + ext)));
  }
  // They differ where the units do.
  ASSERT_EQ(Run("mesh -o c.3mf --unit cm -q").status, 0);
  EXPECT_NE(ReadAll(dir_ / "c.3mf"), ReadAll(dir_ / "b.3mf"));
}

TEST_F(Cli, MainJobWritesTheDefaultSpring) {
  const Result mesh = Run("mesh -o out/spring.stl -o out/spring.glb");
  ASSERT_EQ(mesh.status, 0) << mesh.err;
  const Result preview = Run("preview -o out/spring.png --size 64x48");
  ASSERT_EQ(preview.status, 0) << preview.err;
  const std::string stl = ReadAll(dir_ / "out/spring.stl");
  const std::string glb = ReadAll(dir_ / "out/spring.glb");
  const std::string png = ReadAll(dir_ / "out/spring.png");
  ASSERT_GE(stl.size(), 84u);
  std::uint32_t facets;
  std::memcpy(&facets, stl.data() + 80, 4);
  EXPECT_EQ(facets, 1984u);
  EXPECT_EQ(stl.size(), 84u + 50u * facets);
  EXPECT_EQ(glb.substr(0, 4), "glTF");
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(FileCount(), 3u);
}

TEST_F(Cli, SeveralSettingsFilesWriteOneOutputEach) {
  Write("square.ini", "[Setup]\nShapeNum=2\n");
  Write("open.ini", "[Setup]\nisCylinder=1\n");
  const Result r = Run("mesh square.ini open.ini -o meshes/ --format stl,obj -o named/{name}-tube.ply");
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* file : {"meshes/square.stl", "meshes/square.obj", "meshes/open.stl", "meshes/open.obj",
                           "named/square-tube.ply", "named/open-tube.ply"}) {
    EXPECT_TRUE(fs::is_regular_file(dir_ / file)) << file;
  }
  // Files of one name from different folders, told apart by {dir}.
  fs::create_directories(dir_ / "left");
  fs::create_directories(dir_ / "right");
  Write("left/coil.ini", "[Setup]\nShapeNum=2\n");
  Write("right/coil.ini", "[Setup]\nShapeNum=4\n");
  const Result dirs =
      Run("mesh left/coil.ini right/coil.ini -o 'flat/{dir}-{name}.stl' -o 'tree/{dir}/' --quiet");
  ASSERT_EQ(dirs.status, 0) << dirs.err;
  for (const char* file :
       {"flat/left-coil.stl", "flat/right-coil.stl", "tree/left/coil.stl", "tree/right/coil.stl"}) {
    EXPECT_TRUE(fs::is_regular_file(dir_ / file)) << file;
  }
  EXPECT_NE(ReadAll(dir_ / "flat/left-coil.stl"), ReadAll(dir_ / "flat/right-coil.stl"));
}

TEST_F(Cli, PreviewGridAndInfoTakeSeveralSettingsFiles) {
  Write("square.ini", "[Setup]\nShapeNum=2\n");
  Write("open.ini", "[Setup]\nisCylinder=1\n");
  ASSERT_EQ(Run("preview square.ini open.ini -o pictures/ --size=32x32").status, 0);
  ASSERT_EQ(Run("grid square.ini open.ini -o grids/{name}.json --quiet").status, 0);
  ASSERT_EQ(Run("grid square.ini open.ini -o folder/ --format=csv,json").status, 0);
  for (const char* file : {"pictures/square.png", "pictures/open.png", "grids/square.json", "grids/open.json",
                           "folder/square.csv", "folder/open.json"}) {
    EXPECT_TRUE(fs::is_regular_file(dir_ / file)) << file;
  }
  const Result info = Run("info square.ini open.ini");
  ASSERT_EQ(info.status, 0);
  EXPECT_NE(info.out.find("settings     square.ini"), std::string::npos);
  EXPECT_NE(info.out.find("settings     open.ini"), std::string::npos);
  EXPECT_NE(info.out.find("mode         3 (open tube)"), std::string::npos);
  // Several files into one picture name would overwrite each other.
  ExpectOneLineError(Run("preview square.ini open.ini -o one.png"), "one.png", "written twice");
}

// Pictures drawn and meshes encoded on several workers come out as from one: the same files, and the
// same messages in the batch's order, with a warning, a file --strict skips, a refused format and a
// target that cannot be written among them.
TEST_F(Cli, WorkersKeepTheBatchsOrder) {
  const auto named = [](int k, const std::string& ext) {
    std::string name = "s";
    name += std::to_string(k);
    name += '.';
    name += ext;
    return name;
  };
  std::string names;
  for (int k = 0; k < 9; ++k) {
    const std::string name = named(k, "ini");
    Write(name, "[Setup]\nWidthTop=" + std::to_string(10 + 3 * k) + "\nShapeNum=" + std::to_string(k % 5) +
                    (k == 2 ? "\nColour=red\n" : "\n") + (k == 7 ? "isCylinder=1\n" : ""));
    names += name + " ";
  }
  // Pictures, and meshes in two formats of which one refuses the open tube s7.
  for (const auto& [command, ext] : {std::pair<std::string, std::string>{"preview --size 48x40", "png"},
                                     {"mesh --format stl,3mf", "stl"}}) {
    SCOPED_TRACE(command);
    const fs::path out = dir_ / ext;
    fs::create_directories(out / named(5, ext));  // a folder where a file should go
    struct Batch {
      Result result;
      std::vector<std::string> files;
    };
    const auto batch = [&](const std::string& options) {
      Batch b{Run(command + " " + names + "-o " + ext + "/ " + options), {}};
      for (int k = 0; k < 9; ++k) {
        const fs::path file = out / named(k, ext);
        b.files.push_back(fs::is_regular_file(file) ? ReadAll(file) : "");
        if (fs::is_regular_file(file)) fs::remove(file);
      }
      return b;
    };
    for (const std::string flags : {"", "--strict", "--quiet"}) {
      SCOPED_TRACE(flags);
      const Batch one = batch("--jobs 1 " + flags);
      const Batch three = batch("--jobs 3 " + flags);
      EXPECT_EQ(one.result.status, 2);
      EXPECT_NE(one.result.err.find((fs::path(ext) / named(5, ext)).string()), std::string::npos)
          << one.result.err;
      EXPECT_EQ(three.result.status, one.result.status);
      EXPECT_EQ(three.result.out, one.result.out);
      EXPECT_EQ(three.result.err, one.result.err);
      EXPECT_EQ(three.files, one.files);
      EXPECT_EQ(one.files[2].empty(), flags == "--strict");
      // The open tube is no solid: STL warns (an error under --strict) and 3MF refuses.
      EXPECT_EQ(one.files[7].empty(), ext == "stl" && flags == "--strict");
      EXPECT_FALSE(one.files[8].empty());
      if (ext == "stl") {
        EXPECT_NE(one.result.err.find("s7.3mf"), std::string::npos) << one.result.err;
      }
    }
  }
}

// A batch far longer than the shapes the workers may make ahead of the printing thread, of shapes that
// take very different times (the finest grid beside the coarsest), comes out as from one worker.
TEST_F(Cli, LongBatchesKeepTheirOrderOnAnyNumberOfWorkers) {
  const auto named = [](int k, const char* ext) {
    std::string name = "s";
    name += std::to_string(k);
    return name + ext;
  };
  std::string names;
  for (int k = 0; k < 70; ++k) {
    Write(named(k, ".ini"), "[Setup]\nVortellAR=" + std::to_string(k % 3 == 0 ? 6 : 0) + "\nWidthTop=" +
                                std::to_string(5 + k % 40) + (k % 10 == 4 ? "\nColour=red\n" : "\n"));
    names += named(k, ".ini ");
  }
  const auto batch = [&](const std::string& jobs) {
    const Result r = Run("mesh " + names + "-o 'out/{name}.stl' --jobs " + jobs);
    std::string files;
    for (int k = 0; k < 70; ++k) files += ReadAll(dir_ / "out" / named(k, ".stl"));
    fs::remove_all(dir_ / "out");
    return std::tuple{r.status, r.out, r.err, files};
  };
  const auto one = batch("1");
  EXPECT_EQ(std::count(std::get<1>(one).begin(), std::get<1>(one).end(), '\n'), 70);
  EXPECT_EQ(std::count(std::get<2>(one).begin(), std::get<2>(one).end(), '\n'), 7);  // the unknown keys
  for (const std::string jobs : {"2", "5"}) {
    SCOPED_TRACE(jobs);
    EXPECT_EQ(batch(jobs), one);
  }
}

TEST_F(Cli, GridWithoutSettingsUsesTheDefaults) {
  ASSERT_EQ(Run("grid -o grid.csv").status, 0);
  const std::string csv = ReadAll(dir_ / "grid.csv");
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 1 + 33 * 33);
  EXPECT_NE(csv.find("\n0,0,0.9140625,0,0.921875\n"), std::string::npos);
  ASSERT_EQ(Run("grid -o grid.json").status, 0);
  EXPECT_NE(ReadAll(dir_ / "grid.json").find("\"pointsPerRing\": 33"), std::string::npos);
}

TEST_F(Cli, InfoExplainsTheSettings) {
  Write("odd.ini", "[Setup]\nWidthTop=forty\nZPosTop=-50\nWidthBtm=120\nDemtBtm=200\n");
  const Result r = Run("info odd.ini");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Vortell,3"), std::string::npos);
  EXPECT_NE(r.out.find("default: malformed"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("clamped from -50"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("clamped from 200"), std::string::npos) << r.out;  // 254 - 120 = 134
  EXPECT_NE(r.out.find("closed       yes"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(": they intersect"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("warning: neighbouring turns intersect"), std::string::npos) << r.err;

  const Result plain = Run("info");
  EXPECT_NE(plain.out.find("smallest clearance between neighbouring turns 0.3"), std::string::npos)
      << plain.out;
  EXPECT_EQ(plain.out.find("intersect"), std::string::npos);
  EXPECT_EQ(plain.err, "");
  // The size a printed file has, and no line that ends in blanks.
  EXPECT_NE(
      plain.out.find("\nsize         94.31 x 96.73 x 99.61 mm in the printing formats (50 mm per object "
                     "unit)\n"),
      std::string::npos)
      << plain.out;
  EXPECT_EQ(plain.out.find(" \n"), std::string::npos) << plain.out;
}

}  // namespace
