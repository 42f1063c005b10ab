// What the fuzz targets share: the check that stops a run, and a scratch file or folder of a target's
// own, removed when the run ends. Scratch goes to memory (/dev/shm) where there is such a folder: the
// writes that flush to the disk then cost nothing, and a run is not paced by the disk.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace vortell::fuzz {

inline void Check(bool condition) {
  if (!condition) __builtin_trap();
}

// With VORTELL_FUZZ_DESCRIBE set, a target whose input is read as it goes says what each part of
// it was taken for, a word a line on standard error, for naming seeds by what they hold
// (fuzz/name_seeds.py).
inline void Describe(const std::string& word) {
  static const bool describing = std::getenv("VORTELL_FUZZ_DESCRIBE") != nullptr;
  if (describing) std::fprintf(stderr, "describe: %s\n", word.c_str());
}

// "/dev/shm/vortell_fuzz_TAG_XXXXXX", or the same in /tmp.
inline std::string ScratchPattern(const std::string& tag) {
  std::error_code error;
  const char* folder = std::filesystem::is_directory("/dev/shm", error) ? "/dev/shm" : "/tmp";
  return std::string(folder) + "/vortell_fuzz_" + tag + "_XXXXXX";
}

// An empty file of its own.
struct ScratchFile {
  explicit ScratchFile(const std::string& tag) {
    std::string name = ScratchPattern(tag);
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

// An empty folder of its own, removed with all it holds.
struct ScratchFolder {
  explicit ScratchFolder(const std::string& tag) {
    std::string name = ScratchPattern(tag);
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
