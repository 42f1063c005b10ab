// The studio's API saves an edit behind its answer: what the page is told meanwhile, what the file
// holds, and how a save that fails reaches the page.
#include "studio/api.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "cli/plugin_host.h"
#include "other_program.h"
#include "scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vortell::test::ReadAll;
using namespace vortell;

class StudioApiTest : public vortell::test::ScratchFolderTest {
 protected:
  void SetUp() override {
    ScratchFolderTest::SetUp();
    file_ = dir_ / "spring.ini";
    std::ofstream(file_, std::ios::binary) << "[Setup]\r\nWidthTop=20\r\n";
  }
  // A studio API whose plug-in requests may first run `meddle` (another program at work on the file
  // while an edit is under way).
  std::unique_ptr<StudioApi> Api() {
    return std::make_unique<StudioApi>(
        file_,
        [this](const auto& settings) {
          if (meddle_) std::exchange(meddle_, nullptr)();
          return module_.Generate(settings);
        },
        true);
  }
  static std::string Edit(StudioApi& api, const std::string& key, const std::string& value) {
    const std::string version = json::parse(api.State())["version"];
    return api.Edit(json{{"version", version}, {"set", {{key, value}}}}.dump());
  }
  // A mesh's vertices as bytes, to compare exactly.
  static std::string Points(const vortell::Mesh& mesh) {
    return std::string(reinterpret_cast<const char*>(mesh.vertices.data()),
                       mesh.vertices.size() * sizeof mesh.vertices[0]);
  }
  static std::string Used(const std::string& state, const std::string& key) {
    const json parsed = json::parse(state);
    for (const auto& line : parsed["settings"]) {
      if (line["key"] == key) return line["used"];
    }
    return "";
  }

  fs::path file_;
  tool::PluginModule module_{VORTELL_MODULE_PATH};
  std::function<void()> meddle_;
};

TEST_F(StudioApiTest, TheAnswerShowsTheEditAndTheNextReadFindsItSaved) {
  auto api = Api();
  const auto before = api->CurrentMesh();
  const std::string answer = Edit(*api, "WidthTop", "0");
  EXPECT_EQ(Used(answer, "WidthTop"), "0") << answer;
  // Asked for right after the answer, the shape is the edit's, saved or not.
  const auto after = api->CurrentMesh();
  EXPECT_EQ(json::parse(api->State())["version"], json::parse(answer)["version"]);
  EXPECT_EQ(ReadAll(file_), "[Setup]\r\nWidthTop=0\r\n");
  const vortell::Mesh saved = vortell::BuildMesh(module_.Generate(file_));
  EXPECT_NE(Points(*before), Points(saved));
  EXPECT_EQ(Points(*after), Points(saved));

  // Edits in a row go on from the one before, saved or not; the studio ends once the last is saved.
  std::string version = json::parse(Edit(*api, "WidthTop", "25"))["version"];
  for (const char* width : {"1", "2", "3"}) {
    version =
        json::parse(api->Edit(json{{"version", version}, {"set", {{"WidthBtm", width}}}}.dump()))["version"];
  }
  api.reset();
  EXPECT_EQ(ReadAll(file_), "[Setup]\r\nWidthTop=25\r\nWidthBtm=3\r\n");
}

TEST_F(StudioApiTest, AnotherProgramsSaveDuringAnEditWinsAndThePageHearsOfIt) {
  auto api = Api();
  const std::string before = api->State();
  meddle_ = [this] { std::ofstream(file_, std::ios::binary) << "[Setup]\r\nWidthTop=5\r\n"; };
  EXPECT_EQ(
      Used(api->Edit(json{{"version", json::parse(before)["version"]}, {"set", {{"WidthTop", "30"}}}}.dump()),
           "WidthTop"),
      "30");
  try {
    api->State();
    ADD_FAILURE() << "the lost edit was not reported";
  } catch (const Refusal& refusal) {
    EXPECT_EQ(refusal.status, 409);
  }
  EXPECT_EQ(ReadAll(file_), "[Setup]\r\nWidthTop=5\r\n");
  EXPECT_EQ(Used(api->State(), "WidthTop"), "5");
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_)) ++entries;
  EXPECT_EQ(entries, 1);  // no temporary file left
}

