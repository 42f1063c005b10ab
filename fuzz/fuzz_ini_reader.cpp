// Fuzzes our private-profile reader on arbitrary file bytes. Every value it hands on fits the
// platform's 2047-unit buffer and holds no NUL or line break, valid UTF-8 decodes and encodes back to
// the same bytes, and a lookup agrees with the section index it is built on and with the index the
// reader makes on the file's bytes, one key at a time and all keys at once.
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "common/utf.h"
#include "ini/ini_text.h"
#include "setting_keys.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

// The plug-in's keys, and names a reader could get wrong.
const std::vector<std::u16string_view>& Keys() {
  static const std::vector<std::u16string_view> keys =
      vortell::test::SettingKeysAnd({u"", u";WidthTop", u"\uFFFD", u"Br\u00E9"});
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::u16string text = vortell::ini::DecodeIniBytes(bytes);

  const bool has_mark = bytes.substr(0, 2) == "\xFF\xFE" || bytes.substr(0, 2) == "\xFE\xFF" ||
                        bytes.substr(0, 3) == "\xEF\xBB\xBF";
  if (!has_mark && text.find(u'\uFFFD') == std::u16string::npos) {
    Check(vortell::EncodeUtf8(text) == bytes);
  }

  for (const std::u16string_view section : {std::u16string_view(u"Setup"), std::u16string_view()}) {
    const auto entries = vortell::ini::ReadIniSection(text, section);
    std::vector<std::u16string> all(Keys().size());
    vortell::ini::LookupIniValues(bytes, section, Keys(), all);
    std::size_t j = 0;
    for (const auto& entry : entries) {
      Check(entry.key.find(u'\0') == std::u16string_view::npos);
      Check(!entry.value || entry.value->find(u'\0') == std::u16string_view::npos);
    }
    for (const std::u16string_view key : Keys()) {
      const std::u16string value = vortell::ini::LookupIniValue(text, section, key);
      Check(value.size() <= vortell::ini::kMaxIniValueUnits);
      Check(value.find_first_of(std::u16string_view(u"\0\r\n", 3)) == std::u16string::npos);
      Check(value == vortell::ini::LookupIniEntry(entries, key));
      std::u16string one;
      vortell::ini::LookupIniValues(bytes, section, {&key, 1}, {&one, 1});
      Check(value == one);
      Check(value == all[j++]);
    }
  }
  return 0;
}
