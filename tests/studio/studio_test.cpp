// Vortell Studio over plain HTTP: who may use it, the API's answers and error codes (a refused request
// leaves the file byte for byte as it was), and the file under concurrent and interrupted edits.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ini/ini_text.h"
#include "scratch_folder.h"
#include "settings/settings_schema.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace vortell::test;

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The studio as a user starts it, on a free port; its first line names the address and the token.
// `open` lets it open a browser (xdg-open found through `path`, with `runtime` as XDG_RUNTIME_DIR).
class StudioProcess {
 public:
  explicit StudioProcess(const fs::path& settings, bool open = false, const std::string& path = "",
                         const std::string& runtime = "") {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      // A test that dies leaves no studio behind, holding the test runner's output open.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
      if (!path.empty()) ::setenv("PATH", path.c_str(), 1);
      if (!runtime.empty()) ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
      ::execl(VORTELL_CLI_PATH, "vortell", "studio", settings.c_str(), open ? nullptr : "--no-open", nullptr);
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
    client.set_write_timeout(10);
    return client;
  }
  httplib::Headers Auth() const { return {{"Authorization", "Bearer " + token_}}; }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  const std::string& token() const { return token_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string token_;
};

// A connection of our own, for what cpp-httplib's client will not send: requests cut short, bodies
// without a length.
int Connect(int port) {
  const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (sock < 0 || ::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("no connection to the studio");
  }
  // A server that stops reading must fail a test, not hang it.
  const timeval limit{10, 0};
  ::setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  return sock;
}

bool SendAll(int sock, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(sock, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Everything the server sends until it closes the connection, or until `within` has passed.
std::string ReadToClose(int sock, std::chrono::milliseconds within = 10s) {
  std::string text;
  const auto until = Clock::now() + within;
  char buffer[4096];
  while (Clock::now() < until) {
    pollfd p{sock, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const ssize_t n = ::recv(sock, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// Whether the server has closed `sock`, after whatever it answered (reading comes to the end or an
// error, not to "nothing yet").
bool ClosedByServer(int sock) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(sock, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) continue;
    return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
  }
}

// The raw header `name` of an answer (cpp-httplib's client decodes %XX in header values).
std::string RawHeader(const std::string& answer, const std::string& name) {
  const auto at = answer.find("\r\n" + name + ": ");
  if (at == std::string::npos) return "";
  const auto from = at + name.size() + 4;
  return answer.substr(from, answer.find("\r\n", from) - from);
}

// The peak of the process's resident memory, in MB.
long PeakMemoryMb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6)) / 1024;
  }
  return -1;
}

// The process's resident memory now, in MB.
long ResidentMemoryMb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6)) / 1024;
  }
  return -1;
}

