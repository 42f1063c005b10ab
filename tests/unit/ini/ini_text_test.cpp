#include "ini/ini_text.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

namespace vortell::ini {
namespace {

// Widens byte by byte, which is right for ASCII only; other text has to go through DecodeIniBytes.
std::u16string Ascii(std::string_view s) { return std::u16string(s.begin(), s.end()); }

// UTF-16LE with its byte-order mark.
std::string Utf16LeFile(std::u16string_view text) {
  // The low byte of each unit comes first. A character outside the basic plane is already two
  // units in the input, so it needs no special step.
  std::string bytes = "\xFF\xFE";
  for (const char16_t c : text) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return bytes;
}

// The reader's lookup of one key in a whole file.
std::u16string LookupOne(std::string_view file, std::u16string_view section, std::u16string_view key) {
  // The old content must be replaced even when the key is missing, so a lookup that leaves the
  // slot alone fails every case that expects an empty value.
  std::u16string value = u"stale";
  LookupIniValues(file, section, {&key, 1}, {&value, 1});
  return value;
}

// A lookup on the decoded text, and on the file's bytes as the reader looks them up: as UTF-8 without
// and with a byte-order mark, and re-encoded as UTF-16.
void ExpectLookup(std::string_view file, std::u16string_view section, std::u16string_view key,
                  std::u16string_view expected) {
  // The UTF-16 form is built from this text, so an invalid byte such as 0x80 is already U+FFFD
  // there, while the UTF-8 lookups meet the raw byte. All of them must still give the same answer.
  const std::u16string text = DecodeIniBytes(file);
  EXPECT_EQ(LookupIniValue(text, section, key), expected) << "decoded text";
  EXPECT_EQ(LookupOne(file, section, key), expected) << "UTF-8 bytes";
  EXPECT_EQ(LookupOne("\xEF\xBB\xBF" + std::string(file), section, key), expected) << "UTF-8 bytes with mark";
  EXPECT_EQ(LookupOne(Utf16LeFile(text), section, key), expected) << "UTF-16";
}

struct LookupCase {
  const char* name;
  std::string_view file;  // decoded as UTF-8
  std::string_view key;
  std::string_view expected;
};

TEST(LookupIniValue, FollowsThePlatformReader) {
  using namespace std::string_view_literals;
  const LookupCase cases[] = {
      {"plain", "[Setup]\nWidthTop=40\n", "WidthTop", "40"},
      {"no section", "WidthTop=40\n", "WidthTop", ""},
      {"other section", "[Other]\nWidthTop=40\n", "WidthTop", ""},
      {"section case", "[sETUP]\nwidthtop=40\n", "WidthTop", "40"},
      {"blanks around", " \t[ Setup ]\x0B\n\x0C WidthTop \x1A=\t 40 \t\n", "WidthTop", "40"},
      {"no-break space stays", "[Setup]\nWidthTop=40\xC2\xA0\n", "WidthTop", "40\xC2\xA0"},
      {"CR endings", "[Setup]\rWidthTop=40\rWidthBtm=7", "WidthBtm", "7"},
      {"LF CR endings", "[Setup]\n\rWidthTop=40\n\r", "WidthTop", "40"},
      {"CR LF endings", "[Setup]\r\nWidthTop=40\r\n", "WidthTop", "40"},
      {"last line unended", "[Setup]\nWidthTop=40", "WidthTop", "40"},
      {"header junk", "[Setup] junk\nWidthTop=40\n", "WidthTop", "40"},
      {"double brackets", "[[Setup]]\nWidthTop=40\n", "WidthTop", ""},
      {"last bracket", "[Setup] a]b\nWidthTop=40\n", "WidthTop", ""},
      {"unclosed header continues", "[Setup]\n[Other\nWidthTop=40\n", "WidthTop", "40"},
      {"first section only", "[Setup]\nWidthBtm=1\n[Setup]\nWidthTop=40\n", "WidthTop", ""},
      {"first empty section only", "[Setup]\n[Setup]\nWidthTop=40\n", "WidthTop", ""},
      {"first key wins", "[Setup]\nWidthTop=40\nWidthTop=50\n", "WidthTop", "40"},
      {"first key wins when empty", "[Setup]\nWidthTop=\nWidthTop=50\n", "WidthTop", ""},
      {"bare key hides later", "[Setup]\nWidthTop\nWidthTop=50\n", "WidthTop", ""},
      {"first equals splits", "[Setup]\nWidthTop==40\n", "WidthTop", "=40"},
      {"no comments", "[Setup]\n;WidthTop=40\nWidthTop=50 ; note\n", "WidthTop", "50 ; note"},
      {"semicolon key", "[Setup]\n;WidthTop=40\n", ";WidthTop", "40"},
      {"hash is ordinary", "[Setup]\n#WidthTop=40\nWidthTop=#1\n", "WidthTop", "#1"},
      {"double quotes", "[Setup]\nWidthTop=\" 4 0 \"\n", "WidthTop", " 4 0 "},
      {"single quotes", "[Setup]\nWidthTop='40'\n", "WidthTop", "40"},
      {"mixed quotes stay", "[Setup]\nWidthTop=\"40'\n", "WidthTop", "\"40'"},
      {"quotes once", "[Setup]\nWidthTop=\"\"40\"\"\n", "WidthTop", "\"40\""},
      {"lone quote stays", "[Setup]\nWidthTop=\"\n", "WidthTop", "\""},
      {"quotes inside blanks", "[Setup]\nWidthTop= \"40\" \n", "WidthTop", "40"},
      {"NUL cuts value", "[Setup]\nWidthTop=4\0 0\n"sv, "WidthTop", "4"},
      {"NUL cuts key", "[Setup]\nWidthTop\0junk=4\n"sv, "WidthTop", "4"},
      {"NUL cuts section", "[Setup\0junk]\nWidthTop=4\n"sv, "WidthTop", "4"},
      {"before any section", "WidthTop=1\n[Setup]\nWidthTop=2\n", "WidthTop", "2"},
      {"unicode key", "[Setup]\nWidthTop\xC3\xA9=3\nWidthTop=4\n", "WidthTop", "4"},
      {"non-ASCII letters do not fold", "[Setup]\n\xC3\xA9=1\n", "\xC3\x89", ""},
      {"non-ASCII key", "[Setup]\nBr\xC3\xA9=1\nbR\xC3\xA9=2\n", "BR\xC3\xA9", "1"},
      {"same bytes as units, other text", "[Setup]\n\x80=1\n\xC3\xA9=2\n", "\xC3\xA9", "2"},
      {"invalid byte is U+FFFD", "[Setup]\n\x80=1\n", "\xEF\xBF\xBD", "1"},
      {"cut sequence before the equals", "[Setup]\nA\xE2\x82=1\n", "A\xEF\xBF\xBD", "1"},
      {"non-ASCII value in quotes", "[Setup]\nWidthTop=\"\xC3\xA9 \xF0\x9F\x98\x80\"\n", "WidthTop",
       "\xC3\xA9 \xF0\x9F\x98\x80"},
      {"invalid bytes in value",
       "[Setup]\nWidthTop=4\xFF"
       "0\n",
       "WidthTop",
       "4\xEF\xBF\xBD"
       "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectLookup(c.file, u"Setup", DecodeIniBytes(c.key), DecodeIniBytes(c.expected));
  }
}

TEST(LookupIniValue, FindsSectionsByName) {
  ExpectLookup(
      "[Gr\xC3\xBC\xC3\x9F"
      "e]\nA=1\n[Setup]\nA=2\n",
      u"GR\u00FC\u00DF"
      "E",
      u"A", u"1");
  ExpectLookup(
      "[Gr\xC3\xBC\xC3\x9F"
      "e]\nA=1\n",
      u"GR\u00DC\u00DF"
      "E",
      u"A", u"");
  ExpectLookup("A=0\n[Setup]\nA=2\n", u"", u"A", u"0");
  ExpectLookup("", u"Setup", u"A", u"");
}

TEST(LookupIniValues, ManyKeysInOnePass) {
  // Keys found early, late, twice, never, bare, shadowed by a first entry, and one that is not ASCII;
  // the scan may stop once all are found, but not before.
  const std::string file = "[Setup]\nB=2\nA=1\nbare\nC=3\nb=22\nBr\xC3\xA9=5\n[Setup]\nD=4\n[Other]\nE=5\n";
  const std::u16string_view keys[] = {u"A", u"b", u"B", u"bare", u"D", u"E", u"BR\u00E9", u"C"};
  const std::u16string_view expected[] = {u"1", u"2", u"2", u"", u"", u"", u"5", u"3"};
  for (const std::string& bytes : {file, Utf16LeFile(DecodeIniBytes(file))}) {
    std::u16string values[std::size(keys)];
    for (auto& value : values) value = u"stale";
    LookupIniValues(bytes, u"Setup", keys, values);
    for (std::size_t j = 0; j < std::size(keys); ++j) EXPECT_EQ(values[j], expected[j]) << j;
  }
  // More keys than one pass takes.
  std::string many = "[Setup]\n";
  std::vector<std::u16string> names;
  for (int j = 0; j < 70; ++j) {
    const std::string name = std::string(1, 'K').append(std::to_string(j));
    many.append(name).append("=").append(std::to_string(j * 3)).append("\n");
    names.push_back(Ascii(name));
  }
  const std::vector<std::u16string_view> views(names.begin(), names.end());
  std::vector<std::u16string> values(names.size());
  LookupIniValues(many, u"Setup", views, values);
  for (std::size_t j = 0; j < names.size(); ++j) EXPECT_EQ(values[j], Ascii(std::to_string(j * 3))) << j;
}

TEST(LookupIniValue, CutsLongValuesTo2047Units) {
  const std::string digits(3000, '7');
  ExpectLookup("[Setup]\nWidthTop=" + digits + "\n", u"Setup", u"WidthTop", Ascii(digits.substr(0, 2047)));
  // Units, not bytes: each of these letters is two bytes of UTF-8 and one unit.
  std::string letters;
  for (int i = 0; i < 3000; ++i) letters += "\xC3\xA9";
  ExpectLookup("[Setup]\nWidthTop=" + letters + "\n", u"Setup", u"WidthTop", std::u16string(2047, u'\u00E9'));
  // Quotes come off before the cut.
  ExpectLookup("[Setup]\nWidthTop=\"" + digits + "\"\n", u"Setup", u"WidthTop",
               Ascii(digits.substr(0, 2047)));
}

TEST(DecodeIniBytes, ByByteOrderMark) {
  using namespace std::string_view_literals;
  EXPECT_EQ(DecodeIniBytes("\xFF\xFE"
                           "A\0\xE9\0=\0"sv),
            u"A\u00E9=");
  EXPECT_EQ(DecodeIniBytes("\xFE\xFF"
                           "\0A\xD8\x3D\xDE\x00"sv),
            u"A\U0001F600");
  EXPECT_EQ(DecodeIniBytes("\xEF\xBB\xBF"
                           "A\xC3\xA9"),
            u"A\u00E9");
  EXPECT_EQ(DecodeIniBytes("A\xF0\x9F\x98\x80"), u"A\U0001F600");
  // No mark: UTF-16 is not detected.
  EXPECT_EQ(DecodeIniBytes("A\0"sv), u"A\0"sv);
}

// A UTF-16 file of odd length: the platform's reader takes the last byte as the low half of a unit of
// its own, in either byte order (its high half is zero here), so a value can end in it, and a NUL or a
// line end there ends the value as anywhere else.
TEST(DecodeIniBytes, OddLastByteOfUtf16IsAUnitOfItsOwn) {
  using namespace std::string_view_literals;
  const struct {
    std::string_view last;  // the odd byte
    std::u16string_view value;
  } cases[] = {
      {"1"sv, u"31"}, {"\x80"sv, u"3\u0080"}, {"\xD8"sv, u"3\u00D8"}, {"\0"sv, u"3"}, {"\r"sv, u"3"}};
  for (const bool big_endian : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE((big_endian ? "UTF-16BE, last byte " : "UTF-16LE, last byte ") +
                   std::to_string(static_cast<unsigned char>(c.last[0])));
      std::string file = big_endian ? "\xFE\xFF" : "\xFF\xFE";
      for (const char16_t u : std::u16string_view(u"[Setup]\nWidthTop=3")) {
        const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        file += big_endian ? std::string{hi, lo} : std::string{lo, hi};
      }
      file += c.last;
      const std::u16string text = DecodeIniBytes(file);
      ASSERT_EQ(text.size(), 19u);
      EXPECT_EQ(text.back(), static_cast<char16_t>(static_cast<unsigned char>(c.last[0])));
      EXPECT_EQ(LookupOne(file, u"Setup", u"WidthTop"), c.value);
    }
  }
  // A mark and one byte: that byte alone, an entry of the section before the first header.
  EXPECT_EQ(DecodeIniBytes("\xFE\xFF"
                           "A"sv),
            u"A");
  EXPECT_EQ(DecodeIniBytes("\xFF\xFE"
                           "A\0B"sv),
            u"AB");
}

TEST(DecodeIniBytes, InvalidUtf8BecomesReplacementCharacters) {
  // A sequence that starts correctly but is cut short gives one replacement for all its bytes: E2
  // 82 before "z" becomes a single U+FFFD. Where the second byte already rules the sequence out,
  // each byte is replaced separately, so ED A0 80 gives three and F4 90 80 80 gives four. The
  // following ASCII byte is kept, which matters when it is an equals sign or a line end.
  const struct {
    std::string_view bytes;
    std::u16string_view expected;
  } cases[] = {
      {"\xFF", u"\uFFFD"},
      {"a\x80z", u"a\uFFFDz"},
      {"\xC3", u"\uFFFD"},                                // cut short at the end
      {"\xE2\x82z", u"\uFFFDz"},                          // cut short before an ASCII byte
      {"\xC0\xAF", u"\uFFFD\uFFFD"},                      // overlong
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // an encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeIniBytes(c.bytes), c.expected);
}

}  // namespace
}  // namespace vortell::ini
