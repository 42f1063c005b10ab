// Writes the parts of the documentation and of bash completion that list the settings, the formats and
// the tool's options, from the schema, the format table and the tool's own declarations, so that no list
// is written by hand twice.
//
//   vortell_docgen completion TEMPLATE OUT   bash completion: TEMPLATE with @COMMANDS@, @DECLARED@,
//                                            @FORMATS@, @SETTINGS@, @VIEWS@ and @UNITS@ filled in
//   vortell_docgen readme                    the README's table of settings (Markdown)
//   vortell_docgen windows                   the Windows README's table of settings (plain text)
//   vortell_docgen man                       the man page's SETTINGS section (help2man include)
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "common/shortest_decimal.h"
#include "export/format_table.h"
#include "export/mesh_writer.h"
#include "export/preview.h"
#include "settings/settings_schema.h"

namespace {

using vortell::SettingInfo;
using vortell::SettingKind;
using vortell::Settings;

std::string Replace(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  for (std::size_t at = 0;;) {
    const std::size_t next = text.find(from, at);
    out += text.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at);
    if (next == std::string_view::npos) return out;
    out += to;
    at = next + from.size();
  }
}

std::string Names(std::string_view command) {
  std::string names;
  for (const auto& format : vortell::Formats()) {
    if (format.command != command) continue;
    if (!names.empty()) names += ' ';
    names += format.extension;
  }
  return names;
}

std::string Meaning(const SettingInfo& s) { return vortell::SettingExplanation(s); }

std::vector<std::string> Wrap(const std::string& text, std::size_t width) {
  std::vector<std::string> lines{""};
  std::istringstream words(text);
  for (std::string word; words >> word;) {
    if (!lines.back().empty() && lines.back().size() + 1 + word.size() > width) lines.emplace_back();
    lines.back() += (lines.back().empty() ? "" : " ") + word;
  }
  return lines;
}

void Readme() {
  std::printf("| key | kind | default | label | meaning |\n|---|---|---|---|---|\n");
  for (const auto& s : Settings()) {
    std::printf("| `%s` | %s | %s | %s | %s |\n", std::string(s.name).c_str(),
                std::string(vortell::SettingKindName(s.kind)).c_str(),
                vortell::ShortestDecimal(s.default_value).c_str(), std::string(s.label).c_str(),
                Meaning(s).c_str());
  }
}

void Windows() {
  // Plain ASCII, 78 columns: the file is read in Notepad.
  std::printf("  %-19s %-8s %s\n", "Key", "Default", "Meaning");
  for (const auto& s : Settings()) {
    const std::string meaning = Replace(Replace(Meaning(s), " × ", "x"), "−", "-");
    const auto lines = Wrap(meaning, 78 - 31);
    for (std::size_t k = 0; k < lines.size(); ++k) {
      if (k == 0) {
        std::printf("  %-19s %-8s %s\n", std::string(s.name).c_str(),
                    vortell::ShortestDecimal(s.default_value).c_str(), lines[k].c_str());
      } else {
        std::printf("  %-19s %-8s %s\n", "", "", lines[k].c_str());
      }
    }
  }
}

void Man() {
  std::printf("[SETTINGS]\nThe plug-in reads these keys of the [Setup] section of a settings file.\n");
  for (const auto& s : Settings()) {
    std::printf(".TP\n.B %s\n%s, %s, default %s. %s\n", std::string(s.name).c_str(),
                std::string(vortell::SettingKindName(s.kind)).c_str(), vortell::SettingRange(s).c_str(),
                vortell::ShortestDecimal(s.default_value).c_str(), Replace(Meaning(s), "\\", "\\\\").c_str());
  }
}

