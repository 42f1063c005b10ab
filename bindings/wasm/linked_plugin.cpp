/*
 * Runs one plug-in request in process and takes the grid out of the reused record, throwing when
 * the record holds no valid one.
 */
#include "linked_plugin.h"

#include <string>
#include <utility>

#include "common/subject_error.h"
#include "common/utf.h"

namespace vortell {

Grid LinkedPlugin::Generate(const std::optional<std::filesystem::path>& settings) {
  std::u16string path;
  const char16_t* location = nullptr;
  if (settings) {
    path = DecodeFileName(settings->string());
    // Points into path, which is declared outside this block to outlive the request.
    location = path.c_str();
  }
  RunRequest(state_, decimal_separator_, &location, *record_);
  auto grid = TakeGridFromRecord(*record_);
  if (!grid) throw SubjectError("vortell", "the plug-in announced an impossible grid");
  return std::move(*grid);
}

}  // namespace vortell
