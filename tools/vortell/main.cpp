// vortell: runs the Vortell plug-in the way a modelling host does, and turns what it generates into
// mesh files, a preview picture, the raw grid, or an explanation of a settings file.
#include "cli/app.h"
#include "cli/standard_streams.h"
#include "commands/commands.h"
#include "edit/atomic_write.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

int main(int argc, char** argv) {
  using namespace vortell::tool;
#if defined(__GLIBC__)
  // A batch makes the same large buffers file after file (a mesh, a file's bytes). glibc would hand
  // each back to the system when freed and take it again, faulting in fresh pages every time: keep
  // them in the heap instead. The heap then stays as large as the largest file made, as it may.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
  // Ctrl-C in the middle of a batch leaves no temporary file; a closed pipe ends it after whole files.
  vortell::edit::RemoveTemporariesOnInterrupt();
  CatchBrokenPipes();
  CLI::App app("vortell", "vortell");
  CommonOptions common;
  int status = 0;
  try {
    SetUpCommands(app, common, status);
    return FinishStdout(RunCommandLine(app, argc, argv, status));
  } catch (...) {
    return FinishStdout(ReportError(app));
  }
}
