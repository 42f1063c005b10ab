#include "output/output_file.h"

#include "edit/atomic_write.h"

namespace vortell::tool {

// The safe save is the settings editor's (src/edit).
void WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes) {
  edit::AtomicWriteOptions options;
  options.create_folders = true;
  edit::WriteFileAtomically(path, bytes, options);
}

}  // namespace vortell::tool
