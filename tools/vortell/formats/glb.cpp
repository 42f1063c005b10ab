// glTF binary, through Assimp's exporter: the page and most viewers read it.
#include <assimp/scene.h>

#include <assimp/Exporter.hpp>

#include "cli/tool_error.h"
#include "formats/mesh_encoding.h"

namespace vortell::tool::encoding {

// Assimp's exporters take a scene; it owns (and frees) everything hung on it.
std::string EncodeGlb(const Mesh& mesh, const std::string& name, const Placement& place) {
  const char* format_id = "glb2";
  aiScene scene;
  scene.mRootNode = new aiNode(name);
  scene.mRootNode->mNumMeshes = 1;
  scene.mRootNode->mMeshes = new unsigned int[1]{0};
  scene.mNumMaterials = 1;
  scene.mMaterials = new aiMaterial* [1] { new aiMaterial() };
  scene.mNumMeshes = 1;
  scene.mMeshes = new aiMesh* [1] { new aiMesh() };
  aiMesh& out = *scene.mMeshes[0];
  out.mName = name;
  out.mMaterialIndex = 0;
  out.mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
  out.mNumVertices = static_cast<unsigned int>(mesh.vertices.size());
  out.mVertices = new aiVector3D[mesh.vertices.size()];
  for (std::size_t v = 0; v < mesh.vertices.size(); ++v) {
    const Dbl3D p = place(mesh.vertices[v]);
    out.mVertices[v] =
        aiVector3D(static_cast<ai_real>(p.X), static_cast<ai_real>(p.Y), static_cast<ai_real>(p.Z));
  }
  out.mNumFaces = static_cast<unsigned int>(mesh.triangles.size());
  out.mFaces = new aiFace[mesh.triangles.size()];
  for (std::size_t t = 0; t < mesh.triangles.size(); ++t) {
    out.mFaces[t].mNumIndices = 3;
    out.mFaces[t].mIndices =
        new unsigned int[3]{mesh.triangles[t][0], mesh.triangles[t][1], mesh.triangles[t][2]};
  }

  Assimp::Exporter exporter;
  const aiExportDataBlob* blob = exporter.ExportToBlob(&scene, format_id);
  if (blob == nullptr) throw ToolError(format_id, std::string("export failed: ") + exporter.GetErrorString());
  return std::string(static_cast<const char*>(blob->data), blob->size);
}

}  // namespace vortell::tool::encoding
