#include "studio.h"

#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/wait.h>

#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "mesh/clearance.h"
#include "mesh/mesh.h"
#include "formats/mesh_writer.h"
#include "cli/plugin_host.h"
#include "output/preview.h"
#include "settings_file/settings_edit.h"
#include "report/settings_report.h"
#include "studio_assets.h"

extern char** environ;

namespace vortell::tool {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::size_t kMaxBody = 64 * 1024;

std::string RandomToken() {
  unsigned char bytes[16];
  std::size_t got = 0;
  // getrandom may return fewer bytes than asked for, so the loop goes on from where the last call
  // stopped; a failure throws rather than leaving part of the token unset.
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n <= 0) throw ToolError("studio", "no random numbers for the access token");
    got += static_cast<std::size_t>(n);
  }
  std::string hex;
  // Two digits a byte, high half first: 0xa7 gives "a7", and the 16 bytes give 32 characters that
  // need no escaping in a URL, a header or HTML.
  for (const unsigned char b : bytes) {
    static const char* const kDigits = "0123456789abcdef";
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  return hex;
}

// Equal without telling, by its timing, how much of a guess was right.
bool SameSecret(std::string_view given, std::string_view secret) {
  // Bits are only ever added to diff, so a wrong length can't be cancelled later. The loop's
  // length depends on the secret alone: for "ab" against a given "a", diff starts at 1, the
  // missing character counts as 0, and 'b' (0x62) makes it 0x63, which is refused.
  unsigned char diff = given.size() == secret.size() ? 0 : 1;
  for (std::size_t i = 0; i < secret.size(); ++i) {
    diff |= static_cast<unsigned char>(secret[i] ^ (i < given.size() ? given[i] : 0));
  }
  return diff == 0;
}

// An opaque name for a file's content: it changes whenever the content does.
std::string VersionOf(const std::optional<std::string>& content) {
  // A missing file has a version of its own, so an edit can also be based on there being no file.
  // An empty file differs from it: its name ends in "-0".
  if (!content) return "none";
  std::uint64_t h = 1469598103934665603ull;
  for (const char c : *content) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  char text[48];
  // The length is part of the name, so contents of different lengths never share one, even if
  // their hashes met. The longest result is 16 hex digits, a dash and 20 decimal digits, which
  // fits the buffer.
  std::snprintf(text, sizeof text, "%016llx-%zu", static_cast<unsigned long long>(h), content->size());
  return text;
}

// A refusal the page shows: an HTTP status and one sentence.
struct Refusal {
  int status;
  std::string message;
};

json Error(const std::string& message) { return json{{"error", message}}; }

class Studio {
 public:
  Studio(const StudioOptions& options, std::string token)
      : options_(options), token_(std::move(token)), module_(options.plugin) {}

