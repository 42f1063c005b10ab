/* The public header must compile as C; the layout checks inside it run at compile time. */
#include "vortell/plugin_abi.h"

/* Hosts resolve the exports by name into these pointer types. */
PluginNameOrmo7Fn vortell_check_name_fn = 0;
PluginExecOrmo7Fn vortell_check_exec_fn = 0;
