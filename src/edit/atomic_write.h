// Writes a file whole or not at all: the bytes go to a temporary file beside the target (an unnamed
// one for a new file, where the system has them), which takes the target's name only when everything
// was written. An existing target keeps its permission bits, a symbolic link stays a link (its
// target is written), and a file marked read-only is refused. One implementation per system
// (atomic_write_posix.cpp, atomic_write_win32.cpp).
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace vortell::edit {

struct AtomicWriteOptions {
  bool durable = false;         // flush the new content to the disk before it replaces the old
  bool create_folders = false;  // make a missing folder; otherwise a missing folder is refused
  // Asked right before the rename: false keeps the file as it is (someone else saved it meanwhile).
  std::function<bool()> still_current;
};

// Throws EditError naming `path` when the file cannot be written, leaving no partial file behind.
// Returns false, having written nothing, when `still_current` said no.
bool WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                         const AtomicWriteOptions& options);

#ifndef _WIN32
// The same write in two steps, for a caller that answers before the disk has the content: staging
// writes it whole into a temporary file beside the target (every check and error of the write but a
// failing flush or rename happens here), Commit flushes it when durable and puts it in its place.
// A staged file dropped without Commit leaves nothing behind.
class StagedFile {
 public:
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  ~StagedFile();

  // Where the new content can be read until Commit.
  const std::string& ContentPath() const { return temp_; }
  // As WriteFileAtomically: throws EditError, or returns false when `still_current` said no.
  bool Commit();

 private:
  friend struct StagedFileMaker;
  StagedFile(std::filesystem::path requested, std::filesystem::path path, std::string temp, int fd,
             AtomicWriteOptions options);

  std::filesystem::path requested_, path_;
  std::string temp_;
  int fd_;
  AtomicWriteOptions options_;
};

StagedFile StageFileWrite(const std::filesystem::path& path, std::string_view bytes,
                          const AtomicWriteOptions& options);
#endif

}  // namespace vortell::edit
