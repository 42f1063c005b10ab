// A shaded picture of a mesh: orthographic view, z-buffer, one light, PNG output. The picture is drawn
// in bands of rows, so memory stays small whatever its size.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "mesh/mesh.h"

namespace vortell::tool {

inline constexpr int kMinPreviewSide = 16;
inline constexpr int kMaxPreviewSide = 16384;

struct PreviewOptions {
  int width = 800;
  int height = 800;
  // Camera direction: azimuth around Z and elevation above the XY plane, in degrees.
  double azimuth = -60.0;
  double elevation = 25.0;
};

// The named views: "iso" (the default), "front", "side", "top", "bottom".
std::optional<PreviewOptions> PreviewView(std::string_view name);

// The picture as PNG bytes.
std::string RenderPreviewPng(const Mesh& mesh, const PreviewOptions& options);

}  // namespace vortell::tool
