#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "common/subject_error.h"
#include "edit/atomic_write.h"

namespace vortell::edit {

namespace fs = std::filesystem;

namespace {

// The file a path finally names, following symbolic links (also a dangling one, whose target the
// write creates), and its status when it exists: a path that is no link costs one call.
struct FinalTarget {
  fs::path path;
  bool exists = false;
  struct stat status {};
};

FinalTarget FindFinalTarget(const fs::path& requested) {
  FinalTarget target{requested};
  for (int hops = 0; hops < 40; ++hops) {
    if (::lstat(target.path.c_str(), &target.status) != 0) return target;
    if (!S_ISLNK(target.status.st_mode)) {
      target.exists = true;
      return target;
    }
    std::error_code ec;
    const fs::path link = fs::read_symlink(target.path, ec);
    if (ec) {
      // A link that cannot be read is taken for what it names.
      target.exists = ::stat(target.path.c_str(), &target.status) == 0;
      return target;
    }
    target.path = link.is_absolute() ? link : target.path.parent_path() / link;
  }
  throw SubjectError(requested.string(), std::string("cannot write: ") + std::strerror(ELOOP));
}

// Creates the temporary file beside `path` under a name no other writer picks (the target's, hidden,
// with this process and a counter), with `mode` less the umask; returns its descriptor, or -1 with
// errno set.
int CreateTemporary(const fs::path& directory, const fs::path& path, mode_t mode, std::string& temp) {
  static const long process = static_cast<long>(::getpid());
  static std::atomic<unsigned long> counter{0};
  // The target's name, cut where the temporary name would be longer than a folder allows: room is
  // kept for the dot before it and for ".process.counter" (32 characters at most).
  std::string hidden = ".";
  hidden += std::string_view(path.filename().native()).substr(0, NAME_MAX - 33);
  hidden += '.';
  hidden += std::to_string(process);
  hidden += '.';
  const std::string stem = (directory / hidden).string();
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = stem + std::to_string(++counter);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    // A name left by an earlier process of the same number that was stopped halfway: the next one.
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// All of `bytes` to `fd`; 0 or the error.
int WriteAll(int fd, std::string_view bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno != EINTR) return errno;
    if (n > 0) done += static_cast<std::size_t>(n);
  }
  return 0;
}

// A new file, written unnamed in its folder and given its name once whole (O_TMPFILE, then a link):
// no temporary name is made, and a failure leaves nothing behind. Returns nothing where this cannot
// be done (a folder or system without unnamed files, no /proc, the name taken meanwhile), for the
// named temporary file to do it; else whether the file was written, as WriteFileAtomically does.
std::optional<bool> WriteNewFileUnnamed(const fs::path& directory, const fs::path& path,
                                        std::string_view bytes, const AtomicWriteOptions& options,
                                        const std::function<void(int)>& fail) {
  const int fd = ::open(directory.c_str(), O_WRONLY | O_TMPFILE | O_CLOEXEC, 0666);
  if (fd < 0) return std::nullopt;
  int error = WriteAll(fd, bytes);
  if (error == 0 && options.durable && ::fsync(fd) != 0) error = errno;
  if (error == 0 && options.still_current && !options.still_current()) {
    ::close(fd);
    return false;
  }
  if (error != 0) {
    ::close(fd);
    fail(error);
  }
  char self[32] = "/proc/self/fd/";
  *std::to_chars(self + 14, self + sizeof self - 1, fd).ptr = '\0';
  if (::linkat(AT_FDCWD, self, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  if (::close(fd) != 0) {
    error = errno;
    ::unlink(path.c_str());
    fail(error);
  }
  return true;
}

[[noreturn]] void Fail(const fs::path& requested, int error) {
  throw SubjectError(requested.string(), std::string("cannot write: ") + std::strerror(error));
}

// The file a write replaces or creates, refused when it is no regular file or is read-only.
FinalTarget CheckedTarget(const fs::path& requested) {
  FinalTarget target = FindFinalTarget(requested);
  if (target.exists) {
    if (S_ISDIR(target.status.st_mode)) Fail(requested, EISDIR);
    if (!S_ISREG(target.status.st_mode)) {
      throw SubjectError(requested.string(), "cannot write: not a regular file");
    }
    // A file without write permission is one the user meant to keep, even for a user (root) whom the
    // system would let replace it.
    if (::access(target.path.c_str(), W_OK) != 0 ||
        (target.status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
      throw SubjectError(requested.string(), "cannot write: the file is read-only");
    }
  }
  return target;
}

fs::path FolderOf(const fs::path& path) {
  return path.has_parent_path() ? path.parent_path() : fs::path(".");
}

}  // namespace

void CheckWritable(const fs::path& requested) {
  const FinalTarget target = CheckedTarget(requested);
  // The temporary file is made in the target's folder.
  const fs::path directory = FolderOf(target.path);
  if (::access(directory.c_str(), W_OK | X_OK) == 0) return;
  if (errno == ENOENT) {
    throw SubjectError(requested.string(), "cannot write: no such folder " + directory.string());
  }
  Fail(requested, errno);
}

bool WriteFileAtomically(const fs::path& requested, std::string_view bytes,
                         const AtomicWriteOptions& options) {
  auto fail = [&](int error) { Fail(requested, error); };
  const FinalTarget target = CheckedTarget(requested);
  const fs::path& path = target.path;
  const struct stat& existing = target.status;
  // A new file gets the ordinary permissions, which the system makes from 0666 and the umask; an
  // existing file's are set below, once the temporary file is private to us.
  const mode_t create_mode = target.exists ? 0600 : 0666;
  const fs::path directory = FolderOf(path);
  if (!target.exists) {
    if (const auto written = WriteNewFileUnnamed(directory, path, bytes, options, fail)) return *written;
  }
  std::string temp;
  int fd = CreateTemporary(directory, path, create_mode, temp);
  if (fd < 0) {
    // Whether the folder is there is asked only now: a batch writes many files into one folder.
    const int error = errno;
    std::error_code ec;
    if (fs::exists(directory, ec)) fail(error);
    if (!options.create_folders) {
      throw SubjectError(requested.string(), "cannot write: no such folder " + directory.string());
    }
    fs::create_directories(directory, ec);
    if (ec) fail(ec.value());
    fd = CreateTemporary(directory, path, create_mode, temp);
    if (fd < 0) fail(errno);
  }
  int error = WriteAll(fd, bytes);
  // An existing file keeps its permissions and, where allowed, its owner.
  if (target.exists) {
    if (::fchown(fd, existing.st_uid, existing.st_gid) != 0) {
      // Only the owner is lost: the permission bits below still hold.
    }
    if (error == 0 && ::fchmod(fd, existing.st_mode & 07777) != 0) error = errno;
  }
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
