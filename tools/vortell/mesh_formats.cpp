/*
 * Encodes a mesh into the complete bytes of an STL, OBJ, PLY, glTF or 3MF file, held in memory
 * rather than written to disk. A caller gets a format from a path or extension and passes it to
 * EncodeMesh, which picks the encoder. STL and glTF go through a temporary Assimp scene, while
 * OBJ, PLY and 3MF are put together here, the last zipped with libzip. No encoder here scales or
 * turns the coordinates, and failures reported by Assimp or libzip become a ToolError.
 */
#include "mesh_formats.h"

#include <assimp/scene.h>
#include <zip.h>

#include <algorithm>
#include <assimp/Exporter.hpp>
#include <cctype>
#include <charconv>
#include <cstring>
#include <memory>

#include "plugin_host.h"

namespace vortell::tool {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  // The lambda takes an unsigned char because std::tolower is undefined for negative values, which
  // a plain char above 127 can be.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

void AppendLittleEndian(std::string& out, const void* value, std::size_t size) {
  // The formats are little-endian, as is every platform the tool runs on.
  out.append(static_cast<const char*>(value), size);
}

// Assimp's exporters take a scene; it owns (and frees) everything hung on it.
std::string EncodeWithAssimp(const Mesh& mesh, const char* format_id, const std::string& name) {
  aiScene scene;
  // Everything hung on the scene is made with new or new[] because aiScene's destructor deletes it
  // that way; pointing at the mesh's own memory would free it twice.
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
    const Dbl3D& p = mesh.vertices[v];
    // ai_real is a float in a default Assimp build, so digits past about seven are rounded away
    // here.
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
  // The blob belongs to the exporter, so its bytes are copied into the string before the exporter
  // goes out of scope.
  const aiExportDataBlob* blob = exporter.ExportToBlob(&scene, format_id);
  if (blob == nullptr) throw ToolError(format_id, std::string("export failed: ") + exporter.GetErrorString());
  return std::string(static_cast<const char*>(blob->data), blob->size);
}

std::string EncodeObj(const Mesh& mesh, const std::string& name) {
  std::string out = "# Vortell helical tube\no " + name + "\n";
  for (const auto& p : mesh.vertices) {
    out += "v " + ExactDecimal(p.X) + ' ' + ExactDecimal(p.Y) + ' ' + ExactDecimal(p.Z) + '\n';
  }
  for (const auto& t : mesh.triangles) {
    // OBJ counts vertices from 1, so the triangle {0, 1, 2} is written as f 1 2 3.
    out += "f " + std::to_string(t[0] + 1) + ' ' + std::to_string(t[1] + 1) + ' ' + std::to_string(t[2] + 1) +
           '\n';
  }
  return out;
}

std::string EncodePly(const Mesh& mesh) {
  std::string out = "ply\nformat binary_little_endian 1.0\ncomment Vortell helical tube\nelement vertex " +
                    std::to_string(mesh.vertices.size()) +
                    "\nproperty double x\nproperty double y\nproperty double z\nelement face " +
                    std::to_string(mesh.triangles.size()) +
                    "\nproperty list uchar uint vertex_indices\nend_header\n";
  for (const auto& p : mesh.vertices) {
    AppendLittleEndian(out, &p.X, 8);
    AppendLittleEndian(out, &p.Y, 8);
    AppendLittleEndian(out, &p.Z, 8);
  }
  for (const auto& t : mesh.triangles) {
    out.push_back(3);
    for (const auto v : t) AppendLittleEndian(out, &v, 4);
  }
  return out;
}

// Works in a single pass over the input, so the ampersands it adds are not escaped again: a&b
// gives a&amp;b. An apostrophe can pass through because the name lands in a double-quoted
// attribute.
std::string XmlEscape(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string ThreeMfModel(const Mesh& mesh, const std::string& name, bool closed) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<model unit=\"millimeter\" xml:lang=\"en-US\" "
      "xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\">\n"
      " <resources>\n  <object id=\"1\" name=\"" +
      XmlEscape(name) + "\" type=\"" + (closed ? "model" : "other") + "\">\n   <mesh>\n    <vertices>\n";
  for (const auto& p : mesh.vertices) {
    out += "     <vertex x=\"" + ExactDecimal(p.X) + "\" y=\"" + ExactDecimal(p.Y) + "\" z=\"" +
           ExactDecimal(p.Z) + "\"/>\n";
  }
  out += "    </vertices>\n    <triangles>\n";
  for (const auto& t : mesh.triangles) {
    // Unlike OBJ, 3MF counts vertices from 0, so the indices go out unchanged.
    out += "     <triangle v1=\"" + std::to_string(t[0]) + "\" v2=\"" + std::to_string(t[1]) + "\" v3=\"" +
           std::to_string(t[2]) + "\"/>\n";
  }
  out +=
      "    </triangles>\n   </mesh>\n  </object>\n </resources>\n <build>\n  <item objectid=\"1\"/>\n"
      " </build>\n</model>\n";
  return out;
}

// A 3MF file is an OPC package: a zip holding the content types, the package relationship to the
// model part, and the model.
std::string Encode3mf(const Mesh& mesh, const std::string& name) {
  const std::string content_types =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">\n"
      " <Default Extension=\"rels\" "
      "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>\n"
      " <Default Extension=\"model\" "
      "ContentType=\"application/vnd.ms-package.3dmanufacturing-3dmodel+xml\"/>\n"
      "</Types>\n";
  const std::string relationships =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">\n"
      " <Relationship Target=\"/3D/3dmodel.model\" Id=\"rel0\" "
      "Type=\"http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel\"/>\n"
      "</Relationships>\n";
  const std::string model = ThreeMfModel(mesh, name, AnalyseTopology(mesh).closed());

  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (buffer == nullptr) throw ToolError("3mf", zip_error_strerror(&error));
  zip_source_keep(buffer);  // read back after the archive is closed
  // Gives back the extra reference taken above on each later way out, thrown errors included.
  const std::unique_ptr<zip_source_t, decltype(&zip_source_free)> keep(buffer, &zip_source_free);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  if (archive == nullptr) throw ToolError("3mf", zip_error_strerror(&error));
  auto add = [&](const char* entry, const std::string& text) {
    // The final 0 leaves the text owned by this function: libzip keeps the pointer and reads it
    // only in zip_close, so the three strings must live until then.
    zip_source_t* source = zip_source_buffer(archive, text.data(), text.size(), 0);
    if (source == nullptr || zip_file_add(archive, entry, source, ZIP_FL_ENC_UTF_8) < 0) {
      // libzip takes over the source only when the add succeeds; after a failure it is still ours
      // to free.
      if (source != nullptr) zip_source_free(source);
      // The message lives in the archive, so it is copied out before zip_discard frees both.
      const std::string why = zip_strerror(archive);
      zip_discard(archive);
      throw ToolError("3mf", why);
    }
  };
  add("[Content_Types].xml", content_types);
  add("_rels/.rels", relationships);
  add("3D/3dmodel.model", model);
  // The entries are written here, and a failed close leaves the archive open, hence the discard.
  if (zip_close(archive) < 0) {
    const std::string why = zip_strerror(archive);
    zip_discard(archive);
    throw ToolError("3mf", why);
  }

  std::string bytes;
  zip_stat_t stat;
  if (zip_source_stat(buffer, &stat) < 0 || zip_source_open(buffer) < 0) {
    throw ToolError("3mf", "cannot read the archive back");
  }
  bytes.resize(stat.size);
  const zip_int64_t got = zip_source_read(buffer, bytes.data(), bytes.size());
  zip_source_close(buffer);
  // A short read counts as a failure too, so a truncated package is not returned.
  if (got < 0 || static_cast<zip_uint64_t>(got) != stat.size) {
    throw ToolError("3mf", "cannot read the archive back");
  }
  return bytes;
}

}  // namespace

