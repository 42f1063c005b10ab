// Writes an output file whole or not at all: the bytes go to a temporary file beside the target, which
// is renamed over it only when everything was written. An existing target keeps its permission bits, a
// symbolic link stays a link (its target is written), and a target the user may not write to is refused.
#pragma once

#include <filesystem>
#include <string_view>

namespace vortell::tool {

// Throws SubjectError naming `path` when the file cannot be written; no partial file is left behind. A
// missing folder is made, as the user asked for a file in it.
void WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace vortell::tool
