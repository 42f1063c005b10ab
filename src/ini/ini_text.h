// The private-profile (INI) format as the platform's own reader understands it, for platforms where we
// supply the reader: decoding a file's bytes and looking up the keys of one section.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vortell::ini {

// The longest value text a lookup hands on: a 2048-unit buffer less its NUL.
inline constexpr std::size_t kMaxIniValueUnits = 2047;

// `text` without the blanks the reader strips from a key's or a value's ends (tab, VT, FF, space and
// U+001A).
std::string_view TrimIniBlanks(std::string_view text);

// Decodes a whole file by its byte-order mark: FF FE UTF-16LE, FE FF UTF-16BE, EF BB BF UTF-8, anything
// else UTF-8. The mark is dropped; invalid UTF-8 becomes U+FFFD; a trailing odd byte of UTF-16 becomes
// a last unit of its own, the byte's value (U+0000 to U+00FF) in either byte order, as the platform
// reads it.
std::u16string DecodeIniBytes(std::string_view bytes);

// One line of a section: its key, and its value text unless the line has no "=". Both are views into
// the decoded text, trimmed and cut at a NUL.
struct IniEntry {
  std::u16string_view key;
  std::optional<std::u16string_view> value;
};

// The entries of the first section named `section` (ASCII letters compared without case), in file
// order; later sections of that name are not read.
std::vector<IniEntry> ReadIniSection(std::u16string_view text, std::u16string_view section);

// Whether the text has a section named `section` (the section with the empty name, before the first
// header, is always there).
bool IniHasSection(std::u16string_view text, std::u16string_view section);

// Whether a later section has the same name as the first one named `section`: the reader ignores it.
bool IniHasSecondSection(std::u16string_view text, std::u16string_view section);

// The value text of the first entry named `key`, as LookupIniValue hands it on.
std::u16string LookupIniEntry(const std::vector<IniEntry>& entries, std::u16string_view key);

// Where one key's entry and its section lie in a file's text, for an editor that changes that entry
// and nothing else. Offsets count the text's units (bytes of UTF-8, or UTF-16 units).
struct IniEntrySpot {
  std::size_t line_begin;   // the line's first unit, blanks before its text included
  std::size_t line_end;     // just past the line's end (CR, LF, CR LF or LF CR), or the text's end
  std::size_t value_begin;  // the value's first unit; for a line without "=", the end of its key
  std::size_t value_end;    // the end of the line's text, blanks after it not included
  bool has_equals;
};
struct IniSectionSpot {
  bool found = false;
  std::size_t after_last_line = 0;    // just past the line end of the section's last line (its header's
                                      // when it holds no other line), or the text's end
  bool last_line_ended = false;       // whether that line has a line end: the text may stop without one
  std::optional<IniEntrySpot> entry;  // the first entry of the key: the one the reader reads
};
IniSectionSpot LocateIniEntry(std::string_view utf8, std::u16string_view section, std::u16string_view key);
IniSectionSpot LocateIniEntry(std::u16string_view text, std::u16string_view section, std::u16string_view key);

// Names to look up in settings files, prepared once for any number of lookups: at most kMaxKeys,
// and the names must outlive the object.
class IniKeys {
 public:
  static constexpr std::size_t kMaxKeys = 32;
  explicit IniKeys(std::span<const std::u16string_view> names);
  std::span<const std::u16string_view> names() const { return names_; }

 private:
  friend void LookupIniValues(std::string_view file, std::u16string_view section, const IniKeys& keys,
                              std::span<std::u16string> values);

  // Calls `take(j)` for each name j that `name` (an entry's name in a UTF-8 file) equals.
  template <class Take>
  void Match(std::string_view name, Take take) const;

  static constexpr std::size_t kSlots = 64;
  static constexpr std::size_t kNarrowUnits = 32;
  static constexpr std::uint8_t kNone = 0xFF;
  static std::size_t SlotOf(std::uint32_t print);

  std::span<const std::u16string_view> names_;
  // The names by fingerprint (length, folded first and last unit), in a small table of chains, so
  // that an entry meets only the names it may equal; names that are not ASCII meet every entry.
  std::array<std::uint8_t, kSlots> head_;
  std::array<std::uint8_t, kMaxKeys> next_;
  std::array<std::uint32_t, kMaxKeys> prints_;
  std::uint8_t others_ = kNone;
  std::array<std::array<char, kNarrowUnits>, kMaxKeys> narrow_;  // short names as bytes
};

// Looks up each of `keys` in the first section named `section` of a whole settings file (its bytes,
// byte-order mark included) and stores in the value of the same index what LookupIniValue gives on
// the decoded text; `values` has as many elements as `keys`. A UTF-8 file is scanned as it stands, in
// one pass for all keys: every character the format gives a meaning to is ASCII, and in UTF-8 an ASCII
// byte is never part of another character, so only the values found need decoding.
void LookupIniValues(std::string_view file, std::u16string_view section, const IniKeys& keys,
                     std::span<std::u16string> values);
void LookupIniValues(std::string_view file, std::u16string_view section,
                     std::span<const std::u16string_view> keys, std::span<std::u16string> values);

// Looks up `key` in the first section named `section` of decoded profile text. Returns the value text
// as the platform reader hands it on: empty when the section, the key or its value is missing, the
// value otherwise with one pair of enclosing quotes removed and cut to kMaxIniValueUnits units.
std::u16string LookupIniValue(std::u16string_view text, std::u16string_view section, std::u16string_view key);

}  // namespace vortell::ini
