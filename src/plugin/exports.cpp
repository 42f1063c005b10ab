// The module's two exports. Everything else of the plug-in lives in the core library and stays hidden.
#include "platform/ini_reader.h"
#include "plugin/request.h"
#include "vortell/plugin_abi.h"

namespace {

constexpr char16_t kDisplayEntry[] = u"Vortell,3";

// The user's decimal symbol is read once, when the module is loaded.
const char16_t g_decimal_separator = vortell::platform::ReadDecimalSeparator();

vortell::ModuleState g_state{};

}  // namespace

extern "C" VORTELL_API const VortellChar16* PluginNameOrmo7(void) { return kDisplayEntry; }

extern "C" VORTELL_API void PluginExecOrmo7(const VortellChar16* const* path_location, SurfaceGrid* grid) {
  vortell::RunRequest(g_state, g_decimal_separator, path_location, *grid);
}
