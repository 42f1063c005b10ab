// Fuzzes the one write path's replace: in a folder of its own, the target holds content B (or is no
// file, a link to a file holding B, or a folder), and an edit made on content A replaces it with the
// new content. The new content is there afterwards only when A was what the file held; otherwise the
// call says so and the file still holds B. Either way the file keeps its permissions, and nothing but
// the target is left in the folder.
//
// Another program may save the file, or remove it, in the middle of the replace: this target stands in
// for the system's openat, linkat, renameat and renameat2, and at the call the input names, before the
// call is made, the other program saves content C (by a rename of its own, or into the file in place)
// or removes the file. Whatever the replace answers, the file then holds C, unless C is A, when it may
// hold the new content instead; no temporary file is left; and a replace of a file (not through a
// link, which the removal leaves dangling) is answered, never refused.
//
// The input: a byte of choices (what the target is, whether A is B, its permissions, a durable write,
// whether another program saves), the lengths of B and of A (a byte each), then B and A; with another
// program, a byte of how (at which call, which kind of save) and the length of C, then C; then the new
// content.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "common/subject_error.h"
#include "edit/atomic_write.h"
#include "fuzz_support.h"

namespace {

namespace fs = std::filesystem;

using vortell::fuzz::Check;

enum class Target { kNone, kFile, kLink, kFolder };

struct Folder : vortell::fuzz::ScratchFolder {
  Folder() : ScratchFolder("write") { ::umask(022); }
  void Clear() const {
    for (const auto& entry : fs::directory_iterator(path)) fs::remove_all(entry.path());
  }
  std::size_t Entries() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(path), fs::directory_iterator()));
  }
};

std::optional<std::string> Content(const fs::path& path) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Put(const fs::path& path, std::string_view bytes, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
  Check(fd >= 0);
  Check(::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()));
  Check(::fchmod(fd, mode) == 0 && ::close(fd) == 0);
}

// Another program's save in the middle of a replace, at the `at`-th call of the system's that stand in.
enum class Kind { kRename, kInPlace, kRemove };
struct Outside {
  bool armed = false;
  int calls = 0, at = 0;
  Kind kind = Kind::kRename;
  std::optional<std::string> content;  // C, nothing for a removal
  fs::path file;                       // where the content is
  bool acted = false;
};
Outside g_outside;

void Act() {
  Outside& o = g_outside;
  if (!o.armed || ++o.calls != o.at) return;
  o.armed = false;
  o.acted = true;
  if (o.kind == Kind::kRemove) {
    ::unlink(o.file.c_str());
    return;
  }
  if (o.kind == Kind::kInPlace) {
    const int fd = ::open(o.file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    Check(fd >= 0);
    Check(::write(fd, o.content->data(), o.content->size()) == static_cast<ssize_t>(o.content->size()));
    Check(::close(fd) == 0);
    return;
  }
  const fs::path other = o.file.parent_path() / "other-program.tmp";
  const int fd = ::open(other.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  Check(fd >= 0);
  Check(::write(fd, o.content->data(), o.content->size()) == static_cast<ssize_t>(o.content->size()));
  Check(::close(fd) == 0 && ::rename(other.c_str(), o.file.c_str()) == 0);
}

template <class Function>
Function Next(const char* name) {
  static_assert(sizeof(Function) == sizeof(void*));
  void* found = ::dlsym(RTLD_NEXT, name);
  Check(found != nullptr);
  Function f;
  std::memcpy(&f, &found, sizeof f);
  return f;
}

}  // namespace

// The system's calls the write path makes in the folder, each with another program's chance first.
extern "C" {
int openat(int folder, const char* name, int flags, ...) {
  static const auto next = Next<int (*)(int, const char*, int, ...)>("openat");
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list rest;
    va_start(rest, flags);
    mode = static_cast<mode_t>(va_arg(rest, unsigned));
    va_end(rest);
  }
  Act();
  return next(folder, name, flags, mode);
}
int linkat(int from_folder, const char* from, int to_folder, const char* to, int flags) {
  static const auto next = Next<int (*)(int, const char*, int, const char*, int)>("linkat");
  Act();
  return next(from_folder, from, to_folder, to, flags);
}
int renameat(int from_folder, const char* from, int to_folder, const char* to) {
  static const auto next = Next<int (*)(int, const char*, int, const char*)>("renameat");
  Act();
  return next(from_folder, from, to_folder, to);
}
int renameat2(int from_folder, const char* from, int to_folder, const char* to, unsigned flags) {
  static const auto next = Next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
  Act();
  return next(from_folder, from, to_folder, to, flags);
}
}

