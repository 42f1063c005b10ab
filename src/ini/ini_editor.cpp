#include "ini/ini_editor.h"

#include "common/utf.h"
#include "ini/ini_text.h"

namespace vortell::ini {
namespace {

enum class Encoding { kUtf8, kUtf16Le, kUtf16Be };

// The line end a file already uses, by its first one.
template <class CharT>
std::u16string LineEndOf(std::basic_string_view<CharT> text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<char16_t>(static_cast<std::make_unsigned_t<CharT>>(text[i]));
    if (c != u'\r' && c != u'\n') continue;
    const char16_t next = i + 1 < text.size() ? static_cast<char16_t>(text[i + 1]) : 0;
    if ((next == u'\r' || next == u'\n') && next != c) return {c, next};
    return {c};
  }
  return u"\r\n";  // as the platform's writer writes
}

template <class CharT>
bool EndsWithLineEnd(std::basic_string_view<CharT> text) {
  return !text.empty() && (text.back() == CharT('\r') || text.back() == CharT('\n'));
}

// One splice: replace [begin, end) of the text (in its units) by `insert`.
struct Splice {
  std::size_t begin = 0, end = 0;
  std::u16string insert;
  bool any = false;
};

template <class CharT>
Splice PlanEdit(std::basic_string_view<CharT> text, std::u16string_view section, std::u16string_view key,
                std::optional<std::u16string_view> value) {
  const IniSectionSpot spot = LocateIniEntry(text, section, key);
  Splice splice;
  if (!value) {
    if (spot.entry) splice = {spot.entry->line_begin, spot.entry->line_end, u"", true};
    return splice;
  }
  const std::u16string eol = LineEndOf(text);
  const std::u16string line = std::u16string(key) + u"=" + std::u16string(*value);
  if (spot.entry) {
    const auto& e = *spot.entry;
    if (e.has_equals) return {e.value_begin, e.value_end, std::u16string(*value), true};
    return {e.value_end, e.value_end, u"=" + std::u16string(*value), true};
  }
  if (spot.found) {
    const std::size_t at = spot.after_last_line;
    return {at, at, spot.last_line_ended ? line + eol : eol + line, true};
  }
  const std::u16string before = text.empty() || EndsWithLineEnd(text) ? u"" : eol;
  return {text.size(), text.size(), before + u"[" + std::u16string(section) + u"]" + eol + line + eol, true};
}

std::string EncodeUtf16(std::u16string_view text, bool big_endian) {
  std::string out;
  out.reserve(2 * text.size());
  for (const char16_t c : text) {
    const auto hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
    out += big_endian ? hi : lo;
    out += big_endian ? lo : hi;
  }
  return out;
}

}  // namespace

std::string EditIni(std::string_view file, std::u16string_view section, std::u16string_view key,
                    std::optional<std::u16string_view> value) {
  Encoding encoding = Encoding::kUtf8;
  std::size_t mark = 0;
  if (file.starts_with("\xFF\xFE")) {
    encoding = Encoding::kUtf16Le, mark = 2;
  } else if (file.starts_with("\xFE\xFF")) {
    encoding = Encoding::kUtf16Be, mark = 2;
  } else if (file.starts_with("\xEF\xBB\xBF")) {
    mark = 3;
  }
  // The splice is found in the text and made in the bytes, so that nothing else is re-encoded: a UTF-8
  // file is scanned as its bytes, a UTF-16 file as its units (two bytes each; a trailing odd byte is a
  // unit of its own to the reader, see below).
  Splice splice;
  std::string insert;
  std::size_t unit = 1;
  if (encoding == Encoding::kUtf8) {
    splice = PlanEdit(file.substr(mark), section, key, value);
    insert = EncodeUtf8(splice.insert);
  } else {
    const std::u16string text = DecodeIniBytes(file);
    splice = PlanEdit(std::u16string_view(text), section, key, value);
    insert = EncodeUtf16(splice.insert, encoding == Encoding::kUtf16Be);
    unit = 2;
  }
  std::string out(file);
  if (!splice.any) return out;
  // The reader takes a trailing odd byte as a whole unit, the byte's value. A splice that reaches it
  // first writes that unit out whole, so that what follows stays aligned and the unit reads the same.
  const std::size_t bytes = file.size() - mark;
  if (unit == 2 && bytes % 2 != 0 && splice.end == (bytes + 1) / 2) {
    const std::u16string last(1, static_cast<char16_t>(static_cast<unsigned char>(file.back())));
    out.pop_back();
    out += EncodeUtf16(last, encoding == Encoding::kUtf16Be);
  }
  out.replace(mark + unit * splice.begin, unit * (splice.end - splice.begin), insert);
  return out;
}

}  // namespace vortell::ini
