// Fuzzes the mesh encoders on the shape of an arbitrary settings file, its object named by arbitrary
// bytes, with the scale and the 3MF unit the tool takes (--scale, --unit). The input is a byte of
// options (a scale given, a unit given), the scale's eight bytes (a double) and the unit's length (a
// byte) and text when given, the name's length (one byte), the name, then the settings file. A scale or
// unit the tool refuses is not tried. Each format the mesh is not refused in is read back by a small
// reader of its own here, which must find the mesh's vertex and triangle counts, finite coordinates
// (PLY's first vertex exactly the mesh's times the scale) and 3MF's unit; a format that refuses it
// throws. Encoding twice gives the same bytes, and the name is one field wherever it is written: on
// OBJ's one `o` line, as an XML attribute that holds only characters XML allows, and the same text in
// OBJ, glTF and 3MF.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/subject_error.h"
#include "common/utf.h"
#include "export/mesh_writer.h"
#include "fuzz_support.h"
#include "mesh/grid.h"
#include "mesh/mesh.h"
#include "plugin/request.h"

namespace {

using namespace vortell;

using fuzz::Check;

struct Scratch {
  fuzz::ScratchFile file{"mesh"};
  const std::string& path = file.path;
  std::u16string wide_path = DecodeFileName(path);
  std::unique_ptr<SurfaceGrid> grid = std::make_unique<SurfaceGrid>();
  ModuleState state{};
};

// Little-endian numbers, checked to lie inside the bytes.
std::uint32_t Number(std::string_view bytes, std::size_t at, int size) {
  Check(at <= bytes.size() && static_cast<std::size_t>(size) <= bytes.size() - at);
  std::uint32_t value = 0;
  for (int k = size - 1; k >= 0; --k) {
    value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(k)]);
  }
  return value;
}

std::size_t Count(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

bool ValidUtf8(std::string_view text) { return EncodeUtf8(DecodeUtf8(text)) == text; }

// A name that is one field of one line: valid UTF-8 without control characters or line separators.
bool OneField(std::string_view name) {
  if (!ValidUtf8(name)) return false;
  for (const char16_t c : DecodeUtf8(name)) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029) return false;
  }
  return true;
}

struct Counts {
  std::size_t vertices = 0, triangles = 0;
  std::string name;                            // the object's, where the format has one
  std::optional<std::array<double, 3>> first;  // the first vertex, where the format lists vertices
  std::string unit;                            // 3MF's
};

template <class Number>
Number At(std::string_view bytes, std::size_t at) {
  Check(at <= bytes.size() && sizeof(Number) <= bytes.size() - at);
  Number value;
  std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

Counts ReadStl(std::string_view file) {
  const std::uint32_t count = Number(file, 80, 4);
  Check(file.size() == 84 + 50 * std::size_t{count});
  // A normal and three corners a triangle, each three floats, then two bytes.
  for (std::size_t t = 0; t < count; ++t) {
    for (std::size_t k = 3; k < 12; ++k) Check(std::isfinite(At<float>(file, 84 + 50 * t + 4 * k)));
  }
  return {0, count, {}, {}, {}};
}

Counts ReadPly(std::string_view file) {
  const std::string_view end = "end_header\n";
  const std::size_t body = file.find(end);
  Check(file.starts_with("ply\nformat binary_little_endian 1.0\n") && body != std::string_view::npos);
  Counts counts;
  const auto element = [&](std::string_view what) {
    const std::string key = "\nelement " + std::string(what) + " ";
    const std::size_t at = file.find(key);
    Check(at < body);
    return std::stoul(std::string(file.substr(at + key.size(), 12)));
  };
  counts.vertices = element("vertex");
  counts.triangles = element("face");
  // Three doubles a vertex, then a count byte and three 32-bit indices a face.
  const std::size_t vertices = body + end.size();
  std::size_t at = vertices + 24 * counts.vertices;
  Check(file.size() == at + 13 * counts.triangles);
  for (std::size_t k = 0; k < 3 * counts.vertices; ++k)
    Check(std::isfinite(At<double>(file, vertices + 8 * k)));
  if (counts.vertices > 0) {
    counts.first = {At<double>(file, vertices), At<double>(file, vertices + 8),
                    At<double>(file, vertices + 16)};
  }
  for (std::size_t f = 0; f < counts.triangles; ++f, at += 13) {
    Check(file[at] == 3);
    for (int k = 0; k < 3; ++k)
      Check(Number(file, at + 1 + 4 * static_cast<std::size_t>(k), 4) < counts.vertices);
  }
  return counts;
}

Counts ReadObj(std::string_view file) {
  Counts counts;
  std::size_t objects = 0;
  Check(file.ends_with('\n'));
  for (std::size_t at = 0; at < file.size();) {
    const std::size_t end = file.find('\n', at);
    const std::string_view line = file.substr(at, end - at);
    at = end + 1;
    if (line.starts_with("#")) continue;
    if (line.starts_with("o ")) {
      ++objects;
      counts.name = line.substr(2);
      Check(OneField(counts.name));
    } else if (line.starts_with("v ")) {
      Check(Count(line, " ") == 3);
      ++counts.vertices;
    } else {
      Check(line.starts_with("f ") && Count(line, " ") == 3);
      ++counts.triangles;
    }
  }
  Check(objects == 1);
  return counts;
}

Counts ReadGlb(std::string_view file) {
  Check(Number(file, 0, 4) == 0x46546C67 && Number(file, 4, 4) == 2 && Number(file, 8, 4) == file.size());
  const std::uint32_t json_size = Number(file, 12, 4);
  Check(Number(file, 16, 4) == 0x4E4F534A && json_size % 4 == 0);
  const std::size_t binary = 20 + std::size_t{json_size};
  const std::uint32_t binary_size = Number(file, binary, 4);
  Check(Number(file, binary + 4, 4) == 0x004E4942 && binary + 8 + binary_size == file.size());
  const std::string_view text = file.substr(20, json_size);
  Check(ValidUtf8(text));
  const auto json = nlohmann::json::parse(text);  // throws, and so fails, on text that is no JSON
  Counts counts;
  counts.vertices = json.at("accessors").at(0).at("count").get<std::size_t>();
  const auto indices = json.at("accessors").at(1).at("count").get<std::size_t>();
  Check(indices % 3 == 0);
  counts.triangles = indices / 3;
  Check(binary_size == 12 * counts.vertices + 4 * indices);
  counts.name = json.at("meshes").at(0).at("name").get<std::string>();
  Check(json.at("nodes").at(0).at("name") == counts.name);
  return counts;
}

std::uint32_t Crc32(std::string_view bytes) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char b : bytes) crc = table[(crc ^ static_cast<unsigned char>(b)) & 0xFFu] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

