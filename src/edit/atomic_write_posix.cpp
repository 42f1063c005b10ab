#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "edit/atomic_write.h"
#include "edit/edit_error.h"

namespace vortell::edit {

namespace fs = std::filesystem;

namespace {

// The file a path finally names, following symbolic links (also a dangling one, whose target the
// write creates).
fs::path FinalTarget(const fs::path& path) {
  fs::path at = path;
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(at, ec))) return at;
    const fs::path link = fs::read_symlink(at, ec);
    if (ec) return at;
    at = link.is_absolute() ? link : at.parent_path() / link;
  }
  throw EditError(path.string(), std::string("cannot write: ") + std::strerror(ELOOP));
}

}  // namespace

bool WriteFileAtomically(const fs::path& requested, std::string_view bytes,
                         const AtomicWriteOptions& options) {
  auto fail = [&](int error) {
    throw EditError(requested.string(), std::string("cannot write: ") + std::strerror(error));
  };
  const fs::path path = FinalTarget(requested);
  struct stat existing {};
  const bool exists = ::stat(path.c_str(), &existing) == 0;
  if (exists) {
    if (S_ISDIR(existing.st_mode)) fail(EISDIR);
    if (!S_ISREG(existing.st_mode)) {
      throw EditError(requested.string(), "cannot write: not a regular file");
    }
    // A file without write permission is one the user meant to keep, even for a user (root) whom the
    // system would let replace it.
    if (::access(path.c_str(), W_OK) != 0 || (existing.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
      throw EditError(requested.string(), "cannot write: the file is read-only");
    }
  }
  const fs::path directory = path.has_parent_path() ? path.parent_path() : fs::path(".");
  std::error_code ec;
  if (!fs::exists(directory, ec)) {
    if (!options.create_folders) {
      throw EditError(requested.string(), "cannot write: no such folder " + directory.string());
    }
    fs::create_directories(directory, ec);
    if (ec) fail(ec.value());
  }
  std::string temp_name = ".";
  temp_name += path.filename().string();
  temp_name += ".XXXXXX";
  std::string temp = (directory / temp_name).string();
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) fail(errno);
  int error = 0;
  for (std::size_t done = 0; done < bytes.size() && error == 0;) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno != EINTR) error = errno;
    if (n > 0) done += static_cast<std::size_t>(n);
  }
  // An existing file keeps its permissions (and, where allowed, its owner); a new one gets the
  // ordinary permissions (mkstemp makes it private).
  mode_t mode;
  if (exists) {
    mode = existing.st_mode & 07777;
    if (::fchown(fd, existing.st_uid, existing.st_gid) != 0) {
      // Only the owner is lost: the permission bits below still hold.
    }
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  if (error == 0 && ::fchmod(fd, mode) != 0) error = errno;
  if (error == 0 && options.durable && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && options.still_current && !options.still_current()) {
    ::unlink(temp.c_str());
    return false;
  }
  if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temp.c_str());
    fail(error);
  }
  return true;
}

}  // namespace vortell::edit
