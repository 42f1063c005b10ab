// The whole mesh file: a package format's parts in a zip, each entry stored as it is.
//
// The zip is written here, straight into the file's bytes: entries that are only stored need nothing
// of a zip library but the checksum (checksum.h), and both libraries tried cost more than they gave.
// libzip loaded libcrypto and bz2 at every start of the tool and copied the archive out of its own
// buffer; minizip copies stored data a byte at a time (a fifth of a 3MF batch's instructions). The
// page's WebAssembly module compiles this file too, so that its 3MF is the tool's to the byte.
#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "common/subject_error.h"
#include "export/checksum.h"
#include "export/mesh_encoding.h"
#include "export/mesh_writer.h"

namespace vortell {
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
void Set32(std::string& out, std::size_t at, std::uint32_t value) {
  for (std::size_t k = 0; k < 4; ++k) out[at + k] = static_cast<char>(value >> (8 * k) & 0xffu);
}

// The fields a local header and a central directory record share, from "version needed" to the
// name's length: version 1.0 (stored entries need no more); flag bit 11, "the name is UTF-8", only for
// a name outside ASCII (a package reader may take no flags at all, and the 3MF parts' names are
// ASCII); stored; dated 1980-01-01 00:00 (the first date a zip can hold, so that the same mesh always
// gives the same bytes); the checksum and both sizes; the name's length.
void PutEntryFields(std::string& out, std::string_view name, std::uint32_t crc, std::uint32_t size) {
  const bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return (c & 0x80) == 0; });
  Put16(out, 10);
  Put16(out, ascii ? 0u : 1u << 11);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, 1u << 5 | 1u);
  Put32(out, crc);
  Put32(out, size);
  Put32(out, size);
  Put16(out, static_cast<std::uint32_t>(name.size()));
}

// Without Zip64 records, sizes and offsets are 32-bit and names and counts 16-bit: no mesh comes
// near, but a package beyond them is refused rather than written wrong.
[[noreturn]] void TooLarge() {
  throw SubjectError("3mf", "the package is larger than a zip without Zip64 holds (4 GB)");
}

// A zip of stored entries built in one string: each entry's local header and bytes in turn, then the
// central directory and the end record.
class StoredZip {
 public:
  explicit StoredZip(std::size_t room) { out_.reserve(room); }

  void Add(std::string_view name, std::string_view bytes) {
    Begin(name);
    out_.append(bytes);
    End();
  }
  // An entry whose bytes the caller appends to Bytes() before End(): the local header is written with
  // the checksum and sizes left to End.
  void Begin(std::string_view name) {
    if (name.size() > 0xffffu) throw SubjectError("3mf", "a part's name is too long for a zip");
    if (out_.size() > 0xffffffffu || entries_.size() >= 0xffffu) TooLarge();
    entries_.push_back({name, 0, 0, static_cast<std::uint32_t>(out_.size())});
    Put32(out_, 0x04034b50u);
    PutEntryFields(out_, name, 0, 0);
    Put16(out_, 0);  // no extra field
    out_ += name;
  }
  std::string& Bytes() { return out_; }
  void End() {
    Entry& entry = entries_.back();
    const std::size_t start = entry.offset + 30 + entry.name.size();
    if (out_.size() - start > 0xffffffffu) TooLarge();
    entry.size = static_cast<std::uint32_t>(out_.size() - start);
    entry.crc = Crc32({out_.data() + start, entry.size});
    Set32(out_, entry.offset + 14, entry.crc);
    Set32(out_, entry.offset + 18, entry.size);  // stored: both sizes the same
    Set32(out_, entry.offset + 22, entry.size);
  }

  std::string Finish() && {
    const std::size_t directory = out_.size();
    for (const Entry& entry : entries_) {
      Put32(out_, 0x02014b50u);
      Put16(out_, 10);  // made by: MS-DOS attributes, version 1.0
      PutEntryFields(out_, entry.name, entry.crc, entry.size);
      Put16(out_, 0);  // no extra field
      Put16(out_, 0);  // no comment
      Put16(out_, 0);  // on the first disk
      Put16(out_, 0);  // internal attributes
      Put32(out_, 0);  // external attributes
      Put32(out_, entry.offset);
      out_ += entry.name;
    }
    if (out_.size() + 22 > 0xffffffffu) TooLarge();
    const auto directory_size = static_cast<std::uint32_t>(out_.size() - directory);
    Put32(out_, 0x06054b50u);
    Put16(out_, 0);  // this disk
    Put16(out_, 0);  // the directory's disk
    Put16(out_, static_cast<std::uint32_t>(entries_.size()));
    Put16(out_, static_cast<std::uint32_t>(entries_.size()));
    Put32(out_, directory_size);
    Put32(out_, static_cast<std::uint32_t>(directory));
    Put16(out_, 0);  // no comment
    return std::move(out_);
  }

 private:
  struct Entry {
    std::string_view name;  // the caller's, which outlives the zip
    std::uint32_t crc;
    std::uint32_t size;
    std::uint32_t offset;  // of the local header
  };
  std::string out_;
  std::vector<Entry> entries_;
};

// Each entry: a local header (30 bytes and the name) and the data; then the central directory (46
// bytes and the name a record) and the end record (22 bytes).
std::size_t ZipRoom(const std::vector<PackagePart>& parts) {
  std::size_t size = 22;
  for (const auto& part : parts) size += 30 + 46 + 2 * part.name.size() + part.bytes.size();
  return size;
}

std::string ZipPackage(const std::vector<PackagePart>& parts) {
  const std::size_t room = ZipRoom(parts);
  if (room > 0xffffffffu || parts.size() > 0xffffu) TooLarge();  // refused before any room is taken
  StoredZip zip(room);
  for (const auto& part : parts) zip.Add(part.name, part.bytes);
  return std::move(zip).Finish();
}

// A 3MF file's zip with the model written straight into it: the model is most of the file, and
// copying it in after writing it cost a twentieth of the file's time.
std::string ThreeMfFile(const Mesh& mesh, const std::string& name, const MeshWriteOptions& options) {
  const encoding::Placement place = encoding::PlacementFor(mesh, MeshFormat::k3mf, name, options);
  const std::vector<PackagePart> leading = encoding::ThreeMfLeadingParts();
  const std::size_t model_room = encoding::ThreeMfModelRoom(mesh, name);
  StoredZip zip(ZipRoom(leading) + 30 + 46 + 2 * encoding::kThreeMfModelPart.size() + model_room);
  for (const auto& part : leading) zip.Add(part.name, part.bytes);
  zip.Begin(encoding::kThreeMfModelPart);
  encoding::TextBuffer model(std::move(zip.Bytes()), model_room);
  encoding::WriteThreeMfModel(model, mesh, name, place, options.unit);
  zip.Bytes() = std::move(model).Take();
  zip.End();
  return std::move(zip).Finish();
}

}  // namespace

std::string WholeFile(std::variant<std::string, std::vector<PackagePart>>&& content) {
  if (const auto* parts = std::get_if<std::vector<PackagePart>>(&content)) return ZipPackage(*parts);
  return std::move(std::get<std::string>(content));
}

std::string EncodeMesh(const Mesh& mesh, MeshFormat format, const std::string& name,
                       const MeshWriteOptions& options) {
  if (format == MeshFormat::k3mf) return ThreeMfFile(mesh, encoding::ObjectName(name), options);
  return WholeFile(EncodeMeshContent(mesh, format, name, options));
}

}  // namespace vortell
