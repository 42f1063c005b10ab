// The batch driver of the commands that make shapes: every settings file given (or the plug-in's
// defaults) in turn, with the warnings about each, --strict, --quiet and a progress bar.
#pragma once

#include <CLI/CLI.hpp>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/plugin_host.h"
#include "common/subject_error.h"
#include "mesh/mesh.h"

namespace vortell::tool {

struct BatchOptions {
  std::vector<std::filesystem::path> settings;  // none: one shape from the plug-in's defaults
  bool strict = false;                          // warnings are errors
  bool quiet = false;                           // no warnings, progress or "wrote" lines
  unsigned jobs = 0;                            // shapes made at once; 0: one per core
};

// The settings files as the command's positional arguments.
void AddSettingsArguments(CLI::App& command, BatchOptions& batch);
// -q/--quiet, and --strict when `strict`.
void AddBatchFlags(CLI::App& command, BatchOptions& batch, bool strict = true);
// -j/--jobs N: how many shapes are made (and their files encoded) at once.
void AddJobsOption(CLI::App& command, BatchOptions& batch);
inline constexpr const char* kJobsHelp =
    "  -j, --jobs N         files made at once (default: one per CPU it may use)\n";
// The number of workers --jobs asks for; by default one per CPU this process may run on.
unsigned Workers(const BatchOptions& batch);
// For each settings file, why it cannot be read, or nothing.
std::vector<std::optional<SubjectError>> UnreadableFiles(const BatchOptions& batch);
// The help lines of --strict and --quiet, for a command that `writes` files or one that shows.
std::string WarningOptionsHelp(bool writes);

// The k-th settings file, or nothing for the defaults.
std::optional<std::filesystem::path> SettingsAt(const BatchOptions& batch, std::size_t k);
// How many shapes the batch makes: one per settings file, or one from the defaults.
std::size_t ShapeCount(const BatchOptions& batch);

// One settings file's request and what the tool makes of it.
struct Shape {
  std::optional<std::filesystem::path> settings;
  Grid grid;
  Mesh mesh;
  std::vector<std::string> warnings;  // none found under --quiet without --strict: nobody reads them
};

// What a command does with shape k; returns that shape's exit status.
using ShapeAction = std::function<int(const PluginModule& module, std::size_t k, const Shape& shape)>;
// The costly part of that, which neither prints nor writes: it may run on a worker thread, for shape k
// only, before `act` of shape k.
using ShapePrepare = std::function<void(std::size_t k, const Shape& shape)>;

// Loads the module, then per file makes the shape, prints its warnings, and with --strict skips a file
// that has any. A settings file that cannot be read, or an error about one file's output, is reported
// in one line and the batch goes on with the next. Returns the worst status.
//
// With `workers` above 1 that many threads make the shapes (one request to the module at a time, as it
// demands) and `prepare` them, while this thread prints, acts and reports shape after shape in the
// batch's order: the messages, the files and the status are the same as with one.
int ForEachShape(const std::filesystem::path& plugin, const BatchOptions& batch, const ShapeAction& act,
                 const ShapePrepare& prepare = {}, unsigned workers = 1);

// "wrote PATH (WHAT)" on stdout, unless --quiet.
void Wrote(const BatchOptions& batch, const std::filesystem::path& path, const std::string& what);

}  // namespace vortell::tool
