// The whole mesh file: a package format's parts zipped with minizip, each entry stored as it is,
// written straight into the file's bytes in memory.
#include <minizip/zip.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "cli/tool_error.h"
#include "formats/mesh_writer.h"

namespace vortell::tool {
namespace {

// minizip's file, in memory: the archive's bytes and where the next write goes. minizip writes each
// entry's header, its data, then goes back to fill in the header's checksum and sizes.
struct ZipBytes {
  std::string bytes;
  std::size_t at = 0;
};

// minizip's I/O over a ZipBytes. minizip is C: nothing may throw through it, so a failed allocation
// becomes a short write, which it reports as an error.
voidpf ZCALLBACK OpenBytes(voidpf opaque, const void*, int) { return opaque; }
uLong ZCALLBACK ReadBytes(voidpf, voidpf, void*, uLong) { return 0; }  // it only writes
uLong ZCALLBACK WriteBytes(voidpf, voidpf stream, const void* data, uLong size) {
  auto& zip = *static_cast<ZipBytes*>(stream);
  try {
    zip.bytes.replace(zip.at, std::min<std::size_t>(size, zip.bytes.size() - zip.at),
                      static_cast<const char*>(data), size);
  } catch (...) {
    return 0;
  }
  zip.at += size;
  return size;
}
ZPOS64_T ZCALLBACK TellBytes(voidpf, voidpf stream) { return static_cast<ZipBytes*>(stream)->at; }
long ZCALLBACK SeekBytes(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto& zip = *static_cast<ZipBytes*>(stream);
  const ZPOS64_T base = origin == ZLIB_FILEFUNC_SEEK_CUR   ? zip.at
                        : origin == ZLIB_FILEFUNC_SEEK_END ? zip.bytes.size()
                                                           : 0;
  if (base + offset > zip.bytes.size()) return -1;
  zip.at = static_cast<std::size_t>(base + offset);
  return 0;
}
int ZCALLBACK CloseBytes(voidpf, voidpf) { return 0; }
int ZCALLBACK ErrorBytes(voidpf, voidpf) { return 0; }

// Every entry's time: 1980-01-01 00:00, the first a zip can hold, so that the same mesh always gives
// the same bytes. MS-DOS date (day, month from 1, years since 1980) in the high half, time in the low.
constexpr uLong kDosEpoch = (1u | 1u << 5) << 16;
// General purpose flag bit 11: the entry's name is UTF-8.
constexpr uLong kUtf8Name = 1u << 11;

std::string ZipPackage(const std::vector<PackagePart>& parts) {
  ZipBytes zip;
  // The whole archive's room at once, so that it is never moved while it grows: each entry's data, its
  // name twice (local header and central directory) and those records' fixed parts; then the end
  // record.
  std::size_t size = 22;
  for (const auto& part : parts) size += part.bytes.size() + 2 * part.name.size() + 30 + 46;
  zip.bytes.reserve(size);
  zlib_filefunc64_def io{OpenBytes, ReadBytes,  WriteBytes, TellBytes,
                         SeekBytes, CloseBytes, ErrorBytes, &zip};
  zipFile archive = zipOpen2_64("", APPEND_STATUS_CREATE, nullptr, &io);
  if (archive == nullptr) throw ToolError("3mf", "cannot start the zip package");
  zip_fileinfo info{};
  info.dosDate = kDosEpoch;
  for (const auto& part : parts) {
    // Zip64 fields only where an entry needs them, as no 3MF here does.
    const int zip64 = part.bytes.size() >= 0xffffffffu ? 1 : 0;
    bool ok = zipOpenNewFileInZip4_64(archive, part.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                      0 /* stored */, 0, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY,
                                      nullptr, 0, 0, kUtf8Name, zip64) == ZIP_OK;
    // minizip takes at most 4 GB a call.
    for (std::size_t done = 0; ok && done < part.bytes.size();) {
      const auto chunk = static_cast<unsigned>(
          std::min<std::size_t>(part.bytes.size() - done, std::numeric_limits<unsigned>::max()));
      ok = zipWriteInFileInZip(archive, part.bytes.data() + done, chunk) == ZIP_OK;
      done += chunk;
    }
    if (!ok || zipCloseFileInZip(archive) != ZIP_OK) {
      zipClose(archive, nullptr);
      throw ToolError("3mf", "cannot zip the part " + part.name);
    }
  }
  if (zipClose(archive, nullptr) != ZIP_OK) throw ToolError("3mf", "cannot finish the zip package");
  return std::move(zip.bytes);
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
