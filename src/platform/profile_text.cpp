#include "platform/profile_text.h"

#include <array>
#include <cstdint>
#include <type_traits>

#include "common/utf.h"

namespace vortell::platform {
namespace {

void DecodeUtf16(std::string_view in, bool big_endian, std::u16string& out) {
  out.reserve(in.size() / 2);
  for (std::size_t i = 0; i + 1 < in.size(); i += 2) {
    const auto a = static_cast<unsigned char>(in[i]);
    const auto b = static_cast<unsigned char>(in[i + 1]);
    out.push_back(static_cast<char16_t>(big_endian ? (a << 8) | b : (b << 8) | a));
  }
}

// The helpers below work on UTF-16 units and on UTF-8 bytes alike: every character they look for is
// ASCII.
template <class CharT>
unsigned Unit(CharT c) {
  return static_cast<std::make_unsigned_t<CharT>>(c);
}

// What the format makes of an ASCII character; everything else is plain text.
enum CharClass : unsigned char { kBlank = 1, kLineEnd = 2, kEquals = 4, kNul = 8 };

constexpr std::array<unsigned char, 256> kCharClass = [] {
  std::array<unsigned char, 256> table{};
  for (const unsigned c : {0x09u, 0x0Bu, 0x0Cu, 0x20u, 0x1Au}) table[c] = kBlank;
  table['\r'] = table['\n'] = kLineEnd;
  table['='] = kEquals;
  table[0] = kNul;
  return table;
}();

template <class CharT>
unsigned ClassOf(CharT c) {
  const unsigned u = Unit(c);
  return u < kCharClass.size() ? kCharClass[u] : 0u;
}

template <class CharT>
bool IsBlank(CharT c) {
  return ClassOf(c) == kBlank;
}

template <class CharT>
std::basic_string_view<CharT> Trim(std::basic_string_view<CharT> s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

template <class CharT>
std::basic_string_view<CharT> CutAtNul(std::basic_string_view<CharT> s) {
  const auto nul = s.find(CharT{0});
  return nul == std::basic_string_view<CharT>::npos ? s : s.substr(0, nul);
}

unsigned FoldAscii(unsigned c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

bool NamesEqual(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

bool IsAscii(std::u16string_view s) {
  for (const char16_t c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

bool IsAscii(std::string_view s) {
  unsigned any = 0;
  for (const char c : s) any |= Unit(c);
  return any < 0x80;
}

// A name in the file's UTF-8 against the wanted one. Against an ASCII name the bytes compare as they
// stand: any other byte decodes to a unit that is not ASCII, which no folding makes equal.
bool NamesEqual(std::string_view utf8, std::u16string_view wanted, bool wanted_ascii) {
  if (!wanted_ascii) return NamesEqual(DecodeUtf8(utf8), wanted);
  if (utf8.size() != wanted.size()) return false;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    if (FoldAscii(Unit(utf8[i])) != FoldAscii(wanted[i])) return false;
  }
  return true;
}

// Length and folded first and last units: names that differ here are not equal, and a settings
// file's names all differ here, so a lookup compares names in full about once.
template <class CharT>
std::uint32_t Fingerprint(std::basic_string_view<CharT> name) {
  if (name.empty()) return 0;
  return (static_cast<std::uint32_t>(name.size()) & 0xFFFFu) | (FoldAscii(Unit(name.front())) & 0xFFu) << 16 |
         (FoldAscii(Unit(name.back())) & 0xFFu) << 24;
}

bool NamesEqual(std::u16string_view a, std::u16string_view b, bool /*b_ascii*/) { return NamesEqual(a, b); }

// The entries of the first section named `section`, in file order, built by `make(key, value)`.
template <class CharT, class Entry, class Make>
std::vector<Entry> ScanSection(std::basic_string_view<CharT> text, std::u16string_view section, Make make) {
  using View = std::basic_string_view<CharT>;
  std::vector<Entry> entries;
  entries.reserve(16);  // a settings file written by the host has fourteen keys
  const bool section_ascii = IsAscii(section);
  // Lines before the first header belong to the section with the empty name.
  bool in_section = section.empty();
  const std::size_t size = text.size();
  std::size_t pos = 0;
  while (pos < size) {
    // One line, up to CR or LF, noting its first "=" and whether it holds a NUL on the way.
    std::size_t end = pos;
    std::size_t eq = View::npos;
    bool has_nul = false;
    for (; end < size; ++end) {
      const unsigned k = ClassOf(text[end]) & (kLineEnd | kEquals | kNul);
      if (k == 0) continue;
      if (k == kLineEnd) break;
      if (k == kNul) {
        has_nul = true;
      } else if (eq == View::npos) {
        eq = end;
      }
    }
    const View raw = text.substr(pos, end - pos);
    pos = end + 1;
    const View line = Trim(raw);
    if (line.empty()) continue;  // also skips the second half of CR LF and LF CR

    if (Unit(line.front()) == '[') {
      const auto close = line.rfind(CharT{']'});
      if (close == View::npos) continue;  // not a header; the section goes on
      if (in_section) break;               // only the first section of that name counts
      in_section = NamesEqual(CutAtNul(Trim(line.substr(1, close - 1))), section, section_ascii);
      continue;
    }
    if (!in_section) continue;
    // Trimming the whole line first changes neither part: "=" is not a blank.
    if (eq == View::npos) {
      const View key = has_nul ? CutAtNul(line) : line;
      entries.push_back(make(key, std::optional<View>()));
    } else {
      const auto split = eq - static_cast<std::size_t>(line.data() - text.data());
      View key = Trim(line.substr(0, split));
      View value = Trim(line.substr(split + 1));
      if (has_nul) {
        key = CutAtNul(key);
        value = CutAtNul(value);
      }
      entries.push_back(make(key, std::optional<View>(value)));
    }
  }
  return entries;
}

// A value without one pair of enclosing quotes.
template <class CharT>
std::basic_string_view<CharT> Unquoted(std::basic_string_view<CharT> value) {
  if (value.size() >= 2 && (Unit(value.front()) == '"' || Unit(value.front()) == '\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return value;
}

std::u16string FoundValue(std::u16string_view value) {
  return std::u16string(Unquoted(value).substr(0, kMaxProfileValueUnits));
}

// The same for a value in UTF-8. In ASCII a byte is a unit, and the quotes are found on either side of
// decoding alike.
std::u16string FoundValue(std::string_view value) {
  if (!IsAscii(value)) return FoundValue(DecodeUtf8(value));
  const std::string_view found = Unquoted(value).substr(0, kMaxProfileValueUnits);
  return std::u16string(found.begin(), found.end());
}

}  // namespace

std::u16string DecodeProfileBytes(std::string_view bytes) {
  std::u16string out;
  auto starts = [&](std::string_view mark) { return bytes.substr(0, mark.size()) == mark; };
  if (starts("\xFF\xFE")) {
    DecodeUtf16(bytes.substr(2), false, out);
  } else if (starts("\xFE\xFF")) {
    DecodeUtf16(bytes.substr(2), true, out);
  } else if (starts("\xEF\xBB\xBF")) {
    out = DecodeUtf8(bytes.substr(3));
  } else {
    out = DecodeUtf8(bytes);
  }
  return out;
}

std::vector<ProfileEntry> ReadProfileSection(std::u16string_view text, std::u16string_view section) {
  return ScanSection<char16_t, ProfileEntry>(
      text, section, [](std::u16string_view key, std::optional<std::u16string_view> value) {
        return ProfileEntry{key, value};
      });
}

std::u16string LookupProfileEntry(const std::vector<ProfileEntry>& entries, std::u16string_view key) {
  for (const auto& entry : entries) {
    if (!NamesEqual(entry.key, key)) continue;
    // The first entry with the key wins, even one without a value.
    return entry.value ? FoundValue(*entry.value) : std::u16string();
  }
  return {};
}

std::u16string LookupProfileValue(std::u16string_view text, std::u16string_view section,
                                  std::u16string_view key) {
  return LookupProfileEntry(ReadProfileSection(text, section), key);
}

ProfileSection::ProfileSection(std::string_view file, std::u16string_view section) {
  auto starts = [&](std::string_view mark) { return file.substr(0, mark.size()) == mark; };
  if (starts("\xFF\xFE") || starts("\xFE\xFF")) {
    utf16_ = true;
    text_ = DecodeProfileBytes(file);
    entries_ = ReadProfileSection(text_, section);
    return;
  }
  if (starts("\xEF\xBB\xBF")) file.remove_prefix(3);
  byte_entries_ = ScanSection<char, ByteEntry>(
      file, section, [](std::string_view key, std::optional<std::string_view> value) {
        return ByteEntry{key, value, Fingerprint(key)};
      });
}

std::u16string ProfileSection::Lookup(std::u16string_view key) const {
  if (utf16_) return LookupProfileEntry(entries_, key);
  const auto found = [](const ByteEntry& entry) {
    // The first entry with the key wins, even one without a value.
    return entry.value ? FoundValue(*entry.value) : std::u16string();
  };
  if (!IsAscii(key)) {
    for (const auto& entry : byte_entries_) {
      if (NamesEqual(entry.key, key, false)) return found(entry);
    }
    return {};
  }
  const std::uint32_t print = Fingerprint(key);
  for (const auto& entry : byte_entries_) {
    if (entry.print == print && NamesEqual(entry.key, key, true)) return found(entry);
  }
  return {};
}

}  // namespace vortell::platform
