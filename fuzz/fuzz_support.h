// What the fuzz targets share: the check that stops a run, and a scratch file or folder of a target's
// own, removed when the run ends.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace vortell::fuzz {

inline void Check(bool condition) {
  if (!condition) __builtin_trap();
}

// An empty file /tmp/vortell_fuzz_TAG_XXXXXX.
struct ScratchFile {
  explicit ScratchFile(const std::string& tag) {
    std::string name = "/tmp/vortell_fuzz_" + tag + "_XXXXXX";
    const int fd = ::mkstemp(name.data());
    Check(fd >= 0);
    ::close(fd);
    path = name;
  }
  ~ScratchFile() {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  std::string path;
};

// An empty folder /tmp/vortell_fuzz_TAG_XXXXXX, removed with all it holds.
struct ScratchFolder {
  explicit ScratchFolder(const std::string& tag) {
    std::string name = "/tmp/vortell_fuzz_" + tag + "_XXXXXX";
    Check(::mkdtemp(name.data()) != nullptr);
    path = name;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  std::filesystem::path path;
};

}  // namespace vortell::fuzz
