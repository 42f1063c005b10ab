#include <windows.h>

#include <algorithm>
#include <string>

#include "common/subject_error.h"
#include "edit/atomic_write.h"

namespace vortell::edit {

namespace fs = std::filesystem;

namespace {

std::string SystemMessage(DWORD error) {
  char* text = nullptr;
  const DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = n != 0 && text != nullptr ? std::string(text, n) : "error " + std::to_string(error);
  if (text != nullptr) LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
    message.pop_back();
  return message;
}

}  // namespace

bool WriteFileAtomically(const fs::path& path, std::string_view bytes, const AtomicWriteOptions& options) {
  auto fail = [&](DWORD error) {
    throw SubjectError(path.string(), "cannot write: " + SystemMessage(error));
  };
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) throw SubjectError(path.string(), "cannot write: a folder");
    if (attributes & FILE_ATTRIBUTE_READONLY)
      throw SubjectError(path.string(), "cannot write: the file is read-only");
  }
  const fs::path directory = path.has_parent_path() ? path.parent_path() : fs::path(".");
  std::error_code ec;
  if (!fs::exists(directory, ec)) {
    if (!options.create_folders) {
      throw SubjectError(path.string(), "cannot write: no such folder " + directory.string());
    }
    fs::create_directories(directory, ec);
    if (ec) throw SubjectError(path.string(), "cannot write: " + ec.message());
  }
  // A name no other writer picks: the target's, hidden, with this process and a counter.
  static LONG counter = 0;
  const std::wstring temp =
      (directory / (L"." + path.filename().wstring() + L"." + std::to_wstring(GetCurrentProcessId()) + L"." +
                    std::to_wstring(InterlockedIncrement(&counter))))
          .wstring();
  HANDLE file =
      CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) fail(GetLastError());
  DWORD error = 0;
  for (std::size_t done = 0; done < bytes.size() && error == 0;) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr)) error = GetLastError();
    done += written;
  }
  if (error == 0 && options.durable && !FlushFileBuffers(file)) error = GetLastError();
  if (!CloseHandle(file) && error == 0) error = GetLastError();
  if (error == 0 && options.still_current && !options.still_current()) {
    DeleteFileW(temp.c_str());
    return false;
  }
  if (error == 0 &&
      !MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    error = GetLastError();
  }
  if (error != 0) {
    DeleteFileW(temp.c_str());
    fail(error);
  }
  return true;
}

}  // namespace vortell::edit
