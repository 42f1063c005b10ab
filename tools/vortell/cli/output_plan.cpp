#include "cli/output_plan.h"

#include <algorithm>
#include <set>

#include "cli/app.h"
#include "cli/tool_error.h"
#include "common/ascii.h"

namespace vortell::tool {

namespace fs = std::filesystem;

namespace {

bool IsFolderTarget(const std::string& output) {
  std::error_code ec;
  return (!output.empty() && output.back() == '/') || fs::is_directory(output, ec);
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size()) {
    text.replace(pos, from.size(), to);
  }
}

// The format of `command` with this extension (no dot), or null.
const FormatInfo* CommandFormat(std::string_view command, std::string_view extension) {
  const FormatInfo* format = FindFormat(extension);
  return format != nullptr && format->command == command ? format : nullptr;
}

}  // namespace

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
      ->check(CLI::IsMember(FormatExtensions(command.get_name()), as_extension));
}

std::string StemOf(const std::optional<fs::path>& settings) {
  return settings ? settings->stem().string() : std::string("spring");
}

std::vector<std::vector<Target>> PlanOutputs(std::string_view command, const std::vector<fs::path>& settings,
                                             const OutputOptions& output) {
  if (output.outputs.empty()) {
    throw ToolError(std::string(command),
                    "no output given (-o FILE." + FormatExtensions(command).front() + ", see --help)");
  }
  const bool any_folder = std::any_of(output.outputs.begin(), output.outputs.end(), IsFolderTarget);
  if (!output.formats.empty() && !any_folder) {
    throw ToolError("--format",
                    "names the formats of -o FOLDER/, but every -o names a file, whose extension "
                    "gives its format");
  }
  // --format's validator let only the command's formats through.
  std::vector<const FormatInfo*> folder_formats;
  for (const auto& ext : output.formats) folder_formats.push_back(CommandFormat(command, ext));
  if (folder_formats.empty())
    folder_formats.push_back(CommandFormat(command, FormatExtensions(command).front()));

  const std::size_t inputs = std::max<std::size_t>(1, settings.size());
  std::vector<std::vector<Target>> plan(inputs);
  std::set<fs::path> seen;
  for (std::size_t k = 0; k < inputs; ++k) {
    const std::string stem = StemOf(settings.empty() ? std::nullopt : std::optional<fs::path>(settings[k]));
    for (const auto& target : output.outputs) {
      if (IsFolderTarget(target)) {
        for (const FormatInfo* format : folder_formats) {
          plan[k].push_back({fs::path(target) / (stem + "." + std::string(format->extension)), format});
        }
        continue;
      }
      std::string name = target;
      ReplaceAll(name, "{name}", stem);
      const std::string ext = fs::path(name).extension().string();
      const FormatInfo* format = ext.size() < 2 ? nullptr : CommandFormat(command, ext.substr(1));
      if (format == nullptr) {
        throw ToolError(name, "unknown output extension (use " + FormatList(command, true) + ")");
      }
      plan[k].push_back({name, format});
    }
    for (const auto& target : plan[k]) {
      if (!seen.insert(target.path).second) {
        throw ToolError(target.path.string(),
                        "would be written twice; with several settings files use -o FOLDER/ or {name}");
      }
    }
  }
  return plan;
}

CLI::App* AddWritingCommand(CLI::App& app, const std::string& name, const std::string& summary, std::string help,
                            BatchOptions& batch, OutputOptions& output, bool with_formats) {
  CLI::App* command = AddCommand(app, name, summary, std::move(help));
  AddSettingsArguments(*command, batch);
  AddOutputOptions(*command, output, with_formats);
  return command;
}

}  // namespace vortell::tool