// An attribute's value as XML reads it: the five entities and nothing else after '&'.
std::string XmlUnescaped(std::string_view value) {
  Check(value.find('<') == std::string_view::npos);
  std::string out;
  for (std::size_t at = 0; at < value.size(); ++at) {
    if (value[at] != '&') {
      out += value[at];
      continue;
    }
    bool known = false;
    for (const auto& [entity, c] : {std::pair{"&amp;", '&'}, std::pair{"&lt;", '<'}, std::pair{"&gt;", '>'},
                                    std::pair{"&quot;", '"'}, std::pair{"&apos;", '\''}}) {
      if (value.substr(at).starts_with(entity)) {
        out += c;
        at += std::strlen(entity) - 1;
        known = true;
        break;
      }
    }
    Check(known);
  }
  return out;
}

// The zip's central directory, each entry's local header and stored bytes checked against it.
Counts Read3mf(std::string_view file) {
  Check(file.size() >= 22);
  const std::size_t end = file.size() - 22;
  Check(Number(file, end, 4) == 0x06054b50u);
  const std::uint32_t entries = Number(file, end + 10, 2);
  const std::uint32_t directory_size = Number(file, end + 12, 4);
  std::size_t at = Number(file, end + 16, 4);
  Check(at + directory_size == end);
  std::optional<std::string_view> model;
  bool types = false, relationships = false;
  for (std::uint32_t e = 0; e < entries; ++e) {
    Check(Number(file, at, 4) == 0x02014b50u && Number(file, at + 10, 2) == 0);  // stored
    const std::uint32_t crc = Number(file, at + 16, 4), size = Number(file, at + 20, 4);
    Check(Number(file, at + 24, 4) == size);
    const std::size_t name_size = Number(file, at + 28, 2);
    const std::size_t skip = name_size + Number(file, at + 30, 2) + Number(file, at + 32, 2);
    const std::size_t local = Number(file, at + 42, 4);
    const std::string_view name = file.substr(at + 46, name_size);
    at += 46 + skip;
    Check(Number(file, local, 4) == 0x04034b50u && Number(file, local + 26, 2) == name_size);
    Check(file.substr(local + 30, name_size) == name);
    const std::size_t data = local + 30 + name_size + Number(file, local + 28, 2);
    Check(data <= end && size <= end - data);
    const std::string_view bytes = file.substr(data, size);
    Check(Crc32(bytes) == crc);
    if (name == "3D/3dmodel.model") model = bytes;
    types |= name == "[Content_Types].xml";
    relationships |= name == "_rels/.rels";
  }
  Check(at == end && model && types && relationships);

  // Well-formed as far as characters go: UTF-8 of what XML's Char allows.
  Check(ValidUtf8(*model));
  for (const char16_t c : DecodeUtf8(*model)) {
    Check(c >= 0x20 || c == '\t' || c == '\n' || c == '\r');
    Check(c != 0xFFFE && c != 0xFFFF);
  }
  Counts counts;
  const std::string_view declared = "<model unit=\"";
  const std::size_t unit = model->find(declared);
  Check(unit != std::string_view::npos);
  counts.unit = model->substr(unit + declared.size(),
                              model->find('"', unit + declared.size()) - unit - declared.size());
  counts.vertices = Count(*model, "<vertex ");
  counts.triangles = Count(*model, "<triangle ");
  const std::string_view open = "<object id=\"1\" name=\"";
  const std::size_t name = model->find(open);
  Check(name != std::string_view::npos && Count(*model, "<object ") == 1);
  const std::size_t name_end = model->find('"', name + open.size());
  Check(name_end != std::string_view::npos);
  counts.name = XmlUnescaped(model->substr(name + open.size(), name_end - name - open.size()));
  Check(model->substr(name_end).starts_with("\" type=\"model\">"));
  return counts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Scratch scratch;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.empty()) return 0;
  const auto options_given = static_cast<unsigned char>(input[0]);
  input.remove_prefix(1);
  MeshWriteOptions options;
  if ((options_given & 1u) != 0) {
    if (input.size() < 8) return 0;
    double scale = 0;
    std::memcpy(&scale, input.data(), sizeof scale);
    input.remove_prefix(8);
    if (!std::isfinite(scale) || !(scale > 0)) return 0;  // the tool refuses it
    options.scale = scale;
  }
  if ((options_given & 2u) != 0) {
    if (input.empty()) return 0;
    const std::size_t unit_size =
        std::min<std::size_t>(static_cast<unsigned char>(input[0]), input.size() - 1);
    const auto unit = ThreeMfUnit(input.substr(1, unit_size));
    input.remove_prefix(1 + unit_size);
    if (!unit) return 0;  // the tool refuses it
    Check(std::find(ThreeMfUnits().begin(), ThreeMfUnits().end(), *unit) != ThreeMfUnits().end());
    options.unit = *unit;
  }
  if (input.empty()) return 0;
  const std::size_t name_size = std::min<std::size_t>(static_cast<unsigned char>(input[0]), input.size() - 1);
  const std::string name(input.substr(1, name_size));
  const std::string_view settings = input.substr(1 + name_size);

  FILE* file = std::fopen(scratch.path.c_str(), "wb");
  Check(file != nullptr);
  Check(std::fwrite(settings.data(), 1, settings.size(), file) == settings.size());
  Check(std::fclose(file) == 0);
  const char16_t* path = scratch.wide_path.c_str();
  RunRequest(scratch.state, u'.', &path, *scratch.grid);
  const auto grid = GridFromRecord(*scratch.grid);
  Check(grid.has_value());
  const Mesh mesh = BuildMesh(*grid);

  std::optional<std::string> shown_name;  // the name as every format with one writes it
  for (const auto format :
       {MeshFormat::kStl, MeshFormat::kObj, MeshFormat::kPly, MeshFormat::kGlb, MeshFormat::k3mf}) {
    if (MeshFormatRefuses(mesh, format, options)) {
      bool refused = false;
      try {
        EncodeMesh(mesh, format, name, options);
      } catch (const SubjectError&) {
        refused = true;
      }
      Check(refused);
      continue;
    }
    const std::string bytes = EncodeMesh(mesh, format, name, options);
    Check(EncodeMesh(mesh, format, name, options) == bytes);
    Counts counts;
    switch (format) {
      case MeshFormat::kStl:
        counts = ReadStl(bytes);
        counts.vertices = mesh.vertices.size();  // STL has no shared vertices
        break;
      case MeshFormat::kObj:
        counts = ReadObj(bytes);
        break;
      case MeshFormat::kPly:
        counts = ReadPly(bytes);
        break;
      case MeshFormat::kGlb:
        counts = ReadGlb(bytes);
        break;
      default:
        counts = Read3mf(bytes);
    }
    Check(counts.vertices == mesh.vertices.size() && counts.triangles == mesh.triangles.size());
    if (format == MeshFormat::kPly && counts.first) {
      const double scale = options.scale.value_or(DefaultScale(format, options.unit));
      const Dbl3D& v = mesh.vertices.front();
      Check(*counts.first == (std::array<double, 3>{v.X * scale, v.Y * scale, v.Z * scale}));
    }
    if (format == MeshFormat::k3mf) Check(counts.unit == options.unit);
    if (format == MeshFormat::kObj || format == MeshFormat::kGlb || format == MeshFormat::k3mf) {
      Check(OneField(counts.name));
      if (!shown_name) shown_name = counts.name;
      Check(counts.name == *shown_name);
    }
  }
  return 0;
}
