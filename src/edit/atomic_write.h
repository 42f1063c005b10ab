// Writes a file whole or not at all: the bytes go to a temporary file beside the target (an unnamed
// one for a new file, where the system has them), which takes the target's name only when everything
// was written. An existing target keeps its permission bits, a symbolic link stays a link (its
// target is written), and a file marked read-only is refused. One implementation per system
// (atomic_write_posix.cpp, atomic_write_win32.cpp).
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

namespace vortell::edit {

struct AtomicWriteOptions {
  bool durable = false;         // flush the new content to the disk before it replaces the old
  bool create_folders = false;  // make a missing folder; otherwise a missing folder is refused
  // Asked right before the rename: false keeps the file as it is (someone else saved it meanwhile).
  std::function<bool()> still_current;
};

// Throws SubjectError naming `path` when the file cannot be written, leaving no partial file behind.
// Returns false, having written nothing, when `still_current` said no.
bool WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                         const AtomicWriteOptions& options);

#ifndef _WIN32
// Throws the SubjectError that writing `path` would for a target known to be refused before anything is
// written: a folder or other file that is not a regular file, a read-only file, a missing folder or
// one that takes no new files. For a caller that writes later, to say so at once.
void CheckWritable(const std::filesystem::path& path);
#endif

}  // namespace vortell::edit
