/*
 * Reads, checks and replaces one settings file through Win32 calls. A save first tests the target
 * and its folder, then puts the whole new content into a temporary file in that folder, and last
 * moves that file over the target, so a failed write leaves the old content in place. Replace adds
 * a comparison with the content its caller started from, between the writing and the move.
 * Failures leave as SubjectError carrying the target's path, and the Win32 error code is fetched
 * before any cleanup call can overwrite it.
 */
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "common/file_bytes.h"
#include "common/subject_error.h"
#include "edit/atomic_write.h"

namespace vortell::edit {

namespace fs = std::filesystem;

namespace {

// The system allocates the buffer and stores its address in `text`, which must go back through
// LocalFree. With no arguments supplied, inserts such as %1 have to be left alone. A code without
// a message gives "error 1234".
std::string SystemMessage(DWORD error) {
  char* text = nullptr;
  const DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = n != 0 && text != nullptr ? std::string(text, n) : "error " + std::to_string(error);
  if (text != nullptr) LocalFree(text);
  // System messages end in a full stop and a line break; "Access is denied.\r\n" becomes "Access
  // is denied" so that it fits inside a longer message.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
    message.pop_back();
  return message;
}

[[noreturn]] void Fail(const fs::path& path, DWORD error) {
  throw SubjectError(path.string(), "cannot write: " + SystemMessage(error));
}

// A bare name such as "a.ini" has an empty parent path, which would fail the existence test; "."
// stands for the current folder.
fs::path FolderOf(const fs::path& path) {
  return path.has_parent_path() ? path.parent_path() : fs::path(".");
}

}  // namespace

// Windows has no folder handles to work from and no exchange of two names: the path is used as it
// is each time, and a replace checks the content right before the move.
FileAt::FileAt(const fs::path& path, std::size_t largest) : path_(path), largest_(largest) {}

void FileAt::TooLarge() const {
  throw SubjectError(path_.string(),
                     "too large to be a settings file (over " + std::to_string(largest_ >> 10) + " KB)");
}
FileAt::~FileAt() = default;
FileAt::FileAt(FileAt&& other) noexcept = default;
FileAt& FileAt::operator=(FileAt&& other) noexcept = default;

// Makes at most two rounds. Content shorter than `settled_size` is read once more after 50 ms, and
// the second result is returned whatever its length.
std::optional<std::string> FileAt::Read(std::size_t settled_size) const {
  for (int round = 0;; ++round) {
    const DWORD attributes = GetFileAttributesW(path_.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      const DWORD error = GetLastError();
      // Only these two codes mean that there is no file. Any other, such as denied access, throws,
      // so that an unreachable file is not taken for a missing one.
      if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::nullopt;
      throw SubjectError(path_.string(), "cannot be read: " + SystemMessage(error));
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) throw SubjectError(path_.string(), "not a regular file");
    std::error_code ec;
    // On failure file_size returns the largest possible number, which would look like a huge file;
    // `!ec` leaves that case to the read below.
    if (fs::file_size(path_, ec) > largest_ && !ec) TooLarge();
    auto bytes = ReadFileBytes(path_);
    if (!bytes) throw SubjectError(path_.string(), "cannot be read");
    if (bytes->size() >= settled_size || round == 1) return bytes;
    Sleep(50);  // perhaps another program's save halfway
  }
}

// A missing target passes, since a save may create it. Its folder must exist unless the options
// allow creating it.
void FileAt::CheckWritable(const AtomicWriteOptions& options) const {
  const DWORD attributes = GetFileAttributesW(path_.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) throw SubjectError(path_.string(), "cannot write: a folder");
    if (attributes & FILE_ATTRIBUTE_READONLY)
      throw SubjectError(path_.string(), "cannot write: the file is read-only");
  }
  std::error_code ec;
  if (!options.create_folders && !fs::exists(FolderOf(path_), ec)) {
    throw SubjectError(path_.string(), "cannot write: no such folder " + FolderOf(path_).string());
  }
}

