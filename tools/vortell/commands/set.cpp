// vortell set: changes settings in a settings file, and nothing else in it.
#include <cstdio>
#include <memory>
#include <optional>
#include <set>

#include "cli/standard_streams.h"
#include "commands/commands.h"
#include "common/shortest_decimal.h"
#include "common/subject_error.h"
#include "common/utf.h"
#include "edit/settings_edit.h"
#include "report/settings_report.h"
#include "settings/settings_schema.h"

namespace vortell::tool {
namespace {

// Changes or removes entries in one settings file and then tells what the plug-in makes of the
// result. RunSet turns the whole command line into a list of edits before EditSettingsFile touches
// the file. Afterwards it reads the file back through ExplainSettings, and ValueNote words a note
// for the settings concerned. The result line goes to stdout and the notes to stderr; a note does
// not change the exit status.
constexpr const char* kSetHelp =
    "usage: vortell set SETTINGS.ini KEY=VALUE ... [--unset KEY ...] [--quiet]\n"
    "\n"
    "Changes settings in the [Setup] section the way the host's platform writes them: the entry the\n"
    "plug-in reads gets the new value, a missing key a new line at the end of the section, a missing\n"
    "section (or file) is added. Every other byte of the file stays as it was, its encoding and line\n"
    "ends too. KEY is one of the fourteen settings, in any letter case; a VALUE the plug-in could not\n"
    "read is refused and nothing is written. A value the plug-in clamps, or one beyond the usual\n"
    "range, is written, with a note on stderr of what the plug-in makes of it. TotalVortells (tenths of a "
    "turn) is written with this system's decimal symbol.\n"
    "The file is saved through a temporary file; if someone else saves it meanwhile, the change is\n"
    "made again on their content. The file is changed where it is: never - (stdin).\n"
    "\n"
    "options:\n"
    "  --unset KEY  remove the key's entry (a later entry of the same key then counts)\n"
    "  -q, --quiet  print nothing but errors\n";

// The keys, from the schema: kind, the values meant, default and what the number is.
std::string SetHelp() {
  std::string text = std::string(kSetHelp) + "\nkeys (vortell help says what each means):\n";
  // A row has to fit in 159 characters with its line end, because snprintf cuts off what is
  // longer.
  char line[160];
  for (const auto& s : Settings()) {
    std::snprintf(line, sizeof line, "  %-17s %-8s %-9s default %-4s %s\n", std::string(s.name).c_str(),
                  std::string(SettingKindName(s.kind)).c_str(), SettingRange(s).c_str(),
                  ShortestDecimal(s.default_value).c_str(), std::string(s.label).c_str());
    text += line;
  }
  return text;
}

// What a person who set this value should know: that the plug-in clamps it, that it lies beyond the
// controls' range (the plug-in still uses it), or which choice the plug-in makes of it.
std::optional<std::string> ValueNote(const SettingLine& line) {
  const SettingInfo& s = *line.setting;
  if (line.malformed) return std::nullopt;  // refused before it was written
  // Asked before the range test, so that a clamped value is not said to be used as written.
  if (line.clamped_from) return ClampMessage(line);
  // ShapeNum 9, for example, is read as 9 but used as 6, and the note gives both numbers.
  if (s.kind == SettingKind::kChoice && UsedValue(line) != line.read) {
    return line.key + " " + ShortestDecimal(line.read) + ": the plug-in makes it " +
           ShortestDecimal(UsedValue(line)) + " (" + line.meaning + ")";
  }
  // The limits themselves count as usual: a value equal to slider_min or slider_max gets no note.
  if ((s.kind == SettingKind::kInteger || s.kind == SettingKind::kDecimal) &&
      (line.read < s.slider_min || line.read > s.slider_max)) {
    return line.key + " " + ShortestDecimal(line.read) + " is beyond the usual " + SettingRange(s) +
           "; the plug-in uses it as written";
  }
  return std::nullopt;
}

struct SetOptions {
  std::vector<std::string> arguments;  // the file, then KEY=VALUE
  std::vector<std::string> unset;
  bool quiet = false;
};

int RunSet(const SetOptions& options) {
  if (options.arguments.empty())
    throw SubjectError("set", "give the settings file and KEY=VALUE (see --help)");
  const std::filesystem::path file = options.arguments.front();
  if (NamesStdin(file.string())) {
    throw SubjectError(file.string(), "is stdin, and set changes a settings file where it is; give its name");
  }
  std::vector<edit::SettingEdit> edits;
  std::set<std::string> keys;
  // Assignments and removals pass through the same check, so a key both set and unset is refused
  // too. The key is copied into `keys` before the edit is moved away.
  auto add = [&](edit::SettingEdit edit) {
    if (!keys.insert(edit.key).second) throw SubjectError(edit.key, "given twice");
    edits.push_back(std::move(edit));
  };
  // Parsing everything first means that one bad argument leaves the file untouched, even when
  // those before it were good.
  for (std::size_t k = 1; k < options.arguments.size(); ++k)
    add(edit::ParseSettingAssignment(options.arguments[k]));
  for (const auto& key : options.unset) add(edit::ParseSettingRemoval(key));
  if (edits.empty()) throw SubjectError("set", "nothing to change: give KEY=VALUE or --unset KEY");

  const bool changed = edit::EditSettingsFile(file, edits);
  // Returns before the file is read back, so --quiet drops the notes as well as the result line.
  if (options.quiet) return 0;
  std::printf(changed ? "wrote %s\n" : "%s unchanged\n", OneLineText(file.string()).c_str());
  // Puts the result line out before the notes, which go to stderr and would otherwise overtake it
  // in a pipe.
  std::fflush(stdout);
  // Explains the file as it now stands and not the edits, so after --unset a later entry of the
  // same key is the one looked at.
  for (const auto& line : ExplainSettings(file)) {
    // Nothing to note for a key without an entry, such as one just removed.
    if (!line.text) continue;
    // A value set, and one in the file that the plug-in now clamps by a width set.
    const SettingInfo* bound = FindSetting(line.setting->bounded_by);
    // A new width can clamp a setting that was not named on the command line, and that setting
    // then gets a note as well. Only a clamped value counts for this, not a clamped default.
    const bool by_width = bound != nullptr && keys.count(std::string(bound->name)) != 0 &&
                          line.clamped_from && !line.clamped_default;
    // `keys` holds the keys as the edits carry them, so they must be spelt as in `line.key` for a
    // note to appear.
    if (keys.count(line.key) != 0 || by_width) {
      if (const auto note = ValueNote(line)) PrintError(file.string(), "note: " + *note);
    }
  }
  return 0;
}

}  // namespace

void AddSetCommand(CLI::App& app, const CommonOptions&, int& status) {
  AddCommand(app, "set", "change settings in a settings file, and nothing else in it", SetHelp,
             [&status](CLI::App& set) {
               auto options = std::make_shared<SetOptions>();
               set.add_option("arguments", options->arguments);
               // Each --unset takes exactly one KEY, so a KEY=VALUE after it is still read as an
               // ordinary argument, and TakeAll collects the keys when the option is repeated.
               set.add_option("--unset", options->unset)
                   ->expected(1)
                   ->allow_extra_args(false)
                   ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
               set.add_flag("-q,--quiet", options->quiet)->disable_flag_override();
               set.callback([&status, options] { status = RunSet(*options); });
             });
}

}  // namespace vortell::tool
