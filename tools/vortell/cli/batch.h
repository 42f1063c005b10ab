// The batch driver of the commands that make shapes: every settings file given (or the plug-in's
// defaults) in turn, with the warnings about each, --strict, --quiet and a progress bar.
#pragma once

#include <CLI/CLI.hpp>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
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

// The settings files as the command's positional arguments; "-" (or /dev/stdin) reads one from stdin.
void AddSettingsArguments(CLI::App& command, BatchOptions& batch);
// -q/--quiet, and --strict when `strict`.
void AddBatchFlags(CLI::App& command, BatchOptions& batch, bool strict = true);
// -j/--jobs N: how many shapes are made (and their files written) at once.
void AddJobsOption(CLI::App& command, BatchOptions& batch);
inline constexpr const char* kJobsHelp =
    "  -j, --jobs N         files made at once (default: one per CPU it may use)\n";
// The number of workers --jobs asks for; by default one per CPU this process may run on.
unsigned Workers(const BatchOptions& batch);
// The help line about settings from stdin.
inline constexpr const char* kStdinHelp = "A settings file named - is read from stdin.\n";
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

// What became of one shape, in the words the tool prints for it: kept wherever the shape was made,
// printed in the batch's order by the thread that prints.
class ShapeReport {
 public:
  explicit ShapeReport(bool quiet) : quiet_(quiet) {}
  // "vortell: SUBJECT: PROBLEM" on stderr; an error makes the shape's status 2.
  void Warn(std::string_view subject, std::string_view problem);
  void Error(std::string_view subject, std::string_view problem);
  // "wrote PATH (WHAT)" on stdout, unless --quiet.
  void Wrote(const std::filesystem::path& path, const std::string& what);
  int status() const { return status_; }
  // Each line to its stream, in the order said.
  void Print() const;

 private:
  struct Line {
    bool out;  // stdout, else stderr
    std::string text;
  };
  std::vector<Line> lines_;
  int status_ = 0;
  bool quiet_;
};

// What a command makes of shape k: its files, written on whichever thread made the shape, and what it
// did said in `report`, never printed here. A SubjectError it throws is one line in the report.
using ShapeWork = std::function<void(std::size_t k, const Shape& shape, ShapeReport& report)>;

// Loads the module, then per file makes the shape, reports its warnings, and (unless --strict finds
// any) does `work`. A settings file that cannot be read, or an error about one file's output, is one
// line and the batch goes on with the next; a write to stdout that fails ends it there. Returns the
// worst status.
//
// With `workers` above 1 that many threads, this one among them, make shapes and do their work (one
// request to the module at a time, as it demands), while this thread prints the reports and the
// progress shape after shape in the batch's order: the messages, the files and the status are the
// same as with one.
int WriteEachShape(const std::filesystem::path& plugin, const BatchOptions& batch, const ShapeWork& work,
                   unsigned workers = 1);

// What a command does with shape k on this thread, in the batch's order, after its warnings are
// printed; it may print. Returns that shape's exit status.
using ShapeAction = std::function<int(const PluginModule& module, std::size_t k, const Shape& shape)>;

// The same batch on this thread only, with `act` where WriteEachShape has its work.
int ForEachShape(const std::filesystem::path& plugin, const BatchOptions& batch, const ShapeAction& act);

}  // namespace vortell::tool
