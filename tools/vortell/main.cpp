// vortell: runs the plug-in module the way a host does and shows what it generated.
//
//   vortell [--plugin MODULE] [SETTINGS.ini]
//
// Without a settings file the plug-in gets the null path and uses its embedded defaults.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "vortell/plugin_abi.h"

namespace {

namespace fs = std::filesystem;

std::string Narrow(const char16_t* text) {
  std::string out;
  for (; *text != 0; ++text) out.push_back(*text < 0x80 ? static_cast<char>(*text) : '?');
  return out;
}

// UTF-8 file name to the UTF-16 path the plug-in takes (code points above U+FFFF as surrogate pairs).
std::u16string Widen(const std::string& utf8) {
  std::u16string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b0 = static_cast<unsigned char>(utf8[i]);
    const int length = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
    std::uint32_t cp = length == 1 ? b0 : b0 & (0x7Fu >> length);
    for (int k = 1; k < length && i + static_cast<std::size_t>(k) < utf8.size(); ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + static_cast<std::size_t>(k)]) & 0x3Fu);
    }
    i += static_cast<std::size_t>(length);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

fs::path DefaultModulePath() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return (ec ? fs::path(".") : self.parent_path()) / "vortell.so";
}

int Fail(const std::string& subject, const std::string& problem) {
  std::fprintf(stderr, "vortell: %s: %s\n", subject.c_str(), problem.c_str());
  return 2;
}

void PrintUsage() {
  std::puts(
      "usage: vortell [--plugin MODULE] [SETTINGS.ini]\n"
      "Runs the Vortell plug-in like a host and prints the record it fills: the grid header and a few\n"
      "rings. Without SETTINGS.ini the plug-in uses its defaults. MODULE defaults to vortell.so next\n"
      "to this program.");
}

}  // namespace

int main(int argc, char** argv) {
  fs::path module = DefaultModulePath();
  std::string settings;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      PrintUsage();
      return 0;
    }
    if (arg == "--plugin" && i + 1 < argc) {
      module = argv[++i];
    } else if (!arg.empty() && arg[0] == '-') {
      return Fail(arg, "unknown option (see --help)");
    } else if (settings.empty()) {
      settings = arg;
    } else {
      return Fail(arg, "only one settings file is taken");
    }
  }

  // The plug-in silently uses its defaults for a file it cannot read, so the tool checks first.
  if (!settings.empty()) {
    std::ifstream probe(settings, std::ios::binary);
    if (!fs::is_regular_file(settings) || !probe) {
      return Fail(settings, fs::exists(settings) ? "not a readable file" : "no such file");
    }
  }

  void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return Fail(module.string(), "cannot load the plug-in module");
  auto name_fn = reinterpret_cast<PluginNameOrmo7Fn>(dlsym(handle, "PluginNameOrmo7"));
  auto exec_fn = reinterpret_cast<PluginExecOrmo7Fn>(dlsym(handle, "PluginExecOrmo7"));
  if (name_fn == nullptr || exec_fn == nullptr) {
    return Fail(module.string(), "not a Vortell plug-in (PluginNameOrmo7/PluginExecOrmo7 missing)");
  }

  auto grid = std::make_unique<SurfaceGrid>();  // value-initialised: all zero
  const std::u16string path = Widen(settings);
  const VortellChar16* path_ptr = settings.empty() ? nullptr : path.c_str();
  exec_fn(&path_ptr, grid.get());

  std::printf("plug-in   %s (%s)\n", Narrow(name_fn()).c_str(), module.c_str());
  std::printf("settings  %s\n", settings.empty() ? "(none: defaults)" : settings.c_str());
  std::printf("mode      %d (%s)\n", grid->Mode,
              grid->Mode == VORTELL_MODE_OPEN ? "open tube" : "capped tube");
  std::printf("grid      %d points per ring x %d rings\n", grid->PointsPerRing, grid->RingCount);
  const int rings = grid->RingCount;
  const int shown[] = {0, 1, 2, rings / 2, rings - 3, rings - 2, rings - 1};
  int last = -1;
  for (const int r : shown) {
    if (r <= last || r >= rings) continue;
    last = r;
    std::printf("ring %3d  point 0 (% .17g, % .17g, % .17g)\n", r, grid->Points[0][r].X, grid->Points[0][r].Y,
                grid->Points[0][r].Z);
  }
  dlclose(handle);
  return 0;
}
