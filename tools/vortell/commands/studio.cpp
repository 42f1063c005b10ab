// vortell studio: parses the studio's options and hands over to the studio module (studio/studio.h).
#include "studio/studio.h"

#include <dlfcn.h>

#include <memory>
#include <string>

#include "cli/plugin_host.h"
#include "cli/standard_streams.h"
#include "commands/commands.h"
#include "common/subject_error.h"

namespace vortell::tool {
namespace {

constexpr const char* kStudioHelp =
    "usage: vortell studio SETTINGS.ini [--port N] [--no-open]\n"
    "\n"
    "Serves Vortell Studio on 127.0.0.1 and prints the page's address with its access token; opens\n"
    "it in the default browser unless --no-open. The page has a control for each setting, the\n"
    "plug-in's shape drawn in 3-D beside them, undo and redo, and downloads of the mesh and a picture.\n"
    "Every change is written to SETTINGS.ini as `vortell set` writes it (a missing file is created on\n"
    "the first change); changes made on disk show within a second. Ctrl-C ends it.\n"
    "SETTINGS.ini is changed where it is, so it is never - (stdin).\n"
    "\n"
    "options:\n"
    "  --port N   the port to listen on, 1 to 65535 (default: any free port)\n"
    "  --no-open  do not open a browser\n";

// CLI11 reads an empty string from a validator as accepted and other text as the error to show, so
// this keeps CLI::Range's test but words the refusal itself. Only values given on the command line
// are checked: --port 0 is refused, while the default 0 still stands for any free port.
const CLI::Validator kPortNumber(
    [](std::string& text) {
      return CLI::Range(1, 65535)(text).empty() ? std::string()
                                                : text + " is not a port number from 1 to 65535";
    },
    "PORT");

struct StudioCommandOptions {
  // A vector lets the parser take any number of names; RunStudioCommand checks the count and words
  // the error.
  std::vector<std::filesystem::path> settings;  // exactly one
  int port = 0;                                 // 0: any free port
  bool no_open = false;
};

// Loads the studio module and serves through it. The module stays loaded until the tool exits: the
// threads of its server's last connections may outlive the call.
int RunStudioModule(const StudioOptions& options) {
  const std::filesystem::path path = ToolModulePath(kStudioModuleFile);
  // RTLD_NOW makes a module with unresolved functions fail here, not in the middle of serving;
  // RTLD_LOCAL keeps its symbols out of later lookups by other libraries.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror clears its message when called, so it is called once and the result kept; it may be
    // null.
    const char* why = ::dlerror();
    throw SubjectError(path.string(), std::string("cannot load the studio module") +
                                          (why != nullptr ? std::string(" (") + why + ")" : ""));
  }
  // dlsym knows only the name, not the signature: the module's function must match RunStudioFn
  // exactly.
  const auto run = reinterpret_cast<RunStudioFn>(::dlsym(handle, kStudioEntryPoint));
  if (run == nullptr) {
    ::dlclose(handle);
    throw SubjectError(path.string(),
                       std::string("not Vortell's studio module: ") + kStudioEntryPoint + " is missing");
  }
  return run(options);
}

int RunStudioCommand(const CommonOptions& common, const StudioCommandOptions& options) {
  if (options.settings.size() != 1) throw SubjectError("studio", "give one settings file (see --help)");
  // front() relies on the count check above, which has already refused an empty list.
  if (NamesStdin(options.settings.front().string())) {
    throw SubjectError(options.settings.front().string(),
                       "is stdin, and the studio changes a settings file where it is; give its name");
  }
  StudioOptions studio;
  studio.settings = options.settings.front();
  studio.plugin = common.plugin;
  studio.port = options.port;
  studio.open_browser = !options.no_open;
  // A missing file is made by the first change; one that is there must be readable.
  std::error_code ec;
  // With an error code, exists() does not throw; if the test itself fails it returns false and the
  // path goes to the module unchecked.
  if (std::filesystem::exists(studio.settings, ec)) CheckReadableFile(studio.settings);
  return RunStudioModule(studio);
}

}  // namespace

void AddStudioCommand(CLI::App& app, const CommonOptions& common, int& status) {
  AddCommand(
      app, "studio", "tune a settings file in the browser, the shape drawn live beside it",
      [] { return std::string(kStudioHelp); },
      [&common, &status](CLI::App& studio) {
        // The parser writes into these fields after this lambda has returned, so they live on the
        // heap and the callback's copy of the pointer keeps them alive. common and status are held
        // by reference and must outlive the parse.
        auto options = std::make_shared<StudioCommandOptions>();
        studio.add_option("settings", options->settings);
        studio.add_option("--port", options->port)->expected(1)->check(kPortNumber);
        // Refuses a value on the flag, such as --no-open=false.
        studio.add_flag("--no-open", options->no_open)->disable_flag_override();
        studio.callback([&common, &status, options] { status = RunStudioCommand(common, *options); });
      });
}

}  // namespace vortell::tool
