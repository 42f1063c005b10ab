// Fuzzes the one write path's replace: in a folder of its own, the target holds content B (or is no
// file, a link to a file holding B, or a folder), and an edit made on content A replaces it with the
// new content. The new content is there afterwards only when A was what the file held; otherwise the
// call says so and the file still holds B. Either way the file keeps its permissions, and nothing but
// the target is left in the folder.
//
// The input: a byte of choices (what the target is, whether A is B, its permissions, a durable write),
// the lengths of B and of A (a byte each), then B, A and the new content.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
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

  bool replaced = false, refused = false;
  try {
    replaced = vortell::edit::FileAt(path).Replace(a, after, options);
  } catch (const vortell::SubjectError&) {
    refused = true;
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
