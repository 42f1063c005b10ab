#include "mesh_formats.h"

#include <assimp/scene.h>
#include <zip.h>

#include <algorithm>
#include <assimp/Exporter.hpp>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "plugin_host.h"

namespace vortell::tool {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

void AppendLittleEndian(std::string& out, const void* value, std::size_t size) {
  // The formats are little-endian, as is every platform the tool runs on.
  out.append(static_cast<const char*>(value), size);
}

// Text built in place: literals of known length and numbers go straight into a buffer sized for the
// whole file, where appending piece by piece to a string cost more than formatting the numbers.
class TextBuffer {
 public:
  explicit TextBuffer(std::size_t capacity) { text_.resize(capacity); }
  template <std::size_t N>
  void Put(const char (&literal)[N]) {
    Room(N);
    std::memcpy(text_.data() + used_, literal, N - 1);
    used_ += N - 1;
  }
  void Put(std::string_view text) {
    Room(text.size());
    std::memcpy(text_.data() + used_, text.data(), text.size());
    used_ += text.size();
  }
  void Put(char c) {
    Room(1);
    text_[used_++] = c;
  }
  // Shortest decimal that reads back as the same double.
  void Decimal(double value) { Number(value); }
  void Index(std::uint32_t value) { Number(value); }
  std::string Take() && {
    text_.resize(used_);
    return std::move(text_);
  }

 private:
  template <class T>
  void Number(T value) {
    Room(32);
    const auto result = std::to_chars(text_.data() + used_, text_.data() + used_ + 32, value);
    used_ = static_cast<std::size_t>(result.ptr - text_.data());
  }
  void Room(std::size_t more) {
    if (used_ + more > text_.size()) text_.resize(std::max(2 * text_.size(), used_ + more));
  }
  std::string text_;
  std::size_t used_ = 0;
};

// Where a vertex goes in a file: scaled, and turned for the Y-up formats.
struct Placement {
  double scale;
  bool y_up;
  Dbl3D operator()(const Dbl3D& p) const {
    if (y_up) return {p.X * scale, p.Z * scale, -(p.Y * scale)};
    return {p.X * scale, p.Y * scale, p.Z * scale};
  }
};

bool YUp(MeshFormat format) { return FormatOf(format).y_up; }

// Binary STL: each facet carries its own unit normal, pointing outwards, from the double coordinates.
std::string EncodeStl(const Mesh& mesh, const Placement& place) {
  std::string out(80, ' ');
  const std::string_view header = "Vortell helical tube, binary STL";
  out.replace(0, header.size(), header);
  const auto count = static_cast<std::uint32_t>(mesh.triangles.size());
  AppendLittleEndian(out, &count, 4);
  out.reserve(out.size() + 50 * mesh.triangles.size());
  std::vector<Dbl3D> placed(mesh.vertices.size());
  std::transform(mesh.vertices.begin(), mesh.vertices.end(), placed.begin(), place);
  for (const auto& t : mesh.triangles) {
    const Dbl3D& a = placed[t[0]];
    const Dbl3D& b = placed[t[1]];
    const Dbl3D& c = placed[t[2]];
    const Dbl3D u{b.X - a.X, b.Y - a.Y, b.Z - a.Z}, v{c.X - a.X, c.Y - a.Y, c.Z - a.Z};
    Dbl3D n{u.Y * v.Z - u.Z * v.Y, u.Z * v.X - u.X * v.Z, u.X * v.Y - u.Y * v.X};
    const double length = std::sqrt(n.X * n.X + n.Y * n.Y + n.Z * n.Z);
    n = length > 0 ? Dbl3D{n.X / length, n.Y / length, n.Z / length} : Dbl3D{0, 0, 0};
    float facet[12];
    std::size_t k = 0;
    for (const Dbl3D* p : std::initializer_list<const Dbl3D*>{&n, &a, &b, &c}) {
      facet[k++] = static_cast<float>(p->X);
      facet[k++] = static_cast<float>(p->Y);
      facet[k++] = static_cast<float>(p->Z);
    }
    AppendLittleEndian(out, facet, sizeof facet);
    out.append(2, '\0');  // attribute byte count
  }
  return out;
}

// Assimp's exporters take a scene; it owns (and frees) everything hung on it.
std::string EncodeWithAssimp(const Mesh& mesh, const char* format_id, const std::string& name,
                             const Placement& place) {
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

std::string EncodeObj(const Mesh& mesh, const std::string& name, const Placement& place) {
  TextBuffer out(64 + name.size() + 64 * mesh.vertices.size() + 24 * mesh.triangles.size());
  out.Put("# Vortell helical tube (Y up)\no ");
  out.Put(name);
  out.Put('\n');
  for (const auto& vertex : mesh.vertices) {
    const Dbl3D p = place(vertex);
    out.Put("v ");
    out.Decimal(p.X);
    out.Put(' ');
    out.Decimal(p.Y);
    out.Put(' ');
    out.Decimal(p.Z);
    out.Put('\n');
  }
  for (const auto& t : mesh.triangles) {
    out.Put('f');
    for (const auto v : t) {
      out.Put(' ');
      out.Index(v + 1);
    }
    out.Put('\n');
  }
  return std::move(out).Take();
}

std::string EncodePly(const Mesh& mesh, const Placement& place) {
  std::string out = "ply\nformat binary_little_endian 1.0\ncomment Vortell helical tube\nelement vertex " +
                    std::to_string(mesh.vertices.size()) +
                    "\nproperty double x\nproperty double y\nproperty double z\nelement face " +
                    std::to_string(mesh.triangles.size()) +
                    "\nproperty list uchar uint vertex_indices\nend_header\n";
  out.reserve(out.size() + 24 * mesh.vertices.size() + 13 * mesh.triangles.size());
  for (const auto& vertex : mesh.vertices) {
    const Dbl3D p = place(vertex);
    AppendLittleEndian(out, &p, 24);
  }
  for (const auto& t : mesh.triangles) {
    out.push_back(3);
    AppendLittleEndian(out, t.data(), 12);
  }
  return out;
}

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

std::string ThreeMfModel(const Mesh& mesh, const std::string& name, const Placement& place,
                         std::string_view unit) {
  TextBuffer out(512 + name.size() + 96 * mesh.vertices.size() + 64 * mesh.triangles.size());
  out.Put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<model unit=\"");
  out.Put(unit);
  out.Put(
      "\" xml:lang=\"en-US\" xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\">\n"
      " <resources>\n  <object id=\"1\" name=\"");
  out.Put(XmlEscape(name));
  out.Put("\" type=\"model\">\n   <mesh>\n    <vertices>\n");
  for (const auto& vertex : mesh.vertices) {
    const Dbl3D p = place(vertex);
    out.Put("     <vertex x=\"");
    out.Decimal(p.X);
    out.Put("\" y=\"");
    out.Decimal(p.Y);
    out.Put("\" z=\"");
    out.Decimal(p.Z);
    out.Put("\"/>\n");
  }
  out.Put("    </vertices>\n    <triangles>\n");
  for (const auto& t : mesh.triangles) {
    out.Put("     <triangle v1=\"");
    out.Index(t[0]);
    out.Put("\" v2=\"");
    out.Index(t[1]);
    out.Put("\" v3=\"");
    out.Index(t[2]);
    out.Put("\"/>\n");
  }
  out.Put(
      "    </triangles>\n   </mesh>\n  </object>\n </resources>\n <build>\n  <item objectid=\"1\"/>\n"
      " </build>\n</model>\n");
  return std::move(out).Take();
}

// A 3MF file is an OPC package: a zip holding the content types, the package relationship to the
// model part, and the model.
std::string Encode3mf(const Mesh& mesh, const std::string& name, const Placement& place,
                      std::string_view unit) {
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
  const std::string model = ThreeMfModel(mesh, name, place, unit);

  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (buffer == nullptr) throw ToolError("3mf", zip_error_strerror(&error));
  zip_source_keep(buffer);  // read back after the archive is closed
  const std::unique_ptr<zip_source_t, decltype(&zip_source_free)> keep(buffer, &zip_source_free);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  if (archive == nullptr) throw ToolError("3mf", zip_error_strerror(&error));
  auto add = [&](const char* entry, const std::string& text) {
    zip_source_t* source = zip_source_buffer(archive, text.data(), text.size(), 0);
    zip_int64_t index = -1;
    if (source == nullptr || (index = zip_file_add(archive, entry, source, ZIP_FL_ENC_UTF_8)) < 0 ||
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0) < 0) {
      if (source != nullptr && index < 0) zip_source_free(source);
      const std::string why = zip_strerror(archive);
      zip_discard(archive);
      throw ToolError("3mf", why);
    }
  };
  add("[Content_Types].xml", content_types);
  add("_rels/.rels", relationships);
  add("3D/3dmodel.model", model);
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
  if (got < 0 || static_cast<zip_uint64_t>(got) != stat.size) {
    throw ToolError("3mf", "cannot read the archive back");
  }
  return bytes;
}

}  // namespace

