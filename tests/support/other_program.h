// Another program running beside a test (tests/support/other_writer.cpp, the tool), as its own process
// and, when asked, as another user; what it printed is read once it has ended.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace vortell::test {

// Where another program runs, beyond its arguments. By default: the test's folder and stdin and
// stderr, and a pipe for its stdout that Finish() reads.
struct Surroundings {
  std::filesystem::path folder;  // its working folder
  int input = -1;                // a descriptor its stdin reads
  int output = -1;               // a descriptor its stdout writes, in place of the pipe
  std::string errors;            // a file its stderr goes to, made anew (in `folder` when relative)
  std::vector<std::pair<std::string, std::string>> environment;  // variables set for it
  const struct passwd* as_user = nullptr;                        // another user it runs as (root only)
};

class OtherProgram {
 public:
  explicit OtherProgram(const std::vector<std::string>& argv, const struct passwd* as_user = nullptr)
      : OtherProgram(argv, AsUser(as_user)) {}
  OtherProgram(const std::vector<std::string>& argv, const Surroundings& around) {
    // Everything the child needs is made before it is forked: after the fork it only makes system calls.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> variables;
    for (char** v = environ; *v != nullptr; ++v) {
      const std::string variable = *v;
      bool replaced = false;
      for (const auto& [name, value] : around.environment) replaced |= variable.starts_with(name + "=");
      if (!replaced) variables.push_back(variable);
    }
    for (const auto& [name, value] : around.environment) variables.push_back(name + "=" + value);
    std::vector<char*> env;
    for (auto& v : variables) env.push_back(v.data());
    env.push_back(nullptr);
    int out[2] = {around.output, -1};
    if (around.output < 0 && ::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      if (!around.folder.empty() && ::chdir(around.folder.c_str()) != 0) ::_exit(127);
      if (around.input >= 0) ::dup2(around.input, 0);
      ::dup2(around.output >= 0 ? around.output : out[1], 1);
      if (!around.errors.empty()) {
        const int err = ::open(around.errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (err < 0 || ::dup2(err, 2) < 0) ::_exit(127);
      }
      if (around.as_user != nullptr &&
          (::setgroups(0, nullptr) != 0 || ::setgid(around.as_user->pw_gid) != 0 ||
           ::setuid(around.as_user->pw_uid) != 0)) {
        ::_exit(126);
      }
      ::execve(args[0], args.data(), env.data());
      ::_exit(127);
    }
    if (around.output < 0) {
      ::close(out[1]);
      output_ = out[0];
    }
  }
  ~OtherProgram() { Finish(); }
  OtherProgram(const OtherProgram&) = delete;
  OtherProgram& operator=(const OtherProgram&) = delete;

  bool Running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == 0) return true;
    pid_ = -1;
    status_ = status;
    return false;
  }
  void Signal(int signal) {
    if (pid_ > 0) ::kill(pid_, signal);
  }
  // What it printed, once it has ended; nothing unless it exited with 0.
  std::optional<std::string> Finish() {
    std::string text;
    if (output_ >= 0) {
      char chunk[4096];
      ssize_t got;
      while ((got = ::read(output_, chunk, sizeof chunk)) > 0)
        text.append(chunk, static_cast<std::size_t>(got));
      ::close(output_);
      output_ = -1;
      printed_ = text;
    }
    if (pid_ > 0) {
      ::waitpid(pid_, &status_, 0);
      pid_ = -1;
    }
    if (!WIFEXITED(status_) || WEXITSTATUS(status_) != 0) return std::nullopt;
    return printed_;
  }
  // How it ended, once it has, as waitpid tells (WIFSIGNALED, WEXITSTATUS).
  int Status() {
    Finish();
    return status_;
  }

 private:
  static Surroundings AsUser(const struct passwd* as_user) {
    Surroundings around;
    around.as_user = as_user;
    return around;
  }

  pid_t pid_ = -1;
  int output_ = -1;
  int status_ = -1;
  std::string printed_;
};

// What other_writer's saving modes print at the end: how many saves, and how many were lost or had
// their content replaced. Nothing when it did not end well or printed something else.
struct SaveCounts {
  long saves = 0, lost = -1, replaced = -1;
  std::string line;  // as printed
};
inline std::optional<SaveCounts> ReadSaveCounts(const std::optional<std::string>& printed) {
  SaveCounts counts;
  if (!printed || std::sscanf(printed->c_str(), "saves=%ld lost=%ld replaced=%ld", &counts.saves,
                              &counts.lost, &counts.replaced) != 3) {
    return std::nullopt;
  }
  counts.line = *printed;
  return counts;
}

// Another user's folder setting, made in `dir` (which others may then pass through): a folder anyone
// may write to and only owners delete from, as /tmp, and a home only the test's user may enter; and
// that other user, nobody. Needs root.
struct SharedFolder {
  std::filesystem::path shared, home;
  const struct passwd* other = nullptr;
};
inline std::optional<SharedFolder> MakeSharedFolder(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  const struct passwd* nobody = ::getpwnam("nobody");
  if (::geteuid() != 0 || nobody == nullptr) return std::nullopt;
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  SharedFolder made{dir / "shared", dir / "home", nobody};
  fs::create_directories(made.shared);
  fs::create_directories(made.home);
  fs::permissions(made.shared, fs::perms::all | fs::perms::sticky_bit);
  fs::permissions(made.home, fs::perms::owner_all);
  return made;
}

}  // namespace vortell::test
