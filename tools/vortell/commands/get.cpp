// vortell get: the values the plug-in uses from a settings file, for scripts.
#include <cstdio>
#include <memory>

#include "cli/plugin_host.h"
#include "commands/commands.h"
#include "common/shortest_decimal.h"
#include "common/subject_error.h"
#include "edit/settings_edit.h"
#include "report/settings_report.h"

namespace vortell::tool {
namespace {

// Answers each KEY on the command line with the number the plug-in ends up using. RunGet looks up
// the keys first, then explains the file once and gathers the answers in one string, so a failure
// on the way leaves stdout empty. AddGetCommand hands the exit status to the app's owner through
// `status`.
constexpr const char* kGetHelp =
    "usage: vortell get SETTINGS.ini KEY [KEY ...]\n"
    "\n"
    "Prints the value the plug-in uses for each KEY, one a line, as a settings file writes it\n"
    "(TotalVortells in tenths of a turn): the default where the key is missing or malformed,\n"
    "the value after the plug-in's clamps, and for a choice the choice it makes (ShapeNum 9 is\n"
    "the octagon, 6). KEY is one of the fourteen settings, in any letter case (vortell help set\n"
    "lists them). Nothing is printed unless every KEY is one.\n"
    "\n"
    "Example:\n"
    "  $ vortell get coil.ini WidthTop ZPosTop\n";

int RunGet(const std::vector<std::string>& arguments) {
  if (arguments.size() < 2)
    throw SubjectError("get", "give the settings file and one KEY or more (see --help)");
  const std::filesystem::path file = arguments.front();
  std::vector<const SettingInfo*> asked;
  // An unknown KEY is to end the run here, before the file is looked at or a line is printed.
  for (std::size_t k = 1; k < arguments.size(); ++k) asked.push_back(&edit::SettingNamed(arguments[k]));
  CheckReadableFile(file);
  const auto lines = ExplainSettings(file);
  std::string out;
  // Going by `asked` keeps the order of the command line, and a KEY given twice is answered twice.
  // Settings are matched by address, so both lookups must point into the same table.
  for (const SettingInfo* setting : asked) {
    for (const auto& line : lines) {
      if (line.setting == setting) out += ShortestDecimal(UsedValue(line)) + "\n";
    }
  }
  std::fputs(out.c_str(), stdout);
  return 0;
}

}  // namespace

void AddGetCommand(CLI::App& app, const CommonOptions&, int& status) {
  AddCommand(
      app, "get", "print the values the plug-in uses for settings, one a line", [] { return kGetHelp; },
      [&status](CLI::App& get) {
        // Parsing fills this vector after the lambda has returned; the callback's copy of the
        // pointer keeps it alive.
        auto arguments = std::make_shared<std::vector<std::string>>();
        get.add_option("arguments", *arguments);
        get.callback([&status, arguments] { status = RunGet(*arguments); });
      });
}

}  // namespace vortell::tool
