// The list of the tool's commands, which the tool and vortell_docgen set up alike.
#include "commands/commands.h"

namespace vortell::tool {

void SetUpCommands(CLI::App& app, CommonOptions& common, int& status) {
  SetUpApp(app, common);
  AddMeshCommand(app, common, status);
  AddPreviewCommand(app, common, status);
  AddGridCommand(app, common, status);
  AddInfoCommand(app, common, status);
  AddSetCommand(app, common, status);
  AddGetCommand(app, common, status);
  AddStudioCommand(app, common, status);
}

}  // namespace vortell::tool
