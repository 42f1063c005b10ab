// Vortell Studio: a local web server that lets one person tune one settings file in the browser, with
// the plug-in's shape drawn beside the controls. Every change goes through the settings editor and then
// through the plug-in module, called as the tool calls it.
//
// The studio is a module of its own, vortell_studio.so beside the plug-in module: it alone links the
// HTTP server, and with Debian's cpp-httplib what that brings (TLS, compression), so every other
// command starts without loading them. `vortell studio` loads it and calls its one entry point,
// VortellRunStudio. Tool and module are built together from these sources, so the options cross as
// the C++ type they are and a failure comes back as the SubjectError it is.
#pragma once

#include <filesystem>

namespace vortell::tool {

struct StudioOptions {
  std::filesystem::path settings;  // the only file the server writes
  std::filesystem::path plugin;
  int port = 0;  // 0: any free port
  bool open_browser = true;
};

// Serves on 127.0.0.1 until SIGINT or SIGTERM; prints the page's address (with its token) first.
// Returns the exit status. Throws SubjectError when it cannot start.
int RunStudio(const StudioOptions& options);

// The studio module's file name, and its entry point's name and type (RunStudio).
inline constexpr const char* kStudioModuleFile = "vortell_studio.so";
inline constexpr const char* kStudioEntryPoint = "VortellRunStudio";
using RunStudioFn = int (*)(const StudioOptions& options);

}  // namespace vortell::tool

extern "C" int VortellRunStudio(const vortell::tool::StudioOptions& options);
