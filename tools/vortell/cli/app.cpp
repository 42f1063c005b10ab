#include "cli/app.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <vector>

#include "cli/plugin_host.h"
#include "cli/tool_error.h"

namespace vortell::tool {
namespace {

// The commands in the order they were added; `help` names topics and is no command to list.
std::vector<const CLI::App*> Commands(const CLI::App& app) {
  return app.get_subcommands([](const CLI::App* sub) { return sub->get_name() != "help"; });
}

std::string Usage(const CLI::App& app) {
  std::string text =
      "usage: vortell COMMAND [options] [SETTINGS.ini ...]\n"
      "\n"
      "Runs the Vortell plug-in like a host and works with the helical tube it generates.\n"
      "Without a settings file the plug-in uses its embedded defaults.\n"
      "\n"
      "commands:\n";
  for (const CLI::App* command : Commands(app)) {
    std::string name = command->get_name();
    name.resize(std::max<std::size_t>(name.size(), 8), ' ');
    text += "  " + name + " " + command->get_description() + "\n";
  }
  return text +
         "\n"
         "common options:\n"
         "  --plugin MODULE  the plug-in module (default: the installed vortell.so)\n"
         "  --help           help for a command: vortell help COMMAND, or vortell COMMAND --help\n"
         "  --version        the tool's version\n";
}

// The command this command line named, if any.
const CLI::App* UsedCommand(const CLI::App& app) {
  const auto used = app.get_subcommands();
  return used.empty() ? nullptr : used.front();
}

// Where a person finds the right way to write it.
std::string SeeHelp(const CLI::App* command) {
  return command == nullptr || command->get_name() == "help"
             ? " (see vortell --help)"
             : " (see vortell help " + command->get_name() + ")";
}

}  // namespace

void SetUpApp(CLI::App& app, CommonOptions& common) {
  common.plugin = DefaultModulePath();
  app.formatter_fn([](const CLI::App* self, std::string, CLI::AppFormatMode) { return Usage(*self); });
  // Set before the commands are added, which take the same help flag.
  app.set_help_flag("-h,--help");
  app.set_version_flag("--version", std::string("vortell ") + VORTELL_VERSION);
  // --plugin and --help after the command belong to the whole tool.
  app.fallthrough();
  // One command per line; it also keeps `vortell help mesh` from reading "mesh" as a second command.
  app.require_subcommand(0, 1);
  app.add_option("--plugin", common.plugin)->expected(1);

  // `vortell help [COMMAND]` names a topic, not a command to run.
  auto topics = std::make_shared<std::vector<std::string>>();
  CLI::App* help = app.add_subcommand("help");
  help->formatter_fn(
      [](const CLI::App* self, std::string, CLI::AppFormatMode) { return Usage(*self->get_parent()); });
  help->add_option("command", *topics);
  help->callback([&app, topics] {
    if (topics->size() > 1) throw ToolError("help", "takes one command name at most");
    if (topics->empty()) {
      std::fputs(Usage(app).c_str(), stdout);
      return;
    }
    for (const CLI::App* command : Commands(app)) {
      if (command->get_name() == topics->front()) {
        std::fputs(command->help().c_str(), stdout);
        return;
      }
    }
    throw ToolError(topics->front(), "unknown command (see vortell --help)");
  });
}

CLI::App* AddCommand(CLI::App& app, const std::string& name, const std::string& summary, std::string help) {
  CLI::App* command = app.add_subcommand(name, summary);
  command->formatter_fn(
      [help = std::move(help)](const CLI::App*, std::string, CLI::AppFormatMode) { return help; });
  return command;
}

int RunCommandLine(CLI::App& app, int argc, char** argv, const int& command_status) {
  // A first word that is no option names a command; say so plainly rather than "not expected".
  if (argc > 1 && argv[1][0] != '-') {
    const std::string word = argv[1];
    if (app.get_subcommands([&](const CLI::App* sub) { return sub->get_name() == word; }).empty()) {
      throw ToolError(word, "unknown command (see vortell --help)");
    }
  }
  app.parse(argc, argv);
  if (UsedCommand(app) == nullptr) {
    std::fputs(Usage(app).c_str(), stderr);
    return 2;
  }
  return command_status;
}

void PrintError(std::string_view subject, std::string_view problem) {
  std::fprintf(stderr, "vortell: %.*s: %.*s\n", static_cast<int>(subject.size()), subject.data(),
               static_cast<int>(problem.size()), problem.data());
}

int ReportError(const CLI::App& app) {
  const CLI::App* command = UsedCommand(app);
  try {
    throw;
  } catch (const CLI::CallForHelp&) {
    std::fputs(app.help().c_str(), stdout);
    return 0;
  } catch (const CLI::CallForVersion& e) {
    if (command != nullptr) {
      PrintError("--version", "is not an option of a command; use vortell --version");
      return 2;
    }
    std::printf("%s\n", e.what());
    return 0;
  } catch (const CLI::ParseError& e) {
    // CLI11's own words, about the command the line was for.
    PrintError(command != nullptr ? command->get_name() : "vortell", e.what() + SeeHelp(command));
  } catch (const ToolError& e) {
    PrintError(e.subject(), e.what());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vortell: %s\n", e.what());
  }
  return 2;
}

}  // namespace vortell::tool
