// 3MF: the model as XML with exact coordinates, in the parts of an OPC package (zipped by mesh_file.cpp
// in the tool, by the page in the web build).
#include <vector>

#include "export/mesh_encoding.h"

namespace vortell::encoding {
namespace {

// Works in one pass over the input, so the "&" of an inserted entity is not escaped again: "a<b &
// c" gives "a&lt;b &amp; c". UTF-8 bytes above ASCII pass through unchanged. The apostrophe can
// stay, as the name is put in a double-quoted attribute.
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

}  // namespace

// Estimates the model's bytes from the counts. The factor 6 is the length of "&quot;", the longest
// escape. A cube of 8 vertices and 12 triangles named "cube" gets 512 + 24 + 768 + 768 = 2072.
std::size_t ThreeMfModelRoom(const Mesh& mesh, const std::string& name) {
  return 512 + 6 * name.size() + 96 * mesh.vertices.size() + 64 * mesh.triangles.size();
}

// `unit` goes into the attribute unescaped, so it must be a unit name 3MF knows, such as
// "millimeter".
void WriteThreeMfModel(TextBuffer& out, const Mesh& mesh, const std::string& name, const Placement& place,
                       std::string_view unit) {
  out.Put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<model unit=\"");
  out.Put(unit);
  out.Put(
      "\" xml:lang=\"en-US\" xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\">\n"
      " <resources>\n  <object id=\"1\" name=\"");
  out.Put(XmlEscape(name));
  out.Put("\" type=\"model\">\n   <mesh>\n    <vertices>\n");
  // Triangles refer to vertices by their position in this list, counted from 0, so the mesh's
  // order must be kept. Placement changes coordinates but not indices.
  for (const auto& vertex : mesh.vertices) {
    out.Coordinates("     <vertex x=\"", "\" y=\"", "\" z=\"", place(vertex), "\"/>\n");
  }
  out.Put("    </vertices>\n    <triangles>\n");
  for (const auto& t : mesh.triangles) {
    out.Indices("     <triangle v1=\"", "\" v2=\"", "\" v3=\"", t, "\"/>\n");
  }
  // The build item's objectid must match the object's id, 1; an object that no item names is not
  // part of what gets built.
  out.Put(
      "    </triangles>\n   </mesh>\n  </object>\n </resources>\n <build>\n  <item objectid=\"1\"/>\n"
      " </build>\n</model>\n");
}

// A 3MF file is an OPC package: the content types, the package relationship to the model part, and
// the model, zipped in this order.
std::vector<PackagePart> ThreeMfLeadingParts() {
  // The two Default entries give a type to the extensions of the other parts, "rels" and "model".
  std::vector<PackagePart> parts;
  parts.push_back({"[Content_Types].xml",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                   "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">\n"
                   " <Default Extension=\"rels\" "
                   "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>\n"
                   " <Default Extension=\"model\" "
                   "ContentType=\"application/vnd.ms-package.3dmanufacturing-3dmodel+xml\"/>\n"
                   "</Types>\n"});
  // A reader finds the model through this Target, so it has to name the same part as
  // kThreeMfModelPart.
  parts.push_back({"_rels/.rels",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                   "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">\n"
                   " <Relationship Target=\"/3D/3dmodel.model\" Id=\"rel0\" "
                   "Type=\"http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel\"/>\n"
                   "</Relationships>\n"});
  return parts;
}

// Appends the model after the leading parts and returns the list unzipped; the caller must keep
// the order when zipping.
MeshContent ThreeMfParts(const Mesh& mesh, const std::string& name, const Placement& place,
                         const MeshWriteOptions& options) {
  std::vector<PackagePart> parts = ThreeMfLeadingParts();
  TextBuffer model(ThreeMfModelRoom(mesh, name));
  WriteThreeMfModel(model, mesh, name, place, options.unit);
  parts.push_back({std::string(kThreeMfModelPart), std::move(model).Take()});
  return parts;
}

}  // namespace vortell::encoding
