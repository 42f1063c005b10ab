// glTF 2.0 binary, written directly: a 12-byte header, the JSON chunk that describes the scene, and
// the binary chunk. One buffer holds the positions (32-bit floats) and then the triangles' indices
// (32-bit), each in a view of its own; one mesh of one triangle primitive hangs on the scene's one
// node, with a plain material (not metallic: a metal reflects only its surroundings, and a viewer
// without any draws it black). The JSON names no extension.
#include <cstdint>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>

#include "export/mesh_encoding.h"

namespace vortell::encoding {
namespace {

constexpr std::uint32_t kGltfMagic = 0x46546C67;  // "glTF"
constexpr std::uint32_t kGltfVersion = 2;
constexpr std::uint32_t kJsonChunk = 0x4E4F534A;    // "JSON"
constexpr std::uint32_t kBinaryChunk = 0x004E4942;  // "BIN\0"
constexpr int kFloat = 5126, kUnsignedInt = 5125;
constexpr int kArrayBuffer = 34962, kElementArrayBuffer = 34963;
constexpr int kTriangles = 4;

void AppendU32(std::string& out, std::uint32_t value) { AppendLittleEndian(out, &value, 4); }

}  // namespace

MeshContent EncodeGlb(const Mesh& mesh, const std::string& name, const Placement& place,
                      const MeshWriteOptions&) {
  // The binary chunk: positions, then indices; both are multiples of 4 bytes long.
  const std::size_t positions_size = mesh.vertices.size() * 3 * sizeof(float);
  const std::size_t indices_size = mesh.triangles.size() * 3 * sizeof(std::uint32_t);
  std::string binary;
  binary.reserve(positions_size + indices_size);
  // glTF requires the box around the positions.
  float low[3] = {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
                  std::numeric_limits<float>::infinity()};
  float high[3] = {-low[0], -low[1], -low[2]};
  for (const auto& vertex : mesh.vertices) {
    const Dbl3D p = place(vertex);
    const float xyz[3] = {static_cast<float>(p.X), static_cast<float>(p.Y), static_cast<float>(p.Z)};
    for (std::size_t k = 0; k < 3; ++k) {
      low[k] = std::min(low[k], xyz[k]);
      high[k] = std::max(high[k], xyz[k]);
    }
    AppendLittleEndian(binary, xyz, sizeof xyz);
  }
  for (const auto& t : mesh.triangles) AppendLittleEndian(binary, t.data(), 3 * sizeof(std::uint32_t));

  // The JSON, written out: a document this small costs less code as text than built as a tree. The
  // name is quoted and escaped (bytes that are no UTF-8, which a file name may hold, become U+FFFD);
  // the box's floats are written as the doubles they are, so a reader gets them back exactly.
  const std::string quoted_name =
      nlohmann::json(name).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  const auto n = [](auto value) { return ShortestDecimal(value); };
  const auto box = [&n](const float* v) {
    std::string list = "[";
    for (int k = 0; k < 3; ++k) list.append(k > 0 ? "," : "").append(n(double{v[k]}));
    return list + "]";
  };
  std::string text =
      R"({"asset":{"generator":"Vortell","version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],)";
  text += R"("nodes":[{"mesh":0,"name":)" + quoted_name + "}],";
  text += R"("meshes":[{"name":)" + quoted_name + R"(,"primitives":[{"attributes":{"POSITION":0},)";
  text += R"("indices":1,"material":0,"mode":)" + n(kTriangles) + "}]}],";
  text += R"("materials":[{"name":"material","pbrMetallicRoughness":{"metallicFactor":0.0}}],)";
  text += R"("accessors":[{"bufferView":0,"byteOffset":0,"componentType":)" + n(kFloat);
  text += R"(,"count":)" + n(mesh.vertices.size()) + R"(,"type":"VEC3")";
  text += R"(,"min":)" + box(low) + R"(,"max":)" + box(high) + "},";
  text += R"({"bufferView":1,"byteOffset":0,"componentType":)" + n(kUnsignedInt);
  text += R"(,"count":)" + n(3 * mesh.triangles.size()) + R"(,"type":"SCALAR")";
  text += R"(,"min":[0],"max":[)" + n(mesh.vertices.empty() ? 0 : mesh.vertices.size() - 1) + "]}],";
  text += R"("bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":)" + n(positions_size);
  text += R"(,"target":)" + n(kArrayBuffer) + "},";
  text += R"({"buffer":0,"byteOffset":)" + n(positions_size) + R"(,"byteLength":)" + n(indices_size);
  text += R"(,"target":)" + n(kElementArrayBuffer) + "}],";
  text += R"("buffers":[{"byteLength":)" + n(binary.size()) + "}]}";
  text.append((4 - text.size() % 4) % 4, ' ');  // chunks are padded to 4 bytes, JSON with spaces

  std::string out;
  out.reserve(12 + 8 + text.size() + 8 + binary.size());
  AppendU32(out, kGltfMagic);
  AppendU32(out, kGltfVersion);
  AppendU32(out, static_cast<std::uint32_t>(12 + 8 + text.size() + 8 + binary.size()));
  AppendU32(out, static_cast<std::uint32_t>(text.size()));
  AppendU32(out, kJsonChunk);
  out += text;
  AppendU32(out, static_cast<std::uint32_t>(binary.size()));
  AppendU32(out, kBinaryChunk);
  out += binary;
  return out;
}

}  // namespace vortell::encoding
