// PNG encoding of preview pictures, over libpng.
#pragma once

#include <string>

#include "export/preview.h"

namespace vortell {

// The picture as PNG bytes (8-bit RGB). Throws SubjectError if libpng fails.
std::string EncodePng(const PreviewImage& image);

}  // namespace vortell
