// File names as the plug-in is given them: every byte string comes back as the same bytes, valid
// UTF-8 reads as its text, and what is shown of a name is valid UTF-8.
#include "common/utf.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>

namespace {

using namespace vortell;

TEST(FileNames, EveryByteStringComesBackWhole) {
  const std::string cases[] = {
      "plain.ini",
      "lat\xE9n.ini",           // Latin-1
      "\xC3\xA9t\xC3\xA9.ini",  // UTF-8 stays text
      "\xED\xA0\x80.ini",       // an encoded surrogate is not UTF-8
      "\xC0\xAF",               // overlong
      "\xF0\x9F\x98",           // cut short
      "\xF0\x9F\x98\x80\xFF\xFE",
  };
  for (const auto& name : cases) EXPECT_EQ(EncodeFileName(DecodeFileName(name)), name) << name;
  std::mt19937 random(3);
  for (int k = 0; k < 2000; ++k) {
    std::string bytes(random() % 12, '\0');
    for (auto& b : bytes) b = static_cast<char>(random() % 7 == 0 ? random() % 0x80 : 0x80 + random() % 0x80);
    ASSERT_EQ(EncodeFileName(DecodeFileName(bytes)), bytes);
    // Shown, each byte that is not UTF-8 is U+FFFD, and the text is valid UTF-8.
    const std::string shown = ShownText(bytes);
    EXPECT_EQ(EncodeUtf8(DecodeUtf8(shown)), shown);
  }
  EXPECT_EQ(DecodeFileName("\xC3\xA9"), u"\u00E9");
  EXPECT_EQ(DecodeFileName("lat\xE9n"), std::u16string(u"lat") + char16_t{0xDCE9} + u"n");
  EXPECT_EQ(ShownText("lat\xE9n"), "lat\xEF\xBF\xBDn");
  // Other UTF-16 text is encoded as UTF-8 would have it, a lone surrogate of another range as U+FFFD.
  EXPECT_EQ(EncodeFileName(std::u16string(1, char16_t{0xD800})), "\xEF\xBF\xBD");
}

// Text shown as one line (a warning, an object's name in a file) keeps every visible character and
// shows each that is none, and each byte that is no UTF-8, as U+FFFD.
TEST(OneLineText, EveryCharacterThatIsNoVisibleTextIsReplaced) {
  const std::string r = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> cases[] = {
      {"spring", "spring"},
      {"a \"spring\" <&> \xC3\xA4 \xF0\x9F\x8C\x80", "a \"spring\" <&> \xC3\xA4 \xF0\x9F\x8C\x80"},
      {"a\nb\rc\td", "a" + r + "b" + r + "c" + r + "d"},
      {std::string("\0\x1f\x7f", 3), r + r + r},
      {"\xC2\x85\xC2\x9F\xC2\xA0", r + r + "\xC2\xA0"},     // C1 controls; the no-break space is text
      {"\xE2\x80\xA8\xE2\x80\xA9", r + r},                  // line and paragraph separators
      {"\xEF\xBF\xBE\xEF\xBF\xBF\xEF\xBF\xBD", r + r + r},  // noncharacters, which XML holds none of
      {"lat\xE9n", "lat" + r + "n"},
  };
  for (const auto& [bytes, shown] : cases) EXPECT_EQ(OneLineText(bytes), shown) << bytes;
}

}  // namespace
