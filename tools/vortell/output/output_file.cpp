#include "output/output_file.h"

#include "cli/tool_error.h"
#include "edit/atomic_write.h"
#include "edit/edit_error.h"

namespace vortell::tool {

void WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes) {
  WriteFileAtomically(path, bytes, {});
}

bool WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                         const AtomicWriteOptions& options) {
  // The safe save is the settings editor's (src/edit); a missing output folder is made, as the user
  // asked for a file in it.
  edit::AtomicWriteOptions write;
  write.durable = options.durable;
  write.create_folders = true;
  write.still_current = options.still_current;
  try {
    return edit::WriteFileAtomically(path, bytes, write);
  } catch (const edit::EditError& e) {
    throw ToolError(e.subject(), e.what());
  }
}

}  // namespace vortell::tool