class Studio : public ScratchFolderTest {
 protected:
  void SetUp() override {
    // The studio closes a connection whose request takes too long, also while a test still sends on
    // it: the send must fail, not end the test.
    ::signal(SIGPIPE, SIG_IGN);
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

// A socket on [::1]:`port` (0: any), listening when asked, with SO_REUSEADDR as a squatter would set it;
// -1 when it cannot be bound.
int LoopbackSix(int port, bool listen) {
  const int sock = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(static_cast<std::uint16_t>(port));
  address.sin6_addr = in6addr_loopback;
  if (::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      (listen && ::listen(sock, 5) != 0)) {
    ::close(sock);
    return -1;
  }
  return sock;
}

// A browser asked for localhost tries [::1] first: the studio holds its port there, so that no other
// program can listen on it and take the token, and refuses connections there, so that the browser goes
// on to 127.0.0.1. With the port on [::1] taken, it does not start.
TEST_F(Studio, HoldsItsPortOnBothLoopbacks) {
  const int probe = LoopbackSix(0, false);
  if (probe < 0) GTEST_SKIP() << "no IPv6 loopback here";
  EXPECT_EQ(LoopbackSix(studio_->port(), true), -1);
  const int client = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(static_cast<std::uint16_t>(studio_->port()));
  address.sin6_addr = in6addr_loopback;
  EXPECT_NE(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(errno, ECONNREFUSED);
  ::close(client);

  sockaddr_in6 bound{};
  socklen_t length = sizeof bound;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&bound), &length);
  const int port = ntohs(bound.sin6_port);
  ::close(probe);
  const int squatter = LoopbackSix(port, true);
  ASSERT_GE(squatter, 0);
  const std::string command = "'" VORTELL_CLI_PATH "' studio '" + settings_.string() + "' --no-open --port " +
                              std::to_string(port) + " 2>&1 >/dev/null";
  FILE* out = ::popen(command.c_str(), "r");
  char line[512] = {};
  const bool said = std::fgets(line, sizeof line, out) != nullptr;
  const int status = ::pclose(out);
  ::close(squatter);
  ASSERT_TRUE(said);
  EXPECT_EQ(std::string(line).rfind(
                "vortell: studio: cannot hold [::1]:" + std::to_string(port) + ": another program has it", 0),
            0u)
      << line;
  EXPECT_EQ(WEXITSTATUS(status), 2);
}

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
  // Each script the page names carries the token, filled in by the server.
  for (const char* script : {"main.js", "controls.js", "three.min.js"}) {
    EXPECT_NE(
        page->body.find(std::string("<script src=\"static/") + script + "?token=" + studio_->token() + "\">"),
        std::string::npos)
        << script;
  }
  EXPECT_EQ(page->body.find("{{TOKEN}}"), std::string::npos);
  const auto main = client.Get("/static/main.js?token=" + studio_->token());
  ASSERT_TRUE(main);
  EXPECT_EQ(main->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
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
  const json state = json::parse(r->body);
  // The file is saved behind the answer; the next request that reads it waits for the save.
  EXPECT_EQ(state["version"], Version());
  EXPECT_EQ(ReadAll(settings_), "[Host]\r\nData=keep\r\n[Setup]\r\nWidthTop=30\r\nDemtTop=250\r\n");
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
    EXPECT_EQ(file->get_header_value("Content-Type"), format["contentType"].get<std::string>()) << ext;
    EXPECT_NE(file->get_header_value("Content-Disposition").find("spring." + ext), std::string::npos);
  }
  EXPECT_EQ(offered, "stl:STL obj:OBJ ply:PLY glb:glTF 3mf:3MF png:PNG ");
  // The state names the downloads the shape cannot have, in the words the download is refused with.
  EXPECT_EQ(state["refused"], json::object());
  const auto open =
      client.Put("/api/settings", studio_->Auth(),
                 R"({"version":")" + Version() + R"(","set":{"isCylinder":"1"}})", "application/json");
  ASSERT_TRUE(open);
  ASSERT_EQ(open->status, 200) << open->body;
  const json refused = json::parse(open->body)["refused"];
  ASSERT_EQ(refused.size(), 1u) << refused.dump();
  // And those it writes with the tool's warning: an open tube is no solid for a slicer.
  EXPECT_EQ(state["warned"], json::object());
  const json warned = json::parse(open->body)["warned"];
  ASSERT_EQ(warned.size(), 1u) << warned.dump();
  EXPECT_EQ(warned["stl"].get<std::string>().rfind("an open tube (isCylinder) is a surface, not a solid", 0),
            0u)
      << warned.dump();
  const auto threemf = client.Get("/api/export/spring.3mf", studio_->Auth());
  ASSERT_TRUE(threemf);
  EXPECT_EQ(threemf->status, 409);
  EXPECT_EQ(json::parse(threemf->body)["error"], refused["3mf"]);
  // The grid's formats are no downloads of the page's.
  for (const char* ext : {"csv", "json", "ini"}) {
    const auto file = client.Get(std::string("/api/export/spring.") + ext, studio_->Auth());
    ASSERT_TRUE(file);
    EXPECT_EQ(file->status, 404) << ext;
  }
  EXPECT_EQ(studio_->Stop(SIGTERM), 0);
}

