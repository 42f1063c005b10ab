#include "studio/server.h"

#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "studio_assets.h"

namespace vortell::tool {
namespace {

using nlohmann::json;

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::size_t kMaxBody = 64 * 1024;

// A connection must send its next request's head whole within this time of its start or of its last
// answer, whatever pace its bytes come at: the page's take microseconds and it polls every 400 ms, and a
// client that sends a header line every second, or nothing, no longer holds a thread.
constexpr auto kRequestTime = 2s;
constexpr auto kWriteTime = 5s;
constexpr std::size_t kRequestsPerConnection = 100;
// Threads for connections at once; beyond them a new connection waits to be accepted. Each slow or
// idle connection holds its thread for at most kRequestTime.
constexpr std::size_t kMaxConnections = 256;

// Set by a handler that leaves part of the request unread (a refused upload): the connection cannot
// carry another request and ends after the answer. The handler runs on the connection's thread.
thread_local bool t_end_connection = false;
// Set when an API route answered: the library has read its request whole, so even a refusal of it
// (400 for a malformed edit) leaves the connection at the next request's start.
thread_local bool t_answered_by_route = false;

// Waits for `events` on `sock` until `deadline`; false when it did not come.
bool WaitFor(int sock, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{sock, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 100)));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

// A socket's address at one end, as bytes to compare.
std::string Address(int sock, int (*get)(int, sockaddr*, socklen_t*)) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (get(sock, reinterpret_cast<sockaddr*>(&address), &length) != 0) return {};
  return std::string(reinterpret_cast<const char*>(&address), std::min<std::size_t>(length, sizeof address));
}

// Ends a connection whose remaining bytes are no request's start, after its answer: the client first
// gets the end of the answer and a moment to read it (closing with its bytes unread would send a reset,
// which can destroy the answer before the client reads it), then the library's next read finds the end.
void EndConnection(int sock) {
  ::shutdown(sock, SHUT_WR);
  const auto until = Clock::now() + 1s;
  char sink[16384];
  while (WaitFor(sock, POLLIN, until) && ::recv(sock, sink, sizeof sink, MSG_DONTWAIT) > 0) {
  }
  ::shutdown(sock, SHUT_RD);
}

// The task queue's answer to enqueue: void in older cpp-httplib, whether it was taken in newer.
using EnqueueResult = decltype(std::declval<httplib::TaskQueue&>().enqueue(std::function<void()>()));

// A thread for each connection (at most kMaxConnections at once), so that connections that send
// slowly or not at all hold only their own threads, never the one that serves the page; and a watch
// over them: a connection that has not sent its next request's head whole within kRequestTime of its
// start or of its last answer, however its bytes are paced, is shut. The library hands a task no
// socket, so the queue finds it: enqueue runs on the accepting thread just after the accept, when the
// new connection is the one socket on the listening address whose peer no other task holds.
class ConnectionQueue final : public httplib::TaskQueue {
 public:
  explicit ConnectionQueue(const int* listening) : listening_(listening) {
    watch_ = std::thread([this] { Watch(); });
  }
  ~ConnectionQueue() override {
    {
      const std::lock_guard lock(state_->mutex);
      state_->stopping = true;
    }
    state_->changed.notify_all();
    watch_.join();
  }

