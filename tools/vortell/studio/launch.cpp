// `vortell studio`: binds the server, prints the page's address, hands it to the browser and serves
// until a signal ends it.
#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "studio.h"
#include "studio/api.h"
#include "studio/server.h"

extern char** environ;

namespace vortell::tool {
namespace {

// Hands the address to the desktop's browser; the studio runs on without one.
void OpenBrowser(const std::string& url) {
  const char* argv[] = {"xdg-open", url.c_str(), nullptr};
  pid_t pid = 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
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
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  ::signal(SIGCHLD, SIG_IGN);  // a browser launcher is never waited for

  const std::string token = NewAccessToken();
  StudioApi api(options);
  httplib::Server server;
  int port = options.port;
  if (port == 0) {
    port = server.bind_to_any_port("127.0.0.1");
  } else if (!server.bind_to_port("127.0.0.1", port)) {
    port = -1;
  }
  if (port <= 0) throw ToolError("studio", "cannot listen on 127.0.0.1:" + std::to_string(options.port));
  InstallStudioRoutes(server, api, token, port);

  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/?token=" + token;
  std::printf("%s\n", url.c_str());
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
    stopper.join();
  }
  return served ? 0 : 2;
}

}  // namespace vortell::tool