// A file the studio cannot write or read is no conflict of versions (which the page answers by
// reloading): it is a failure named as it is.
TEST_F(Studio, FilesItCannotUseAreFailuresNotConflicts) {
  auto client = studio_->Client();
  const std::string body = R"({"version":")" + Version() + R"(","set":{"WidthTop":"30"}})";
  fs::permissions(settings_, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const auto refused = client.Put("/api/settings", studio_->Auth(), body, "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 500);
  EXPECT_NE(json::parse(refused->body)["error"].get<std::string>().find("read-only"), std::string::npos)
      << refused->body;
  EXPECT_EQ(ReadAll(settings_), kContent);
  fs::permissions(settings_, fs::perms::owner_write, fs::perm_options::add);

  // A folder in the file's place: the state cannot be read, and the answer says why.
  fs::rename(settings_, dir_ / "aside.ini");
  fs::create_directory(settings_);
  const auto state = client.Get("/api/settings", studio_->Auth());
  ASSERT_TRUE(state);
  EXPECT_EQ(state->status, 500);
  EXPECT_FALSE(json::parse(state->body)["error"].get<std::string>().empty()) << state->body;
}

// A body over the limit is refused however it is sent (chunks, or to the end of the connection, where
// no length is declared in advance), before it is kept: the file is untouched and memory stays small.
TEST_F(Studio, BodiesOverTheLimitAreRefusedHoweverSent) {
  const std::string port = std::to_string(studio_->port());
  const std::string edit = R"({"version":")" + Version() + R"(","set":{"WidthTop":"30"},"pad":")" +
                           std::string(80 * 1024, 'x') + "\"}";
  const std::string head = "PUT /api/settings HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                           "\r\nAuthorization: Bearer " + studio_->token() +
                           "\r\nContent-Type: application/json\r\n";
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", edit.size());
  const struct {
    const char* name;
    std::string request;
  } cases[] = {
      {"in chunks", head + "Transfer-Encoding: chunked\r\n\r\n" + size + edit + "\r\n0\r\n\r\n"},
      {"to the end of the connection", head + "Connection: close\r\n\r\n" + edit},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int sock = Connect(studio_->port());
    ASSERT_TRUE(SendAll(sock, c.request));
    ::shutdown(sock, SHUT_WR);
    const std::string answer = ReadToClose(sock);
    ::close(sock);
    EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 413") << answer.substr(0, 200);
    EXPECT_EQ(ReadAll(settings_), kContent);
  }

  // 200 MB in chunks, sent for as long as the server takes them: the server's peak memory hardly grows.
  const long peak_before = PeakMemoryMb(studio_->pid());
  auto client = studio_->Client();
  const std::string chunk = R"({"version":")" + Version() + R"(","pad":")" + std::string(1 << 20, 'x');
  const std::size_t total = 200u << 20;
  client.Put(
      "/api/settings", studio_->Auth(),
      [&](std::size_t offset, httplib::DataSink& sink) {
        if (offset >= total) {
          sink.done();
          return true;
        }
        return sink.write(chunk.data(), chunk.size());  // false once the server stops taking it
      },
      "application/json");
  EXPECT_EQ(ReadAll(settings_), kContent);
  EXPECT_LT(PeakMemoryMb(studio_->pid()) - peak_before, 32);
  EXPECT_FALSE(Version().empty()) << "the studio still answers";
}

// Sockets that send a request slowly (a header line every second) or nothing at all, 96 of them, do not
// keep the page from loading within a second, and the server closes each soon.
TEST_F(Studio, SlowAndIdleConnectionsDoNotLockThePageOut) {
  const std::string start =
      "GET /api/settings HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(studio_->port()) + "\r\n";
  std::vector<int> slow, idle;
  for (int i = 0; i < 48; ++i) {
    slow.push_back(Connect(studio_->port()));
    SendAll(slow.back(), start);
    idle.push_back(Connect(studio_->port()));
  }
  const auto began = Clock::now();
  std::atomic<bool> over{false};
  std::thread trickle([&] {
    while (!over) {
      for (const int sock : slow) SendAll(sock, "X-Slow: 1\r\n");
      for (int i = 0; i < 10 && !over; ++i) std::this_thread::sleep_for(100ms);
    }
  });
  std::chrono::milliseconds slowest{0};
  int loads = 0;
  while (Clock::now() - began < 4s) {
    auto client = studio_->Client();
    const auto asked = Clock::now();
    const auto page = client.Get("/?token=" + studio_->token());
    slowest = std::max(slowest, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked));
    EXPECT_TRUE(page && page->status == 200);
    ++loads;
    std::this_thread::sleep_for(200ms);
  }
  over = true;
  trickle.join();
  EXPECT_LT(slowest, 1000ms) << "the slowest of " << loads << " page loads";
  int slow_closed = 0, idle_closed = 0;
  for (const int sock : slow) slow_closed += ClosedByServer(sock);
  for (const int sock : idle) idle_closed += ClosedByServer(sock);
  EXPECT_EQ(slow_closed, 48) << "slow connections the server closed within 4 s";
  EXPECT_EQ(idle_closed, 48) << "idle connections the server closed within 4 s";
  for (const int sock : slow) ::close(sock);
  for (const int sock : idle) ::close(sock);
}

