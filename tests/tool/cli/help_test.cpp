// What the tool says about itself, held to the schema and the tool's tables: the help's settings, exit
// status and examples, `help set`'s keys and the man page's sections. Bash completion is tried in a real
// bash (tests/packaging/completion_test.py).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>

#include "common/shortest_decimal.h"
#include "scratch_folder.h"
#include "settings/settings_schema.h"

namespace {

using namespace vortell::test;

// What a shell command prints on stdout.
std::string Output(const std::string& command) {
  std::string text;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  ::pclose(pipe);
  return text;
}

// The text with every run of blanks and line ends made one space, so that wrapped lines compare.
std::string Flowed(const std::string& text) {
  std::istringstream words(text);
  std::string out;
  for (std::string word; words >> word;) out += (out.empty() ? "" : " ") + word;
  return out;
}

std::string Tool(const std::string& arguments) { return Output("'" VORTELL_CLI_PATH "' " + arguments); }

TEST(Help, NamesEverySettingWithItsRangeAndMeaningTheExitStatusAndExamples) {
  for (const std::string asked : {"help", "--help"}) {
    SCOPED_TRACE(asked);
    const std::string help = Tool(asked);
    const std::string flowed = Flowed(help);
    for (const auto& s : vortell::Settings()) {
      const std::string name(s.name);
      EXPECT_NE(help.find("\n  " + name + " (" + vortell::SettingRange(s) + ", default " +
                          vortell::ShortestDecimal(s.default_value) + ")\n"),
                std::string::npos)
          << name;
      EXPECT_NE(flowed.find(vortell::SettingExplanation(s)), std::string::npos) << name;
    }
    EXPECT_NE(help.find("\nexit status:\n  0  done"), std::string::npos);
    EXPECT_NE(help.find("\n  2  an error, reported as one line \"vortell: SUBJECT: PROBLEM\""),
              std::string::npos);
    EXPECT_NE(help.find("\nExamples:\n  $ vortell mesh -o spring.stl\n"), std::string::npos);
  }
  // The usage a bare `vortell` prints on stderr stays short.
  EXPECT_EQ(Output("'" VORTELL_CLI_PATH "' 2>&1 >/dev/null").find("WidthTop"), std::string::npos);
}

// Every help fits a terminal of 80 columns, its words as the texts hold them.
TEST(Help, FitsEightyColumns) {
  for (const std::string command : {"", "mesh", "preview", "grid", "info", "set", "get", "studio"}) {
    const std::string help =
        Tool("help " + command) + Output("'" VORTELL_CLI_PATH "' " + command + " 2>&1 >/dev/null");
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) {
      const auto columns = std::count_if(line.begin(), line.end(), [](char c) { return (c & 0xC0) != 0x80; });
      EXPECT_LE(columns, 80) << command << ": " << line;
      EXPECT_FALSE(!line.empty() && line.back() == ' ') << command << ": " << line;
    }
  }
  EXPECT_NE(Flowed(Tool("help mesh"))
                .find("a read-only file, a link to a missing file and a settings file given are "
                      "refused."),
            std::string::npos);
}

TEST(Help, SetListsTheKeys) {
  const std::string help = Tool("help set");
  for (const auto& s : vortell::Settings()) {
    const std::string name(s.name);
    const std::size_t line = help.find("\n  " + name + " ");
    ASSERT_NE(line, std::string::npos) << name;
    const std::string text = Flowed(help.substr(line, help.find('\n', line + 1) - line));
    EXPECT_EQ(text, name + " " + std::string(vortell::SettingKindName(s.kind)) + " " +
                        vortell::SettingRange(s) + " default " + vortell::ShortestDecimal(s.default_value) +
                        " " + std::string(s.label));
  }
}

// The man page has each setting once, in its own section with kind and range, and the exit status, the
// examples and where to read more in sections of their own.
TEST(Help, ManPage) {
  const std::string man = ReadAll(VORTELL_MAN_PATH);
  const std::size_t settings = man.find("\n.SH SETTINGS\n");
  ASSERT_NE(settings, std::string::npos);
  for (const auto& s : vortell::Settings()) {
    const std::string entry = "\n.B " + std::string(s.name) + "\n" +
                              std::string(vortell::SettingKindName(s.kind)) + ", " +
                              vortell::SettingRange(s) + ", default ";
    EXPECT_NE(man.find(entry, settings), std::string::npos) << s.name;
  }
  EXPECT_EQ(man.find("settings (the keys"), std::string::npos);  // not a second time from the help
  const std::size_t status = man.find("\n.SH \"EXIT STATUS\"\n.TP\n0\ndone (");
  ASSERT_NE(status, std::string::npos);
  EXPECT_NE(man.find("\n.TP\n2\nan error, reported as one line \"vortell: SUBJECT: PROBLEM\"", status),
            std::string::npos);
  EXPECT_EQ(man.find("exit status:"), std::string::npos);  // nor in the description
  EXPECT_NE(man.find("\n.SH EXAMPLES\n"), std::string::npos);
  EXPECT_NE(man.find("\n.SH \"SEE ALSO\"\nThe README, share/doc/vortell/README.md"), std::string::npos);
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// man shows each setting's meaning as the help words it, "×" and all, in a UTF-8 terminal, and with an x
// for the "×" in the C locale.
TEST(Help, ManShowsTheMeaningsInEitherLocale) {
  for (const std::string locale : {"C.UTF-8", "C"}) {
    SCOPED_TRACE(locale);
    // No hyphenation, so that the words compare; groff may draw - and ' as a typographic hyphen, minus
    // and apostrophe.
    std::string page =
        Output("LC_ALL=" + locale + " MANWIDTH=200 man --nh --nj -l '" VORTELL_MAN_PATH "' 2>&1");
    for (const char* typographic : {"‐", "−"}) page = Replaced(page, typographic, "-");
    page = Flowed(Replaced(page, "’", "'"));
    ASSERT_NE(page.find("EXIT STATUS 0 done"), std::string::npos) << page;
    for (const auto& s : vortell::Settings()) {
      const std::string meaning = vortell::SettingExplanation(s);
      EXPECT_NE(page.find(locale == "C" ? Replaced(meaning, "×", "x") : meaning), std::string::npos)
          << s.name;
    }
  }
}

}  // namespace
