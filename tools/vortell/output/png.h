// PNG encoding of preview pictures, over libpng.
#pragma once

#include <string>

#include "output/preview.h"

namespace vortell::tool {

// The picture as PNG bytes (8-bit RGB). Throws ToolError if libpng fails.
std::string EncodePng(const PreviewImage& image);

}  // namespace vortell::tool
