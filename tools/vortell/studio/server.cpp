#include "studio/server.h"

#include <sys/socket.h>

#include <cctype>
#include <chrono>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/utf.h"
#include "studio/access.h"
#include "studio/connection_queue.h"
#include "studio_assets.h"

namespace vortell::tool {
namespace {

using nlohmann::json;

using namespace std::chrono_literals;

constexpr std::size_t kMaxBody = 64 * 1024;
// A request's head: its lines and bytes (the library holds a request line to 8 KB itself, 414).
constexpr std::size_t kMaxHeaderLines = 100;
constexpr std::size_t kMaxHead = 16 * 1024;
constexpr auto kWriteTime = 5s;
constexpr std::size_t kRequestsPerConnection = 100;

// Set by a handler that leaves part of the request unread (a refused upload): the connection cannot
// carry another request and ends after the answer. The handler runs on the connection's thread.
thread_local bool t_end_connection = false;
// Set when an API route answered: the library has read its request whole, so even a refusal of it
// (400 for a malformed edit) leaves the connection at the next request's start.
thread_local bool t_answered_by_route = false;

constexpr const char* kForbiddenPage =
    "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Vortell Studio</title></head>\n"
    "<body><p>This address does not carry the studio's access token: the studio was started again since "
    "(each start makes a new token), or the address was cut short. Open the address <code>vortell "
    "studio</code> "
    "printed when it started.</p></body></html>\n";

json Error(const std::string& message) { return json{{"error", ShownText(message)}}; }

// Our own page names its scripts and style with the token in the query, since the browser's requests
// for them carry no Authorization header; the server fills it in.
std::string WithToken(std::string_view bytes, const std::string& token) {
  std::string text(bytes);
  for (std::size_t at = 0; (at = text.find("{{TOKEN}}", at)) != std::string::npos; at += token.size()) {
    text.replace(at, 9, token);
  }
  return text;
}

// An API answer: `make`'s JSON (or JSON text), or the refusal or failure as {"error": ...} with its
// status.
template <class Make>
void Answer(httplib::Response& response, Make make) {
  t_answered_by_route = true;
  try {
    if constexpr (std::is_same_v<decltype(make()), std::string>) {
      response.set_content(make(), "application/json");
    } else if (const json body = make(); !body.is_null()) {
      response.set_content(body.dump(), "application/json");
    }
  } catch (const Refusal& refusal) {
    response.status = refusal.status;
    response.set_content(Error(refusal.what()).dump(), "application/json");
  } catch (const SubjectError& e) {
    // The file it is about, then the problem.
    response.status = 500;
    response.set_content(Error(e.Line()).dump(), "application/json");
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

StudioServer::StudioServer() {
  new_task_queue = [this] { return NewConnectionQueue(&listening_); };
  // The listening socket, which the queue compares new connections with; the address is reusable at
  // once after a restart, as the library's own default makes it.
  set_socket_options([this](socket_t sock) {
    const int on = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    listening_ = sock;
  });
  set_read_timeout(kRequestTime);
  set_write_timeout(kWriteTime);
  // The Keep-Alive header the library writes then says what the connection's loop does.
  set_keep_alive_max_count(kRequestsPerConnection);
  set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(kRequestTime).count());
  // After a request that was malformed or too long, the connection's bytes are no request's start: it
  // ends after the answer instead of reading them as the next request.
  set_logger([](const httplib::Request&, const httplib::Response& response) {
    const bool unread =
        response.status == 400 || response.status == 413 || response.status == 414 || response.status == 431;
    if ((unread && !t_answered_by_route) || t_end_connection) EndThisConnection();
    t_answered_by_route = false;
    t_end_connection = false;
    ConnectionAnswered();
  });
}

// The library asks for a backlog of 5 connections not yet accepted.
void StudioServer::WidenBacklog() {
  if (listening_ >= 0) ::listen(listening_, SOMAXCONN);
}

std::string AttachmentDisposition(const std::string& name) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string fallback, exact;
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    // Printable ASCII but the quote and the backslash, which a quoted string escapes, and the percent
    // sign, which some browsers decode.
    fallback += u >= 0x20 && u < 0x7f && c != '"' && c != '\\' && c != '%' ? c : '_';
    // RFC 5987's attr-char stays as it is; every other byte is percent-encoded.
    if (std::isalnum(u) != 0 || std::string_view("!#$&+-.^_`|~").find(c) != std::string_view::npos) {
      exact += c;
    } else {
      exact += '%';
      exact += kHex[u >> 4];
      exact += kHex[u & 15];
    }
  }
  return "attachment; filename=\"" + fallback + "\"; filename*=UTF-8''" + exact;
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
    ConnectionAnswering();
    // A head larger than any browser sends: 431, and the connection ends.
    std::size_t head = request.method.size() + request.target.size() + request.version.size() + 4;
    for (const auto& [key, value] : request.headers) head += key.size() + value.size() + 4;
    if (request.headers.size() > kMaxHeaderLines || head > kMaxHead) {
      response.status = 431;
      t_end_connection = true;
      return httplib::Server::HandlerResponse::Handled;
    }
    if (AccessAllowed(request, token, port)) {
      if (request.path != "/favicon.ico") ConnectionShowedToken();
      return httplib::Server::HandlerResponse::Unhandled;
    }
    // A stranger's connection ends with the refusal: it holds no thread for a next try. A page
    // loaded with the token of an earlier start of the studio says what to do.
    response.status = 403;
    if (request.path.rfind("/api/", 0) == 0) {
      response.set_content(Error("forbidden").dump(), "application/json");
    } else {
      response.set_content(kForbiddenPage, "text/html; charset=utf-8");
    }
    t_end_connection = true;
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
  // The body is read here, not by the library, so that every way of sending it (a length, chunks, to
  // the end of the connection, compressed) is held to the limit before it is kept.
  server.Put("/api/settings", [&api](Request, Response response, const httplib::ContentReader& read) {
    std::string body;
    bool over = false;
    const bool whole = read([&](const char* data, std::size_t length) {
      over = body.size() + length > kMaxBody;
      if (!over) body.append(data, length);
      return !over;
    });
    if (!whole) {
      t_end_connection = true;
      response.set_header("Connection", "close");
      // The library has already answered 413 for a declared length over the limit.
      if (over || response.status == 413) {
        response.status = 413;
        response.set_content(Error("the body is over 64 KB").dump(), "application/json");
      } else {
        response.status = 400;
        response.set_content(Error("the body did not arrive whole").dump(), "application/json");
      }
      return;
    }
    Answer(response, [&] { return api.Edit(body); });
  });
  server.Get("/api/mesh.glb", [&api](Request, Response response) {
    Answer(response, [&] {
      const FormatInfo& glb = FormatOf(FormatId::kGlb);
      response.set_content(api.Export(glb), std::string(glb.content_type));
      return json();
    });
  });
  // NAME is any file name (the page sends the settings file's, percent-encoded); it only names the
  // download, through AttachmentDisposition. The query holds the download's options (scale, unit,
  // size, view), as the tool's options take them.
  const std::string export_route = R"(/api/export/([^/]+)\.)" + ExportExtensions();
  server.Get(export_route, [&api](Request request, Response response) {
    Answer(response, [&] {
      const FormatInfo& format = *FindFormat(request.matches[2].str());
      json options = json::object();
      for (const auto& [key, value] : request.params) options[key] = value;
      response.set_content(api.Export(format, ExportOptionsFor(format, options)),
                           std::string(format.content_type));
      response.set_header("Content-Disposition", AttachmentDisposition(request.matches[1].str() + "." +
                                                                       std::string(format.extension)));
      return json();
    });
  });
}

}  // namespace vortell::tool