  // Call this once the port is bound and before the server listens: the access check compares Host
  // and Origin with the real port. The handlers capture this object, so it must outlive the
  // server's serving.
  void Install(httplib::Server& server, int port) {
    port_ = port;
    server.set_payload_max_length(kMaxBody);
    // Whatever kind of content the policy does not list falls to default-src 'none'. Inline
    // scripts and styles are blocked too, so the page has to load its own from /static.
    server.set_default_headers({
        {"Content-Security-Policy",
         "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data: blob:; "
         "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "no-referrer"},
        {"Cache-Control", "no-store"},
    });
    // Runs ahead of the routes, so a handler needs no check of its own: Unhandled lets routing go
    // on, Handled ends the request with the 403.
    server.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
      if (Allowed(request)) return httplib::Server::HandlerResponse::Unhandled;
      response.status = 403;
      response.set_content(Error("forbidden").dump(), "application/json");
      return httplib::Server::HandlerResponse::Handled;
    });
    server.Get("/favicon.ico",
               [](const httplib::Request&, httplib::Response& response) { response.status = 204; });
    server.Get("/", [this](const httplib::Request&, httplib::Response& response) {
      std::string page(PageAsset());
      // The placeholder is 9 characters long. Searching from the front each time still ends,
      // because a hex token can't contain the placeholder.
      for (std::size_t at; (at = page.find("{{TOKEN}}")) != std::string::npos;) page.replace(at, 9, token_);
      response.set_content(page, "text/html; charset=utf-8");
    });
    server.Get(R"(/static/([A-Za-z0-9_.]+))",
               [](const httplib::Request& request, httplib::Response& response) {
                 const StudioAsset* asset = FindStudioAsset(request.matches[1].str());
                 if (asset == nullptr) {
                   response.status = 404;
                   return;
                 }
                 response.set_content(std::string(asset->bytes), asset->content_type);
               });
    server.Get("/api/settings", [this](const httplib::Request&, httplib::Response& response) {
      Answer(response, [&] { return State(); });
    });
    server.Put("/api/settings", [this](const httplib::Request& request, httplib::Response& response) {
      Answer(response, [&] { return Edit(request.body); });
    });
    server.Get("/api/mesh.glb", [this](const httplib::Request&, httplib::Response& response) {
      Answer(response, [&] {
        response.set_content(Export("glb"), "model/gltf-binary");
        // The null JSON tells Answer that the response already has its body, so the binary content
        // is not replaced.
        return json();
      });
    });
    // The name part only labels the download; it never selects a file. Its narrow character set
    // lets it stand inside the quoted filename below without escaping. The extension list also
    // limits what Export is given.
    server.Get(R"(/api/export/([A-Za-z0-9_-]{1,64})\.(stl|obj|ply|glb|3mf|png))",
               [this](const httplib::Request& request, httplib::Response& response) {
                 Answer(response, [&] {
                   const std::string ext = request.matches[2].str();
                   response.set_content(Export(ext), ext == "png" ? "image/png" : "application/octet-stream");
                   // Set after Export has returned, so a refused export is answered as plain JSON
                   // and not as an attachment.
                   response.set_header(
                       "Content-Disposition",
                       "attachment; filename=\"" + request.matches[1].str() + "." + ext + "\"");
                   return json();
                 });
               });
  }

 private:
  // The token, a Host naming this server (a page elsewhere must not reach it through a name that
  // resolves here), and for changes an Origin that is this server's own.
  bool Allowed(const httplib::Request& request) const {
    const std::string port = std::to_string(port_);
    const std::string host = request.get_header_value("Host");
    if (host != "127.0.0.1:" + port && host != "localhost:" + port) return false;
    if (request.path == "/favicon.ico") return true;  // the browser asks without the token; it gets nothing
    // A change without an Origin header goes on to the token check; one with a foreign Origin
    // stops here, whatever token it has.
    if (request.method != "GET" && request.method != "HEAD" && request.has_header("Origin")) {
      const std::string origin = request.get_header_value("Origin");
      if (origin != "http://127.0.0.1:" + port && origin != "http://localhost:" + port) return false;
    }
    const bool api = request.path.rfind("/api/", 0) == 0;
    if (api) {
      const std::string authorization = request.get_header_value("Authorization");
      // "Bearer " is 7 characters. A missing header reads as an empty string and fails the prefix
      // test.
      return authorization.rfind("Bearer ", 0) == 0 && SameSecret(authorization.substr(7), token_);
    }
    return request.has_param("token") && SameSecret(request.get_param_value("token"), token_);
  }

  static std::string_view PageAsset() {
    const StudioAsset* page = FindStudioAsset("index.html");
    return page != nullptr ? page->bytes : std::string_view();
  }

  template <class Make>
  void Answer(httplib::Response& response, Make make) {
    try {
      const json body = make();
      if (!body.is_null()) response.set_content(body.dump(), "application/json");
    } catch (const Refusal& refusal) {
      response.status = refusal.status;
      response.set_content(Error(refusal.message).dump(), "application/json");
    } catch (const std::exception& e) {
      response.status = 500;
      response.set_content(Error(e.what()).dump(), "application/json");
    }
  }

  // Everything the page shows, from the file as it is now. Requests to the plug-in never overlap.
  json State() {
    const std::lock_guard lock(mutex_);
    // Read before the calls below, which take the path and not this content. If another program
    // changes the file in between, the answer carries the older version, and an edit based on it
    // is refused instead of overwriting the change.
    const std::optional<std::string> content = ReadSettingsFile(options_.settings);
    const Grid grid = module_.Generate(options_.settings);
    const Mesh mesh = BuildMesh(grid);
    json settings = json::array();
    for (const auto& line : ExplainSettings(options_.settings)) {
      // An absent optional becomes JSON null, which the page can tell from an empty text.
      settings.push_back({{"key", line.key},
                          {"text", line.text ? json(*line.text) : json(nullptr)},
                          {"used", line.used},
                          {"default", line.default_value},
                          {"malformed", line.malformed},
                          {"clampedFrom", line.clamped_from ? json(*line.clamped_from) : json(nullptr)},
                          {"note", line.clamped_from ? ClampMessage(line) : line.Note()}});
    }
    json warnings = json::array();
    if (content) {
      for (const auto& w : SettingsWarnings(options_.settings)) warnings.push_back(w);
    }
    for (const auto& w : ShapeWarnings(grid, mesh)) warnings.push_back(w);
    const Bounds b = MeshBounds(mesh);
    const MeshTopology topo = AnalyseTopology(mesh);
    const auto clearance = SmallestTurnClearance(grid);
    return {
        {"version", VersionOf(content)},
        {"file", options_.settings.string()},
        {"exists", content.has_value()},
        {"settings", settings},
        {"warnings", warnings},
        {"info",
         {{"mode", grid.capped() ? "capped tube" : "open tube"},
          {"pointsPerRing", grid.points_per_ring},
          {"ringCount", grid.ring_count},
          {"vertices", mesh.vertices.size()},
          {"triangles", mesh.triangles.size()},
          {"closed", topo.closed()},
          {"volume", mesh.volume},
          {"bounds", {{b.min.X, b.min.Y, b.min.Z}, {b.max.X, b.max.Y, b.max.Z}}},
          {"clearance", clearance ? json(clearance->clearance) : json(nullptr)}}},
    };
  }

  // {"version": V, "set": {"Key": "value"}, "unset": ["Key"]}: applied only to the file version V.
  json Edit(const std::string& body) {
    // With exceptions turned off, bad input comes back as a discarded value, so it is answered
    // with 400 rather than falling into Answer's 500.
    const json request = json::parse(body, nullptr, false);
    if (request.is_discarded() || !request.is_object()) throw Refusal{400, "malformed JSON"};
    if (!request.contains("version") || !request["version"].is_string()) {
      throw Refusal{400, "\"version\" must name the file's version"};
    }
    const std::string version = request["version"];
    // Assignments come first, then removals. The whole request is parsed into this list before the
    // file is touched, so one bad entry leaves the file as it was.
    std::vector<SettingEdit> edits;
    try {
      if (request.contains("set")) {
        if (!request["set"].is_object()) throw Refusal{400, "\"set\" must be an object of key: value"};
        for (const auto& [key, value] : request["set"].items()) {
          // Numbers are accepted through their JSON text: 2.5 becomes "2.5" and is parsed as
          // "key=2.5". Booleans, null, arrays and objects are refused next.
          const std::string text = value.is_string() ? value.get<std::string>() : value.dump();
          if (!value.is_string() && !value.is_number())
            throw Refusal{400, key + ": the value must be a string"};
          edits.push_back(ParseSettingAssignment(key + "=" + text));
        }
      }
      if (request.contains("unset")) {
        if (!request["unset"].is_array()) throw Refusal{400, "\"unset\" must be an array of keys"};
        for (const auto& key : request["unset"]) {
          if (!key.is_string()) throw Refusal{400, "\"unset\" must be an array of keys"};
          edits.push_back(ParseSettingRemoval(key.get<std::string>()));
        }
      }
    } catch (const ToolError& e) {
      // Only parsing errors are translated here; a Refusal is no ToolError and passes through with
      // its own status.
      throw Refusal{400, e.subject() + ": " + e.what()};
    }
    {
      const std::lock_guard lock(mutex_);
      try {
        ApplySettingEdits(options_.settings, edits, [&](const std::optional<std::string>& content) {
          // Compares with the content handed over by ApplySettingEdits, not with an earlier read.
          // If two tabs loaded the same version and the first one's edit changed the file, the
          // second gets 409.
          if (VersionOf(content) != version) throw Refusal{409, "the file has changed; reload its settings"};
        });
      } catch (const ToolError& e) {
        throw Refusal{409, e.subject() + ": " + e.what()};
      }
    }
    // The lock's block has to end before this call: State takes the same non-recursive mutex. The
    // fresh state also gives the page the new version, which its next edit must name.
    return State();
  }

  std::string Export(const std::string& ext) {
    const std::lock_guard lock(mutex_);
    const Mesh mesh = BuildMesh(module_.Generate(options_.settings));
    if (ext == "png") return RenderPreviewPng(mesh, PreviewOptions{});
    // Needs an extension that maps to a mesh format; png is not one of these and has returned
    // above.
    const MeshFormat format = *MeshFormatForExtension(ext);
    if (const auto why = MeshFormatRefuses(mesh, format)) throw Refusal{409, *why};
    return EncodeMesh(mesh, format, options_.settings.stem().string());
  }

  StudioOptions options_;
  std::string token_;
  PluginModule module_;
  // Held for a whole State or Export and while edits are applied. The other members are not
  // changed once serving starts, so the access check reads them without it.
  std::mutex mutex_;
  int port_ = 0;
};