// A client may trust the Keep-Alive header: a connection left idle for less than its timeout still
// takes a request, and it carries as many requests as the header says, the last one told it closes;
// an edit refused for what it says (its request read whole) does not end it.
// Heads larger than any browser sends are refused with their own status, and the connection ends.
TEST_F(Studio, HeadsOverTheLimitsAreRefused) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(studio_->port()) + "\r\n";
  std::string many_lines, long_lines;
  for (int i = 0; i < 101; ++i) many_lines += "X-Line-" + std::to_string(i) + ": 1\r\n";
  for (int i = 0; i < 9; ++i)
    long_lines += "X-Long-" + std::to_string(i) + ": " + std::string(1900, 'a') + "\r\n";
  // Debian 13's cpp-httplib (0.18.7-1+deb13u1) refuses more than 100 header lines itself, with 400,
  // before the studio sees the request.
  const struct {
    const char* name;
    std::string request;
    std::vector<std::string> statuses;
  } cases[] = {
      {"request line over 8 KB", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n" + host + "\r\n", {"414"}},
      {"101 header lines", "GET / HTTP/1.1\r\n" + host + many_lines + "\r\n", {"431", "400"}},
      {"head over 16 KB", "GET / HTTP/1.1\r\n" + host + long_lines + "\r\n", {"431"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int sock = Connect(studio_->port());
    SendAll(sock, c.request);
    const std::string answer = ReadToClose(sock, 5s);
    const std::string status = answer.substr(0, 12);
    EXPECT_TRUE(std::any_of(c.statuses.begin(), c.statuses.end(), [&](const std::string& s) {
      return status == "HTTP/1.1 " + s;
    })) << answer.substr(0, 80);
    EXPECT_TRUE(ClosedByServer(sock));
    ::close(sock);
  }
}

// Eight connections send header lines, or a request line without end, as fast as they can, again
// and again: each is cut short long before the library has parsed much, the studio's memory stays
// within 64 MB of what it was, and goes back afterwards; the user is answered throughout.
TEST_F(Studio, FloodedHeadsAreCutShortAndTheirMemoryGivenBack) {
  // The page's connection, kept open as a browser keeps it.
  auto client = studio_->Client();
  client.set_keep_alive(true);
  ASSERT_TRUE(client.Get("/api/settings", studio_->Auth()));
  const long idle = PeakMemoryMb(studio_->pid()), idle_resident = ResidentMemoryMb(studio_->pid());
  std::atomic<bool> over{false};
  std::atomic<long> cut{0};
  std::vector<std::thread> floods;
  for (int k = 0; k < 8; ++k) {
    floods.emplace_back([&, k] {
      const std::string start = k % 2 == 0 ? "GET / HTTP/1.1\r\n" : "GET /";
      const std::string chunk = k % 2 == 0 ? [] {
        std::string lines;
        for (int i = 0; i < 16384; ++i) lines += "a:\r\n";
        return lines;
      }() : std::string(65536, 'a');
      while (!over) {
        int sock = -1;
        try {
          sock = Connect(studio_->port());
        } catch (const std::exception&) {
          continue;
        }
        // Sending as fast as the studio takes it, until it answers or closes (it stops reading then, so
        // a blocking send would wait).
        SendAll(sock, start);
        std::size_t at = 0;
        while (!over) {
          pollfd p{sock, POLLIN | POLLOUT, 0};
          if (::poll(&p, 1, 50) <= 0) continue;
          if ((p.revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
            ++cut;
            break;
          }
          const ssize_t n = ::send(sock, chunk.data() + at, chunk.size() - at, MSG_DONTWAIT | MSG_NOSIGNAL);
          if (n > 0) at = (at + static_cast<std::size_t>(n)) % chunk.size();
        }
        ::close(sock);
      }
    });
  }
  std::chrono::milliseconds slowest{0};
  const auto began = Clock::now();
  while (Clock::now() - began < 3s) {
    const auto asked = Clock::now();
    const auto r = client.Get("/api/settings", studio_->Auth());
    EXPECT_TRUE(r && r->status == 200);
    slowest = std::max(slowest, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked));
    std::this_thread::sleep_for(50ms);
  }
  over = true;
  for (auto& t : floods) t.join();
  const long peak = PeakMemoryMb(studio_->pid());
  EXPECT_GT(cut.load(), 80) << "floods cut short in 3 s";
  std::printf("the page's slowest answer during the floods: %lld ms\n",
              static_cast<long long>(slowest.count()));
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer keeps freed memory, so the figures are not the studio's";
#endif
  EXPECT_LE(peak - idle, 64) << "peak " << peak << " MB, idle " << idle << " MB";
  std::this_thread::sleep_for(300ms);
  const long after = ResidentMemoryMb(studio_->pid());
  EXPECT_LE(after - idle_resident, 16)
      << "resident " << idle_resident << " MB before, " << after << " MB after";
  std::printf("memory: %ld MB resident before, peak %ld MB, %ld MB after\n", idle_resident, peak, after);
}

// A thousand connections of every kind a local stranger can make (idle, sending a header now and
// then, sending tokenless requests, connecting and closing again), made anew as the studio closes
// them: every change of the user's and its mesh is still answered (the times are printed).
TEST_F(Studio, AThousandStrangersDoNotLockTheUserOut) {
  const std::string port = std::to_string(studio_->port());
  const std::string tokenless = "GET /api/settings HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n\r\n";
  std::atomic<bool> over{false};
  std::vector<std::thread> strangers;
  for (int kind = 0; kind < 4; ++kind) {
    strangers.emplace_back([&, kind] {
      std::vector<int> socks(250, -1);
      while (!over) {
        for (int& sock : socks) {
          if (over) break;
          if (sock >= 0 && (kind == 3 || ClosedByServer(sock))) {
            ::close(sock);
            sock = -1;
          }
          if (sock < 0) {
            try {
              sock = Connect(studio_->port());
            } catch (const std::exception&) {
              continue;
            }
            if (kind == 1) SendAll(sock, "GET / HTTP/1.1\r\n");
          }
          if (kind == 1) SendAll(sock, "X-Slow: 1\r\n");
          if (kind == 2) SendAll(sock, tokenless);
        }
        std::this_thread::sleep_for(kind == 3 ? 1ms : 100ms);
      }
      for (const int sock : socks) {
        if (sock >= 0) ::close(sock);
      }
    });
  }
  // However the test ends, the strangers stop.
  struct Stop {
    std::atomic<bool>& over;
    std::vector<std::thread>& threads;
    ~Stop() {
      over = true;
      for (auto& t : threads) {
        if (t.joinable()) t.join();
      }
    }
  } stop{over, strangers};
  std::this_thread::sleep_for(1s);
  // A page loaded now: its first connections wait behind the strangers' in the system's queue of
  // connections not yet accepted, which may drop one (the browser tries again a second later).
  for (int k = 0; k < 5; ++k) {
    auto fresh = studio_->Client();
    const auto asked = Clock::now();
    const auto page = fresh.Get("/?token=" + studio_->token());
    EXPECT_TRUE(page && page->status == 200);
    std::printf("a fresh page load: %.0f ms\n",
                std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
  }
  std::vector<double> times;
  std::string version = Version();
  // The page's changes, on a connection it keeps open as a browser does (it polls every 400 ms).
  httplib::Client page("127.0.0.1", studio_->port());
  page.set_keep_alive(true);
  page.set_read_timeout(10);
  auto* client = &page;
  for (int k = 0; k < 40; ++k) {
    const auto asked = Clock::now();
    const std::string body =
        R"({"version":")" + version + R"(","set":{"WidthTop":")" + std::to_string(20 + k) + R"("}})";
    const auto put = client->Put("/api/settings", studio_->Auth(), body, "application/json");
    const auto mesh = client->Get("/api/mesh.glb", studio_->Auth());
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
    ASSERT_TRUE(put && put->status == 200)
        << (put ? put->body : "no answer: " + httplib::to_string(put.error())) << " at " << k;
    EXPECT_TRUE(mesh && mesh->status == 200);
    version = json::parse(put->body)["version"];
    std::this_thread::sleep_for(50ms);
  }
  std::sort(times.begin(), times.end());
  // The figures are the README's; a loaded machine moves them, so they are printed, not judged.
  std::printf("the user's change and mesh: median %.1f ms, p95 %.1f ms\n", times[times.size() / 2],
              times[times.size() * 95 / 100]);
}

TEST_F(Studio, ConnectionsKeepWhatTheirKeepAliveHeaderSays) {
  const int sock = Connect(studio_->port());
  const std::string request =
      "GET /api/settings HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(studio_->port()) +
      "\r\nAuthorization: Bearer " + studio_->token() + "\r\n\r\n";
  std::string pending;
  // One whole answer off the connection (its head and its body by Content-Length); empty when the
  // connection ended first.
  const auto answer = [&]() -> std::string {
    const auto until = Clock::now() + 10s;
    char buffer[4096];
    for (;;) {
      const auto head_end = pending.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        const std::string length = RawHeader(pending.substr(0, head_end + 2), "Content-Length");
        const std::size_t whole = head_end + 4 + (length.empty() ? 0 : std::stoul(length));
        if (pending.size() >= whole) {
          std::string one = pending.substr(0, whole);
          pending.erase(0, whole);
          return one;
        }
      }
      pollfd p{sock, POLLIN, 0};
      if (Clock::now() > until || ::poll(&p, 1, 50) < 0) return "";
      if ((p.revents & POLLIN) == 0) continue;
      const ssize_t n = ::recv(sock, buffer, sizeof buffer, 0);
      if (n <= 0) return "";
      pending.append(buffer, static_cast<std::size_t>(n));
    }
  };
  ASSERT_TRUE(SendAll(sock, request));
  const std::string first = answer();
  ASSERT_EQ(first.rfind("HTTP/1.1 200", 0), 0u) << first.substr(0, 200);
  int timeout = 0, max = 0;
  ASSERT_EQ(std::sscanf(RawHeader(first, "Keep-Alive").c_str(), "timeout=%d, max=%d", &timeout, &max), 2)
      << RawHeader(first, "Keep-Alive");
  ASSERT_GE(timeout, 1);
  ASSERT_GE(max, 2);
  const std::string malformed = "{bad";
  ASSERT_TRUE(SendAll(sock, "PUT /api/settings HTTP/1.1\r\nHost: 127.0.0.1:" +
                                std::to_string(studio_->port()) + "\r\nAuthorization: Bearer " +
                                studio_->token() + "\r\nContent-Type: application/json\r\nContent-Length: " +
                                std::to_string(malformed.size()) + "\r\n\r\n" + malformed));
  const std::string refused = answer();
  ASSERT_EQ(refused.rfind("HTTP/1.1 400", 0), 0u) << refused.substr(0, 200);
  EXPECT_NE(RawHeader(refused, "Connection"), "close");
  // Idle for most of the timeout.
  std::this_thread::sleep_for(std::chrono::milliseconds(timeout * 1000 - 400));
  for (int k = 3; k <= max; ++k) {
    ASSERT_TRUE(SendAll(sock, request)) << "request " << k;
    const std::string next = answer();
    ASSERT_EQ(next.rfind("HTTP/1.1 200", 0), 0u) << "request " << k << " of the " << max << " promised";
    EXPECT_EQ(RawHeader(next, "Connection") == "close", k == max) << "request " << k;
  }
  const auto until = Clock::now() + 5s;
  while (!ClosedByServer(sock) && Clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(ClosedByServer(sock)) << "the connection after its last request";
  ::close(sock);
}

// Downloads work for any name a file may have: the route takes it, and the header carries it safely
// (printable ASCII only, its exact bytes in the encoded form).
TEST_F(Studio, DownloadsWorkForAnyFileName) {
  const auto encode = [](const std::string& name) {
    std::string out;
    for (const char ch : name) {
      const auto c = static_cast<unsigned char>(ch);
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += std::isalnum(c) ? std::string(1, static_cast<char>(c)) : std::string(hex);
    }
    return out;
  };
  const auto decode = [](const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '%' && i + 2 < text.size()) {
        out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        out += text[i];
      }
    }
    return out;
  };
  const std::string names[] = {
      std::string(65, 'a'),
      std::string(251, 'b'),  // the longest name a file system takes with ".ini" after it
      "spring for the garden (v2) final",
      "ressort \xC3\xA9t\xC3\xA9 \xE6\x98\xA5",
      R"(say "hi"\ 100% ; filename=x.exe)",
      "two\r\nlines",
      "a.b.c",
  };
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    const int sock = Connect(studio_->port());
    SendAll(sock, "GET /api/export/" + encode(name) +
                      ".stl HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(studio_->port()) +
                      "\r\nAuthorization: Bearer " + studio_->token() + "\r\nConnection: close\r\n\r\n");
    const std::string answer = ReadToClose(sock);
    ::close(sock);
    ASSERT_EQ(answer.substr(0, 12), "HTTP/1.1 200");
    const std::string disposition = RawHeader(answer, "Content-Disposition");
    for (const char c : disposition) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << disposition;
    const auto quoted = disposition.find("filename=\"");
    const auto exact = disposition.find("filename*=UTF-8''");
    ASSERT_NE(quoted, std::string::npos) << disposition;
    ASSERT_NE(exact, std::string::npos) << disposition;
    const std::string fallback =
        disposition.substr(quoted + 10, disposition.find("\";", quoted + 10) - quoted - 10);
    EXPECT_EQ(fallback.size(), name.size() + 4) << disposition;
    EXPECT_EQ(fallback.find_first_of("\"\\"), std::string::npos) << disposition;
    EXPECT_EQ(decode(disposition.substr(exact + 17)), name + ".stl") << disposition;
  }
}