// Words joined by spaces.
std::string Spaced(const std::vector<std::string>& words) {
  std::string text;
  for (const auto& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

// The options of a command line, and those of them that take a value.
struct DeclaredOptions {
  std::vector<std::string> options, valued;

  void Add(const CLI::Option& option) {
    if (!option.nonpositional()) return;
    std::vector<std::string> names;
    for (const auto& name : option.get_snames()) names.push_back("-" + name);
    for (const auto& name : option.get_lnames()) names.push_back("--" + name);
    for (const auto& name : names) {
      if (std::find(options.begin(), options.end(), name) != options.end()) continue;
      options.push_back(name);
      if (option.get_items_expected_max() > 0) valued.push_back(name);
    }
  }
};

// One case of the completion's _vortell_declared: "WORD) options=... valued=... ;;".
std::string DeclaredCase(const std::string& word, const DeclaredOptions& declared) {
  return "    " + word + ") options=\"" + Spaced(declared.options) + "\" valued=\"" +
         Spaced(declared.valued) + "\" ;;\n";
}

// The tool's command line as main() sets it up.
struct ToolApp {
  vortell::tool::CommonOptions common;
  int status = 0;
  CLI::App app;
  ToolApp() { vortell::tool::SetUpCommands(app, common, status); }
};

std::vector<std::string> CommandNames() {
  const ToolApp tool;
  std::vector<std::string> names;
  for (const CLI::App* command : tool.app.get_subcommands({})) names.push_back(command->get_name());
  return names;
}

// The options of the tool's command line as it declares them, before any command and at each command.
// A command adds its options only when a command line names it, so each command is read from an app of
// its own that parsed `vortell COMMAND --help`. The tool's options that a command line takes after the
// command (--plugin, --help) are the command's too, but --version, which the tool refuses there.
std::string DeclaredCases(const std::vector<std::string>& commands) {
  const ToolApp tool;
  DeclaredOptions before;
  for (const CLI::Option* option : tool.app.get_options()) before.Add(*option);
  std::string cases = DeclaredCase("\"\"", before);
  for (const auto& name : commands) {
    ToolApp named;
    try {
      named.app.parse(std::vector<std::string>{"--help", name});  // CLI11 reads the words last first
    } catch (const CLI::CallForHelp&) {
    }
    DeclaredOptions declared;
    for (const CLI::Option* option : named.app.get_subcommand(name)->get_options()) declared.Add(*option);
    for (const CLI::Option* option : named.app.get_options()) {
      if (option != named.app.get_version_ptr()) declared.Add(*option);
    }
    cases += DeclaredCase(name, declared);
  }
  cases.pop_back();  // the template's line ends the last
  return cases;
}

int Completion(const char* template_path, const char* out_path) {
  std::ifstream in(template_path, std::ios::binary);
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (!in && !in.eof()) return 1;
  const auto commands = CommandNames();
  text = Replace(text, "@DECLARED@", DeclaredCases(commands));
  text = Replace(text, "@COMMANDS@", Spaced(commands));
  // The formats of each command that writes files, in the order of the table.
  std::vector<std::string> writers;
  for (const auto& format : vortell::Formats()) {
    const std::string command(format.command);
    if (std::find(writers.begin(), writers.end(), command) == writers.end()) writers.push_back(command);
  }
  std::string formats;
  for (const auto& command : writers) {
    formats += "    " + command + ") formats=\"" + Names(command) + "\" ;;\n";
  }
  formats.pop_back();
  text = Replace(text, "@FORMATS@", formats);
  std::vector<std::string> settings, views, units;
  for (const auto& s : Settings()) settings.emplace_back(s.name);
  for (const auto& view : vortell::PreviewViews()) views.emplace_back(view.name);
  for (const auto unit : vortell::ThreeMfUnits()) units.emplace_back(unit);
  text = Replace(text, "@SETTINGS@", Spaced(settings));
  text = Replace(text, "@VIEWS@", Spaced(views));
  text = Replace(text, "@UNITS@", Spaced(units));
  std::ofstream out(out_path, std::ios::binary);
  out << text;
  return out ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  if (what == "completion" && argc == 4) return Completion(argv[2], argv[3]);
  if (what == "readme" && argc == 2) return Readme(), 0;
  if (what == "windows" && argc == 2) return Windows(), 0;
  if (what == "man" && argc == 2) return Man(), 0;
  std::fprintf(stderr, "usage: vortell_docgen completion TEMPLATE OUT | readme | windows | man\n");
  return 2;
}