namespace {

// Writes `bytes` to a new temporary file beside `path`; its name.
std::wstring WriteTemporary(const fs::path& path, std::string_view bytes, const AtomicWriteOptions& options) {
  const fs::path directory = FolderOf(path);
  std::error_code ec;
  if (options.create_folders && !fs::exists(directory, ec)) {
    fs::create_directories(directory, ec);
    if (ec) throw SubjectError(path.string(), "cannot write: " + ec.message());
  }
  // A name no other writer picks: the target's, hidden, with this process and a counter.
  static LONG counter = 0;
  // For settings.ini in process 4312 the first name is ".settings.ini~vortell-4312-1". Staying in
  // the target's folder keeps both names on one volume, where the move is a rename.
  const std::wstring temp =
      (directory / (L"." + path.filename().wstring() + L"~vortell-" + std::to_wstring(GetCurrentProcessId()) +
                    L"-" + std::to_wstring(InterlockedIncrement(&counter))))
          .wstring();
  // CREATE_NEW fails rather than overwrite an existing file, and share mode 0 keeps others from
  // opening this one until it is closed.
  HANDLE file =
      CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) Fail(path, GetLastError());
  DWORD error = 0;
  // WriteFile counts in 32 bits, so a call gets at most 1 GiB: 2.5 GiB takes at least three. Empty
  // content skips the loop and leaves an empty file.
  for (std::size_t done = 0; done < bytes.size() && error == 0;) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr)) error = GetLastError();
    done += written;
  }
  if (error == 0 && options.durable && !FlushFileBuffers(file)) error = GetLastError();
  // The handle must be closed before DeleteFileW, because the file was opened without sharing. An
  // earlier error is kept over one from closing.
  if (!CloseHandle(file) && error == 0) error = GetLastError();
  if (error != 0) {
    DeleteFileW(temp.c_str());
    Fail(path, error);
  }
  return temp;
}

// Takes over the temporary file: it either becomes `path` or is deleted before the throw.
void MoveInto(const fs::path& path, const std::wstring& temp, DWORD flags) {
  if (!MoveFileExW(temp.c_str(), path.c_str(), flags | MOVEFILE_WRITE_THROUGH)) {
    const DWORD error = GetLastError();
    DeleteFileW(temp.c_str());
    Fail(path, error);
  }
}

}  // namespace

void FileAt::Write(std::string_view bytes, const AtomicWriteOptions& options) const {
  CheckWritable(options);
  MoveInto(path_, WriteTemporary(path_, bytes, options), MOVEFILE_REPLACE_EXISTING);
}

// The slow writing comes before the comparison, to keep the time between comparison and move
// short. Returns false, with the target untouched, when the content is no longer `before`.
bool FileAt::Replace(const std::optional<std::string>& before, std::string_view after,
                     const AtomicWriteOptions& options) const {
  CheckWritable(options);
  const std::wstring temp = WriteTemporary(path_, after, options);
  std::optional<std::string> now;
  try {
    // A settled size of 0 accepts any length at once, without the 50 ms wait.
    now = Read(0);
  } catch (const SubjectError&) {
    DeleteFileW(temp.c_str());
    throw;
  }
  // A missing file equals only a missing file: nothing and an empty string differ here.
  if (now != before) {
    DeleteFileW(temp.c_str());
    return false;
  }
  // Without MOVEFILE_REPLACE_EXISTING a file made meanwhile is not replaced.
  MoveInto(path_, temp, before ? MOVEFILE_REPLACE_EXISTING : 0);
  return true;
}

// Gives a key for comparing paths, not text to show: the raw bytes of the UTF-16 path, two for
// each unit, in lower case so that spellings differing in case agree. The weak form also accepts a
// file that does not exist yet. Empty when the path cannot be resolved.
std::string FileAt::Identity() const {
  std::error_code ec;
  const fs::path canonical = fs::weakly_canonical(fs::absolute(path_, ec), ec);
  if (ec) return {};
  std::wstring text = canonical.wstring();
  CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
  return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
}

void RemoveTemporariesOnInterrupt() {}

}  // namespace vortell::edit