namespace {

mode_t Mode(const fs::path& path) {
  struct stat info {};
  Check(::stat(path.c_str(), &info) == 0);
  return info.st_mode & 07777;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Folder folder;
  if (size < 3) return 0;
  const std::uint8_t choices = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data + 3), size - 3);
  const auto take = [&rest](std::size_t n) {
    const std::string_view part = rest.substr(0, n);
    rest.remove_prefix(part.size());
    return std::string(part);
  };
  const auto target = static_cast<Target>(choices & 3u);
  std::optional<std::string> b, a;
  if (target == Target::kFile || target == Target::kLink) b = take(data[1]);
  // A is B, with or without the file, often enough that both answers are seen.
  if ((choices & 4u) != 0) {
    a = b;
  } else if ((choices & 8u) != 0) {
    a = take(data[2]);
  }
  const bool outside = (choices & 0x80u) != 0;
  if (outside) {
    if (rest.size() < 2) return 0;
    const auto how = static_cast<std::uint8_t>(rest[0]);
    const auto length = static_cast<std::uint8_t>(rest[1]);
    rest.remove_prefix(2);
    g_outside.at = 1 + (how & 15u);
    g_outside.kind = static_cast<Kind>((how >> 4) % 3u);
    g_outside.content.reset();
    if (g_outside.kind != Kind::kRemove) g_outside.content = take(length);
  }
  const std::string after(rest);
  constexpr mode_t kModes[] = {0600, 0644, 0640, 0664};
  const mode_t mode = kModes[choices >> 4 & 3u];
  vortell::edit::AtomicWriteOptions options;
  options.durable = (choices & 0x40u) != 0;

  folder.Clear();
  const fs::path path = folder.path / "spring.ini";
  const fs::path linked = folder.path / "linked.ini";
  const fs::path held = target == Target::kLink ? linked : path;  // where the content is
  if (target == Target::kFile) Put(path, *b, mode);
  if (target == Target::kLink) {
    Put(linked, *b, mode);
    fs::create_symlink(linked.filename(), path);
  }
  if (target == Target::kFolder) fs::create_directory(path);
  const std::size_t entries = folder.Entries();

  g_outside.file = held;
  g_outside.calls = 0;
  g_outside.acted = false;
  g_outside.armed = outside && target != Target::kFolder;
  bool replaced = false, refused = false;
  try {
    replaced = vortell::edit::FileAt(path).Replace(a, after, options);
  } catch (const vortell::SubjectError&) {
    refused = true;
  }
  g_outside.armed = false;
  if (g_outside.acted) {
    // The other program's save is never undone, unless it saved what the edit was made on.
    const std::optional<std::string> c = g_outside.content, now = Content(held);
    Check(now == c || (c == a && now == after));
    // A file that no longer holds A is answered so, not refused.
    if (target == Target::kFile) Check(!refused);
    for (const auto& entry : fs::directory_iterator(folder.path)) {
      const fs::path name = entry.path().filename();
      Check(name == path.filename() || name == linked.filename());
    }
    return 0;
  }
  // Only a folder in the file's place is refused outright, and it stays.
  Check(refused == (target == Target::kFolder));
  if (refused) {
    Check(fs::is_directory(path) && folder.Entries() == entries);
    return 0;
  }
  Check(replaced == (a == b));
  Check(Content(held) == (replaced ? std::optional<std::string>(after) : b));
  // A new file gets 0666 less the umask (022, set below).
  if (Content(held)) Check(Mode(held) == (b ? mode : 0644));
  if (target == Target::kLink) Check(fs::is_symlink(path) && fs::read_symlink(path) == linked.filename());
  Check(folder.Entries() == entries + (replaced && !b ? 1 : 0));
  return 0;
}
