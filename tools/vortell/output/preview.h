// A shaded picture of a mesh: orthographic view, z-buffer, one light, PNG output. The picture is drawn
// in bands of rows, so memory stays small whatever its size.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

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

// A named camera direction; "iso" is the default.
struct PreviewViewInfo {
  std::string_view name;
  double azimuth, elevation;
};
// The named views, the default first: "iso", "front", "side", "top", "bottom".
std::span<const PreviewViewInfo> PreviewViews();
// The default options turned to the named view; nothing for an unknown name.
std::optional<PreviewOptions> PreviewView(std::string_view name);

// "WxH", each side kMinPreviewSide to kMaxPreviewSide pixels, as width and height; nothing for any
// other text.
std::optional<std::pair<int, int>> ParsePreviewSize(std::string_view text);

// The picture as PNG bytes.
std::string RenderPreviewPng(const Mesh& mesh, const PreviewOptions& options);

}  // namespace vortell::tool
