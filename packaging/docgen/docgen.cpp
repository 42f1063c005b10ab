// Writes the parts of the documentation and of bash completion that list the settings and the formats,
// from the schema and the format table, so that no list is written by hand twice.
//
//   vortell_docgen completion TEMPLATE OUT   bash completion: TEMPLATE with @SETTINGS@, @MESH_FORMATS@,
//                                            @GRID_FORMATS@, @VIEWS@ and @UNITS@ filled in
//   vortell_docgen readme                    the README's table of settings (Markdown)
//   vortell_docgen windows                   the Windows README's table of settings (plain text)
//   vortell_docgen man                       the man page's SETTINGS section (help2man include)
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "common/shortest_decimal.h"
#include "export/format_table.h"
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

int Completion(const char* template_path, const char* out_path) {
  std::ifstream in(template_path, std::ios::binary);
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (!in && !in.eof()) return 1;
  std::string settings;
  for (const auto& s : Settings()) {
    if (!settings.empty()) settings += ' ';
    settings += s.name;
  }
  text = Replace(text, "@SETTINGS@", settings);
  text = Replace(text, "@MESH_FORMATS@", Names("mesh"));
  text = Replace(text, "@GRID_FORMATS@", Names("grid"));
  std::string views;
  for (const auto& view : vortell::PreviewViews()) {
    if (!views.empty()) views += ' ';
    views += view.name;
  }
  text = Replace(text, "@VIEWS@", views);
  // The 3MF units live beside the 3MF writer, which would bring every format into this program; the
  // tool's tests hold this list to that table.
  text = Replace(text, "@UNITS@", "micron millimeter centimeter inch foot meter");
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