std::optional<MeshFormat> MeshFormatForExtension(std::string_view extension) {
  const FormatInfo* format = FindFormat(extension);
  if (format == nullptr || format->command != "mesh") return std::nullopt;
  return format->id;
}

std::optional<MeshFormat> MeshFormatForPath(const std::filesystem::path& path) {
  return MeshFormatForExtension(path.extension().string());
}

std::optional<std::string_view> ThreeMfUnit(std::string_view name) {
  for (const std::string_view unit : {"micron", "millimeter", "centimeter", "inch", "foot", "meter"}) {
    if (Lower(name) == unit) return unit;
  }
  return std::nullopt;
}

std::string_view SupportedThreeMfUnits() { return "micron, millimeter, centimeter, inch, foot, meter"; }

double DefaultScale(MeshFormat format) { return FormatOf(format).default_scale; }

std::optional<std::string> MeshFormatRefuses(const Mesh& mesh, MeshFormat format) {
  if (mesh.triangles.empty()) return "the shape has no surface (zero width): nothing to write";
  // A 3MF build item must be a solid; slicers fill what an object encloses, and an open tube
  // encloses nothing.
  if (FormatOf(format).solids_only && !mesh.capped) {
    return "an open tube (isCylinder) is a surface, not a solid, and 3MF holds solids for printing; "
           "write .stl, .obj, .ply or .glb instead";
  }
  return std::nullopt;
}

std::string EncodeMesh(const Mesh& mesh, MeshFormat format, const std::string& name,
                       const MeshWriteOptions& options) {
  if (const auto why = MeshFormatRefuses(mesh, format)) throw ToolError(name, *why);
  const Placement place{options.scale.value_or(DefaultScale(format)), YUp(format)};
  switch (format) {
    case MeshFormat::kStl:
      return EncodeStl(mesh, place);
    case MeshFormat::kGlb:
      return EncodeWithAssimp(mesh, "glb2", name, place);
    case MeshFormat::kObj:
      return EncodeObj(mesh, name, place);
    case MeshFormat::kPly:
      return EncodePly(mesh, place);
    case MeshFormat::k3mf:
      return Encode3mf(mesh, name, place, options.unit);
    default:
      break;
  }
  return {};
}


}  // namespace vortell::tool
