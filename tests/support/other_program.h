// Another program running beside a test (tests/support/other_writer.cpp, say), as its own process and,
// when asked, as another user; what it printed is read once it has ended.
#pragma once

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vortell::test {

class OtherProgram {
 public:
  explicit OtherProgram(const std::vector<std::string>& argv, const struct passwd* as_user = nullptr) {
    int out[2];
    if (::pipe(out) != 0) return;
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
      if (as_user != nullptr && (::setgroups(0, nullptr) != 0 || ::setgid(as_user->pw_gid) != 0 ||
                                 ::setuid(as_user->pw_uid) != 0)) {
        ::_exit(126);
      }
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::close(out[1]);
    output_ = out[0];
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

 private:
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
