#include "ini/ini_text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <type_traits>

#include "common/ascii.h"
#include "common/utf.h"

namespace vortell::ini {
namespace {

void DecodeUtf16(std::string_view in, bool big_endian, std::u16string& out) {
  out.reserve((in.size() + 1) / 2);
  for (std::size_t i = 0; i + 1 < in.size(); i += 2) {
    const auto a = static_cast<unsigned char>(in[i]);
    const auto b = static_cast<unsigned char>(in[i + 1]);
    out.push_back(static_cast<char16_t>(big_endian ? (a << 8) | b : (b << 8) | a));
  }
  // The platform's reader takes a trailing odd byte as the low half of one more unit, in either byte
  // order; its high half is whatever memory follows the file's buffer, zero in all but a few cases.
  if (in.size() % 2 != 0) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(in.back())));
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

bool NamesEqual(std::u16string_view a, std::u16string_view b) { return EqualIgnoringAsciiCase(a, b); }

bool IsAscii(std::u16string_view s) {
  // Four units at a time: a short name then takes a few steps.
  std::size_t i = 0;
  for (; i + 4 <= s.size(); i += 4) {
    std::uint64_t units;
    std::memcpy(&units, s.data() + i, sizeof units);
    if ((units & 0xFF80FF80FF80FF80u) != 0) return false;
  }
  for (; i < s.size(); ++i) {
    if (s[i] >= 0x80) return false;
  }
  return true;
}

bool IsAscii(std::string_view s) {
  for (const char c : s) {
    if (Unit(c) >= 0x80) return false;
  }
  return true;
}

// A name in the file's UTF-8 against the wanted one. Against an ASCII name the bytes compare as they
// stand: any other byte decodes to a unit that is not ASCII, which no folding makes equal.
bool NamesEqual(std::string_view utf8, std::u16string_view wanted, bool wanted_ascii) {
  if (!wanted_ascii) return NamesEqual(DecodeUtf8(utf8), wanted);
  if (utf8.size() != wanted.size()) return false;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const unsigned a = Unit(utf8[i]), b = wanted[i];
    if (a != b && FoldAscii(a) != FoldAscii(b)) return false;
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

constexpr unsigned kLineMarks = kLineEnd | kEquals | kNul;

// The first position at or after `from` whose character ends a line, splits it or is a NUL; the
// text's size when there is none.
template <class CharT>
const CharT* NextLineMark(const CharT* p, const CharT* end) {
  while (p < end && (ClassOf(*p) & kLineMarks) == 0) ++p;
  return p;
}

// What a scan found of the section itself: whether it is there, and where its last line (its header's,
// when it holds no other) ends, blanks and line end not included.
template <class CharT>
struct SectionScan {
  bool met = false;
  const CharT* last_line = nullptr;
  const CharT* next_header = nullptr;  // the first header after the section, where it ends
};

// Hands each entry of the first section named `section` to `visit(key, value, line_first, line_last)`
// in file order, the value absent when the line has no "=", with the line's extent less its blanks,
// until `visit` returns false.
template <class CharT, class Visit>
SectionScan<CharT> ScanSection(std::basic_string_view<CharT> text, std::u16string_view section, Visit visit) {
  using View = std::basic_string_view<CharT>;
  const auto span = [](const CharT* from, const CharT* to) {
    return View(from, static_cast<std::size_t>(to - from));
  };
  const bool section_ascii = IsAscii(section);
  // Lines before the first header belong to the section with the empty name.
  bool in_section = section.empty();
  SectionScan<CharT> scan;
  scan.met = in_section;
  const CharT* p = text.data();
  const CharT* const end = p + text.size();
  while (p < end) {
    // One line, up to CR or LF, without its blanks at either end, noting its first "=" and whether it
    // holds a NUL on the way. Blanks and line ends in a row hold only empty lines, which count for
    // nothing: the second half of CR LF, for one.
    while (p < end && (ClassOf(*p) & (kBlank | kLineEnd)) != 0) ++p;
    const CharT* const first = p;
    const CharT* eq = nullptr;
    bool has_nul = false;
    for (; (p = NextLineMark(p, end)) < end; ++p) {
      const unsigned k = ClassOf(*p);
      if (k == kLineEnd) break;
      if (k == kNul) {
        has_nul = true;
      } else if (eq == nullptr) {
        eq = p;
      }
    }
    const CharT* last = p;
    if (p < end) ++p;  // past the line end
    while (last > first && IsBlank(last[-1])) --last;
    if (last == first) continue;

    if (Unit(*first) == '[') {
      const CharT* close = last;  // just after the line's last "]"
      while (Unit(close[-1]) != ']' && --close > first) {
      }
      if (close == first) {  // not a header; the section goes on
        if (in_section) scan.last_line = last;
        continue;
      }
      if (in_section) {  // only the first section of that name counts
        scan.next_header = first;
        return scan;
      }
      in_section = NamesEqual(CutAtNul(Trim(span(first + 1, close - 1))), section, section_ascii);
      if (in_section) scan.met = true, scan.last_line = last;
      continue;
    }
    if (!in_section) continue;
    scan.last_line = last;
    bool go_on;
    if (eq == nullptr) {
      const View key = span(first, last);
      go_on = visit(has_nul ? CutAtNul(key) : key, std::optional<View>(), first, last);
    } else {
      // "=" is not a blank, so it lies inside the trimmed line.
      View key = Trim(span(first, eq));
      View value = Trim(span(eq + 1, last));
      if (has_nul) {
        key = CutAtNul(key);
        value = CutAtNul(value);
      }
      go_on = visit(key, std::optional<View>(value), first, last);
    }
    if (!go_on) return scan;
  }
  return scan;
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
  return std::u16string(Unquoted(value).substr(0, kMaxIniValueUnits));
}

// The same for a value in UTF-8. In ASCII a byte is a unit, and the quotes are found on either side of
// decoding alike.
std::u16string FoundValue(std::string_view value) {
  if (!IsAscii(value)) return FoundValue(DecodeUtf8(value));
  const std::string_view found = Unquoted(value).substr(0, kMaxIniValueUnits);
  return std::u16string(found.begin(), found.end());
}

}  // namespace

std::string_view TrimIniBlanks(std::string_view text) { return Trim(text); }

std::u16string DecodeIniBytes(std::string_view bytes) {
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

std::vector<IniEntry> ReadIniSection(std::u16string_view text, std::u16string_view section) {
  std::vector<IniEntry> entries;
  entries.reserve(16);  // a settings file written by the host has fourteen keys
  ScanSection(text, section,
              [&](std::u16string_view key, std::optional<std::u16string_view> value, auto, auto) {
                entries.push_back({key, value});
                return true;
              });
  return entries;
}

bool IniHasSection(std::u16string_view text, std::u16string_view section) {
  return ScanSection(text, section, [](auto, auto, auto, auto) { return false; }).met;
}

bool IniHasSecondSection(std::u16string_view text, std::u16string_view section) {
  const auto first = ScanSection(text, section, [](auto, auto, auto, auto) { return true; });
  if (!first.met || first.next_header == nullptr) return false;
  const auto rest = text.substr(static_cast<std::size_t>(first.next_header - text.data()));
  // The rest starts at a header, so no lines of the unnamed section come with it.
  return !section.empty() && IniHasSection(rest, section);
}

namespace {

// Just past the line end that follows `at` (blanks may come first): CR LF and LF CR are one line end.
template <class CharT>
std::size_t PastLineEnd(std::basic_string_view<CharT> text, std::size_t at, bool& ended) {
  while (at < text.size() && ClassOf(text[at]) != kLineEnd) ++at;
  ended = at < text.size();
  if (!ended) return at;
  const unsigned first = Unit(text[at++]);
  if (at < text.size() && ClassOf(text[at]) == kLineEnd && Unit(text[at]) != first) ++at;
  return at;
}

template <class CharT>
IniSectionSpot Locate(std::basic_string_view<CharT> text, std::u16string_view section,
                      std::u16string_view key) {
  const bool key_ascii = IsAscii(key);
  IniSectionSpot spot;
  auto offset = [&](const CharT* p) { return static_cast<std::size_t>(p - text.data()); };
  const auto scan =
      ScanSection(text, section, [&](auto name, auto value, const CharT* first, const CharT* last) {
        if (!NamesEqual(name, key, key_ascii)) return true;
        IniEntrySpot entry{};
        entry.line_begin = offset(first);
        while (entry.line_begin > 0 && IsBlank(text[entry.line_begin - 1])) --entry.line_begin;
        bool ended = false;
        entry.line_end = PastLineEnd(text, offset(last), ended);
        entry.has_equals = value.has_value();
        entry.value_begin = value ? offset(value->data()) : offset(last);
        entry.value_end = offset(last);
        spot.entry = entry;
        return false;
      });
  spot.found = scan.met;
  if (!scan.met) return spot;
  // The section's last line: the scan stopped at the entry, so look on to the next header.
  const CharT* last_line = scan.last_line;
  if (spot.entry) {
    last_line = ScanSection(text, section, [](auto, auto, auto, auto) { return true; }).last_line;
  }
  spot.after_last_line =
      last_line == nullptr ? 0 : PastLineEnd(text, offset(last_line), spot.last_line_ended);
  return spot;
}

}  // namespace

IniSectionSpot LocateIniEntry(std::string_view utf8, std::u16string_view section, std::u16string_view key) {
  return Locate(utf8, section, key);
}

IniSectionSpot LocateIniEntry(std::u16string_view text, std::u16string_view section,
                              std::u16string_view key) {
  return Locate(text, section, key);
}

std::u16string LookupIniEntry(const std::vector<IniEntry>& entries, std::u16string_view key) {
  for (const auto& entry : entries) {
    if (!NamesEqual(entry.key, key)) continue;
    // The first entry with the key wins, even one without a value.
    return entry.value ? FoundValue(*entry.value) : std::u16string();
  }
  return {};
}

std::u16string LookupIniValue(std::u16string_view text, std::u16string_view section,
                              std::u16string_view key) {
  return LookupIniEntry(ReadIniSection(text, section), key);
}

IniKeys::IniKeys(std::span<const std::u16string_view> names) : names_(names) {
  if (names.size() > kMaxKeys) throw std::length_error("too many profile keys for one pass");
  head_.fill(kNone);
  for (std::size_t j = names.size(); j-- > 0;) {
    const auto index = static_cast<std::uint8_t>(j);
    if (!IsAscii(names[j])) {
      next_[j] = others_;
      others_ = index;
      continue;
    }
    prints_[j] = Fingerprint(names[j]);
    std::uint8_t& chain = head_[SlotOf(prints_[j])];
    next_[j] = chain;
    chain = index;
    // Short names also as bytes, for a plain comparison before the one that folds case.
    if (names[j].size() <= kNarrowUnits) {
      for (std::size_t i = 0; i < names[j].size(); ++i) narrow_[j][i] = static_cast<char>(names[j][i]);
    }
  }
}

std::size_t IniKeys::SlotOf(std::uint32_t print) { return (print * 0x9E3779B1u) >> 26; }

template <class Take>
void IniKeys::Match(std::string_view name, Take take) const {
  const std::uint32_t print = Fingerprint(name);
  for (std::uint8_t j = head_[SlotOf(print)]; j != kNone; j = next_[j]) {
    if (prints_[j] != print) continue;
    const bool same =
        (name.size() <= kNarrowUnits && std::memcmp(name.data(), narrow_[j].data(), name.size()) == 0) ||
        NamesEqual(name, names_[j], true);
    if (same) take(j);
  }
  for (std::uint8_t j = others_; j != kNone; j = next_[j]) {
    if (NamesEqual(name, names_[j], false)) take(j);
  }
}

void LookupIniValues(std::string_view file, std::u16string_view section, const IniKeys& keys,
                     std::span<std::u16string> values) {
  const auto names = keys.names();
  for (auto& value : values) value.clear();
  auto starts = [&](std::string_view mark) { return file.substr(0, mark.size()) == mark; };
  if (starts("\xFF\xFE") || starts("\xFE\xFF")) {
    const std::u16string text = DecodeIniBytes(file);
    const auto entries = ReadIniSection(text, section);
    for (std::size_t j = 0; j < names.size(); ++j) values[j] = LookupIniEntry(entries, names[j]);
    return;
  }
  if (starts("\xEF\xBB\xBF")) file.remove_prefix(3);
  std::array<bool, IniKeys::kMaxKeys> found{};
  std::size_t missing = names.size();
  ScanSection(file, section, [&](std::string_view key, std::optional<std::string_view> value, auto, auto) {
    keys.Match(key, [&](std::size_t j) {
      // The first entry with the key wins, even one without a value.
      if (found[j]) return;
      found[j] = true;
      values[j] = value ? FoundValue(*value) : std::u16string();
      --missing;
    });
    return missing > 0;  // later entries cannot change a value found
  });
}

void LookupIniValues(std::string_view file, std::u16string_view section,
                     std::span<const std::u16string_view> keys, std::span<std::u16string> values) {
  if (keys.empty()) return;
  for (std::size_t start = 0; start < keys.size(); start += IniKeys::kMaxKeys) {
    const std::size_t count = std::min(IniKeys::kMaxKeys, keys.size() - start);
    LookupIniValues(file, section, IniKeys(keys.subspan(start, count)), values.subspan(start, count));
  }
}

}  // namespace vortell::ini
