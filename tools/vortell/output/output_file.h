// Writes an output file whole or not at all: the bytes go to a temporary file beside the target, which
// is renamed over it only when everything was written. An existing target keeps its permission bits, a
// symbolic link stays a link (its target is written), and a target the user may not write to is refused.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

namespace vortell::tool {

// Throws ToolError naming `path` when the file cannot be written; no partial file is left behind.
void WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes);

struct AtomicWriteOptions {
  bool durable = false;  // flush the new content to the disk before it replaces the old
  // Asked right before the rename: false keeps the file as it is (someone else saved it meanwhile).
  std::function<bool()> still_current;
};
// The same; returns false, having written nothing, when `still_current` said no.
bool WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                         const AtomicWriteOptions& options);

}  // namespace vortell::tool