  EnqueueResult enqueue(std::function<void()> fn) override {
    auto connection = std::make_shared<Connection>();
    {
      std::unique_lock lock(state_->mutex);
      state_->changed.wait(lock, [&] { return state_->connections.size() < kMaxConnections; });
      connection->sock = NewConnection();
      if (connection->sock >= 0) connection->peer = Address(connection->sock, ::getpeername);
      connection->deadline = Clock::now() + kRequestTime;
      state_->connections.push_back(connection);
    }
    if (connection->sock >= 0) {
      // The library writes an answer's head and body separately: with Nagle's algorithm the body would
      // wait for the client's delayed acknowledgement of the head, some 40 ms on every change.
      const int on = 1;
      ::setsockopt(connection->sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    // The thread holds the state itself: it outlives this queue until the last connection ends.
    std::thread([state = state_, connection, fn = std::move(fn)] {
      t_state = state.get();
      t_connection = connection.get();
      fn();
      t_connection = nullptr;
      const std::lock_guard lock(state->mutex);
      std::erase(state->connections, connection);
      state->changed.notify_all();
    }).detach();
    // Taken (newer versions ask; older ones expect no answer).
    return static_cast<EnqueueResult>(true);
  }

  void shutdown() override {
    std::unique_lock lock(state_->mutex);
    // Connections waiting for their next request end now rather than at their deadline.
    for (const auto& connection : state_->connections) {
      if (!connection->busy) connection->deadline = Clock::now();
    }
    state_->changed.notify_all();
    state_->changed.wait(lock, [&] { return state_->connections.empty(); });
  }

  // On a connection's thread: its request has arrived and is being answered (no deadline), or has been
  // answered (the next must come within kRequestTime).
  static void Answering() { Mark(true); }
  static void Answered() { Mark(false); }
  // On a connection's thread, after its answer: the connection carries no further request.
  static void EndThisConnection() {
    if (t_connection != nullptr && t_connection->sock >= 0) EndConnection(t_connection->sock);
  }

 private:
  struct Connection {
    int sock = -1;
    std::string peer;
    bool busy = false;
    bool shut = false;
    Clock::time_point deadline;
  };
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::shared_ptr<Connection>> connections;
    bool stopping = false;
  };

  static void Mark(bool busy) {
    if (t_connection == nullptr) return;
    const std::lock_guard lock(t_state->mutex);
    t_connection->busy = busy;
    t_connection->deadline = Clock::now() + kRequestTime;
  }

  // The socket just accepted (called with the state locked, on the accepting thread).
  int NewConnection() const {
    const std::string local = Address(*listening_, ::getsockname);
    DIR* fds = ::opendir("/proc/self/fd");
    if (fds == nullptr) return -1;
    int found = -1;
    while (const dirent* entry = ::readdir(fds)) {
      char* end = nullptr;
      const long fd = std::strtol(entry->d_name, &end, 10);
      if (end == entry->d_name || *end != 0 || fd == ::dirfd(fds) || fd == *listening_) continue;
      const int sock = static_cast<int>(fd);
      if (Address(sock, ::getsockname) != local) continue;
      const std::string peer = Address(sock, ::getpeername);
      if (peer.empty()) continue;
      const bool held = std::any_of(state_->connections.begin(), state_->connections.end(),
                                    [&](const auto& c) { return c->sock == sock && c->peer == peer; });
      if (!held) {
        found = sock;
        break;
      }
    }
    ::closedir(fds);
    return found;
  }

  void Watch() {
    std::unique_lock lock(state_->mutex);
    while (!state_->stopping) {
      state_->changed.wait_for(lock, 100ms);
      const auto now = Clock::now();
      for (const auto& connection : state_->connections) {
        if (connection->busy || connection->shut || connection->sock < 0 || now < connection->deadline)
          continue;
        // Still this connection's socket (its thread may have closed it a moment ago): the library's
        // read then ends, and the connection with it.
        if (Address(connection->sock, ::getpeername) == connection->peer) {
          ::shutdown(connection->sock, SHUT_RDWR);
        }
        connection->shut = true;
      }
    }
  }

  // The connection this thread serves, and the queue's state that holds it.
  static thread_local Connection* t_connection;
  static thread_local State* t_state;
  const int* listening_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::thread watch_;
};

thread_local ConnectionQueue::Connection* ConnectionQueue::t_connection = nullptr;
thread_local ConnectionQueue::State* ConnectionQueue::t_state = nullptr;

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
  new_task_queue = [this] { return new ConnectionQueue(&listening_); };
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
    if ((unread && !t_answered_by_route) || t_end_connection) ConnectionQueue::EndThisConnection();
    t_answered_by_route = false;
    t_end_connection = false;
    ConnectionQueue::Answered();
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

std::string NewAccessToken() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n <= 0) throw SubjectError("studio", "no random numbers for the access token");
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
    ConnectionQueue::Answering();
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
  // download, through AttachmentDisposition.
  const std::string export_route = R"(/api/export/([^/]+)\.)" + ExportExtensions();
  server.Get(export_route, [&api](Request request, Response response) {
    Answer(response, [&] {
      const FormatInfo& format = *FindFormat(request.matches[2].str());
      response.set_content(api.Export(format), std::string(format.content_type));
      response.set_header("Content-Disposition", AttachmentDisposition(request.matches[1].str() + "." +
                                                                       std::string(format.extension)));
      return json();
    });
  });
}

}  // namespace vortell::tool
