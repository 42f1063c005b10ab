#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <utility>

#include "common/subject_error.h"
#include "edit/atomic_write.h"

#ifndef O_PATH
#define O_PATH O_RDONLY
#endif

namespace vortell::edit {

namespace fs = std::filesystem;

namespace {

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes, returning 0 or the error.
  int Close() {
    const int fd = release();
    return fd >= 0 && ::close(fd) != 0 ? errno : 0;
  }

 private:
  int fd_;
};

[[noreturn]] void Fail(const fs::path& path, int error) {
  throw SubjectError(path.string(), "cannot write: " + SystemErrorText(error));
}

// The same for what is done in the file's folder (a file made or renamed there): a refusal there is
// the folder's, however writable the file is.
[[noreturn]] void FailInFolder(const fs::path& path, int error) {
  if (error == EACCES || error == EPERM) {
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    throw SubjectError(path.string(), "cannot write: its folder " + folder.string() +
                                          " does not let you make or replace files in it");
  }
  Fail(path, error);
}

// "another user's (NAME)", or with the number where the user has no name here.
std::string OwnerText(uid_t owner) {
  struct passwd entry {};
  struct passwd* found = nullptr;
  char buffer[1024];
  const bool named = ::getpwuid_r(owner, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr;
  return "another user's (" + (named ? std::string(entry.pw_name) : "uid " + std::to_string(owner)) + ")";
}

// --- Temporary names, and their removal when a signal ends the process ---

// The names the writes under way have given their temporary files right now, for a signal handler to
// remove. A slot belongs to a thread (its owner, 0 when free) from before the name is made until after
// it is gone; its folder is -1 until the name is filled in.
struct NamedTemporary {
  std::atomic<std::uintptr_t> owner{0};
  std::atomic<int> folder{-1};
  char name[NAME_MAX + 1];
};
NamedTemporary g_named[64];
static_assert(std::atomic<std::uintptr_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free);
// A signal is ending the process: no write names a temporary file any more.
std::atomic<bool> g_ending{false};

// The running thread, as a slot's owner. Read by the signal handler too, which the program's own copy
// of this file installs: there thread-local storage is the executable's, set up before any code runs.
std::uintptr_t ThisThread() {
  static thread_local char self;
  return reinterpret_cast<std::uintptr_t>(&self);
}

class TemporaryName {
 public:
  TemporaryName(int folder, const std::string& name) {
    const std::uintptr_t self = ThisThread();
    for (auto& slot : g_named) {
      std::uintptr_t free = 0;
      if (slot.owner.compare_exchange_strong(free, self)) {
        slot_ = &slot;
        break;
      }
    }
    // The slot is taken before the ending is looked at, and the handler sets the ending before it
    // looks at the slots: either this write sees the ending, or the handler waits for its name.
    if (g_ending.load()) {
      Release();
      for (;;) ::pause();  // the process ends in a moment
    }
    // More writes at once than slots: this one is not removed by a signal, as after SIGKILL.
    if (slot_ == nullptr) return;
    std::memcpy(slot_->name, name.c_str(), name.size() + 1);
    slot_->folder.store(folder);
  }
  ~TemporaryName() { Release(); }
  TemporaryName(const TemporaryName&) = delete;
  TemporaryName& operator=(const TemporaryName&) = delete;

 private:
  void Release() {
    if (slot_ == nullptr) return;
    slot_->folder.store(-1);
    slot_->owner.store(0);
    slot_ = nullptr;
  }
  NamedTemporary* slot_ = nullptr;
};

extern "C" void RemoveTemporariesAndEnd(int signal) {
  const int saved = errno;
  g_ending.store(true);
  // The other threads' writes that have a name now finish with it (renamed onto their targets, or
  // removed); this thread's, which the signal interrupted, are removed here. A write stuck for more
  // than two seconds is left to the next run into its folder, as after SIGKILL.
  const std::uintptr_t self = ThisThread();
  for (int wait = 0; wait < 2000; ++wait) {
    bool busy = false;
    for (const auto& slot : g_named) {
      const std::uintptr_t owner = slot.owner.load();
      busy = busy || (owner != 0 && owner != self);
    }
    if (!busy) break;
    timespec pause{0, 1000000};
    ::nanosleep(&pause, nullptr);
  }
  for (auto& slot : g_named) {
    const int folder = slot.folder.load();
    if (folder >= 0) ::unlinkat(folder, slot.name, 0);
  }
  errno = saved;
  // The handler was reset to the default on entry: the signal now ends the process as it would have.
  ::raise(signal);
}

constexpr std::string_view kTemporaryMark = "~vortell-";

// The target's name, hidden, with this process and a counter: ".NAME~vortell-PID-N", cut where it
// would be longer than a folder allows.
std::string TemporaryNameFor(const std::string& name) {
  static const long process = static_cast<long>(::getpid());
  static std::atomic<unsigned long> counter{0};
  std::string temp = ".";
  temp += std::string_view(name).substr(0, NAME_MAX - 48);
  temp += kTemporaryMark;
  temp += std::to_string(process);
  temp += '-';
  temp += std::to_string(++counter);
  return temp;
}

// The process that named a temporary file of ours, or 0 for any other name.
pid_t TemporaryOwner(std::string_view entry) {
  const std::size_t mark = entry.rfind(kTemporaryMark);
  if (entry.size() < 2 || entry[0] != '.' || mark == std::string_view::npos || mark < 2) return 0;
  const char* p = entry.data() + mark + kTemporaryMark.size();
  const char* end = entry.data() + entry.size();
  long pid = 0;
  unsigned long n = 0;
  auto [after_pid, e1] = std::from_chars(p, end, pid);
  if (e1 != std::errc() || after_pid == end || *after_pid != '-' || pid <= 0) return 0;
  auto [after_n, e2] = std::from_chars(after_pid + 1, end, n);
  return e2 == std::errc() && after_n == end ? static_cast<pid_t>(pid) : 0;
}

// Removes the temporary files of ours that a process which is gone left in this folder (it was
// killed while one was named), once per folder and process.
void RemoveLeftTemporaries(int folder) {
  // A folder is known by its device, inode and, where the system says, its birth: a folder removed
  // and made again may get the same inode.
  std::tuple<dev_t, ino_t, long long, long> key;
#ifdef STATX_BTIME
  struct statx info {};
  if (::statx(folder, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &info) != 0) return;
  key = {makedev(info.stx_dev_major, info.stx_dev_minor), info.stx_ino,
         (info.stx_mask & STATX_BTIME) != 0 ? info.stx_btime.tv_sec : 0,
         (info.stx_mask & STATX_BTIME) != 0 ? static_cast<long>(info.stx_btime.tv_nsec) : 0};
#else
  struct stat info {};
  if (::fstat(folder, &info) != 0) return;
  key = {info.st_dev, info.st_ino, 0, 0};
#endif
  static std::mutex mutex;
  static std::set<std::tuple<dev_t, ino_t, long long, long>> done;
  {
    const std::lock_guard lock(mutex);
    if (!done.insert(key).second) return;
  }
  const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    ::close(listing);
    return;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const pid_t owner = TemporaryOwner(entry->d_name);
    if (owner == 0 || owner == ::getpid() || ::kill(owner, 0) == 0 || errno != ESRCH) continue;
    struct stat left {};
    if (::fstatat(folder, entry->d_name, &left, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(left.st_mode) &&
        left.st_uid == ::geteuid()) {
      ::unlinkat(folder, entry->d_name, 0);
    }
  }
  ::closedir(dir);
}

// --- Reading ---

// All of `fd`'s content from where it is; 0 or the error (EFBIG past `largest` bytes).
int ReadAll(int fd, std::string& bytes, std::size_t largest = SIZE_MAX) {
  char chunk[4096];  // WebAssembly's stack is 64 KB in all
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return 0;
    if (static_cast<std::size_t>(got) > largest - bytes.size()) return EFBIG;
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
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

enum class Found { kRegular, kMissing, kOther };

// Opens `name` in `folder` for reading, never following a link and never waiting (a FIFO, a device);
// the descriptor, or -1 with errno set (ELOOP for a link). `found` says what it is, by fstat.
int OpenForReading(int folder, const std::string& name, Found& found, struct stat& info) {
  const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    found = errno == ENOENT ? Found::kMissing : Found::kOther;
    return -1;
  }
  found = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) ? Found::kRegular : Found::kOther;
  return fd;
}

// Whether another program has the file open for writing right now (a save in place under way, which
// may write after it is read): a read lease cannot be had then. Not known (false) where leases are
// not to be had: another owner's file without CAP_LEASE, a file system without them.
bool BeingWritten(int fd) {
#if defined(F_SETLEASE) && defined(F_SETSIG)
  // Should another program open the file in the moment the lease is held, its break is told by
  // SIGURG, which is ignored unless a program asks for it.
  ::fcntl(fd, F_SETSIG, SIGURG);
  if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
    return false;
  }
  return errno == EAGAIN;
#else
  (void)fd;
  return false;
#endif
}

