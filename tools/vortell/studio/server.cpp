#include "studio/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

#include "studio_assets.h"

namespace vortell::tool {
namespace {

using nlohmann::json;

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::size_t kMaxBody = 64 * 1024;

// A request (line, headers, body) must arrive whole within this time of its first byte: the page's
// take microseconds, and a client that sends a header line every second no longer holds a thread.
constexpr auto kRequestTime = 2s;
// How long a connection may wait for its next request: the page polls every 400 ms.
constexpr auto kIdleTime = 2s;
constexpr auto kWriteTime = 5s;
constexpr std::size_t kRequestsPerConnection = 100;
// Threads for connections at once; beyond them a new connection waits to be accepted. Each slow or
// idle connection holds its thread for at most kRequestTime or kIdleTime.
constexpr int kMaxConnections = 256;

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

// A connection's stream for cpp-httplib: reads end at the request's deadline, however the bytes are
// paced, and are buffered (the library reads the headers a byte at a time). Writes are gathered and
// sent together before the next read and once the answer is written: the library writes an answer's
// head and body apart, and as two segments they wake the client twice.
class DeadlineStream final : public httplib::Stream {
 public:
  explicit DeadlineStream(int sock) : sock_(sock) {}
  void SetDeadline(Clock::time_point deadline) { deadline_ = deadline; }
  bool Buffered() const { return begin_ < end_; }

  bool is_readable() const override { return Buffered() || WaitFor(sock_, POLLIN, deadline_); }
  bool is_writable() const override { return WaitFor(sock_, POLLOUT, Clock::now() + kWriteTime); }
  ssize_t read(char* ptr, size_t size) override {
    if (!Flush()) return -1;
    if (!Buffered()) {
      if (size >= sizeof buffer_) return Receive(ptr, size);
      const ssize_t n = Receive(buffer_, sizeof buffer_);
      if (n <= 0) return n;
      begin_ = 0;
      end_ = static_cast<std::size_t>(n);
    }
    const std::size_t n = std::min(size, end_ - begin_);
    std::memcpy(ptr, buffer_ + begin_, n);
    begin_ += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char* ptr, size_t size) override {
    if (pending_.size() + size > kGathered) {
      if (!Flush()) return -1;
      if (size > kGathered) return SendAll(ptr, size) ? static_cast<ssize_t>(size) : -1;
    }
    pending_.append(ptr, size);
    return static_cast<ssize_t>(size);
  }
  // Sends what was written and not yet sent; false when the connection failed.
  bool Flush() {
    // The library reads a request's head a byte at a time: nothing to send is the common case.
    if (pending_.empty()) return true;
    const bool sent = SendAll(pending_.data(), pending_.size());
    pending_.clear();
    return sent;
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    // The same for every request of the connection: asked once.
    if (!peer_) peer_ = Address(::getpeername);
    ip = peer_->first;
    port = peer_->second;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    if (!local_) local_ = Address(::getsockname);
    ip = local_->first;
    port = local_->second;
  }
  socket_t socket() const override { return sock_; }

 private:
  // An answer's head and a page's state together; larger bodies go out as they come.
  static constexpr std::size_t kGathered = 64 * 1024;

  // Waits for the bytes only when none are there: the connection's loop has usually seen them come.
  ssize_t Receive(char* into, std::size_t size) {
    for (;;) {
      const ssize_t n = ::recv(sock_, into, size, MSG_DONTWAIT);
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      if ((errno != EAGAIN && errno != EWOULDBLOCK) || !WaitFor(sock_, POLLIN, deadline_)) return -1;
    }
  }
  bool SendAll(const char* data, std::size_t size) {
    const auto until = Clock::now() + kWriteTime;
    while (size > 0) {
      const ssize_t n = ::send(sock_, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        data += n;
        size -= static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) || !WaitFor(sock_, POLLOUT, until))
        return false;
    }
    return true;
  }
  template <class Get>
  std::pair<std::string, int> Address(Get get) const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    char text[INET_ADDRSTRLEN] = {};
    if (get(sock_, reinterpret_cast<sockaddr*>(&address), &length) == 0 && address.sin_family == AF_INET &&
        ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text) != nullptr) {
      return {text, ntohs(address.sin_port)};
    }
    return {};
  }

  int sock_;
  Clock::time_point deadline_ = Clock::now();
  char buffer_[4096];
  std::size_t begin_ = 0, end_ = 0;
  std::string pending_;
  mutable std::optional<std::pair<std::string, int>> peer_, local_;
};

