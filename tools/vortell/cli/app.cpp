#include "cli/app.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <sstream>
#include <vector>

#include "cli/plugin_host.h"
#include "cli/standard_streams.h"
#include "common/alternatives.h"
#include "common/ascii.h"
#include "common/near_names.h"
#include "common/shortest_decimal.h"
#include "common/subject_error.h"
#include "common/utf.h"
#include "settings/settings_schema.h"

namespace vortell::tool {
namespace {

// Columns of UTF-8 text on a terminal: one per character (the help holds no wide ones).
std::size_t Columns(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(
      text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// A line of a paragraph: text from the first column, not the usage line. A paragraph ends at a blank
// or indented line and after a line ending in ':' (a heading, or what leads to a list).
bool IsProse(const std::string& line) {
  return !line.empty() && line[0] != ' ' && !line.starts_with("usage: ");
}

// The help as a terminal of `width` columns shows it whole: a paragraph is filled anew; an entry
// ("  --jobs N  files made at once", a row of a table) goes on under its last column, its
// continuation lines joined to it; any other line longer than `width` goes on under its indent.
std::string Wrapped(const std::string& text, std::size_t width = 80) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  std::string out;
  for (std::size_t k = 0; k < lines.size();) {
    std::string line = lines[k++];
    const std::size_t indent = line.find_first_not_of(' ');
    std::size_t hang = indent == std::string::npos ? 0 : indent;
    if (indent != std::string::npos && indent >= 2) {
      const std::size_t gap = line.rfind("  ");
      if (gap != std::string::npos && gap > indent) hang = line.find_first_not_of(' ', gap);
    }
    if (IsProse(line)) {
      while (k < lines.size() && IsProse(lines[k]) && line.back() != ':') line += " " + lines[k++];
    } else if (hang > indent) {
      while (k < lines.size() && lines[k].find_first_not_of(' ') == hang)
        line += " " + lines[k++].substr(hang);
    }
    if (Columns(line) <= width) {
      out += line + "\n";
      continue;
    }
    std::string current = line.substr(0, hang);
    bool has_word = false;
    std::istringstream words(line.substr(hang));
    for (std::string word; words >> word;) {
      if (has_word && Columns(current) + 1 + Columns(word) > width) {
        out += current + "\n";
        current = std::string(hang, ' ');
        has_word = false;
      }
      current += (has_word ? " " : "") + word;
      has_word = true;
    }
    out += current + "\n";
  }
  out.pop_back();  // the line end after the last piece, which had none
  return out;
}

// The commands in the order they were added; `help` names topics and is no command to list.
std::vector<const CLI::App*> Commands(const CLI::App& app) {
  return app.get_subcommands([](const CLI::App* sub) { return sub->get_name() != "help"; });
}

// The fourteen settings from the schema, each with its range, default and meaning.
std::string SettingsHelp() {
  std::string text =
      "\n"
      "settings (the keys of a settings file's [Setup] section; any letter case):\n";
  for (const auto& s : Settings()) {
    text += "  " + std::string(s.name) + " (" + SettingRange(s) + ", default " +
            ShortestDecimal(s.default_value) + ")\n";
    std::string line = "     ";
    std::istringstream words(SettingExplanation(s));
    for (std::string word; words >> word;) {
      if (Columns(line) + 1 + Columns(word) > 80) text += line + "\n", line = "     ";
      line += " " + word;
    }
    text += line + "\n";
  }
  return text;
}

constexpr const char* kExitStatusHelp =
    "\n"
    "exit status:\n"
    "  0  done (warnings about the settings or the shape do not count, unless --strict)\n"
    "  2  an error, reported as one line \"vortell: SUBJECT: PROBLEM\" on stderr; no half-written\n"
    "     file is left (with several settings files the others are still done)\n"
    "A reader of stdout that goes away ends the tool by SIGPIPE, its files whole.\n";

// "Examples:" in help2man's spelling, which makes the man page's EXAMPLES section of it.
constexpr const char* kExamplesHelp =
    "\n"
    "Examples:\n"
    "  $ vortell mesh -o spring.stl\n"
    "  $ vortell set coil.ini TotalVortells=55 WidthTop=30\n"
    "  $ vortell mesh coil.ini -o coil.3mf --unit inch\n"
    "  $ vortell preview coil.ini -o coil.png --view top --size 400x400\n"
    "  $ vortell mesh */coil.ini -o 'meshes/{dir}/'\n"
    "  $ vortell info coil.ini --strict\n"
    "  $ vortell grid coil.ini -o - --format json | jq .pointsPerRing\n"
    "  $ vortell studio coil.ini\n";

// The tool's help; `full` adds the settings, the exit status and examples to the usage.
std::string Usage(const CLI::App& app, bool full = true) {
  std::string text =
      "usage: vortell COMMAND [options] [SETTINGS.ini ...]\n"
      "\n"
      "Runs the Vortell plug-in like a host and works with the helical tube it generates.\n"
      "Without a settings file the plug-in uses its embedded defaults. A settings file named -\n"
      "is read from stdin, and -o - writes the one output to stdout.\n"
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
         "  -h, --help       help for a command: vortell help COMMAND, or vortell COMMAND --help\n"
         "  -V, --version    the tool's version\n" +
         (full ? SettingsHelp() + kExitStatusHelp + kExamplesHelp : "");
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

// "; did you mean X?" (or "X or Y") for the names `typed` is nearest to, or "" when none is near.
std::string DidYouMean(std::string_view typed, const std::vector<std::string>& names) {
  const std::vector<std::string_view> views(names.begin(), names.end());
  const auto near = NearestNames<char>(typed, views);
  if (near.empty()) return "";
  return "; did you mean " + Alternatives(near, [&](std::size_t k) { return std::string_view(names[k]); }) +
         "?";
}

std::vector<std::string> CommandNames(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::App* command : app.get_subcommands({})) names.push_back(command->get_name());
  return names;
}

[[noreturn]] void UnknownCommand(const CLI::App& app, const std::string& word) {
  throw SubjectError(word.empty() ? "\"\"" : word,
                     "unknown command" + DidYouMean(word, CommandNames(app)) + " (see vortell --help)");
}

// The options a command line may hold there: the command's own, and the tool's.
std::vector<std::string> OptionNames(const CLI::App& app, const CLI::App* command) {
  std::vector<std::string> names;
  auto add = [&](const std::string& name) {
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  };
  for (const CLI::App* level : {command, &app}) {
    if (level == nullptr) continue;
    for (const CLI::Option* option : level->get_options()) {
      for (const auto& name : option->get_lnames()) add("--" + name);
      for (const auto& name : option->get_snames()) add("-" + name);
    }
  }
  return names;
}

// The option named in a message of CLI11's, as a person types it: "strict" and "--strict" give "--strict".
std::string OptionAsTyped(const CLI::App& app, const CLI::App* command, std::string name) {
  while (!name.empty() && name.front() == '-') name.erase(0, 1);
  for (const std::string& option : OptionNames(app, command)) {
    if (option.substr(option.find_first_not_of('-')) == name) return option;
  }
  return name;
}

// What CLI11 found wrong, in the tool's words: one line naming the option or the word.
std::string ParseProblem(const CLI::App& app, const CLI::App* command, const CLI::ParseError& error,
                         std::string& subject) {
  const std::string text = error.what();
  const std::string where = command != nullptr ? " of " + command->get_name() : " of vortell";
  if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
    const auto extras = app.remaining(true);
    const std::string word = extras.empty() ? text : extras.front();
    if (command == nullptr && !word.starts_with('-')) UnknownCommand(app, word);
    const std::string name = word.starts_with('-') ? word.substr(0, word.find('=')) : word;
    subject = name.empty() ? "\"\"" : name;
    if (!name.starts_with('-')) return "not expected";
    auto options = OptionNames(app, command);
    if (std::find(options.begin(), options.end(), name) != options.end()) return "not expected here";
    // One letter is too little to guess from, but for its letter case ("-O" for "-o").
    if (!name.starts_with("--")) {
      std::erase_if(options, [&](const std::string& option) {
        return !EqualIgnoringAsciiCase(std::string_view(option), std::string_view(name));
      });
    }
    return "not an option" + where + DidYouMean(name, options);
  }
  if (dynamic_cast<const CLI::ConversionError*>(&error) != nullptr) {
    // "Could not convert: NAME = VALUE"
    const std::size_t name = text.find(": "), value = text.find(" = ");
    if (name != std::string::npos && value != std::string::npos && value > name) {
      subject = OptionAsTyped(app, command, text.substr(name + 2, value - name - 2));
      return "\"" + text.substr(value + 3) + "\" is not a value it takes";
    }
  }
  // Each of CLI11's other messages begins with the option's name, followed by ':' or a space.
  subject = OptionAsTyped(app, command, text.substr(0, text.find_first_of(": ")));
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
    if (text.find("flag override") != std::string::npos) return "takes no value";
    if (text.find("At Most") != std::string::npos) return "given more than once; give it once";
    return "needs a value";
  }
  if (dynamic_cast<const CLI::ValidationError*>(&error) != nullptr) {
    // The tool's validators word their own problem; CLI11 puts the option's name before it.
    const std::size_t colon = text.find(": ");
    return colon == std::string::npos ? text : text.substr(colon + 2);
  }
  subject = command != nullptr ? command->get_name() : "vortell";
  return text;
}

}  // namespace