// What `name` in `folder` holds now, when it is a regular file no other program is writing; nothing
// otherwise.
std::optional<std::string> ContentIfRegular(int folder, const std::string& name) {
  Found found;
  struct stat info {};
  const Descriptor fd(OpenForReading(folder, name, found, info));
  if (found != Found::kRegular || BeingWritten(fd.get())) return std::nullopt;
  std::string bytes;
  if (ReadAll(fd.get(), bytes) != 0) return std::nullopt;
  return bytes;
}

// How long ago a file was last changed, in seconds.
double SecondsSinceChange(const struct stat& info) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<double>(now.tv_sec - info.st_ctim.tv_sec) +
         static_cast<double>(now.tv_nsec - info.st_ctim.tv_nsec) * 1e-9;
}

// A save by another program, from its truncating to its last write, takes far less than this.
constexpr double kSaveSeconds = 0.05;

// --- Writing ---

// The content waiting to be given a name: a file without one (O_TMPFILE) where the system has them,
// else one with a temporary name from the start.
struct Pending {
  Descriptor fd;
  std::string name;  // its temporary name, once it has one
  std::optional<TemporaryName> named;
  int folder = -1;

  ~Pending() {
    if (!name.empty()) ::unlinkat(folder, name.c_str(), 0);
  }
  // Gives it a temporary name (if it has none yet); 0 or the error.
  int Name() {
    if (!name.empty()) return 0;
    const std::string temp = TemporaryNameFor(target_name);
    named.emplace(folder, temp);
    char self[32] = "/proc/self/fd/";
    *std::to_chars(self + 14, self + sizeof self - 1, fd.get()).ptr = '\0';
    if (::linkat(AT_FDCWD, self, folder, temp.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      named.reset();
      return errno;
    }
    name = temp;
    return 0;
  }
  // The temporary name was taken away (renamed onto the target): nothing to remove.
  void Forget() {
    name.clear();
    named.reset();
  }
  std::string target_name;
  bool unnamed = false;
};

}  // namespace

