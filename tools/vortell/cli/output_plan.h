// Where a command's output goes: -o names a file (its extension gives the format), a folder (FOLDER/NAME.EXT
// per settings file, in the --format formats), a pattern with {name} and {dir}, or "-", stdout. Every target
// is resolved before anything is generated, so that a bad extension, a contradiction or a name used twice
// stops the command before it writes a file.
#pragma once

#include <CLI/CLI.hpp>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/batch.h"
#include "export/format_table.h"

namespace vortell::tool {

struct OutputOptions {
  std::vector<std::string> outputs;  // each -o
  std::vector<std::string> formats;  // --format: extensions of the command's formats, lower case
};

// -o (one target each, as many as wanted, at least one) and, when `with_formats`, --format EXT[,EXT] whose
// choices are the table's formats of `command` (in any case, with or without the dot).
void AddOutputOptions(CLI::App& command, OutputOptions& output, bool with_formats);

// A command that makes files from settings files: the command (cli/app.h's AddCommand), its settings
// files and its -o (and --format) options, then what `set_up` adds. `batch` and `output` must live as
// long as `set_up` does.
void AddWritingCommand(CLI::App& app, const std::string& name, const std::string& summary,
                       std::function<std::string()> help, BatchOptions& batch, OutputOptions& output,
                       bool with_formats, std::function<void(CLI::App&)> set_up);

// The help lines about -o's forms, the examples for files of `command` (whose first format they name).
std::string OutputRulesHelp(std::string_view command);

struct Target {
  std::filesystem::path path;
  const FormatInfo* format;
  bool standard_output = false;  // -o -: the bytes go to stdout
};

// -o's name for stdout.
inline constexpr const char* kStdoutOutput = "-";

// The targets for each settings file (one list for the defaults when there is none). Throws SubjectError
// for no -o, an extension `command` does not write, --format without a folder or stdout, a path written
// twice, or -o - beside another -o, with several settings files or, for a binary format, on a terminal.
std::vector<std::vector<Target>> PlanOutputs(std::string_view command,
                                             const std::vector<std::filesystem::path>& settings,
                                             const OutputOptions& output);

// Writes `bytes` as the target's file, said in `report` as "wrote PATH (WHAT)", or to stdout, which
// says nothing. Throws SubjectError naming the file when it cannot be written.
void WriteTarget(const Target& target, std::string_view bytes, ShapeReport& report, const std::string& what);

// NAME for {name} and folders: the settings file's name without its extension, "spring" for the
// defaults.
std::string StemOf(const std::optional<std::filesystem::path>& settings);
// DIR for {dir}: the name of the folder the settings file is in (the current folder's for the defaults).
std::string FolderNameOf(const std::optional<std::filesystem::path>& settings);

}  // namespace vortell::tool