// Hands the address to the desktop's browser; the studio runs on without one.
void OpenBrowser(const std::string& url) {
  const char* argv[] = {"xdg-open", url.c_str(), nullptr};
  pid_t pid = 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard output carries the studio's address, so the launcher's own output is kept out of it.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (posix_spawnp(&pid, "xdg-open", &actions, nullptr, const_cast<char**>(argv), environ) != 0) {
    std::fprintf(stderr, "vortell: studio: no browser could be opened; open the address above\n");
  }
  posix_spawn_file_actions_destroy(&actions);
}

}  // namespace

int RunStudio(const StudioOptions& options) {
  // The signals that end the studio are taken by a thread of their own, which stops the server.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // Must come before any thread starts, since threads inherit the mask. An unblocked thread could
  // take the signal and end the process before sigwait sees it.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  ::signal(SIGCHLD, SIG_IGN);  // a browser launcher is never waited for

  const std::string token = RandomToken();
  Studio studio(options, token);
  httplib::Server server;
  int port = options.port;
  if (port == 0) {
    port = server.bind_to_any_port("127.0.0.1");
  } else if (!server.bind_to_port("127.0.0.1", port)) {
    port = -1;
  }
  // Both ways of binding report failure as a port that isn't positive. The message uses the
  // requested port, as the local one has been overwritten by then.
  if (port <= 0) throw ToolError("studio", "cannot listen on 127.0.0.1:" + std::to_string(options.port));
  studio.Install(server, port);

  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/?token=" + token;
  std::printf("%s\n", url.c_str());
  // Into a pipe, standard output is buffered in full; without the flush a program waiting for the
  // address would not see it while the server runs.
  std::fflush(stdout);
  if (options.open_browser) OpenBrowser(url);

  std::thread stopper([&] {
    int signal = 0;
    sigwait(&stop_signals, &signal);
    server.stop();
  });
  const bool served = server.listen_after_bind();
  if (stopper.joinable()) {
    // A failed server ends the waiting thread the way a signal would.
    if (!served) ::kill(::getpid(), SIGTERM);
    // Needed on both paths: destroying a thread that is still joinable terminates the process.
    // After a normal stop the thread has already had its signal.
    stopper.join();
  }
  return served ? 0 : 2;
}

}  // namespace vortell::tool
