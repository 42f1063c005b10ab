// The tool's commands. Each adds its subcommand to the app: its own options, its help text, and a
// callback that runs it and leaves its exit status in `status`.
#pragma once

#include <CLI/CLI.hpp>

#include "cli/app.h"

namespace vortell::tool {

void AddMeshCommand(CLI::App& app, const CommonOptions& common, int& status);
void AddPreviewCommand(CLI::App& app, const CommonOptions& common, int& status);
void AddGridCommand(CLI::App& app, const CommonOptions& common, int& status);
void AddInfoCommand(CLI::App& app, const CommonOptions& common, int& status);
void AddGetCommand(CLI::App& app, const CommonOptions& common, int& status);
void AddSetCommand(CLI::App& app, const CommonOptions& common, int& status);
void AddStudioCommand(CLI::App& app, const CommonOptions& common, int& status);

// The whole tool: the common options (SetUpApp), then every command above, in the order `vortell --help`
// lists them.
void SetUpCommands(CLI::App& app, CommonOptions& common, int& status);

}  // namespace vortell::tool