// The browser is handed a private file that leads to the page, never the address with its token on a
// command line that any local user can read; the file goes when the studio ends.
TEST_F(Studio, TheBrowserIsHandedAPrivateFileNotTheToken) {
  studio_.reset();
  const fs::path bin = dir_ / "bin", runtime = dir_ / "runtime", seen = dir_ / "seen";
  fs::create_directories(bin);
  fs::create_directories(runtime);
  fs::create_directories(seen);
  // A browser launcher that notes its arguments and what it was given, as it was when given.
  // It also notes the signals it ignores and blocks, as it started (its first command, read by the
  // shell itself: a shell blocks every signal for a moment while it starts another program, which a
  // program it started would see): a browser started from it inherits both.
  std::ofstream(bin / "xdg-open")
      << "#!/bin/sh\nwhile read -r k v; do case $k in Sig[IB][gl][nk]:) echo \"$k $v\";; "
         "esac; done < /proc/$$/status > "
      << (seen / "signals") << "\nstat -c %a \"$1\" > " << (seen / "mode") << "\ncat \"$1\" > "
      << (seen / "page") << "\necho \"$@\" > " << (seen / "args.tmp") << "\nmv " << (seen / "args.tmp") << " "
      << (seen / "args") << "\n";
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  StudioProcess studio(settings_, true, bin.string() + ":/usr/bin:/bin", runtime.string());
  const auto until = Clock::now() + 10s;
  while (!fs::exists(seen / "args") && Clock::now() < until) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(fs::exists(seen / "args")) << "xdg-open was not run";
  std::string args = ReadAll(seen / "args");
  while (!args.empty() && args.back() == '\n') args.pop_back();
  EXPECT_EQ(args.find(studio.token()), std::string::npos) << args;
  EXPECT_EQ(fs::path(args).parent_path(), runtime) << args;
  EXPECT_EQ(ReadAll(seen / "mode"), "600\n");
  // The studio ignores or blocks these for itself; the browser it starts must not inherit that.
  const std::string signals = ReadAll(seen / "signals");
  for (const char* field : {"SigIgn:", "SigBlk:"}) {
    const std::size_t at = signals.find(field);
    ASSERT_NE(at, std::string::npos) << signals;
    const unsigned long long mask = std::stoull(signals.substr(at + std::strlen(field)), nullptr, 16);
    for (const int signal : {SIGPIPE, SIGCHLD, SIGINT, SIGTERM})
      EXPECT_EQ(mask & (1ULL << (signal - 1)), 0u) << field << " " << signal << " " << signals;
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(studio.port()) + "/?token=" + studio.token();
  EXPECT_NE(ReadAll(seen / "page").find("url=" + url + "\""), std::string::npos) << ReadAll(seen / "page");
  EXPECT_TRUE(fs::exists(args));
  EXPECT_EQ(studio.Stop(SIGTERM), 0);
  EXPECT_FALSE(fs::exists(args)) << "the file outlived the studio";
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
    const char* clamped_from;      // "" when not clamped
    bool clamped_default = false;  // the plug-in's own default clamped: a note, not a warning
  } cases[] = {
      {"a default the plug-in clamps", "", "ZPosTop", 10, "z = 0.9219", "0", true},
      {"a default written out", "ZPosTop=0\r\n", "ZPosTop", 10, "z = 0.9219", "0", true},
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
    EXPECT_EQ(line["clampedDefault"], c.clamped_default) << line.dump();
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
  Version();  // waits for the last edit's save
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
  // A complete file as one of the edits left it: edits are saved behind their answers, and a fast run
  // of them is saved by its newest, so the kill may find the file some edits behind the last accepted
  // one (or, if its save was quick, holding the one in flight); never a torn file, never anything else.
  const std::string content = ReadAll(settings_);
  const int last = accepted;
  bool complete = content == kContent;
  for (int i = 1; i <= last + 1; ++i) {
    complete =
        complete || content == "[Host]\r\nData=keep\r\n[Setup]\r\nWidthTop=" + std::to_string(i) + "\r\n";
  }
  EXPECT_TRUE(complete) << content << " after " << last;
}

// Stopped (Ctrl+C, or the session ending) right after a change, the studio ends once the change is
// saved.
TEST_F(Studio, StoppedRightAfterAChangeKeepsIt) {
  auto client = studio_->Client();
  const auto r =
      client.Put("/api/settings", studio_->Auth(),
                 R"({"version":")" + Version() + R"(","set":{"WidthTop":"31"}})", "application/json");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(studio_->Stop(SIGTERM), 0);
  EXPECT_EQ(ReadAll(settings_), "[Host]\r\nData=keep\r\n[Setup]\r\nWidthTop=31\r\n");
}

// Stopped the moment it prints its address, before its server may listen, the studio still ends: a
// stop that came too early once left it serving on. The moment is a race, so it is run many times.
TEST_F(Studio, StoppedAsSoonAsItStartsItEnds) {
  studio_.reset();
  int hung = 0;
  for (int round = 0; round < 40; ++round) {
    StudioProcess studio(settings_);
    ::kill(studio.pid(), SIGTERM);
    // Waited for without reaping it, so that only StudioProcess reaps (or kills) it.
    siginfo_t info{};
    bool ended = false;
    for (const auto until = Clock::now() + 10s; !ended && Clock::now() < until;) {
      info.si_pid = 0;
      ended = ::waitid(P_PID, static_cast<id_t>(studio.pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
              info.si_pid != 0;
      if (!ended) std::this_thread::sleep_for(1ms);
    }
    if (!ended) {
      ++hung;
      continue;
    }
    EXPECT_EQ(studio.Stop(SIGTERM), 0) << "round " << round;
  }
  EXPECT_EQ(hung, 0) << "of 40 studios stopped at once";
}

}  // namespace
