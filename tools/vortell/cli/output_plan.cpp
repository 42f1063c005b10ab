#include "cli/output_plan.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <utility>

#include "cli/app.h"
#include "cli/standard_streams.h"
#include "common/ascii.h"
#include "common/subject_error.h"
#include "edit/atomic_write.h"
#include "output/output_file.h"

namespace vortell::tool {

namespace fs = std::filesystem;

namespace {

// A trailing slash marks a folder that need not exist yet; without one the path must already be a
// directory. The error_code overload makes a missing path count as a file instead of throwing.
bool IsFolderTarget(const std::string& output) {
  std::error_code ec;
  return (!output.empty() && output.back() == '/') || fs::is_directory(output, ec);
}

// The format of `command` with this extension (no dot), or null.
const FormatInfo* CommandFormat(std::string_view command, std::string_view extension) {
  const FormatInfo* format = FindFormat(extension);
  return format != nullptr && format->command == command ? format : nullptr;
}

}  // namespace

// One -o takes exactly one value, so in "-o a.stl b.json" the second name is left for the settings
// files. TakeAll keeps the values of a repeated -o, all of which PlanOutputs needs.
void AddOutputOptions(CLI::App& command, OutputOptions& output, bool with_formats) {
  // Checked by PlanOutputs rather than ->required(): CLI11 checks requirements before it reports an
  // unknown option, and the unknown option is the mistake to name.
  command.add_option("-o,--output", output.outputs)
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  if (!with_formats) return;
  // The choices are the table's; ".STL" is taken as "stl".
  auto as_extension = [](const std::string& text) {
    std::string_view extension(text);
    if (extension.starts_with('.')) extension.remove_prefix(1);
    return AsciiLower(extension);
  };
  command.add_option("--format", output.formats)
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->delimiter(',')
      ->transform(
          Choice(FormatExtensions(command.get_name()), "a format of " + command.get_name(), as_extension));
}

std::string OutputRulesHelp(std::string_view command) {
  const std::string extension = FormatExtensions(command).front();
  return "With several settings files, -o names a folder (ending in / or existing), which gets\n"
         "FOLDER/NAME.EXT for each file, or a pattern with {name}, the settings file's name without its\n"
         "extension (\"spring\" without one), and {dir}, the name of the folder it is in: settings files\n"
         "of the same name from different folders go to -o 'out/{dir}/' or -o 'out/{dir}-{name}." +
         extension +
         "'.\n"
         "A missing output folder is made; an existing file keeps its permissions, a symbolic link is\n"
         "written through; a read-only file, a link to a missing file and a settings file given are\n"
         "refused. -o - sends the one file to stdout (a binary one never to a terminal).\n";
}

std::string StemOf(const std::optional<fs::path>& settings) {
  // stem drops the last extension alone: "left/a.v2.json" gives "a.v2".
  return settings ? settings->stem().string() : std::string("spring");
}

namespace {

// The current folder, asked of the system once: a batch takes it for every file it names.
const fs::path& CurrentFolder() {
  static const fs::path folder = [] {
    std::error_code ec;
    return fs::current_path(ec);
  }();
  return folder;
}

fs::path Absolute(const fs::path& path) { return path.is_absolute() ? path : CurrentFolder() / path; }

}  // namespace

std::string FolderNameOf(const std::optional<fs::path>& settings) {
  const fs::path where = settings ? Absolute(*settings).lexically_normal().parent_path() : CurrentFolder();
  return where.filename().string();
}

namespace {

std::string DeviceAndInode(const struct stat& info) {
  return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

// Files as the system tells them apart (through links, "./" and hard links), in FileAt::Identity's
// terms; a file in a folder not yet made by its path. One lstat for a file or a name not yet there,
// which a batch has a thousand of, and each folder once; a link is resolved as the writer resolves it.
class FileIdentities {
 public:
  std::string operator()(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) {
      if (!S_ISLNK(info.st_mode)) return DeviceAndInode(info);
    } else if (errno == ENOENT && path.has_filename()) {
      const std::string& folder = FolderOf(path.parent_path());
      return folder.empty() ? Missing(path) : folder + "/" + path.filename().string();
    }
    std::string id = edit::FileAt(path).Identity();
    return id.empty() ? Missing(path) : id;
  }

 private:
  // A folder's own identity, "" when it is missing.
  const std::string& FolderOf(const fs::path& folder) {
    const auto [at, added] = folders_.try_emplace(folder.string());
    if (added) {
      struct stat info {};
      if (::stat(folder.empty() ? "." : folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        at->second = DeviceAndInode(info);
      }
    }
    return at->second;
  }
  static std::string Missing(const fs::path& path) {
    return "path:" + Absolute(path).lexically_normal().string();
  }
  std::map<std::string, std::string> folders_;
};

// -o with its placeholders filled in for one settings file. An unknown placeholder is refused rather than
// kept as text: "{nam}" in a file name is a typo, and the file it would make is not the one meant.
std::string Expand(const std::string& pattern, const std::optional<fs::path>& settings) {
  std::string out;
  for (std::size_t at = 0; at < pattern.size();) {
    const std::size_t open = pattern.find('{', at), close = pattern.find('}', open);
    if (open == std::string::npos || close == std::string::npos) {
      out += pattern.substr(at);
      break;
    }
    out += pattern.substr(at, open - at);
    const std::string placeholder = pattern.substr(open, close + 1 - open);
    if (placeholder == "{name}") {
      out += StemOf(settings);
    } else if (placeholder == "{dir}") {
      out += FolderNameOf(settings);
    } else {
      throw SubjectError(pattern, "unknown placeholder " + placeholder +
                                      " (use {name}, the settings file's name, or {dir}, its folder's name)");
    }
    at = close + 1;
  }
  return out;
}

bool HasPlaceholder(const std::string& pattern, std::string_view placeholder) {
  return pattern.find(placeholder) != std::string::npos;
}

// -o with {dir} added where it tells apart files of the same name in different folders.
std::string WithFolderName(const std::string& pattern) {
  // Serves the advice in RefuseTwice: "out/" becomes "out/{dir}/", and "out/{name}.stl" becomes
  // "out/{dir}-{name}.stl". The pattern must not be empty because of back(); PlanOutputs has
  // refused that by then.
  if (IsFolderTarget(pattern)) return pattern + (pattern.back() == '/' ? "" : "/") + "{dir}/";
  const std::size_t name = pattern.find("{name}");
  return name == std::string::npos ? pattern : pattern.substr(0, name) + "{dir}-" + pattern.substr(name);
}

bool SameFile(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  // Compares the files themselves, so two spellings of one path, or a link and its target, count
  // as the same; an error counts as different.
  return fs::equivalent(a, b, ec);
}

// Why two targets came out the same, and what to write instead.
[[noreturn]] void RefuseTwice(const fs::path& path, const std::string& pattern,
                              const std::vector<fs::path>& settings, std::size_t k0, std::size_t k) {
  const std::string problem = "would be written twice";
  if (k0 == k) throw SubjectError(path.string(), problem + ": two -o name it; give each output once");
  const std::string a = settings[k0].string(), b = settings[k].string();
  if (!IsFolderTarget(pattern) && !HasPlaceholder(pattern, "{name}") && !HasPlaceholder(pattern, "{dir}")) {
    throw SubjectError(path.string(),
                       problem + ", for " + a + " and for " + b +
                           "; with several settings files use -o FOLDER/ or a pattern with {name}");
  }
  if (SameFile(settings[k0], settings[k])) throw SubjectError(b, "is given twice");
  if (!HasPlaceholder(pattern, "{dir}") && FolderNameOf(settings[k0]) != FolderNameOf(settings[k])) {
    const std::string advice = "which have the same name; tell them apart by their folders with {dir}: -o '" +
                               WithFolderName(pattern) + "'";
    throw SubjectError(path.string(), problem + ", for " + a + " and for " + b + ", " + advice);
  }
  throw SubjectError(path.string(), problem + ", for " + a + " and for " + b + "; rename one of them");
}

// -o -: one file to stdout, in the one --format given or the command's first.
Target StdoutTarget(std::string_view command, const std::vector<fs::path>& settings,
                    const OutputOptions& output) {
  const std::string subject = std::string("-o ") + kStdoutOutput;
  if (output.outputs.size() > 1) {
    throw SubjectError(subject, "sends the file to stdout, which takes it alone; give no other -o");
  }
  if (settings.size() > 1) {
    throw SubjectError(subject, "sends one file to stdout, and " + std::to_string(settings.size()) +
                                    " settings files are given; use -o FOLDER/ or a {name} pattern");
  }
  if (output.formats.size() > 1) {
    throw SubjectError("--format", "names one format for -o -, which sends one file to stdout");
  }
  const FormatInfo* format = CommandFormat(
      command, output.formats.empty() ? FormatExtensions(command).front() : output.formats.front());
  if (!format->text && ::isatty(STDOUT_FILENO) != 0) {
    throw SubjectError(subject, "would send " + std::string(format->description) +
                                    " to a terminal; redirect stdout to a file or a pipe");
  }
  return {kStdoutOutput, format, true};
}

}  // namespace

std::vector<std::vector<Target>> PlanOutputs(std::string_view command, const std::vector<fs::path>& settings,
                                             const OutputOptions& output) {
  if (output.outputs.empty()) {
    throw SubjectError(std::string(command),
                       "no output given (-o FILE." + FormatExtensions(command).front() + ", see --help)");
  }
  for (const auto& target : output.outputs) {
    if (target.empty())
      throw SubjectError("--output", "is empty; give a file, a folder/ or a {name} pattern");
    Expand(target, std::nullopt);  // an unknown placeholder is refused even when no file would use it
  }
  if (std::find(output.outputs.begin(), output.outputs.end(), kStdoutOutput) != output.outputs.end()) {
    return {{StdoutTarget(command, settings, output)}};
  }
  // Whether each -o names a folder, asked once rather than for every settings file.
  std::vector<bool> folder_target;
  for (const auto& pattern : output.outputs) folder_target.push_back(IsFolderTarget(pattern));
  const bool any_folder = std::find(folder_target.begin(), folder_target.end(), true) != folder_target.end();
  if (!output.formats.empty() && !any_folder) {
    throw SubjectError("--format",
                       "names the formats of -o FOLDER/ and -o -, but every -o names a file, whose "
                       "extension gives its format");
  }
  // --format's validator let only the command's formats through.
  std::vector<const FormatInfo*> folder_formats;
  for (const auto& ext : output.formats) folder_formats.push_back(CommandFormat(command, ext));
  if (folder_formats.empty())
    folder_formats.push_back(CommandFormat(command, FormatExtensions(command).front()));

  const std::size_t inputs = std::max<std::size_t>(1, settings.size());
  std::vector<std::vector<Target>> plan(inputs);
  FileIdentities identity;
  std::map<std::string, std::size_t> input_of;
  for (std::size_t k = 0; k < settings.size(); ++k) input_of.emplace(identity(settings[k]), k);
  // Each file planned, with the settings file and the -o it came from.
  std::map<std::string, std::pair<std::size_t, std::size_t>> seen;
  for (std::size_t k = 0; k < inputs; ++k) {
    const auto file = settings.empty() ? std::nullopt : std::optional<fs::path>(settings[k]);
    const std::string stem = StemOf(file);
    for (std::size_t j = 0; j < output.outputs.size(); ++j) {
      const std::string& pattern = output.outputs[j];
      std::vector<Target> targets;
      if (folder_target[j]) {
        const fs::path folder = Expand(pattern, file);
        for (const FormatInfo* format : folder_formats) {
          targets.push_back({folder / (stem + "." + std::string(format->extension)), format});
        }
      } else {
        const std::string name = Expand(pattern, file);
        const std::string ext = fs::path(name).extension().string();
        const FormatInfo* format = ext.size() < 2 ? nullptr : CommandFormat(command, ext.substr(1));
        if (format == nullptr) {
          throw SubjectError(name, "unknown output extension (use " + FormatList(command, true) + ")");
        }
        targets.push_back({name, format});
      }
      for (auto& target : targets) {
        const std::string id = identity(target.path);
        if (const auto input = input_of.find(id); input != input_of.end()) {
          throw SubjectError(target.path.string(),
                             "is the settings file " + settings[input->second].string() +
                                 "; an output never replaces an input, nothing written");
        }
        const auto [at, added] = seen.emplace(id, std::pair{k, j});
        if (!added) RefuseTwice(target.path, pattern, settings, at->second.first, k);
        plan[k].push_back(std::move(target));
      }
    }
  }
  return plan;
}

void WriteTarget(const Target& target, std::string_view bytes, ShapeReport& report, const std::string& what) {
  if (target.standard_output) {
    PrintOut(bytes);
    return;
  }
  WriteFileAtomically(target.path, bytes);
  report.Wrote(target.path, what);
}

void AddWritingCommand(CLI::App& app, const std::string& name, const std::string& summary,
                       std::function<std::string()> help, BatchOptions& batch, OutputOptions& output,
                       bool with_formats, std::function<void(CLI::App&)> set_up) {
  // AddCommand keeps this function and runs it later, so it owns set_up but merely refers to batch
  // and output.
  AddCommand(app, name, summary, std::move(help),
             [&batch, &output, with_formats, set_up = std::move(set_up)](CLI::App& command) {
               AddSettingsArguments(command, batch);
               AddOutputOptions(command, output, with_formats);
               set_up(command);
             });
}

}  // namespace vortell::tool
