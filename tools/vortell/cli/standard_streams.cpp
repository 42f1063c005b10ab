#include "cli/standard_streams.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/app.h"
#include "common/subject_error.h"

namespace vortell::tool {

namespace {

// The first error a write to stdout met; 0 while none has.
std::atomic<int> g_stdout_error{0};
// SIGPIPE was ignored when the tool started: whoever started it wants to hear of a closed pipe.
bool g_pipe_signal_was_ignored = false;

constexpr std::size_t kLargestSettings = std::size_t{1} << 20;

void Remember(int error) {
  int none = 0;
  g_stdout_error.compare_exchange_strong(none, error != 0 ? error : EIO);
}

[[noreturn]] void CannotRead(int error) {
  throw SubjectError(kStdinPath, "cannot be read: " + SystemErrorText(error));
}

}  // namespace

bool NamesStdin(std::string_view argument) {
  return argument == "-" || argument == kStdinPath || argument == "/dev/fd/0" ||
         argument == "/proc/self/fd/0";
}

void ReadStdinOnce() {
  struct stat info {};
  if (::fstat(STDIN_FILENO, &info) != 0) CannotRead(errno);
  if (S_ISREG(info.st_mode)) return;
  const int file = ::memfd_create("vortell-settings", MFD_CLOEXEC);
  if (file < 0) CannotRead(errno);
  std::size_t total = 0;
  char chunk[16384];
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Whoever started the tool left stdin non-blocking: wait for it as a blocking read would.
      pollfd ready{STDIN_FILENO, POLLIN, 0};
      ::poll(&ready, 1, -1);
      continue;
    }
    if (got < 0) {
      const int error = errno;
      ::close(file);
      CannotRead(error);
    }
    if (got == 0) break;
    total += static_cast<std::size_t>(got);
    if (total > kLargestSettings) {
      ::close(file);
      throw SubjectError(kStdinPath, "too large to be a settings file (over " +
                                         std::to_string(kLargestSettings >> 10) + " KB)");
    }
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(file, chunk + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) {
        const int error = errno;
        ::close(file);
        CannotRead(error);
      }
      done += put;
    }
  }
  // Opening /dev/stdin now opens the file in memory afresh, from its start.
  const int moved = ::dup2(file, STDIN_FILENO);
  const int error = errno;
  ::close(file);
  if (moved < 0) CannotRead(error);
}

void CatchBrokenPipes() {
  struct sigaction ignore {};
  struct sigaction before {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, &before);
  g_pipe_signal_was_ignored = before.sa_handler == SIG_IGN;
}

bool PrintOut(std::string_view bytes) {
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) Remember(errno);
  return !StdoutFailed();
}

bool StdoutFailed() {
  if (g_stdout_error.load() != 0) return true;
  // A printf elsewhere failed: its errno is the best account there is.
  if (std::ferror(stdout) != 0) {
    Remember(errno);
    return true;
  }
  return false;
}

int FinishStdout(int status) {
  if (std::fflush(stdout) != 0) {
    Remember(errno);
  } else {
    StdoutFailed();
  }
  const int error = g_stdout_error.load();
  if (error == 0) return status;
  if (error == EPIPE && !g_pipe_signal_was_ignored) {
    // Every file is whole by now: the tool ends as a filter whose reader went away does.
    ::signal(SIGPIPE, SIG_DFL);
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    ::pthread_sigmask(SIG_UNBLOCK, &pipe, nullptr);
    ::raise(SIGPIPE);
    return 128 + SIGPIPE;  // the status a shell gives it, should the signal not end the process
  }
  PrintError("stdout", SystemErrorText(error));
  return 2;
}

}  // namespace vortell::tool