// Another program's save while a state is being made shows in the next state, never half in this one:
// its version, its settings and its shape are of one content of the file.
// A settings file is a few hundred bytes: one over a megabyte (half a gigabyte here, a sparse file) is
// refused at once, unread, in one line, and so is an edit of it.
TEST_F(StudioApiTest, AFileTooLargeToBeSettingsIsRefused) {
  auto api = Api();
  fs::resize_file(file_, std::uintmax_t{512} << 20);
  const std::string expected = file_.string() + ": too large to be a settings file (over 1024 KB)";
  try {
    api->State();
    ADD_FAILURE() << "taken";
  } catch (const SubjectError& e) {
    EXPECT_EQ(e.Line(), expected);
  }
  try {
    api->Edit(json{{"version", "none"}, {"set", {{"WidthTop", "30"}}}}.dump());
    ADD_FAILURE() << "taken";
  } catch (const Refusal& refusal) {
    EXPECT_EQ(refusal.status, 500);
    EXPECT_EQ(std::string(refusal.what()), expected);
  }
  // At the limit it is still read.
  fs::resize_file(file_, std::uintmax_t{1} << 20);
  EXPECT_NO_THROW(api->State());
}

// A file of binary data is no settings file, whatever version an edit names: saving behind the answer
// or before it, the page hears that, not of a conflict it would answer by reloading.
TEST_F(StudioApiTest, AnEditOfBinaryDataIsRefusedAsSuchOnAnyVersion) {
  std::ofstream(file_, std::ios::binary | std::ios::trunc) << std::string("\n\0\\\xff@", 5);
  for (const bool save_behind : {false, true}) {
    StudioApi api(
        file_, [this](const auto& settings) { return module_.Generate(settings); }, save_behind);
    for (const std::string& version :
         {std::string(json::parse(api.State())["version"]), std::string("none")}) {
      try {
        api.Edit(json{{"version", version}, {"set", {{"WidthTop", "30"}}}}.dump());
        ADD_FAILURE() << "taken";
      } catch (const Refusal& refusal) {
        EXPECT_EQ(refusal.status, 500) << save_behind << " " << version;
        EXPECT_EQ(std::string(refusal.what()),
                  file_.string() + ": not a settings file: it holds binary data; nothing written");
      }
    }
  }
}

// The file is not the page's alone: an edit made on a content that another tab, the host or `set`
// has since replaced stands on the newer content, unless a setting it changes was changed there too.
TEST_F(StudioApiTest, AnEditOnAnOlderContentIsMadeUnlessItsSettingChanged) {
  auto api = Api();
  const std::string old_version = json::parse(api->State())["version"];
  const auto edit = [&](const char* key, const char* value) {
    return api->Edit(json{{"version", old_version}, {"set", {{key, value}}}}.dump());
  };
  // Another tab's change, then this one's on the content both started from.
  EXPECT_EQ(Used(edit("WidthBtm", "30"), "WidthBtm"), "30");
  EXPECT_EQ(Used(edit("ShapeNum", "2"), "WidthBtm"), "30");
  api->State();
  EXPECT_EQ(ReadAll(file_), "[Setup]\r\nWidthTop=20\r\nWidthBtm=30\r\nShapeNum=2\r\n");
  // Another program changed the very setting: refused, saying which and what the file holds now.
  std::ofstream(file_, std::ios::binary) << "[Setup]\r\nWidthTop=55\r\n";
  const std::string newer = json::parse(api->State())["version"];
  try {
    edit("WidthTop", "21");
    ADD_FAILURE() << "taken";
  } catch (const Refusal& refusal) {
    EXPECT_EQ(refusal.status, 409);
    EXPECT_EQ(std::string(refusal.what()),
              "WidthTop was changed in spring.ini meanwhile (it is now 55); the change was not made");
  }
  EXPECT_EQ(ReadAll(file_), "[Setup]\r\nWidthTop=55\r\n");
  // A version never shown is no base to work from.
  try {
    api->Edit(json{{"version", "0123456789abcdef-9"}, {"set", {{"WidthBtm", "31"}}}}.dump());
    ADD_FAILURE() << "taken";
  } catch (const Refusal& refusal) {
    EXPECT_EQ(refusal.status, 409);
    EXPECT_EQ(std::string(refusal.what()), "spring.ini changed on disk meanwhile; the change was not made");
  }
  EXPECT_EQ(json::parse(api->State())["version"], newer);
}

