// The one failure of editing a settings file: what it concerns (the file, a key) and the problem.
#pragma once

#include "common/subject_error.h"

namespace vortell::edit {

using EditError = SubjectError;

}  // namespace vortell::edit
