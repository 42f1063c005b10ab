// glTF binary, through Assimp's exporter: the page and most viewers read it.
#include <assimp/scene.h>

#include <algorithm>
#include <assimp/Exporter.hpp>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>

#include "cli/tool_error.h"
#include "formats/mesh_encoding.h"

namespace vortell::tool::encoding {
namespace {

std::uint32_t ReadU32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  std::memcpy(&value, bytes.data() + at, 4);
  return value;
}

// Assimp 5.2's glb2 exporter declares extensions (KHR_materials_volume, FB_ngon_encoding) that the
// file does not use, and no export property turns that off. A strict reader may refuse a file whose
// declared extensions it lacks, so the JSON chunk is written again without the declarations of any
// extension nothing in the file uses. The binary chunk is kept byte for byte; the JSON chunk is padded
// with spaces to a multiple of 4 bytes and the lengths in the header and the chunk follow it.
std::string WithoutUnusedExtensions(const std::string& glb) {
  constexpr std::uint32_t kJson = 0x4E4F534A;  // "JSON"
  if (glb.size() < 20 || ReadU32(glb, 12 + 4) != kJson) throw ToolError("glb2", "unexpected GLB layout");
  const std::uint32_t json_length = ReadU32(glb, 12);
  if (20 + std::size_t{json_length} > glb.size()) throw ToolError("glb2", "unexpected GLB layout");
  nlohmann::json document = nlohmann::json::parse(glb.begin() + 20, glb.begin() + 20 + json_length);
  // An extension is used where some object carries it under "extensions".
  std::vector<std::string> used;
  const auto collect = [&used](const auto& self, const nlohmann::json& node) -> void {
    if (node.is_object()) {
      for (const auto& [key, value] : node.items()) {
        if (key == "extensions" && value.is_object()) {
          for (const auto& [name, ignored] : value.items()) used.push_back(name);
        }
        self(self, value);
      }
    } else if (node.is_array()) {
      for (const auto& value : node) self(self, value);
    }
  };
  collect(collect, document);
  for (const char* list : {"extensionsUsed", "extensionsRequired"}) {
    if (!document.contains(list)) continue;
    nlohmann::json kept = nlohmann::json::array();
    for (const auto& name : document[list]) {
      if (std::find(used.begin(), used.end(), name.get<std::string>()) != used.end()) kept.push_back(name);
    }
    if (kept.empty()) {
      document.erase(list);
    } else {
      document[list] = kept;
    }
  }
  std::string json = document.dump();
  json.append((4 - json.size() % 4) % 4, ' ');
  const std::string rest = glb.substr(20 + json_length);  // the binary chunk, header included
  std::string out = glb.substr(0, 12);
  const auto json_size = static_cast<std::uint32_t>(json.size());
  const auto total = static_cast<std::uint32_t>(12 + 8 + json.size() + rest.size());
  std::memcpy(out.data() + 8, &total, 4);
  AppendLittleEndian(out, &json_size, 4);
  AppendLittleEndian(out, &kJson, 4);
  out += json;
  out += rest;
  return out;
}

}  // namespace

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
  return WithoutUnusedExtensions(std::string(static_cast<const char*>(blob->data), blob->size));
}

}  // namespace vortell::tool::encoding