TEST_F(StudioApiTest, AStateIsOfOneContentOfTheFile) {
  auto api = Api();
  const std::string first_version = json::parse(api->State())["version"];
  std::ofstream(file_, std::ios::binary) << "[Setup]\r\nWidthTop=7\r\n";
  meddle_ = [this] { std::ofstream(file_, std::ios::binary) << "[Setup]\r\nWidthTop=9\r\n"; };
  const json state = json::parse(api->State());
  EXPECT_EQ(Used(state.dump(), "WidthTop"), "7");
  std::ofstream(dir_ / "seven.ini", std::ios::binary) << "[Setup]\r\nWidthTop=7\r\n";
  EXPECT_EQ(state["info"]["volume"].get<double>(),
            vortell::BuildMesh(module_.Generate(dir_ / "seven.ini")).volume);
  // The next state is the file's new content.
  const json next = json::parse(api->State());
  EXPECT_EQ(Used(next.dump(), "WidthTop"), "9");
  EXPECT_NE(next["version"], state["version"]);
  EXPECT_NE(state["version"], first_version);
}

// Another program saves about every millisecond, by rename and in place, while the page makes edit
// after edit: the studio's saves behind its answers undo none of the other program's.
TEST_F(StudioApiTest, AnotherProgramsSavesAreNeverUndone) {
  for (const char* mode : {"rename", "inplace"}) {
    SCOPED_TRACE(mode);
    std::ofstream(file_, std::ios::binary) << "[Other]\r\nN=0\r\n";
    auto api = Api();
    vortell::test::OtherProgram other({OTHER_WRITER, mode, file_.string(), "3"});
    int saved = 0, conflicts = 0;
    for (int k = 0; other.Running(); ++k) {
      try {
        Edit(*api, "WidthTop", std::to_string(20 + k % 50));
        api->State();  // waits for the save
        ++saved;
      } catch (const Refusal& refusal) {
        EXPECT_EQ(refusal.status, 409) << refusal.what();
        ++conflicts;
      }
    }
    const auto counts = vortell::test::ReadSaveCounts(other.Finish());
    ASSERT_TRUE(counts);
    std::printf("%s: %s", mode, counts->line.c_str());
    EXPECT_EQ(counts->lost, 0) << counts->line;
    EXPECT_EQ(counts->replaced, 0) << counts->line;
    const long saves = counts->saves;
    // Each edit was saved or, with a save of the other program since it read the file, refused.
    EXPECT_GT(saved + conflicts, 20) << counts->line << ", " << saved << " saved";
    api.reset();
    EXPECT_NE(ReadAll(file_).find("N=" + std::to_string(saves) + "\r\n"), std::string::npos);
  }
}

// The studio run by its user on a settings file in a shared sticky folder (/tmp), while another user
// (nobody) swaps that file between a regular file and links to the user's own files: the studio
// holds the file it was started on and never follows a link put in its place.
TEST_F(StudioApiTest, LinksOfAnotherUserAreNeverFollowed) {
  const auto folders = vortell::test::MakeSharedFolder(dir_);
  if (!folders) GTEST_SKIP() << "needs root, to run a program as nobody";
  const fs::path &shared = folders->shared, &home = folders->home;
  const struct passwd* nobody = folders->other;
  std::ofstream(home / "authorized_keys", std::ios::binary) << "ssh-ed25519 AAAA mine\n";
  file_ = shared / "s.ini";
  std::ofstream(file_, std::ios::binary) << "[Setup]\r\nWidthTop=20\r\n";
  fs::permissions(file_,
                  fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec));
  ASSERT_EQ(::chown(file_.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  auto api = Api();
  vortell::test::OtherProgram other(
      {OTHER_WRITER, "links", file_.string(), (home / "authorized_keys").string(), "2", "ssh-ed25519"},
      nobody);
  int answered = 0;
  for (int k = 0; other.Running(); ++k) {
    try {
      Edit(*api, "WidthTop", std::to_string(20 + k % 50));
      api->State();
    } catch (const Refusal&) {
      // Another file in its place meanwhile: refused, nothing written.
    } catch (const SubjectError& e) {
      EXPECT_EQ(std::string(e.what()), "not a regular file");  // a link in its place
    }
    ++answered;
  }
  const auto counts = other.Finish();
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->substr(counts->find("leaked=")), "leaked=0\n");
  EXPECT_EQ(ReadAll(home / "authorized_keys"), "ssh-ed25519 AAAA mine\n");
  EXPECT_GT(answered, 50);
}

}  // namespace
