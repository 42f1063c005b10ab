// 3MF: the model as XML with exact coordinates, in an OPC package (a zip) as the format requires.
#include <zip.h>

#include <memory>

#include "cli/tool_error.h"
#include "formats/mesh_encoding.h"

namespace vortell::tool::encoding {
namespace {

// Escapes text for a double-quoted attribute, which is why the apostrophe can stay. Each character
// is looked at once, so the ampersands of the replacements are not escaped again, and the bytes of
// UTF-8 characters pass through unchanged.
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
  // An estimate of the text's length. A vertex line has 30 fixed characters, leaving 66 of the 96
  // for three coordinates; a triangle line has 35, leaving 29 of the 64 for three indices.
  TextBuffer out(512 + name.size() + 96 * mesh.vertices.size() + 64 * mesh.triangles.size());
  out.Put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<model unit=\"");
  // The unit goes in unescaped, so it must be a plain 3MF unit name.
  out.Put(unit);
  out.Put(
      "\" xml:lang=\"en-US\" xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\">\n"
      " <resources>\n  <object id=\"1\" name=\"");
  out.Put(XmlEscape(name));
  out.Put("\" type=\"model\">\n   <mesh>\n    <vertices>\n");
  // Triangles name vertices by their position in this list, counted from 0, so the mesh's order
  // must be kept.
  for (const auto& vertex : mesh.vertices) {
    out.Coordinates("     <vertex x=\"", "\" y=\"", "\" z=\"", place(vertex), "\"/>\n");
  }
  out.Put("    </vertices>\n    <triangles>\n");
  // The order of the three corners tells a reader which side is outside; swapping two would turn
  // the face inwards.
  for (const auto& t : mesh.triangles) {
    out.Put("     <triangle v1=\"");
    out.Index(t[0]);
    out.Put("\" v2=\"");
    out.Index(t[1]);
    out.Put("\" v3=\"");
    out.Index(t[2]);
    out.Put("\"/>\n");
  }
  // The build item's objectid must match the id of the object above, or nothing is placed for
  // printing.
  out.Put(
      "    </triangles>\n   </mesh>\n  </object>\n </resources>\n <build>\n  <item objectid=\"1\"/>\n"
      " </build>\n</model>\n");
  return std::move(out).Take();
}

}  // namespace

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
  // The target must be the model's entry name in the zip with a leading slash; a reader finds the
  // model through it.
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
    // The 0 means libzip neither copies nor frees the text. It reads it only in zip_close, so the
    // three strings must live until then.
    zip_source_t* source = zip_source_buffer(archive, text.data(), text.size(), 0);
    zip_int64_t index = -1;
    if (source == nullptr || (index = zip_file_add(archive, entry, source, ZIP_FL_ENC_UTF_8)) < 0 ||
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0) < 0) {
      // Once zip_file_add succeeds the archive owns the source; freeing it here after a failed
      // compression call would free it twice.
      if (source != nullptr && index < 0) zip_source_free(source);
      // The message belongs to the archive, so it is copied before zip_discard frees it.
      const std::string why = zip_strerror(archive);
      zip_discard(archive);
      throw ToolError("3mf", why);
    }
  };
  add("[Content_Types].xml", content_types);
  add("_rels/.rels", relationships);
  add("3D/3dmodel.model", model);
  // The entries are written into the buffer here. A failed close leaves the archive open, so it
  // still has to be discarded.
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
  // A short read counts as a failure, so a cut-off package is never returned.
  if (got < 0 || static_cast<zip_uint64_t>(got) != stat.size) {
    throw ToolError("3mf", "cannot read the archive back");
  }
  return bytes;
}

}  // namespace vortell::tool::encoding
