// The command line's frame: the tool's CLI11 app with the options every command shares (--plugin,
// -h/--help, --version, `vortell help COMMAND`), a command's subcommand with the tool's own help text,
// and the one place where whatever went wrong becomes the line `vortell: SUBJECT: PROBLEM`.
#pragma once

#include <CLI/CLI.hpp>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vortell::tool {

// What every command takes besides its own options.
struct CommonOptions {
  std::filesystem::path plugin;  // the module to load
};

// Gives the tool's app its common options; `common.plugin` starts as the installed module.
void SetUpApp(CLI::App& app, CommonOptions& common);

// A command of the app: `summary` is its line in `vortell --help`, `help` makes what `vortell help NAME`
// and `vortell NAME --help` print, and `set_up` adds its options and its callback. Both run only when
// the command line uses the command: making every command's options and help at each start was some
// 15 % of the instructions of `vortell --version`.
void AddCommand(CLI::App& app, const std::string& name, const std::string& summary,
                std::function<std::string()> help, std::function<void(CLI::App&)> set_up);

// A transform (->transform, so that the value is replaced) of a value that is one of `names`, compared after
// `fold` (by default without letter case); the value becomes the name as listed. Any other value gets
// "\"VALUE\" is not WHAT (a, b or c)".
CLI::Validator Choice(std::vector<std::string> names, const std::string& what,
                      std::function<std::string(std::string)> fold = CLI::ignore_case);

// Parses the command line, which runs the command's callback; the exit status is the command's, or 2
// with the usage on stderr when no command is given.
int RunCommandLine(CLI::App& app, int argc, char** argv, const int& command_status);

// The one report of a failure, called from a catch block: prints help or the version when that was
// asked for (status 0), otherwise one line `vortell: SUBJECT: PROBLEM` on stderr (status 2).
int ReportError(const CLI::App& app);

// The line itself, also for the problems of one file in a batch that goes on with the next.
void PrintError(std::string_view subject, std::string_view problem);
// That line as text, with its newline.
std::string ErrorLine(std::string_view subject, std::string_view problem);

}  // namespace vortell::tool
