/*
 * Reads a file into one string in 4096-byte chunks, with the handle closed on each return path.
 */
#include "common/file_bytes.h"

#include <cstdio>
#include <memory>

namespace vortell {

std::optional<std::string> ReadFileBytes(const std::filesystem::path& path) {
#ifdef _WIN32
  std::FILE* opened = ::_wfopen(path.c_str(), L"rb");  // the path's UTF-16 name
#else
  std::FILE* opened = std::fopen(path.c_str(), "rb");
#endif
  struct Close {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  const std::unique_ptr<std::FILE, Close> file(opened);
  if (!file) return std::nullopt;
  std::string bytes;
  char chunk[4096];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) bytes.append(chunk, got);
  // fread gives 0 both at the end and on an error, so ferror decides; bytes already read are
  // dropped.
  if (std::ferror(file.get())) return std::nullopt;
  return bytes;
}

}  // namespace vortell