CLI::Validator Choice(std::vector<std::string> names, const std::string& what,
                      std::function<std::string(std::string)> fold) {
  const std::string listed = Alternatives(names);
  const CLI::Validator member = CLI::IsMember(names, std::move(fold));
  return CLI::Validator(
      [member, what, listed](std::string& text) {
        const std::string typed = text;
        return member(text).empty() ? std::string()
                                    : "\"" + typed + "\" is not " + what + " (" + listed + ")";
      },
      what);
}

void SetUpApp(CLI::App& app, CommonOptions& common) {
  common.plugin = DefaultModulePath();
  app.formatter_fn(
      [](const CLI::App* self, std::string, CLI::AppFormatMode) { return Wrapped(Usage(*self)); });
  // Set before the commands are added, which take the same help flag.
  app.set_help_flag("-h,--help");
  app.set_version_flag("-V,--version", std::string("vortell ") + VORTELL_VERSION);
  // --plugin and --help after the command belong to the whole tool.
  app.fallthrough();
  // One command per line; it also keeps `vortell help mesh` from reading "mesh" as a second command.
  app.require_subcommand(0, 1);
  app.add_option("--plugin", common.plugin)->expected(1);

  // `vortell help [COMMAND]` names a topic, not a command to run.
  auto topics = std::make_shared<std::vector<std::string>>();
  CLI::App* help = app.add_subcommand("help");
  help->formatter_fn([](const CLI::App* self, std::string, CLI::AppFormatMode) {
    return Wrapped(Usage(*self->get_parent()));
  });
  help->add_option("command", *topics);
  help->callback([&app, topics] {
    if (topics->size() > 1) throw SubjectError("help", "takes one command name at most");
    // `help help` is the general help, which says how to ask for a command's.
    if (topics->empty() || topics->front() == "help") {
      PrintOut(Wrapped(Usage(app)));
      return;
    }
    for (const CLI::App* command : Commands(app)) {
      if (command->get_name() == topics->front()) {
        PrintOut(command->help());
        return;
      }
    }
    UnknownCommand(app, topics->front());
  });
}

