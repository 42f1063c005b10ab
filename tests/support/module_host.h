// Test helpers that play the host: load the built module by path, hand it records and settings files.
#pragma once

#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "vortell/plugin_abi.h"

namespace vortell::test {

namespace fs = std::filesystem;

// Loads the plug-in with dlopen and runs its exec entry on a record the test owns. A test writes
// ini text through Settings, gives path() and a loaded Module to RunRequest, then reads the
// results from the Record. Module and Settings must outlive the request: their destructors unload
// the code and delete the file.
constexpr std::size_t kRecordSize = 1585608;

class Module {
 public:
  Module() {
    // If loading fails, both pointers stay null; check exec before RunRequest, which calls it
    // unchecked.
    handle_ = dlopen(VORTELL_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) return;
    name = reinterpret_cast<PluginNameOrmo7Fn>(dlsym(handle_, "PluginNameOrmo7"));
    exec = reinterpret_cast<PluginExecOrmo7Fn>(dlsym(handle_, "PluginExecOrmo7"));
  }
  ~Module() {
    if (handle_ != nullptr) dlclose(handle_);
  }
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  PluginNameOrmo7Fn name = nullptr;
  PluginExecOrmo7Fn exec = nullptr;

 private:
  void* handle_ = nullptr;
};

// The host's record as raw bytes, aligned for the plug-in's doubles.
struct Record {
  // Rounds up to whole 8-byte words; 1585608 bytes make exactly 198201.
  explicit Record(std::uint8_t fill = 0) : words((kRecordSize + 7) / 8) {
    std::memset(bytes(), fill, kRecordSize);
  }
  std::uint8_t* bytes() { return reinterpret_cast<std::uint8_t*>(words.data()); }
  const std::uint8_t* bytes() const { return reinterpret_cast<const std::uint8_t*>(words.data()); }
  SurfaceGrid* grid() { return reinterpret_cast<SurfaceGrid*>(words.data()); }
  std::int32_t Int32At(std::size_t offset) const {
    std::int32_t v;
    // The copy allows unaligned offsets; offset + 4 must stay within kRecordSize.
    std::memcpy(&v, bytes() + offset, 4);
    return v;
  }
  std::vector<std::uint64_t> words;
};

// Widens byte by byte, so only ASCII text converts correctly.
inline std::u16string Utf16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

inline void RunRequest(const Module& m, const std::string& settings_path, Record& record) {
  const std::u16string path = Utf16(settings_path);
  // exec takes the address of a pointer, hence the named variable; path keeps the characters alive
  // during the call.
  const VortellChar16* location = path.c_str();
  m.exec(&location, record.grid());
}

class Settings {
 public:
  explicit Settings(const std::string& content) {
    static int counter = 0;
    // The process id separates parallel test runs, the counter the objects within one.
    path_ = fs::temp_directory_path() /
            ("vortell_abi_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + ".ini");
    // The temporary stream closes at the end of this statement, so the content is on file before
    // path() is used.
    std::ofstream(path_, std::ios::binary) << content;
  }
  ~Settings() { fs::remove(path_); }
  std::string path() const { return path_.string(); }

 private:
  fs::path path_;
};

}  // namespace vortell::test
