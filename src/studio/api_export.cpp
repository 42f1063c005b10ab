// The studio's downloads: the mesh formats, and the preview picture as PNG.
#include "export/preview.h"
#include "studio/api.h"

namespace vortell {

std::string StudioApi::Export(const FormatInfo& format) {
  const std::shared_ptr<const Mesh> mesh = CurrentMesh();
  if (format.command == "preview") return RenderPreviewPng(*mesh, PreviewOptions{});
  return WholeFile(ExportMeshContent(*mesh, format, settings().stem().string()));
}

}  // namespace vortell
