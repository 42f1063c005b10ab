// The settings editor over every format fixture: the reader then reads the new value for the edited
// key and exactly what it read before for every other key of every section, and the bytes differ in
// the one line edited (or added, or removed) only.
#include "ini/ini_editor.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <utility>

#include "ini/ini_text.h"
#include "ini_edits.h"

namespace vortell::ini {
namespace {

using test::ChangeBetween;
using test::LineEnds;
using test::ProfileEdits;
using test::ProfileFixtures;
using test::SameName;

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every (section, key) the reader can be asked for: the sections named by header lines (as the reader
// names them) and the one before the first header, with their entries' keys.
std::set<std::pair<std::u16string, std::u16string>> AllKeys(std::u16string_view text) {
  std::set<std::u16string> sections{u""};
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find_first_of(u"\r\n", start);
    if (end == std::u16string_view::npos) end = text.size();
    std::u16string_view line = text.substr(start, end - start);
    const auto first = line.find_first_not_of(u"\t\v\f \x1A");
    if (first != std::u16string_view::npos && line[first] == u'[') {
      const auto close = line.rfind(u']');
      if (close != std::u16string_view::npos && close > first) {
        std::u16string_view name = line.substr(first + 1, close - first - 1);
        name = name.substr(0, name.find(u'\0'));
        const auto b = name.find_first_not_of(u"\t\v\f \x1A"), e = name.find_last_not_of(u"\t\v\f \x1A");
        sections.insert(b == std::u16string_view::npos ? u"" : std::u16string(name.substr(b, e - b + 1)));
      }
    }
    start = end + 1;
  }
  std::set<std::pair<std::u16string, std::u16string>> keys;
  for (const auto& section : sections) {
    for (const auto& entry : ReadIniSection(text, section)) keys.insert({section, std::u16string(entry.key)});
  }
  return keys;
}

TEST(ProfileEditor, EveryFixtureUnderEveryEdit) {
  for (const auto& file : ProfileFixtures()) {
    const std::string before = ReadFile(file);
    const std::u16string text_before = DecodeIniBytes(before);
    for (const auto& edit : ProfileEdits()) {
      SCOPED_TRACE(file.filename().string() + ": " + edit.name);
      const std::string after =
          EditIni(before, u"Setup", edit.key,
                  edit.value ? std::optional<std::u16string_view>(*edit.value) : std::nullopt);
      const std::u16string text_after = DecodeIniBytes(after);

      // The edited key reads as intended: the new value, or after removal the next entry of the key.
      std::u16string expected;
      if (edit.value) {
        expected = *edit.value;
      } else {
        auto entries = ReadIniSection(text_before, u"Setup");
        const auto first = std::find_if(entries.begin(), entries.end(),
                                        [&](const IniEntry& e) { return SameName(e.key, edit.key); });
        if (first != entries.end()) entries.erase(first);
        expected = LookupIniEntry(entries, edit.key);
      }
      EXPECT_EQ(LookupIniValue(text_after, u"Setup", edit.key), expected);

      // Every other key of every section reads as before.
      for (const auto& [section, key] : AllKeys(text_before)) {
        if (SameName(section, u"Setup") && SameName(key, edit.key)) continue;
        EXPECT_EQ(LookupIniValue(text_after, section, key), LookupIniValue(text_before, section, key))
            << "section of " << section.size() << " units, key of " << key.size();
      }

      // Only one line differs: the text around the change is the same, and the change holds the line
      // ends of the one line added or removed, or none.
      const auto [removed, added] = ChangeBetween(text_before, text_after);
      const bool section_added = edit.value && !IniHasSection(text_before, u"Setup");
      EXPECT_LE(LineEnds(removed), 2u) << "removed " << removed.size() << " units";
      EXPECT_LE(LineEnds(added), section_added ? 6u : 2u) << "added " << added.size() << " units";
      if (edit.value) {
        EXPECT_EQ(LineEnds(removed), 0u);
      } else {
        EXPECT_TRUE(added.empty()) << "added " << added.size() << " units";
      }
      // The encoding stays: same byte-order mark.
      EXPECT_EQ(after.substr(0, 2) == "\xFF\xFE", before.substr(0, 2) == "\xFF\xFE");
      EXPECT_EQ(after.substr(0, 2) == "\xFE\xFF", before.substr(0, 2) == "\xFE\xFF");
    }
  }
}

TEST(ProfileEditor, LayoutOfNewLines) {
  const struct {
    const char* name;
    std::string before;
    std::u16string key;
    std::optional<std::u16string> value;
    std::string after;
  } cases[] = {
      {"new file", "", u"WidthTop", u"30", "[Setup]\r\nWidthTop=30\r\n"},
      {"no section, LF file without a last line end", "[Other]\nA=1", u"WidthTop", u"30",
       "[Other]\nA=1\n[Setup]\nWidthTop=30\n"},
      {"after the section's last line, before the next section", "[Setup]\nA=1\n\n[B]\n", u"WidthTop", u"30",
       "[Setup]\nA=1\nWidthTop=30\n\n[B]\n"},
      {"section header last, no line end", "x=1\r\n[Setup]", u"WidthTop", u"30",
       "x=1\r\n[Setup]\r\nWidthTop=30"},
      {"odd spacing and the key's spelling kept", "[setup]\n  widthTOP =  \"40\" \n", u"WidthTop", u"30",
       "[setup]\n  widthTOP =  30 \n"},
      {"an entry without =", "[Setup]\r\nWidthTop\r\nWidthTop=40\r\n", u"WidthTop", u"30",
       "[Setup]\r\nWidthTop=30\r\nWidthTop=40\r\n"},
      {"remove uncovers the next entry", "[Setup]\r\n  WidthTop=1\r\nWidthTop=2\r\n", u"WidthTop",
       std::nullopt, "[Setup]\r\nWidthTop=2\r\n"},
      {"remove the last line without a line end", "[Setup]\nA=1\nWidthTop=2", u"WidthTop", std::nullopt,
       "[Setup]\nA=1\n"},
      {"LF CR line ends", "[Setup]\n\rA=1\n\r", u"B", u"2", "[Setup]\n\rA=1\n\rB=2\n\r"},
      {"UTF-16BE", std::string("\xFE\xFF\0[\0S\0e\0t\0u\0p\0]\0\n", 18), u"A", u"1",
       std::string("\xFE\xFF\0[\0S\0e\0t\0u\0p\0]\0\n\0A\0=\0001\0\n", 26)},
      // A last odd byte reads as a unit of its own: an edit that reaches it writes that unit whole first.
      {"UTF-16LE ending in an odd byte, a line added after it",
       std::string("\xFF\xFE[\0S\0e\0t\0u\0p\0]\0\n\0A\0=\0004\0005", 25), u"B", u"2",
       std::string("\xFF\xFE[\0S\0e\0t\0u\0p\0]\0\n\0A\0=\0004\0005\0\n\0B\0=\0002\0", 34)},
      {"UTF-16BE ending in an odd byte, its value replaced",
       std::string("\xFE\xFF\0[\0S\0e\0t\0u\0p\0]\0\n\0A\0=\00045", 25), u"A", u"7",
       std::string("\xFE\xFF\0[\0S\0e\0t\0u\0p\0]\0\n\0A\0=\0007", 24)},
      {"UTF-16BE ending in an odd byte, a line added before it",
       std::string("\xFE\xFF\0[\0S\0e\0t\0u\0p\0]\0\n\0A\0=\0001\0\n\0[\0X\0]\0\nZ", 35), u"B", u"2",
       std::string("\xFE\xFF\0[\0S\0e\0t\0u\0p\0]\0\n\0A\0=\0001\0\n\0B\0=\0002\0\n\0[\0X\0]\0\nZ", 43)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EditIni(c.before, u"Setup", c.key,
                      c.value ? std::optional<std::u16string_view>(*c.value) : std::nullopt),
              c.after);
  }
}

}  // namespace
}  // namespace vortell::ini
