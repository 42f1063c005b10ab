// The whole mesh file: a package format's parts zipped with libzip, each entry stored as it is.
#include <zip.h>

#include <memory>
#include <utility>

#include "cli/tool_error.h"
#include "formats/mesh_writer.h"

namespace vortell::tool {
namespace {

std::string ZipPackage(const std::vector<PackagePart>& parts) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (buffer == nullptr) throw ToolError("3mf", zip_error_strerror(&error));
  zip_source_keep(buffer);  // read back after the archive is closed
  const std::unique_ptr<zip_source_t, decltype(&zip_source_free)> keep(buffer, &zip_source_free);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  if (archive == nullptr) throw ToolError("3mf", zip_error_strerror(&error));
  for (const auto& part : parts) {
    zip_source_t* source = zip_source_buffer(archive, part.bytes.data(), part.bytes.size(), 0);
    zip_int64_t index = -1;
    if (source == nullptr ||
        (index = zip_file_add(archive, part.name.c_str(), source, ZIP_FL_ENC_UTF_8)) < 0 ||
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0) < 0) {
      if (source != nullptr && index < 0) zip_source_free(source);
      const std::string why = zip_strerror(archive);
      zip_discard(archive);
      throw ToolError("3mf", why);
    }
  }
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

std::string WholeFile(std::variant<std::string, std::vector<PackagePart>>&& content) {
  if (const auto* parts = std::get_if<std::vector<PackagePart>>(&content)) return ZipPackage(*parts);
  return std::move(std::get<std::string>(content));
}

std::string EncodeMesh(const Mesh& mesh, MeshFormat format, const std::string& name,
                       const MeshWriteOptions& options) {
  return WholeFile(EncodeMeshContent(mesh, format, name, options));
}

}  // namespace vortell::tool
