// Vortell Studio: a local web server that lets one person tune one settings file in the browser, with
// the plug-in's shape drawn beside the controls. Every change goes through the settings editor and then
// through the plug-in module, called as the tool calls it.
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
// Returns the exit status.
int RunStudio(const StudioOptions& options);

}  // namespace vortell::tool