std::optional<MeshFormat> MeshFormatForExtension(std::string_view extension) {
  if (!extension.empty() && extension.front() == '.') extension.remove_prefix(1);
  const std::string ext = Lower(extension);
  if (ext == "stl") return MeshFormat::kStl;
  if (ext == "obj") return MeshFormat::kObj;
  if (ext == "ply") return MeshFormat::kPly;
  if (ext == "glb") return MeshFormat::kGlb;
  if (ext == "3mf") return MeshFormat::k3mf;
  return std::nullopt;
}

// Only the last suffix counts, and it arrives with its dot: tube.v2.GLB gives .GLB and so kGlb.
std::optional<MeshFormat> MeshFormatForPath(const std::filesystem::path& path) {
  return MeshFormatForExtension(path.extension().string());
}

std::string_view MeshFormatExtension(MeshFormat format) {
  switch (format) {
    case MeshFormat::kStl:
      return "stl";
    case MeshFormat::kObj:
      return "obj";
    case MeshFormat::kPly:
      return "ply";
    case MeshFormat::kGlb:
      return "glb";
    case MeshFormat::k3mf:
      return "3mf";
  }
  return "";
}

// Kept by hand: a format added to MeshFormatForExtension has to be added here as well, or messages
// leave it out.
std::string_view SupportedMeshExtensions() { return ".stl, .obj, .ply, .glb, .3mf"; }

std::string EncodeMesh(const Mesh& mesh, MeshFormat format, const std::string& name) {
  switch (format) {
    case MeshFormat::kStl:
      // stlb and glb2 are Assimp's ids for binary STL and binary glTF 2.
      return EncodeWithAssimp(mesh, "stlb", name);
    case MeshFormat::kGlb:
      return EncodeWithAssimp(mesh, "glb2", name);
    case MeshFormat::kObj:
      return EncodeObj(mesh, name);
    case MeshFormat::kPly:
      return EncodePly(mesh);
    case MeshFormat::k3mf:
      return Encode3mf(mesh, name);
  }
  return {};
}

std::string ExactDecimal(double value) {
  char buffer[32];
  // Without a format or precision, to_chars picks the shortest text that round-trips and ignores
  // the locale, so the decimal mark is a point everywhere. The longest double takes 24 characters,
  // which fits; no terminating NUL is written, so result.ptr marks the end.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

}  // namespace vortell::tool
