// One request's read-only view of a settings file, and the user's decimal symbol.
//
// Each platform has its own implementation: on Windows the platform's private-profile API, elsewhere
// our reader of the same format. Either way the file is never created or written.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/profile_text.h"

namespace vortell::platform {

class ProfileReader {
 public:
  // Remembers the path; nothing is opened yet.
  explicit ProfileReader(std::u16string path);
  // Releases the file (on Windows: flushes the platform's cache for it).
  ~ProfileReader();
  ProfileReader(const ProfileReader&) = delete;
  ProfileReader& operator=(const ProfileReader&) = delete;

  // The value text of `key` in `section`, at most 2047 units; empty when anything is missing.
  std::u16string Read(std::u16string_view section, std::u16string_view key);

 private:
  std::u16string path_;
  // Where we supply the reader, the file is read once, on the first lookup, and the section last
  // asked for is indexed once.
  bool loaded_ = false;
  std::string bytes_;
  std::u16string section_;
  std::optional<ProfileSection> index_;
};

// The decimal symbol of the user's regional settings as they stand now, when it is a single UTF-16
// unit; "." otherwise.
char16_t ReadDecimalSeparator();

}  // namespace vortell::platform
