// Fuzzes the settings editor on arbitrary file bytes with an edit chosen by the first two bytes: the
// reader then reads the new value for the edited key (after a removal, the key's next entry), every
// other key of the section and of other sections reads as before, and the text differs only in the one
// line changed, added or removed.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ini/ini_editor.h"
#include "ini/ini_text.h"
#include "ini_edits.h"
#include "setting_keys.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

// The plug-in's keys, and names an editor could get wrong.
const std::vector<std::u16string_view>& Keys() {
  static const std::vector<std::u16string_view> keys =
      vortell::test::SettingKeysAnd({u";WidthTop", u"Br\u00E9"});
  return keys;
}
const char16_t* const kValues[] = {u"31", u"", u"0x1F", u"a b", u"\u00E9\u20AC"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vortell::ini;
  using vortell::test::LineEnds;
  using vortell::test::SameName;
  if (size < 2) return 0;
  const std::u16string_view key = Keys()[data[0] % Keys().size()];
  const bool remove = data[1] >= 0xC0;
  const std::optional<std::u16string_view> value =
      remove ? std::nullopt : std::optional<std::u16string_view>(kValues[data[1] % std::size(kValues)]);
  const std::string_view before(reinterpret_cast<const char*>(data + 2), size - 2);

  const std::string after = EditIni(before, u"Setup", key, value);
  const std::u16string text_before = DecodeIniBytes(before), text_after = DecodeIniBytes(after);

  std::u16string expected;
  if (value) {
    expected = *value;
  } else {
    auto entries = ReadIniSection(text_before, u"Setup");
    const auto first =
        std::find_if(entries.begin(), entries.end(), [&](const IniEntry& e) { return SameName(e.key, key); });
    if (first != entries.end()) entries.erase(first);
    expected = LookupIniEntry(entries, key);
  }
  Check(LookupIniValue(text_after, u"Setup", key) == expected);

  for (const std::u16string_view section : {u"Setup", u"", u"Other"}) {
    for (const std::u16string_view other : Keys()) {
      if (section == u"Setup" && SameName(other, key)) continue;
      Check(LookupIniValue(text_after, section, other) == LookupIniValue(text_before, section, other));
    }
  }

  const auto [removed, added] = vortell::test::ChangeBetween(text_before, text_after);
  if (value) {
    Check(LineEnds(removed) == 0);
    Check(LineEnds(added) <= 6);
  } else {
    Check(added.empty());
    Check(LineEnds(removed) <= 2);
  }
  return 0;
}
