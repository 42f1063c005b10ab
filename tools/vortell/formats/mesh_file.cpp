// The whole mesh file: a package format's parts in a zip, each entry stored as it is.
//
// The zip is written here, straight into the file's bytes: entries that are only stored need nothing
// of a zip library but the checksum (libdeflate's crc32), and both libraries tried cost more than they
// gave. libzip loaded libcrypto and bz2 at every start of the tool and copied the archive out of its
// own buffer; minizip copies stored data a byte at a time (a fifth of a 3MF batch's instructions).
#include <libdeflate.h>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "cli/tool_error.h"
#include "formats/mesh_writer.h"

namespace vortell::tool {
namespace {

// The zip format's numbers are little-endian.
void Put16(std::string& out, std::uint32_t value) {
  out += static_cast<char>(value & 0xffu);
  out += static_cast<char>(value >> 8 & 0xffu);
}
void Put32(std::string& out, std::uint32_t value) {
  Put16(out, value & 0xffffu);
  Put16(out, value >> 16);
}

// The fields a local header and a central directory record share, from "version needed" to the
// name's length: version 1.0 (stored entries need no more); flag bit 11, "the name is UTF-8", only for
// a name outside ASCII (a package reader may take no flags at all, and the 3MF parts' names are
// ASCII); stored; dated 1980-01-01 00:00 (the first date a zip can hold, so that the same mesh always
// gives the same bytes); the checksum and both sizes; the name's length.
void PutEntryFields(std::string& out, const PackagePart& part, std::uint32_t crc) {
  const bool ascii = std::all_of(part.name.begin(), part.name.end(), [](char c) { return (c & 0x80) == 0; });
  Put16(out, 10);
  Put16(out, ascii ? 0u : 1u << 11);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, 1u << 5 | 1u);
  Put32(out, crc);
  Put32(out, static_cast<std::uint32_t>(part.bytes.size()));
  Put32(out, static_cast<std::uint32_t>(part.bytes.size()));
  Put16(out, static_cast<std::uint32_t>(part.name.size()));
}

std::string ZipPackage(const std::vector<PackagePart>& parts) {
  // Each entry: a local header (30 bytes and the name) and the data; then the central directory (46
  // bytes and the name a record) and the end record (22 bytes). The room is taken at once.
  std::size_t size = 22;
  for (const auto& part : parts) size += 30 + 46 + 2 * part.name.size() + part.bytes.size();
  // Without Zip64 records, sizes and offsets are 32-bit and names and counts 16-bit: no mesh comes
  // near, but a package beyond them is refused rather than written wrong.
  if (size > 0xffffffffu || parts.size() > 0xffffu) {
    throw ToolError("3mf", "the package is larger than a zip without Zip64 holds (4 GB)");
  }
  std::string out;
  out.reserve(size);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> written;  // each entry's checksum and offset
  for (const auto& part : parts) {
    if (part.name.size() > 0xffffu) throw ToolError("3mf", "a part's name is too long for a zip");
    const std::uint32_t crc = libdeflate_crc32(0, part.bytes.data(), part.bytes.size());
    written.emplace_back(crc, static_cast<std::uint32_t>(out.size()));
    Put32(out, 0x04034b50u);
    PutEntryFields(out, part, crc);
    Put16(out, 0);  // no extra field
    out += part.name;
    out += part.bytes;
  }
  const auto directory = static_cast<std::uint32_t>(out.size());
  for (std::size_t k = 0; k < parts.size(); ++k) {
    Put32(out, 0x02014b50u);
    Put16(out, 10);  // made by: MS-DOS attributes, version 1.0
    PutEntryFields(out, parts[k], written[k].first);
    Put16(out, 0);  // no extra field
    Put16(out, 0);  // no comment
    Put16(out, 0);  // on the first disk
    Put16(out, 0);  // internal attributes
    Put32(out, 0);  // external attributes
    Put32(out, written[k].second);
    out += parts[k].name;
  }
  const auto directory_size = static_cast<std::uint32_t>(out.size() - directory);
  Put32(out, 0x06054b50u);
  Put16(out, 0);  // this disk
  Put16(out, 0);  // the directory's disk
  Put16(out, static_cast<std::uint32_t>(parts.size()));
  Put16(out, static_cast<std::uint32_t>(parts.size()));
  Put32(out, directory_size);
  Put32(out, directory);
  Put16(out, 0);  // no comment
  return out;
}

}  // namespace

std::string WholeFile(std::variant<std::string, std::vector<PackagePart>>&& content) {
  if (const auto* parts = std::get_if<std::vector<PackagePart>>(&content)) return ZipPackage(*parts);
  return std::move(std::get<std::string>(content));
}

std::string EncodeMesh(const Mesh& mesh, MeshFormat format, const std::string& name,
                       const MeshWriteOptions& options) {
  return WholeFile(EncodeMeshContent(mesh, format, name, options));
}

}  // namespace vortell::tool
