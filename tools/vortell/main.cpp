// vortell: runs the Vortell plug-in the way a modelling host does, and turns what it generates into
// mesh files, a preview picture, the raw grid, or an explanation of a settings file.
#include "cli/app.h"
#include "commands/commands.h"

int main(int argc, char** argv) {
  using namespace vortell::tool;
  CLI::App app("vortell", "vortell");
  CommonOptions common;
  int status = 0;
  try {
    SetUpApp(app, common);
    AddMeshCommand(app, common, status);
    AddPreviewCommand(app, common, status);
    AddGridCommand(app, common, status);
    AddInfoCommand(app, common, status);
    AddSetCommand(app, common, status);
    AddStudioCommand(app, common, status);
    return RunCommandLine(app, argc, argv, status);
  } catch (...) {
    return ReportError(app);
  }
}
