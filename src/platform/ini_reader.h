// One request's read-only view of a settings file, and the user's decimal symbol.
//
// Each platform has its own implementation: on Windows the platform's private-profile API, elsewhere
// our reader of the same format. Either way the file is never created or written.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "ini/ini_text.h"

namespace vortell::platform {

class IniReader {
 public:
  // Remembers the path, which stays valid as long as the reader; nothing is opened yet.
  explicit IniReader(std::u16string_view path);
  // Releases the file (on Windows: flushes the platform's cache for it).
  ~IniReader();
  IniReader(const IniReader&) = delete;
  IniReader& operator=(const IniReader&) = delete;

  // The value texts of all of `keys` in `section`, into the value of the same index; `values` has as
  // many elements as `keys` has names. Each is at most 2047 units, and empty when anything is missing.
  void ReadAll(std::u16string_view section, const ini::IniKeys& keys, std::span<std::u16string> values);

 private:
#ifdef _WIN32
  // One key's value text, through the platform's routine.
  std::u16string Read(std::u16string_view section, std::u16string_view key);
  std::u16string path_;
#else
  std::u16string_view path_;
  // The file is read once, on the first lookup: into head_, and on into more_ only when it is larger.
  bool loaded_ = false;
  std::string_view bytes_;
  std::array<char, 4096> head_;
  std::string more_;
#endif
};

// The decimal symbol of the user's regional settings as they stand now, when it is a single UTF-16
// unit; "." otherwise.
char16_t ReadDecimalSeparator();

}  // namespace vortell::platform
