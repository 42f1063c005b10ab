// The private-profile (INI) format as the platform's own reader understands it, for platforms where we
// supply the reader: decoding a file's bytes and looking up one key of one section.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vortell::platform {

// The longest value text a lookup hands on: a 2048-unit buffer less its NUL.
inline constexpr std::size_t kMaxProfileValueUnits = 2047;

// Decodes a whole file by its byte-order mark: FF FE UTF-16LE, FE FF UTF-16BE, EF BB BF UTF-8, anything
// else UTF-8. The mark is dropped; invalid UTF-8 becomes U+FFFD; a trailing odd byte of UTF-16 is dropped.
std::u16string DecodeProfileBytes(std::string_view bytes);

// One line of a section: its key, and its value text unless the line has no "=". Both are views into
// the decoded text, trimmed and cut at a NUL.
struct ProfileEntry {
  std::u16string_view key;
  std::optional<std::u16string_view> value;
};

// The entries of the first section named `section` (ASCII letters compared without case), in file
// order; later sections of that name are not read.
std::vector<ProfileEntry> ReadProfileSection(std::u16string_view text, std::u16string_view section);

// The value text of the first entry named `key`, as LookupProfileValue hands it on.
std::u16string LookupProfileEntry(const std::vector<ProfileEntry>& entries, std::u16string_view key);

// Looks up each of `keys` in the first section named `section` of a whole settings file (its bytes,
// byte-order mark included) and stores in the value of the same index what LookupProfileValue gives on
// the decoded text; `values` has as many elements as `keys`. A UTF-8 file is scanned as it stands, in
// one pass for all keys: every character the format gives a meaning to is ASCII, and in UTF-8 an ASCII
// byte is never part of another character, so only the values found need decoding.
void LookupProfileValues(std::string_view file, std::u16string_view section,
                         std::span<const std::u16string_view> keys, std::span<std::u16string> values);

// Looks up `key` in the first section named `section` of decoded profile text. Returns the value text
// as the platform reader hands it on: empty when the section, the key or its value is missing, the
// value otherwise with one pair of enclosing quotes removed and cut to kMaxProfileValueUnits units.
std::u16string LookupProfileValue(std::u16string_view text, std::u16string_view section,
                                  std::u16string_view key);

}  // namespace vortell::platform
