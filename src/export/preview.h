// A shaded picture of a mesh: orthographic view, z-buffer, one light, 3x3 supersampling. Rendering
// needs no image library; png.cpp encodes the picture.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mesh/mesh.h"

namespace vortell {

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

// "WxH" (or "WXH"), or "N" for a square, each side kMinPreviewSide to kMaxPreviewSide pixels, as width and
// height; nothing for any other text.
std::optional<std::pair<int, int>> ParsePreviewSize(std::string_view text);

// A picture: rows top to bottom, each `width` pixels of three bytes, red, green, blue (no alpha).
struct PreviewImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // width * height * 3 bytes
};

// Draws a picture a band of rows at a time, for a caller that passes the rows on as they come: memory
// stays bounded by the band whatever the picture's size. The mesh is projected once,
// on construction; it need not outlive the object. Throws SubjectError for a size out of range.
class PreviewBands {
 public:
  static constexpr int kRows = 16;  // output rows per band

  PreviewBands(const Mesh& mesh, const PreviewOptions& options);
  ~PreviewBands();
  PreviewBands(const PreviewBands&) = delete;
  PreviewBands& operator=(const PreviewBands&) = delete;

  // Rows [y0, min(y0 + kRows, height)) as RGB bytes into `out`, row after row; y0 a multiple of kRows.
  void Draw(int y0, std::uint8_t* out);

 private:
  class Renderer;
  std::unique_ptr<Renderer> renderer_;
};

// The whole picture. Calls share nothing: several threads may render at once.
PreviewImage RenderPreview(const Mesh& mesh, const PreviewOptions& options);

// The picture as PNG bytes (stb_image_write, in the tool and the page's module alike: the same bytes);
// defined in png.cpp. It holds the whole picture twice while it encodes.
std::string RenderPreviewPng(const Mesh& mesh, const PreviewOptions& options);

}  // namespace vortell
