// The one kind of failure the tool reports, printed as one line: what it concerns (a file, an option)
// and the problem. The settings editor's refusals are the same type, so they need no translation.
#pragma once

#include "common/subject_error.h"

namespace vortell::tool {

using ToolError = SubjectError;

}  // namespace vortell::tool
