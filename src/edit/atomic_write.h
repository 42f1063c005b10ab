// Reading and writing a user's file safely. A path is resolved once, when a FileAt is made: the user's
// own symbolic links are followed then, once, and from then on the file is a name in a folder held
// open, so that a link or a folder another program swaps in later is never followed. Opens never
// block, and only regular files are read or replaced.
//
// A write is whole or not at all: the bytes go to a file without a name in the target's folder, private
// to the writer, which gets the target's permissions (and owner, where the writer may set it) and takes
// the target's name only once everything is written; a named temporary file exists only for that
// moment. A replace that must not undo another program's save checks what it replaced in the same
// step (on Linux) and puts it back if it was not the content the new one was made from.
//
// One implementation per system (atomic_write_posix.cpp, atomic_write_win32.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vortell::edit {

struct AtomicWriteOptions {
  bool durable = false;         // flush the new content to the disk before it replaces the old
  bool create_folders = false;  // make a missing folder; otherwise a missing folder is refused
};

class FileAt {
 public:
  // Throws SubjectError naming `path` for a link that is not followed: one another user made in a
  // folder everyone may write to and that keeps its files to their owners (/tmp), as the kernel's
  // protected_symlinks rule has it. A missing file or folder is no error here. A file larger than
  // `largest` bytes is refused when read: "too large to be a settings file".
  explicit FileAt(const std::filesystem::path& path, std::size_t largest = SIZE_MAX);
  ~FileAt();
  FileAt(FileAt&& other) noexcept;
  FileAt& operator=(FileAt&& other) noexcept;
  FileAt(const FileAt&) = delete;
  FileAt& operator=(const FileAt&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // The whole content, or nothing when there is no file. Throws SubjectError for what is not a
  // regular file or cannot be read. A content shorter than `settled_size` bytes, in a file changed a
  // moment ago, may be another program's save halfway (truncated, not yet written) and is read again
  // once that moment has passed.
  std::optional<std::string> Read(std::size_t settled_size = 1) const;

  // Makes `bytes` the file's content. Throws SubjectError naming the path when it cannot: a folder or
  // another kind of file in its place, a read-only file, a link to a missing file, a missing folder
  // (unless `create_folders`).
  void Write(std::string_view bytes, const AtomicWriteOptions& options) const;

  // Makes `after` the content only while the file still holds `before` (nothing: there is no file);
  // false, with nothing changed, when it no longer does. Throws as Write does.
  bool Replace(const std::optional<std::string>& before, std::string_view after,
               const AtomicWriteOptions& options) const;

  // Throws the SubjectError that Write would for a target refused before anything is written, for a
  // caller that writes later and means to say so at once.
  void CheckWritable(const AtomicWriteOptions& options = {}) const;

  // Equal for two FileAt of the same file (the same file through links, or the same name in the same
  // folder for a file not yet there); empty when the folder is missing.
  std::string Identity() const;

 private:
  [[noreturn]] void TooLarge() const;
  std::filesystem::path path_;
  std::size_t largest_;
#ifndef _WIN32
  void OpenFolder(bool create_folders) const;
  mutable int folder_ = -1;       // the final folder, held open
  mutable int folder_error_ = 0;  // why it could not be opened
  std::string name_;              // the file's name in it
  bool through_dangling_link_ = false;
#endif
};

// A file written whole, as FileAt::Write.
inline void WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                                const AtomicWriteOptions& options) {
  FileAt(path).Write(bytes, options);
}

// From now on SIGINT, SIGTERM and SIGHUP first remove the temporary files the writes under way have
// named (those on other threads finish with theirs first), then end the process as the signal would
// have. For a program's main, before its threads start.
void RemoveTemporariesOnInterrupt();

}  // namespace vortell::edit