void RemoveTemporariesOnInterrupt() {
  struct sigaction action {};
  action.sa_handler = RemoveTemporariesAndEnd;
  action.sa_flags = static_cast<int>(SA_RESETHAND | SA_NODEFER);
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

FileAt::FileAt(const fs::path& path, std::size_t largest) : path_(path), largest_(largest) {
  // Each link met is read and followed from the folder it is in, held open meanwhile; AT_FDCWD is
  // never closed.
  Descriptor base(AT_FDCWD);
  fs::path at = path;
  for (int hops = 0;; ++hops) {
    if (hops == 40) throw SubjectError(path.string(), SystemErrorText(ELOOP));
    const fs::path folder = at.has_parent_path() ? at.parent_path() : fs::path(".");
    name_ = at.filename().string();
    if (name_.empty()) name_.assign(1, '.');  // "folder/": the folder itself, refused as no regular file
    Descriptor opened(::openat(base.get(), folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (opened.get() < 0) {
      folder_error_ = errno;
      through_dangling_link_ = hops > 0;
      return;
    }
    struct stat link {};
    if (::fstatat(opened.get(), name_.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(link.st_mode)) {
      through_dangling_link_ = hops > 0 && errno == ENOENT && !S_ISLNK(link.st_mode);
      folder_ = opened.release();
      return;
    }
    // In a folder that anyone may write to but only owners may delete from, a link is followed only
    // when it is the follower's own or the folder owner's.
    struct stat shared {};
    if (::fstat(opened.get(), &shared) == 0 && (shared.st_mode & S_ISVTX) != 0 &&
        (shared.st_mode & S_IWOTH) != 0 && link.st_uid != ::geteuid() && link.st_uid != shared.st_uid) {
      throw SubjectError(path.string(),
                         "is a symbolic link of another user in a shared folder; it is not followed");
    }
    std::string target(PATH_MAX, '\0');
    const ssize_t length = ::readlinkat(opened.get(), name_.c_str(), target.data(), target.size());
    if (length < 0) throw SubjectError(path.string(), "cannot be read: " + SystemErrorText(errno));
    target.resize(static_cast<std::size_t>(length));
    at = target;
    // A relative link goes on from its own folder.
    base.reset(at.is_relative() ? opened.release() : AT_FDCWD);
  }
}

FileAt::~FileAt() {
  if (folder_ >= 0) ::close(folder_);
}

FileAt::FileAt(FileAt&& other) noexcept
    : path_(std::move(other.path_)),
      largest_(other.largest_),
      folder_(std::exchange(other.folder_, -1)),
      folder_error_(other.folder_error_),
      name_(std::move(other.name_)),
      through_dangling_link_(other.through_dangling_link_) {}

FileAt& FileAt::operator=(FileAt&& other) noexcept {
  if (this != &other) {
    if (folder_ >= 0) ::close(folder_);
    path_ = std::move(other.path_);
    largest_ = other.largest_;
    folder_ = std::exchange(other.folder_, -1);
    folder_error_ = other.folder_error_;
    name_ = std::move(other.name_);
    through_dangling_link_ = other.through_dangling_link_;
  }
  return *this;
}

void FileAt::TooLarge() const {
  throw SubjectError(path_.string(),
                     "too large to be a settings file (over " + std::to_string(largest_ >> 10) + " KB)");
}

std::optional<std::string> FileAt::Read(std::size_t settled_size) const {
  if (folder_ < 0) {
    if (folder_error_ == ENOENT || folder_error_ == ENOTDIR) return std::nullopt;
    throw SubjectError(path_.string(), "cannot be read: " + SystemErrorText(folder_error_));
  }
  std::optional<std::string> last;
  for (int round = 0;; ++round) {
    Found found;
    struct stat info {};
    const Descriptor fd(OpenForReading(folder_, name_, found, info));
    if (found == Found::kMissing) return std::nullopt;
    if (found == Found::kOther) {
      if (fd.get() < 0 && errno != ELOOP) {
        throw SubjectError(path_.string(), "cannot be read: " + SystemErrorText(errno));
      }
      throw SubjectError(path_.string(), "not a regular file");
    }
    std::string bytes;
    if (static_cast<std::uintmax_t>(info.st_size) > largest_) TooLarge();
    if (const int error = ReadAll(fd.get(), bytes, largest_)) {
      if (error == EFBIG) TooLarge();
      throw SubjectError(path_.string(), "cannot be read: " + SystemErrorText(error));
    }
    // Settled: long enough, unchanged since a moment ago, or changed longer ago than a save takes.
    // (An edit made from a read too early is still never saved over a save in progress: the replace
    // finds the file being written.)
    const double age = SecondsSinceChange(info);
    if (bytes.size() >= settled_size || bytes == last || round == 3 || age >= kSaveSeconds || age < 0) {
      return bytes;
    }
    last = std::move(bytes);
    const double wait = kSaveSeconds - age;
    timespec pause{0, static_cast<long>(wait * 1e9)};
    ::nanosleep(&pause, nullptr);
  }
}

void FileAt::OpenFolder(bool create_folders) const {
  if (folder_ >= 0) return;
  const fs::path folder = path_.has_parent_path() ? path_.parent_path() : fs::path(".");
  if (through_dangling_link_) {
    throw SubjectError(path_.string(), "cannot write: a symbolic link to a file that is not there");
  }
  if (folder_error_ != ENOENT) Fail(path_, folder_error_);
  if (!create_folders) {
    throw SubjectError(path_.string(), "cannot write: no such folder " + folder.string());
  }
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) Fail(path_, ec.value());
  folder_ = ::openat(AT_FDCWD, folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder_ < 0) Fail(path_, errno);
}

namespace {

// The target as the write finds it: nothing there, or a regular file the user may write.
std::optional<struct stat> CheckedTarget(const fs::path& path, int folder, const std::string& name,
                                         bool through_dangling_link) {
  struct stat target {};
  if (::fstatat(folder, name.c_str(), &target, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) Fail(path, errno);
    if (through_dangling_link) {
      throw SubjectError(path.string(), "cannot write: a symbolic link to a file that is not there");
    }
    return std::nullopt;
  }
  if (S_ISDIR(target.st_mode)) Fail(path, EISDIR);
  if (!S_ISREG(target.st_mode)) throw SubjectError(path.string(), "cannot write: not a regular file");
  // A file without write permission is one the user meant to keep, even for a user (root) whom the
  // system would let replace it.
  if ((target.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    throw SubjectError(path.string(), "cannot write: the file is read-only");
  }
  if (::faccessat(folder, name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == EACCES && target.st_uid != ::geteuid()) {
      throw SubjectError(path.string(), "cannot write: the file is " + OwnerText(target.st_uid) +
                                            " and does not let you write it");
    }
    if (errno == EACCES) throw SubjectError(path.string(), "cannot write: the file is read-only");
    Fail(path, errno);
  }
  return target;
}

// The file `bytes` will be, written in `folder`, private to us, then given `existing`'s permissions
// and owner. Throws on failure, leaving nothing.
void Prepare(Pending& pending, const fs::path& path, std::string_view bytes,
             const std::optional<struct stat>& existing, const AtomicWriteOptions& options) {
  // A new file gets the ordinary permissions, which the system makes from 0666 and the umask; an
  // unnamed file can be opened by nobody, and a named one is private until its permissions are set.
  const mode_t create_mode = existing ? 0600 : 0666;
#ifdef O_TMPFILE
  // A file without a name is given one through /proc, which a chroot may lack.
  static const bool can_name = ::access("/proc/self/fd", X_OK) == 0;
  if (can_name) {
    pending.fd.reset(::openat(pending.folder, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, create_mode));
    pending.unnamed = pending.fd.get() >= 0;
  }
#endif
  if (!pending.unnamed) {
    const std::string temp = TemporaryNameFor(pending.target_name);
    pending.named.emplace(pending.folder, temp);
    const int fd = ::openat(pending.folder, temp.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, create_mode);
    if (fd < 0) FailInFolder(path, errno);
    pending.name = temp;
    pending.fd.reset(fd);
  }
  int error = WriteAll(pending.fd.get(), bytes);
  if (existing) {
    if (::fchown(pending.fd.get(), existing->st_uid, existing->st_gid) != 0) {
      // Only the owner is lost: the permission bits below still hold.
    }
    if (error == 0 && ::fchmod(pending.fd.get(), existing->st_mode & 07777) != 0) error = errno;
  }
  if (error == 0 && options.durable && ::fsync(pending.fd.get()) != 0) error = errno;
  if (error != 0) Fail(path, error);
}

// Gives the pending file `name`, which must be free; false when it was taken meanwhile.
bool LinkAsNew(Pending& pending, const fs::path& path, const std::string& name) {
  if (pending.unnamed) {
    char self[32] = "/proc/self/fd/";
    *std::to_chars(self + 14, self + sizeof self - 1, pending.fd.get()).ptr = '\0';
    if (::linkat(AT_FDCWD, self, pending.folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno == EEXIST) return false;
    Fail(path, errno);
  }
  if (const int error = pending.Name()) Fail(path, error);
#ifdef RENAME_NOREPLACE
  if (::renameat2(pending.folder, pending.name.c_str(), pending.folder, name.c_str(), RENAME_NOREPLACE) ==
      0) {
    pending.Forget();
    return true;
  }
  if (errno == EEXIST) return false;
#endif
  if (::linkat(pending.folder, pending.name.c_str(), pending.folder, name.c_str(), 0) == 0) return true;
  if (errno == EEXIST) return false;
  if (errno != EPERM && errno != EMLINK && errno != ENOTSUP && errno != ENOSYS) Fail(path, errno);
  // A file system without links (FAT, the browser's): the check is as close to the rename as it can be.
  if (::faccessat(pending.folder, name.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0) return false;
  if (::renameat(pending.folder, pending.name.c_str(), pending.folder, name.c_str()) != 0) Fail(path, errno);
  pending.Forget();
  return true;
}

}  // namespace

void FileAt::CheckWritable(const AtomicWriteOptions& options) const {
  if (folder_ < 0) {
    if (through_dangling_link_) {
      throw SubjectError(path_.string(), "cannot write: a symbolic link to a file that is not there");
    }
    if (folder_error_ != ENOENT) Fail(path_, folder_error_);
    if (options.create_folders) return;
    const fs::path folder = path_.has_parent_path() ? path_.parent_path() : fs::path(".");
    throw SubjectError(path_.string(), "cannot write: no such folder " + folder.string());
  }
  CheckedTarget(path_, folder_, name_, through_dangling_link_);
  if (::faccessat(folder_, ".", W_OK | X_OK, AT_EACCESS) != 0) FailInFolder(path_, errno);
}

void FileAt::Write(std::string_view bytes, const AtomicWriteOptions& options) const {
  OpenFolder(options.create_folders);
  const auto existing = CheckedTarget(path_, folder_, name_, through_dangling_link_);
  RemoveLeftTemporaries(folder_);
  Pending pending;
  pending.folder = folder_;
  pending.target_name = name_;
  Prepare(pending, path_, bytes, existing, options);
  if (!existing && LinkAsNew(pending, path_, name_)) {
    if (const int error = pending.fd.Close()) {
      ::unlinkat(folder_, name_.c_str(), 0);
      Fail(path_, error);
    }
    return;
  }
  if (const int error = pending.Name()) Fail(path_, error);
  if (const int error = pending.fd.Close()) Fail(path_, error);
  if (::renameat(folder_, pending.name.c_str(), folder_, name_.c_str()) != 0) Fail(path_, errno);
  pending.Forget();
}

bool FileAt::Replace(const std::optional<std::string>& before, std::string_view after,
                     const AtomicWriteOptions& options) const {
  OpenFolder(options.create_folders);
  const auto existing = CheckedTarget(path_, folder_, name_, through_dangling_link_);
  if (existing.has_value() != before.has_value()) return false;
  RemoveLeftTemporaries(folder_);
  Pending pending;
  pending.folder = folder_;
  pending.target_name = name_;
  Prepare(pending, path_, after, existing, options);
  if (!before) {
    // A file made meanwhile is someone else's: linking never replaces one.
    if (!LinkAsNew(pending, path_, name_)) return false;
    if (const int error = pending.fd.Close()) {
      ::unlinkat(folder_, name_.c_str(), 0);
      Fail(path_, error);
    }
    return true;
  }
  if (const int error = pending.Name()) Fail(path_, error);
  struct stat ours {};
  if (::fstat(pending.fd.get(), &ours) != 0) Fail(path_, errno);
  if (const int error = pending.fd.Close()) Fail(path_, error);
  // A save made while the new content was written is seen here, before anyone could see ours.
  if (ContentIfRegular(folder_, name_) != before) return false;
#ifdef RENAME_EXCHANGE
  // The new file and the old change places in one step; the old one, now under the temporary name,
  // is then what was replaced, whatever was saved since the check above.
  if (::renameat2(folder_, pending.name.c_str(), folder_, name_.c_str(), RENAME_EXCHANGE) == 0) {
    if (ContentIfRegular(folder_, pending.name) == before) return true;  // ~Pending removes it
    // Another program's save: it goes back. What the temporary name then holds is ours as written,
    // unless in that moment another program saved again, over ours by rename or into ours in place:
    // that save is the newest, and it goes back in its turn.
    if (::renameat2(folder_, pending.name.c_str(), folder_, name_.c_str(), RENAME_EXCHANGE) == 0) {
      struct stat swapped {};
      const bool untouched = ::fstatat(folder_, pending.name.c_str(), &swapped, AT_SYMLINK_NOFOLLOW) == 0 &&
                             swapped.st_ino == ours.st_ino && swapped.st_dev == ours.st_dev &&
                             ContentIfRegular(folder_, pending.name) == after;
      if (!untouched) ::renameat2(folder_, pending.name.c_str(), folder_, name_.c_str(), RENAME_EXCHANGE);
    }
    return false;
  }
  // Removed since the check: the file no longer holds what the new content was made from.
  if (errno == ENOENT) return false;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) Fail(path_, errno);
#endif
  // A file system that cannot exchange: the check above is as close to the rename as it can be.
  if (::renameat(folder_, pending.name.c_str(), folder_, name_.c_str()) != 0) Fail(path_, errno);
  pending.Forget();
  return true;
}

std::string FileAt::Identity() const {
  if (folder_ < 0) return {};
  struct stat info {};
  if (::fstatat(folder_, name_.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
  }
  if (::fstat(folder_, &info) != 0) return {};
  return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + "/" + name_;
}

}  // namespace vortell::edit
