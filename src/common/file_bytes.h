// A whole file's bytes through C's stdio: the readers here need no stream or locale machinery, which
// the WebAssembly build would otherwise carry for them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vortell {

// Every byte of the file, or nothing when it cannot be opened or read to its end.
std::optional<std::string> ReadFileBytes(const std::filesystem::path& path);

}  // namespace vortell