// Closes a connection; when the client's bytes are still arriving (an upload refused halfway), first
// lets it read the answer: closing with unread bytes sends a reset, which can destroy the answer before
// the client reads it.
void CloseConnection(int sock) {
  int pending = 0;
  if (::ioctl(sock, FIONREAD, &pending) == 0 && pending > 0) {
    ::shutdown(sock, SHUT_WR);
    const auto until = Clock::now() + 1s;
    char sink[16384];
    while (WaitFor(sock, POLLIN, until) && ::recv(sock, sink, sizeof sink, 0) > 0) {
    }
  }
  ::close(sock);
}

// A thread for each connection (at most kMaxConnections at once), so that connections that send
// slowly or not at all hold only their own threads, never the one that serves the page.
class ThreadPerConnection final : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    std::unique_lock lock(count_->mutex);
    count_->changed.wait(lock, [&] { return count_->running < kMaxConnections; });
    ++count_->running;
    // The thread holds the count itself: it outlives this queue until the last connection ends.
    std::thread([count = count_, fn = std::move(fn)] {
      fn();
      const std::lock_guard done(count->mutex);
      --count->running;
      count->changed.notify_all();
    }).detach();
  }
  void shutdown() override {
    std::unique_lock lock(count_->mutex);
    count_->changed.wait(lock, [&] { return count_->running == 0; });
  }

 private:
  struct Count {
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;
  };
  std::shared_ptr<Count> count_ = std::make_shared<Count>();
};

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

StudioServer::StudioServer() {
  new_task_queue = [] { return new ThreadPerConnection; };
  // The Keep-Alive header the library writes then says what the connection's loop does.
  set_keep_alive_max_count(kRequestsPerConnection);
  set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(kIdleTime).count());
  // After a request that was malformed, cut short by its deadline or too long, the connection's bytes
  // are no request's start: it ends after the answer instead of reading them as the next request.
  set_logger([](const httplib::Request&, const httplib::Response& response) {
    const bool unread = response.status == 400 || response.status == 413 || response.status == 414;
    if (unread && !t_answered_by_route) t_end_connection = true;
  });
}

void StudioServer::WidenBacklog() { ::listen(svr_sock_, SOMAXCONN); }

bool StudioServer::process_and_close_socket(socket_t sock) {
  // The library writes an answer's head and body separately: with Nagle's algorithm the body would
  // wait for the client's delayed acknowledgement of the head, some 40 ms on every change.
  const int on = 1;
  ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  DeadlineStream stream(sock);
  bool ok = true;
  for (std::size_t served = 0; served < kRequestsPerConnection; ++served) {
    // Between requests: wait for the next one's first byte, or close when the client is idle or the
    // server stops.
    const auto idle_until = Clock::now() + kIdleTime;
    bool ready = stream.Buffered();
    while (!ready && svr_sock_ != INVALID_SOCKET && Clock::now() < idle_until) {
      ready = WaitFor(sock, POLLIN, std::min(idle_until, Clock::now() + 100ms));
    }
    if (!ready || svr_sock_ == INVALID_SOCKET) break;
    stream.SetDeadline(Clock::now() + kRequestTime);
    t_end_connection = false;
    t_answered_by_route = false;
    bool closed = false;
    ok = process_request(stream, served + 1 == kRequestsPerConnection, closed, nullptr);
    if (!stream.Flush()) ok = false;
    if (!ok || closed || t_end_connection) break;
  }
  CloseConnection(sock);
  return ok;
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
