/*
 * Wraps mesh building and settings loading in C functions for hosts in other languages. A mesh
 * travels as a plain struct of pointers into vectors that stay alive until the host hands the
 * struct back to be freed; settings are copied into the host's own array. Exceptions from building
 * or loading stop here and become a null pointer or -1, since they must not unwind into a C
 * caller.
 */
#include "host_library.h"

#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "mesh.h"
#include "platform/profile_reader.h"
#include "settings/shape_settings.h"

namespace {

// The mesh and the arrays the C view points into, in one allocation the caller frees.
struct OwnedMesh {
  VortellHostMesh view;
  vortell::tool::Mesh mesh;
  std::vector<std::uint32_t> triangles;
};

}  // namespace

extern "C" VortellHostMesh* vortell_host_mesh(const SurfaceGrid* record) {
  try {
    if (record == nullptr) return nullptr;
    const auto grid = vortell::tool::GridFromRecord(*record);
    if (!grid) return nullptr;
    auto owned = std::make_unique<OwnedMesh>();
    owned->mesh = vortell::tool::BuildMesh(*grid);
    for (const auto& t : owned->mesh.triangles)
      owned->triangles.insert(owned->triangles.end(), t.begin(), t.end());
    owned->view.vertex_count = static_cast<std::uint32_t>(owned->mesh.vertices.size());
    owned->view.triangle_count = static_cast<std::uint32_t>(owned->mesh.triangles.size());
    // Taken only now that the arrays are filled: growing one later could move its storage and
    // leave the view dangling.
    owned->view.source = owned->mesh.source.data();
    owned->view.triangles = owned->triangles.data();
    owned->view.volume = owned->mesh.volume;
    owned->view.capped = owned->mesh.capped ? 1 : 0;
    owned->view.owner = owned.get();
    return &owned.release()->view;
  } catch (...) {
    return nullptr;
  }
}

extern "C" void vortell_host_mesh_free(VortellHostMesh* mesh) {
  if (mesh != nullptr) delete static_cast<OwnedMesh*>(mesh->owner);
}

extern "C" int vortell_host_read_settings(const VortellChar16* path, double values[14]) {
  try {
    if (path == nullptr || values == nullptr) return -1;
    vortell::ShapeSettings settings{};
    vortell::LoadSettings(std::u16string_view(reinterpret_cast<const char16_t*>(path)),
                          vortell::platform::ReadDecimalSeparator(), settings);
    std::size_t k = 0;
    // Tenths of a turn: 2.5 turns come out as 25.
    values[k++] = static_cast<double>(settings.TotalVortells) * 10.0;
    // The order of the two key tables fixes the order of the slots, so it must match the list the
    // header gives hosts.
    for (const auto& entry : vortell::kIntegerSettingKeys) values[k++] = settings.*entry.field;
    for (const auto& entry : vortell::kFlagSettingKeys) values[k++] = settings.*entry.field ? 1.0 : 0.0;
    return 0;
  } catch (...) {
    return -1;
  }
}

extern "C" VortellChar16 vortell_host_decimal_separator(void) {
  return static_cast<VortellChar16>(vortell::platform::ReadDecimalSeparator());
}
