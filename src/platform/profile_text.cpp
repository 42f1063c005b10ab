#include "platform/profile_text.h"

#include <cstdint>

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

bool IsBlank(char16_t c) { return c == 0x09 || c == 0x0B || c == 0x0C || c == 0x20 || c == 0x1A; }

std::u16string_view Trim(std::u16string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

std::u16string_view CutAtNul(std::u16string_view s) {
  const auto nul = s.find(char16_t{0});
  return nul == std::u16string_view::npos ? s : s.substr(0, nul);
}

char16_t FoldAscii(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

bool NamesEqual(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

bool IsLineEnd(char16_t c) { return c == u'\r' || c == u'\n'; }

std::u16string FoundValue(std::u16string_view value) {
  if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return std::u16string(value.substr(0, kMaxProfileValueUnits));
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
  std::vector<ProfileEntry> entries;
  entries.reserve(16);  // a settings file written by the host has fourteen keys
  // Lines before the first header belong to the section with the empty name.
  bool in_section = section.empty();
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = pos;
    while (end < text.size() && !IsLineEnd(text[end])) ++end;
    const std::u16string_view line = Trim(text.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty()) continue;  // also skips the second half of CR LF and LF CR

    if (line.front() == u'[') {
      const auto close = line.rfind(u']');
      if (close == std::u16string_view::npos) continue;  // not a header; the section goes on
      if (in_section) break;                             // only the first section of that name counts
      in_section = NamesEqual(CutAtNul(Trim(line.substr(1, close - 1))), section);
      continue;
    }
    if (!in_section) continue;
    const auto eq = line.find(u'=');
    ProfileEntry entry{CutAtNul(Trim(line.substr(0, eq))), std::nullopt};
    if (eq != std::u16string_view::npos) entry.value = CutAtNul(Trim(line.substr(eq + 1)));
    entries.push_back(entry);
  }
  return entries;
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

}  // namespace vortell::platform
