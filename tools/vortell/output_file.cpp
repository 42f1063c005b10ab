/*
 * Makes the target's folder if needed, fills a temporary file in it and renames that onto the
 * target. Once the temporary file exists, the first error is remembered and the later steps give
 * way to it, so a single place removes the file and throws.
 */
#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "plugin_host.h"

namespace vortell::tool {

namespace fs = std::filesystem;

void WriteFileAtomically(const fs::path& path, std::string_view bytes) {
  auto fail = [&](int error) {
    throw ToolError(path.string(), std::string("cannot write: ") + std::strerror(error));
  };
  std::error_code ec;
  if (fs::is_directory(path, ec)) fail(EISDIR);
  const fs::path directory = path.has_parent_path() ? path.parent_path() : fs::path(".");
  // A missing output folder is made, as the user asked for a file in it.
  if (!fs::exists(directory, ec)) {
    fs::create_directories(directory, ec);
    if (ec) fail(ec.value());
  }
  std::string temp_name = ".";
  temp_name += path.filename().string();
  // mkstemp replaces the six X's, in place, with characters that make the name unique. Sharing the
  // target's folder keeps the rename within one file system.
  temp_name += ".XXXXXX";
  std::string temp = (directory / temp_name).string();
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) fail(errno);
  int error = 0;
  for (std::size_t done = 0; done < bytes.size() && error == 0;) {
    // write may take fewer bytes than offered, so the loop continues from `done`; an interrupted
    // call is simply repeated.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno != EINTR) error = errno;
    if (n > 0) done += static_cast<std::size_t>(n);
  }
  // Ordinary permissions for a new file (mkstemp makes it private).
  const mode_t mask = ::umask(0);
  ::umask(mask);
  if (error == 0 && ::fchmod(fd, 0666 & ~mask) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temp.c_str());
    fail(error);
  }
}

}  // namespace vortell::tool
