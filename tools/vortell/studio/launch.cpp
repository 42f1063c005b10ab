// The studio module's entry (see studio.h): binds the server, prints the page's address, hands it to
// the browser and serves until a signal ends it.
#include <fcntl.h>
#include <httplib.h>
#include <malloc.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>

#include "cli/plugin_host.h"
#include "studio/access.h"
#include "studio/api.h"
#include "studio/server.h"
#include "studio/studio.h"

extern char** environ;

namespace vortell::tool {
namespace {

// The page's address in a private file (mode 0600, in the user's runtime folder or else the temporary
// folder) that sends the browser on to it, so that the token never stands on a command line, where
// every local user could read it; removed when the studio ends.
class RedirectFile {
 public:
  explicit RedirectFile(const std::string& url) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code ec;
    const std::filesystem::path folder =
        runtime != nullptr && *runtime != '\0' && std::filesystem::is_directory(runtime, ec)
            ? std::filesystem::path(runtime)
            : std::filesystem::temp_directory_path(ec);
    std::string name = (folder / "vortell-studio-XXXXXX.html").string();
    const int fd = ::mkstemps(name.data(), 5);  // made with mode 0600, a name no one else has
    if (fd < 0) return;
    const std::string page =
        "<!DOCTYPE html>\n<meta charset=\"utf-8\">\n<meta http-equiv=\"refresh\" content=\"0;url=" + url +
        "\">\n<title>Vortell Studio</title>\n<p><a href=\"" + url + "\">Vortell Studio</a></p>\n";
    const bool written =
        ::fchmod(fd, 0600) == 0 && ::write(fd, page.data(), page.size()) == static_cast<ssize_t>(page.size());
    ::close(fd);
    if (written)
      path_ = name;
    else
      ::unlink(name.c_str());
  }
  ~RedirectFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  RedirectFile(const RedirectFile&) = delete;
  RedirectFile& operator=(const RedirectFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Hands a file to the desktop's browser; the studio runs on without one.
void OpenBrowser(const std::string& path) {
  if (path.empty()) {
    std::fprintf(stderr, "vortell: studio: no file for the browser could be made; open the address above\n");
    return;
  }
  const char* argv[] = {"xdg-open", path.c_str(), nullptr};
  pid_t pid = 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The studio ignores SIGPIPE and SIGCHLD and blocks the signals that stop it; the browser starts
  // with none of that, as from a shell.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, ignored;
  sigemptyset(&none);
  sigemptyset(&ignored);
  sigaddset(&ignored, SIGPIPE);
  sigaddset(&ignored, SIGCHLD);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &ignored);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (posix_spawnp(&pid, "xdg-open", &actions, &attributes, const_cast<char**>(argv), environ) != 0) {
    std::fprintf(stderr, "vortell: studio: no browser could be opened; open the address above\n");
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
}

// The studio's port on [::1], held so that no other program can listen there: a browser asked for
// localhost tries ::1 first and would hand the token to whoever did. Bound but not listening, it
// refuses connections, and the browser goes on to 127.0.0.1. Without SO_REUSEADDR or SO_REUSEPORT no
// other socket can bind it. -1 with errno set when it cannot be held.
int HoldLoopbackSix(int port) {
  const int sock = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return -1;
  const int only = 1;
  ::setsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(static_cast<std::uint16_t>(port));
  address.sin6_addr = in6addr_loopback;
  if (::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    ::close(sock);
    errno = error;
    return -1;
  }
  return sock;
}

// A system without IPv6 has no [::1] for anyone to take.
bool NoLoopbackSix(int error) { return error == EAFNOSUPPORT || error == EADDRNOTAVAIL; }

int PortOf(int sock) {
  sockaddr_in6 address{};
  socklen_t length = sizeof address;
  return ::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length) == 0 ? ntohs(address.sin6_port)
                                                                                  : -1;
}

// Binds `server` to 127.0.0.1:`port` and holds the same port on [::1] in `held`; for port 0, a port
// free on both. Returns the port; throws SubjectError when it cannot be had.
int BindLoopback(StudioServer& server, int port, int& held) {
  const std::string wanted = port == 0 ? "a free port" : std::to_string(port);
  const auto refuse = [&] { return SubjectError("studio", "cannot listen on 127.0.0.1:" + wanted); };
  if (port != 0) {
    held = HoldLoopbackSix(port);
    if (held < 0 && !NoLoopbackSix(errno)) {
      throw SubjectError("studio", "cannot hold [::1]:" + wanted +
                                       ": another program has it, and a browser asked for localhost would "
                                       "hand it the page's token; choose another --port");
    }
    if (!server.bind_to_port("127.0.0.1", port)) throw refuse();
    return port;
  }
  // The system picks a port free on [::1], then 127.0.0.1 must have it free too.
  for (int attempt = 0; attempt < 50; ++attempt) {
    held = HoldLoopbackSix(0);
    if (held < 0) {
      if (!NoLoopbackSix(errno)) break;
      const int any = server.bind_to_any_port("127.0.0.1");
      if (any <= 0) throw refuse();
      return any;
    }
    const int chosen = PortOf(held);
    if (chosen > 0 && server.bind_to_port("127.0.0.1", chosen)) return chosen;
    ::close(held);
    held = -1;
  }
  throw refuse();
}

}  // namespace

int RunStudio(const StudioOptions& options) {
#if defined(__GLIBC__)
  // The tool keeps freed memory for the next file of a batch; a server that runs for hours gives back
  // what a burst of connections took (the C library's defaults).
  mallopt(M_TRIM_THRESHOLD, 128 * 1024);
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
  // The signals that end the studio are taken by a thread of their own, which stops the server.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  ::signal(SIGCHLD, SIG_IGN);  // a browser launcher is never waited for
  // A browser that goes away in the middle of an answer ends that answer, never the studio.
  ::signal(SIGPIPE, SIG_IGN);

  const std::string token = NewAccessToken();
  const PluginModule module(options.plugin);
  StudioApi api(
      options.settings, [&module](const auto& settings) { return module.Generate(settings); }, true);
  StudioServer server;
  int held = -1;
  const int port = BindLoopback(server, options.port, held);
  server.WidenBacklog();
  InstallStudioRoutes(server, api, token, port);

  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/?token=" + token;
  std::printf("%s\n", url.c_str());
  std::fflush(stdout);
  std::unique_ptr<RedirectFile> redirect;
  if (options.open_browser) {
    redirect = std::make_unique<RedirectFile>(url);
    OpenBrowser(redirect->path());
  }

  // The server's stop ends a server that listens, and nothing before: a signal that comes before it
  // listens stops it as soon as it does (or finds it failed).
  std::atomic<bool> ended{false};
  std::thread stopper([&] {
    int signal = 0;
    sigwait(&stop_signals, &signal);
    while (!server.is_running() && !ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server.stop();
  });
  const bool served = server.listen_after_bind();
  ended = true;
  if (stopper.joinable()) {
    // A failed server ends the waiting thread the way a signal would.
    if (!served) ::kill(::getpid(), SIGTERM);
    stopper.join();
  }
  if (held >= 0) ::close(held);
  return served ? 0 : 2;
}

}  // namespace vortell::tool

// The module's one export; the type is checked against the tool's RunStudioFn here.
extern "C" __attribute__((visibility("default"))) int VortellRunStudio(
    const vortell::tool::StudioOptions& options) {
  static_assert(std::is_same_v<decltype(&VortellRunStudio), vortell::tool::RunStudioFn>);
  return vortell::tool::RunStudio(options);
}
