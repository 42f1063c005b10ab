// Vortell Studio over plain HTTP: who may use it, the API's answers and error codes (a refused request
// leaves the file byte for byte as it was), and the file under concurrent and interrupted edits.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "ini/ini_text.h"
#include "scratch_folder.h"
#include "settings/settings_schema.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace vortell::test;

// The studio as a user starts it, on a free port; its first line names the address and the token.
class StudioProcess {
 public:
  explicit StudioProcess(const fs::path& settings) {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
      ::execl(VORTELL_CLI_PATH, "vortell", "studio", settings.c_str(), "--no-open", nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    FILE* lines = ::fdopen(out[0], "r");
    char line[256] = {};
    if (std::fgets(line, sizeof line, lines) == nullptr) line[0] = 0;
    std::fclose(lines);
    const std::string url = line;
    const auto colon = url.find(':', 7), slash = url.find('/', 7), equals = url.find('=');
    if (colon == std::string::npos || slash == std::string::npos || equals == std::string::npos) {
      throw std::runtime_error("no address from the studio: " + url);
    }
    port_ = std::stoi(url.substr(colon + 1, slash - colon - 1));
    token_ = url.substr(equals + 1);
    while (!token_.empty() && token_.back() == '\n') token_.pop_back();
  }
  ~StudioProcess() {
    if (pid_ > 0) Stop(SIGKILL);
  }
  // Sends `signal` and returns the exit status (-1 when it did not exit by itself).
  int Stop(int signal = SIGTERM) {
    ::kill(pid_, signal);
    int raw = 0;
    ::waitpid(pid_, &raw, 0);
    pid_ = -1;
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }
  httplib::Client Client() const {
    httplib::Client client("127.0.0.1", port_);
    client.set_connection_timeout(5);
    client.set_read_timeout(10);
    return client;
  }
  httplib::Headers Auth() const { return {{"Authorization", "Bearer " + token_}}; }
  int port() const { return port_; }
  const std::string& token() const { return token_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string token_;
};

class Studio : public ScratchFolderTest {
 protected:
  void SetUp() override {
    ScratchFolderTest::SetUp();
    settings_ = dir_ / "spring.ini";
    std::ofstream(settings_, std::ios::binary) << kContent;
    studio_ = std::make_unique<StudioProcess>(settings_);
  }
  void TearDown() override {
    studio_.reset();
    ScratchFolderTest::TearDown();
  }
  std::string Version() {
    auto client = studio_->Client();
    const auto r = client.Get("/api/settings", studio_->Auth());
    return r && r->status == 200 ? json::parse(r->body)["version"].get<std::string>() : "";
  }
  static constexpr const char* kContent = "[Host]\r\nData=keep\r\n[Setup]\r\nWidthTop=40\r\n";
  fs::path settings_;
  std::unique_ptr<StudioProcess> studio_;
};

TEST_F(Studio, OnlyItsUserGetsIn) {
  auto client = studio_->Client();
  const std::string port = std::to_string(studio_->port());
  const std::string body = R"({"version":")" + Version() + R"(","set":{"WidthTop":"30"}})";
  const struct {
    const char* name;
    std::string method, path;
    httplib::Headers headers;
    int status;
  } cases[] = {
      {"API without a token", "GET", "/api/settings", {}, 403},
      {"API with another token",
       "GET",
       "/api/settings",
       {{"Authorization", "Bearer 0123456789abcdef0123456789abcdef"}},
       403},
      {"API with the token in the query", "GET", "/api/settings?token=" + studio_->token(), {}, 403},
      {"page without the token", "GET", "/", {}, 403},
      {"page with another token", "GET", "/?token=" + std::string(32, '0'), {}, 403},
      {"script without the token", "GET", "/static/main.js", {}, 403},
      {"a module without the token", "GET", "/static/controls.js", {}, 403},
      {"a foreign Host (DNS rebinding)",
       "GET",
       "/api/settings",
       {{"Authorization", "Bearer " + studio_->token()}, {"Host", "attacker.example:" + port}},
       403},
      {"a change from a foreign page",
       "PUT",
       "/api/settings",
       {{"Authorization", "Bearer " + studio_->token()}, {"Origin", "http://attacker.example"}},
       403},
      {"a change without the token", "PUT", "/api/settings", {}, 403},
      {"the page", "GET", "/?token=" + studio_->token(), {}, 200},
      {"a script", "GET", "/static/three.min.js?token=" + studio_->token(), {}, 200},
      {"a file not in the list", "GET", "/static/passwd?token=" + studio_->token(), {}, 404},
      {"a path that climbs out", "GET", "/static/..%2F..%2Fspring.ini?token=" + studio_->token(), {}, 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = c.method == "GET" ? client.Get(c.path, c.headers)
                                     : client.Put(c.path, c.headers, body, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(ReadAll(settings_), kContent);
  }
  // The page says what may run in it: nothing from elsewhere.
  const auto page = client.Get("/?token=" + studio_->token());
  ASSERT_TRUE(page);
  EXPECT_NE(page->get_header_value("Content-Security-Policy").find("default-src 'none'"), std::string::npos);
  EXPECT_NE(page->body.find("<script type=\"module\" src=\"/static/main.js?token=" + studio_->token()),
            std::string::npos);
  // A module's imports do not inherit its query, so each names the token itself.
  const auto main = client.Get("/static/main.js?token=" + studio_->token());
  ASSERT_TRUE(main);
  EXPECT_EQ(main->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_NE(main->body.find("'./controls.js?token=" + studio_->token() + "'"), std::string::npos);
  EXPECT_EQ(main->body.find("{{TOKEN}}"), std::string::npos);
}

TEST_F(Studio, RefusedChangesLeaveTheFileAlone) {
  auto client = studio_->Client();
  const std::string version = Version();
  ASSERT_FALSE(version.empty());
  const struct {
    const char* name;
    std::string body;
    int status;
  } cases[] = {
      {"malformed JSON", "{\"version\": ", 400},
      {"not an object", "[1, 2]", 400},
      {"no version", R"({"set":{"WidthTop":"30"}})", 400},
      {"an unknown key", R"({"version":")" + version + R"(","set":{"Colour":"red"}})", 400},
      {"a value the plug-in cannot read", R"({"version":")" + version + R"(","set":{"WidthTop":"forty"}})",
       400},
      {"a value with a line break",
       R"({"version":")" + version + R"(","set":{"WidthTop":"3\r\nShapeNum=2"}})", 400},
      {"unset of an unknown key", R"({"version":")" + version + R"(","unset":["Colour"]})", 400},
      {"a stale version", R"({"version":"0-0","set":{"WidthTop":"30"}})", 409},
      {"a body over 64 KB", R"({"version":")" + version + R"(","pad":")" + std::string(70000, 'x') + "\"}",
       413},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = client.Put("/api/settings", studio_->Auth(), c.body, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << r->body;
    EXPECT_EQ(ReadAll(settings_), kContent);
  }
}

TEST_F(Studio, ChangesGoThroughTheSettingsWriter) {
  auto client = studio_->Client();
  const auto r = client.Put(
      "/api/settings", studio_->Auth(),
      R"({"version":")" + Version() + R"(","set":{"widthtop":"30","DemtTop":250},"unset":["ShapeNum"]})",
      "application/json");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(ReadAll(settings_), "[Host]\r\nData=keep\r\n[Setup]\r\nWidthTop=30\r\nDemtTop=250\r\n");
  const json state = json::parse(r->body);
  EXPECT_EQ(state["version"], Version());
  bool clamped = false;
  for (const auto& line : state["settings"]) {
    if (line["key"] == "DemtTop") clamped = line["clampedFrom"] == "250" && line["used"] == "224";
  }
  EXPECT_TRUE(clamped) << state.dump();
  // The mesh and every download the page offers come from the plug-in for the file as it now is.
  const auto glb = client.Get("/api/mesh.glb", studio_->Auth());
  ASSERT_TRUE(glb);
  EXPECT_EQ(glb->body.substr(0, 4), "glTF");
  const auto schema = client.Get("/api/schema", studio_->Auth());
  ASSERT_TRUE(schema);
  ASSERT_EQ(schema->status, 200);
  std::string offered;
  const json formats = json::parse(schema->body)["formats"];
  for (const auto& format : formats) {
    const std::string ext = format["extension"];
    offered += ext + ":" + format["button"].get<std::string>() + " ";
    const auto file = client.Get("/api/export/spring." + ext, studio_->Auth());
    ASSERT_TRUE(file);
    EXPECT_EQ(file->status, 200) << ext;
    EXPECT_EQ(file->get_header_value("Content-Type"), format["contentType"]) << ext;
    EXPECT_NE(file->get_header_value("Content-Disposition").find("spring." + ext), std::string::npos);
  }
  EXPECT_EQ(offered, "stl:STL obj:OBJ ply:PLY glb:glTF 3mf:3MF png:PNG ");
  // The grid's formats are no downloads of the page's.
  for (const char* ext : {"csv", "json", "ini"}) {
    const auto file = client.Get(std::string("/api/export/spring.") + ext, studio_->Auth());
    ASSERT_TRUE(file);
    EXPECT_EQ(file->status, 404) << ext;
  }
  EXPECT_EQ(studio_->Stop(SIGTERM), 0);
}

// The page builds its controls from the schema the API serves: the plug-in's own table.
TEST_F(Studio, ServesTheSettingsSchema) {
  auto client = studio_->Client();
  const auto r = client.Get("/api/schema", studio_->Auth());
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200);
  const json served = json::parse(r->body)["settings"];
  ASSERT_EQ(served.size(), vortell::kSettingCount);
  const char* const kKinds[] = {"decimal", "integer", "flag", "choice"};
  for (std::size_t k = 0; k < vortell::kSettingCount; ++k) {
    const auto& s = vortell::Settings()[k];
    const json& line = served[k];
    SCOPED_TRACE(s.name);
    EXPECT_EQ(line["key"], s.name);
    EXPECT_EQ(line["kind"], kKinds[static_cast<int>(s.kind)]);
    EXPECT_EQ(line["default"], s.default_value);
    EXPECT_EQ(line["min"], s.slider_min);
    EXPECT_EQ(line["max"], s.slider_max);
    EXPECT_EQ(line["label"], s.label);
    EXPECT_EQ(line["unit"], s.unit);
    ASSERT_EQ(line["choices"].size(), s.choices.size());
    for (std::size_t c = 0; c < s.choices.size(); ++c) {
      EXPECT_EQ(line["choices"][c]["value"], s.choices[c].value);
      EXPECT_EQ(line["choices"][c]["label"], s.choices[c].label);
    }
  }
}

// Each setting's value is the number the plug-in makes the shape from: after its clamps, a choice as
// the choice it makes, the default for a value it cannot read. These are the values a page that read
// the file's text itself showed wrongly.
TEST_F(Studio, ValuesAreWhatThePluginUses) {
  auto client = studio_->Client();
  const struct {
    const char* name;
    const char* setup;  // the [Setup] section's lines
    const char* key;
    double value;
    const char* meaning;
    const char* clamped_from;  // "" when not clamped
  } cases[] = {
      {"a default the plug-in clamps", "", "ZPosTop", 10, "z = 0.9219", "0"},
      {"a height below the tube's half width", "ZPosBtm=-5\r\n", "ZPosBtm", 10, "z = 0.9219", "-5"},
      {"the same with a wider tube", "ZPosBtm=-5\r\nWidthBtm=41\r\n", "ZPosBtm", 20, "z = 0.8438", "-5"},
      {"a cross-section above the octagon", "ShapeNum=9\r\n", "ShapeNum", 6, "octagon", ""},
      {"a cross-section below the circle", "ShapeNum=-2\r\n", "ShapeNum", 0, "circle", ""},
      {"a resolution outside 1 to 6", "VortellAR=7\r\n", "VortellAR", 0, "33 × 33", ""},
      {"a named resolution", "VortellAR=$6\r\n", "VortellAR", 6, "5 × 257", ""},
      {"a winding beyond the slider", "Clockwize=2\r\n", "Clockwize", 2, "one way, 2 times the turns", ""},
      {"turns between the slider's steps", "TotalVortells=40.5\r\n", "TotalVortells", 40.5, "4.05 turns", ""},
      {"a hexadecimal width", "WidthTop=0x30\r\n", "WidthTop", 48, "0.1875 object units", ""},
      {"a malformed width", "WidthTop=forty\r\n", "WidthTop", 20, "0.0781 object units", ""},
      {"a flag of 5", "isCylinder=5\r\n", "isCylinder", 1, "on", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(settings_, std::ios::binary | std::ios::trunc) << "[Setup]\r\n" << c.setup;
    const auto r = client.Get("/api/settings", studio_->Auth());
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    const json state = json::parse(r->body);
    json line;
    for (const auto& l : state["settings"]) {
      if (l["key"] == c.key) line = l;
    }
    EXPECT_EQ(line["value"], c.value) << line.dump();
    EXPECT_EQ(line["meaning"], c.meaning) << line.dump();
    EXPECT_EQ(line["clampedFrom"], *c.clamped_from ? json(c.clamped_from) : json(nullptr)) << line.dump();
  }
}

// Two clients, 500 edits each at once: each one's key ends as its last accepted edit left it.
TEST_F(Studio, ConcurrentClientsEndWithTheLastAcceptedEdits) {
  auto run = [&](const char* key, int& last_accepted) {
    auto client = studio_->Client();
    std::string version = Version();
    for (int i = 1; i <= 500; ++i) {
      const std::string body =
          R"({"version":")" + version + R"(","set":{")" + key + R"(":")" + std::to_string(i % 200) + "\"}}";
      const auto r = client.Put("/api/settings", studio_->Auth(), body, "application/json");
      ASSERT_TRUE(r);
      if (r->status == 200) {
        last_accepted = i % 200;
        version = json::parse(r->body)["version"];
      } else {
        ASSERT_EQ(r->status, 409);  // the other client changed the file first
        version = Version();
      }
    }
  };
  int top = -1, bottom = -1;
  std::thread a([&] { run("WidthTop", top); });
  std::thread b([&] { run("WidthBtm", bottom); });
  a.join();
  b.join();
  const std::u16string text = vortell::ini::DecodeIniBytes(ReadAll(settings_));
  auto reads = [&](std::u16string_view section, std::u16string_view key) {
    const std::u16string value = vortell::ini::LookupIniValue(text, section, key);
    return std::string(value.begin(), value.end());
  };
  EXPECT_EQ(reads(u"Setup", u"WidthTop"), std::to_string(top));
  EXPECT_EQ(reads(u"Setup", u"WidthBtm"), std::to_string(bottom));
  EXPECT_EQ(reads(u"Host", u"Data"), "keep");
}

// Killed in the middle of a burst, the studio leaves the file as the last complete edit left it.
TEST_F(Studio, KilledMidBurstLeavesACompleteFile) {
  std::atomic<int> accepted{0};
  std::atomic<bool> over{false};
  std::thread burst([&] {
    auto client = studio_->Client();
    std::string version = Version();
    for (int i = 1; i <= 2000; ++i) {
      const auto r =
          client.Put("/api/settings", studio_->Auth(),
                     R"({"version":")" + version + R"(","set":{"WidthTop":")" + std::to_string(i) + "\"}}",
                     "application/json");
      if (!r || r->status != 200) break;
      version = json::parse(r->body)["version"];
      accepted = i;
    }
    over = true;
  });
  while (accepted < 50 && !over) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_FALSE(over) << "the burst ended before the kill";
  studio_->Stop(SIGKILL);
  burst.join();
  // The last accepted edit, or the one in flight if it was saved before the kill; never anything else.
  const std::string content = ReadAll(settings_);
  const int last = accepted;
  EXPECT_TRUE(content == "[Host]\r\nData=keep\r\n[Setup]\r\nWidthTop=" + std::to_string(last) + "\r\n" ||
              content == "[Host]\r\nData=keep\r\n[Setup]\r\nWidthTop=" + std::to_string(last + 1) + "\r\n")
      << content << " after " << last;
}

}  // namespace