void AddCommand(CLI::App& app, const std::string& name, const std::string& summary,
                std::function<std::string()> help, std::function<void(CLI::App&)> set_up) {
  CLI::App* command = app.add_subcommand(name, summary);
  command->formatter_fn(
      [help = std::move(help)](const CLI::App*, std::string, CLI::AppFormatMode) { return Wrapped(help()); });
  // CLI11 calls this once, when it meets the command's name and before it reads the command's words.
  command->preparse_callback([command, set_up = std::move(set_up)](std::size_t) { set_up(*command); });
}

std::vector<std::string> CommandLineWords(int argc, char** argv) {
  std::vector<std::string> words;
  bool options_end = false;
  for (int k = 1; k < argc; ++k) {
    const std::string word = argv[k];
    options_end = options_end || word == "--";
    // CLI11 takes "-o=x.stl" as -o with the value "=x.stl", a file no one means; people write it as
    // they write --output=x.stl.
    if (!options_end && word.size() > 2 && word[0] == '-' && word[1] != '-' && word[2] == '=') {
      words.push_back(word.substr(0, 2));
      words.push_back(word.substr(3));
    } else {
      words.push_back(word);
    }
  }
  return words;
}

int RunCommandLine(CLI::App& app, int argc, char** argv, const int& command_status) {
  std::vector<std::string> words = CommandLineWords(argc, argv);
  // A first word that is no option names a command; say so plainly rather than "not expected".
  if (!words.empty() && !words.front().starts_with('-')) {
    const std::string& word = words.front();
    if (app.get_subcommands([&](const CLI::App* sub) { return sub->get_name() == word; }).empty()) {
      UnknownCommand(app, word);
    }
  }
  // CLI11 takes the words last first.
  std::reverse(words.begin(), words.end());
  app.parse(words);
  if (UsedCommand(app) == nullptr) {
    std::fputs(Wrapped(Usage(app, false)).c_str(), stderr);
    return 2;
  }
  return command_status;
}

std::string ErrorLine(std::string_view subject, std::string_view problem) {
  // One line: a file name or a key that is not UTF-8, or holds a line break or another control
  // character, is shown with U+FFFD for each of them.
  return OneLineText("vortell: " + std::string(subject) + ": " + std::string(problem)) + "\n";
}

void PrintError(std::string_view subject, std::string_view problem) {
  std::fputs(ErrorLine(subject, problem).c_str(), stderr);
}

int ReportError(const CLI::App& app) {
  const CLI::App* command = UsedCommand(app);
  try {
    throw;
  } catch (const CLI::CallForHelp&) {
    PrintOut(app.help());
    return 0;
  } catch (const CLI::CallForVersion& e) {
    if (command != nullptr) {
      PrintError("--version", "is not an option of a command; use vortell --version");
      return 2;
    }
    PrintOut(std::string(e.what()) + "\n");
    return 0;
  } catch (const CLI::ParseError& e) {
    try {
      std::string subject;
      const std::string problem = ParseProblem(app, command, e, subject);
      PrintError(subject, problem + SeeHelp(command));
    } catch (const SubjectError& unknown) {
      PrintError(unknown.subject(), unknown.what());
    }
  } catch (const SubjectError& e) {
    PrintError(e.subject(), e.what());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vortell: %s\n", e.what());
  }
  return 2;
}

}  // namespace vortell::tool
