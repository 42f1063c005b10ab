// The private-profile (INI) format as the platform's own reader understands it, for platforms where we
// supply the reader: decoding a file's bytes and looking up one key of one section.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vortell::platform {

// The longest value text a lookup hands on: a 2048-unit buffer less its NUL.
inline constexpr std::size_t kMaxProfileValueUnits = 2047;

// Decodes a whole file by its byte-order mark: FF FE UTF-16LE, FE FF UTF-16BE, EF BB BF UTF-8, anything
// else UTF-8. The mark is dropped; invalid UTF-8 becomes U+FFFD; a trailing odd byte of UTF-16 is dropped.
std::u16string DecodeProfileBytes(std::string_view bytes);

// Looks up `key` in the first section named `section` of decoded profile text. Returns the value text
// as the platform reader hands it on: empty when the section, the key or its value is missing, the
// value otherwise with one pair of enclosing quotes removed and cut to kMaxProfileValueUnits units.
std::u16string LookupProfileValue(std::u16string_view text, std::u16string_view section,
                                  std::u16string_view key);

}  // namespace vortell::platform
