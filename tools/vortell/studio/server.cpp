#include "studio/server.h"

#include <sys/random.h>

#include <string_view>

#include "studio_assets.h"

namespace vortell::tool {
namespace {

using nlohmann::json;

constexpr std::size_t kMaxBody = 64 * 1024;

// Equal without telling, by its timing, how much of a guess was right.
bool SameSecret(std::string_view given, std::string_view secret) {
  unsigned char diff = given.size() == secret.size() ? 0 : 1;
  for (std::size_t i = 0; i < secret.size(); ++i) {
    diff |= static_cast<unsigned char>(secret[i] ^ (i < given.size() ? given[i] : 0));
  }
  return diff == 0;
}

// The token, a Host naming this server (a page elsewhere must not reach it through a name that
// resolves here), and for changes an Origin that is this server's own.
bool Allowed(const httplib::Request& request, const std::string& token, int port_number) {
  const std::string port = std::to_string(port_number);
  const std::string host = request.get_header_value("Host");
  if (host != "127.0.0.1:" + port && host != "localhost:" + port) return false;
  if (request.path == "/favicon.ico") return true;  // the browser asks without the token; it gets nothing
  if (request.method != "GET" && request.method != "HEAD" && request.has_header("Origin")) {
    const std::string origin = request.get_header_value("Origin");
    if (origin != "http://127.0.0.1:" + port && origin != "http://localhost:" + port) return false;
  }
  const bool api = request.path.rfind("/api/", 0) == 0;
  if (api) {
    const std::string authorization = request.get_header_value("Authorization");
    return authorization.rfind("Bearer ", 0) == 0 && SameSecret(authorization.substr(7), token);
  }
  return request.has_param("token") && SameSecret(request.get_param_value("token"), token);
}

json Error(const std::string& message) { return json{{"error", message}}; }

// Our own page and modules name each other with the token in the query, since a module's imports do
// not inherit the query of the module that imports them; the server fills it in.
std::string WithToken(std::string_view bytes, const std::string& token) {
  std::string text(bytes);
  for (std::size_t at = 0; (at = text.find("{{TOKEN}}", at)) != std::string::npos; at += token.size()) {
    text.replace(at, 9, token);
  }
  return text;
}

// An API answer: `make`'s JSON, or the refusal or failure as {"error": ...} with its status.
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

// "(stl|obj|ply|glb|3mf|png)": the download route takes exactly the formats the page offers.
std::string ExportExtensions() {
  std::string pattern;
  for (const auto& format : Formats()) {
    if (!IsStudioExport(format)) continue;
    pattern += pattern.empty() ? '(' : '|';
    pattern += format.extension;
  }
  return pattern + ")";
}

}  // namespace

std::string NewAccessToken() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n <= 0) throw ToolError("studio", "no random numbers for the access token");
    got += static_cast<std::size_t>(n);
  }
  std::string hex;
  for (const unsigned char b : bytes) {
    static const char* const kDigits = "0123456789abcdef";
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  return hex;
}

void InstallStudioRoutes(httplib::Server& server, StudioApi& api, const std::string& token, int port) {
  server.set_payload_max_length(kMaxBody);
  server.set_default_headers({
      {"Content-Security-Policy",
       "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data: blob:; "
       "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
      {"X-Content-Type-Options", "nosniff"},
      {"Referrer-Policy", "no-referrer"},
      {"Cache-Control", "no-store"},
  });
  server.set_pre_routing_handler([token, port](const httplib::Request& request, httplib::Response& response) {
    if (Allowed(request, token, port)) return httplib::Server::HandlerResponse::Unhandled;
    response.status = 403;
    response.set_content(Error("forbidden").dump(), "application/json");
    return httplib::Server::HandlerResponse::Handled;
  });

  using Request = const httplib::Request&;
  using Response = httplib::Response&;
  server.Get("/favicon.ico", [](Request, Response response) { response.status = 204; });
  server.Get("/", [token](Request, Response response) {
    const StudioAsset* page = FindStudioAsset("index.html");
    response.set_content(WithToken(page != nullptr ? page->bytes : "", token), "text/html; charset=utf-8");
  });
  server.Get(R"(/static/([A-Za-z0-9_.]+))", [token](Request request, Response response) {
    const StudioAsset* asset = FindStudioAsset(request.matches[1].str());
    if (asset == nullptr) {
      response.status = 404;
      return;
    }
    response.set_content(asset->ours ? WithToken(asset->bytes, token) : std::string(asset->bytes),
                         asset->content_type);
  });
  server.Get("/api/schema",
             [&api](Request, Response response) { Answer(response, [&] { return api.Schema(); }); });
  server.Get("/api/settings",
             [&api](Request, Response response) { Answer(response, [&] { return api.State(); }); });
  server.Put("/api/settings", [&api](Request request, Response response) {
    Answer(response, [&] { return api.Edit(request.body); });
  });
  server.Get("/api/mesh.glb", [&api](Request, Response response) {
    Answer(response, [&] {
      const FormatInfo& glb = FormatOf(FormatId::kGlb);
      response.set_content(api.Export(glb), std::string(glb.content_type));
      return json();
    });
  });
  const std::string export_route = R"(/api/export/([A-Za-z0-9_-]{1,64})\.)" + ExportExtensions();
  server.Get(export_route, [&api](Request request, Response response) {
    Answer(response, [&] {
      const FormatInfo& format = *FindFormat(request.matches[2].str());
      response.set_content(api.Export(format), std::string(format.content_type));
      response.set_header("Content-Disposition", "attachment; filename=\"" + request.matches[1].str() + "." +
                                                     std::string(format.extension) + "\"");
      return json();
    });
  });
}

}  // namespace vortell::tool
