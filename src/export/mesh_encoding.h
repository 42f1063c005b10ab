// What the mesh format writers share: where a vertex goes in the file, little-endian bytes, and text
// built in place. Each writer's entry point is declared here for the format table, which holds it.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/shortest_decimal.h"
#include "export/mesh_writer.h"
#include "mesh/mesh.h"

namespace vortell::encoding {

// Where a vertex goes in a file: scaled, and turned for the Y-up formats.
struct Placement {
  double scale;
  bool y_up;
  Dbl3D operator()(const Dbl3D& p) const {
    if (y_up) return {p.X * scale, p.Z * scale, -(p.Y * scale)};
    return {p.X * scale, p.Y * scale, p.Z * scale};
  }
};

// The binary formats are little-endian, as is every platform the tool runs on.
inline void AppendLittleEndian(std::string& out, const void* value, std::size_t size) {
  out.append(static_cast<const char*>(value), size);
}

// Text built in place: literals of known length and numbers go straight into a buffer sized for the
// whole file, where appending piece by piece to a string cost more than formatting the numbers.
class TextBuffer {
 public:
  explicit TextBuffer(std::size_t capacity) { text_.resize(capacity); }
  // Text appended to `start` (a zip's bytes so far, which the file's largest part then joins without
  // a copy), with room for `more` at once.
  TextBuffer(std::string&& start, std::size_t more) : text_(std::move(start)), used_(text_.size()) {
    text_.resize(used_ + more);
  }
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
  // A point's three coordinates, each after its text, then `after`: "v " x " " y " " z "\n". A line
  // is written through a pointer of its own, with its room taken once: written through the buffer's
  // members, which a char may alias, each character would have them loaded again.
  void Coordinates(std::string_view x, std::string_view y, std::string_view z, const Dbl3D& p,
                   std::string_view after) {
    char* at = Line(x.size() + y.size() + z.size() + after.size() + 3 * kShortestDecimalRoom);
    // Adding +0 makes a negative zero (a coordinate turned to another axis) the 0 that people and
    // programs expect, and leaves every other value as it is.
    at = WriteShortestDecimal(Copy(at, x), p.X + 0.0);
    at = WriteShortestDecimal(Copy(at, y), p.Y + 0.0);
    at = WriteShortestDecimal(Copy(at, z), p.Z + 0.0);
    End(Copy(at, after));
  }
  // A triangle's three vertex indices, each after its text, then `after`.
  void Indices(std::string_view a, std::string_view b, std::string_view c,
               const std::array<std::uint32_t, 3>& t, std::string_view after) {
    char* at = Line(a.size() + b.size() + c.size() + after.size() + 3 * kShortestDecimalRoom);
    at = WriteIndex(Copy(at, a), t[0]);
    at = WriteIndex(Copy(at, b), t[1]);
    at = WriteIndex(Copy(at, c), t[2]);
    End(Copy(at, after));
  }
  std::string Take() && {
    text_.resize(used_);
    return std::move(text_);
  }

 private:
  template <class T>
  void Number(T value) {
    Room(kShortestDecimalRoom);
    used_ = static_cast<std::size_t>(WriteShortestDecimal(text_.data() + used_, value) - text_.data());
  }
  char* Line(std::size_t room) {
    Room(room);
    return text_.data() + used_;
  }
  void End(const char* end) { used_ = static_cast<std::size_t>(end - text_.data()); }
  // An index in decimal: below 10^4, as most are, by its length without to_chars' loops.
  static char* WriteIndex(char* at, std::uint32_t value) {
    static constexpr char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    if (value >= 10000) return WriteShortestDecimal(at, value);
    if (value < 10) {
      *at = static_cast<char>('0' + value);
      return at + 1;
    }
    const std::uint32_t high = value / 100, low = value % 100;
    if (value >= 1000) {
      std::memcpy(at, kPairs + 2 * high, 2);
      at += 2;
    } else if (value >= 100) {
      *at++ = static_cast<char>('0' + high);
    }
    std::memcpy(at, kPairs + 2 * low, 2);
    return at + 2;
  }
  static char* Copy(char* at, std::string_view text) {
    std::memcpy(at, text.data(), text.size());
    return at + text.size();
  }
  void Room(std::size_t more) {
    if (used_ + more > text_.size()) text_.resize(std::max(2 * text_.size(), used_ + more));
  }
  std::string text_;
  std::size_t used_ = 0;
};

// The writers, each in the format table's row of its format (MeshEncoder).
MeshContent EncodeStl(const Mesh& mesh, const std::string& name, const Placement& place,
                      const MeshWriteOptions& options);
MeshContent EncodeObj(const Mesh& mesh, const std::string& name, const Placement& place,
                      const MeshWriteOptions& options);
MeshContent EncodePly(const Mesh& mesh, const std::string& name, const Placement& place,
                      const MeshWriteOptions& options);
MeshContent EncodeGlb(const Mesh& mesh, const std::string& name, const Placement& place,
                      const MeshWriteOptions& options);
MeshContent ThreeMfParts(const Mesh& mesh, const std::string& name, const Placement& place,
                         const MeshWriteOptions& options);

// The pieces of ThreeMfParts, for the tool's zip, which writes the model straight into its own bytes:
// the parts before the model, the model's part name, the room its text takes at most (a guess that is
// only exceeded at a cost), and the model's text appended to `out`.
std::vector<PackagePart> ThreeMfLeadingParts();
inline constexpr std::string_view kThreeMfModelPart = "3D/3dmodel.model";
std::size_t ThreeMfModelRoom(const Mesh& mesh, const std::string& name);
void WriteThreeMfModel(TextBuffer& out, const Mesh& mesh, const std::string& name, const Placement& place,
                       std::string_view unit);

// The object's name inside a file, from the settings file's: the files hold text as UTF-8, and a
// file name that is not (Latin-1 from an unpacked Windows ZIP) shows its other bytes as U+FFFD. So do
// the control characters a file name may hold: a line break would end OBJ's `o` line early, and XML
// holds none of them (3MF) or reads a tab in an attribute as a space.
std::string ObjectName(const std::string& name);

// Where the mesh's vertices go in a file of this format with these options; throws SubjectError (with
// `name` as its subject) when the format refuses the mesh.
Placement PlacementFor(const Mesh& mesh, MeshFormat format, const std::string& name,
                       const MeshWriteOptions& options);

}  // namespace vortell::encoding
