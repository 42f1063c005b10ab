// What a test asks of the files a write left: whole, and no temporary beside them.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vortell::test {

// The hidden files in `folder`: the tests make none, so these are temporary files left.
inline std::vector<std::string> HiddenFiles(const std::filesystem::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with('.')) found.push_back(name);
  }
  return found;
}

// Whether the bytes are a whole binary STL: their size is the one the triangle count gives.
inline bool WholeStl(std::string_view bytes) {
  if (bytes.size() < 84) return false;
  std::uint32_t triangles = 0;
  std::memcpy(&triangles, bytes.data() + 80, 4);
  return bytes.size() == 84 + 50 * std::size_t{triangles};
}

}  // namespace vortell::test
