/*
 * Converts between UTF-8 and UTF-16 through one decoder and one encoder, each with an escape
 * switch. Without it, ill-formed input turns into U+FFFD and its bytes are lost. With it, as for
 * file names, each bad byte travels as a lone unit U+DC80..U+DCFF that the encoder turns back into
 * that byte, so decoding then encoding restores the name. The display helpers at the end build on
 * the lossy pair.
 */
#include "common/utf.h"

#include <cstdint>

namespace vortell {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

void AppendCodePoint(std::u16string& out, std::uint32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    // U+1F600 leaves 0xF600 here: the top ten bits give 0xD83D, the low ten 0xDE00.
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

}  // namespace

namespace {

// UTF-8; each maximal ill-formed subsequence becomes one U+FFFD, or with `escape` each of its bytes a
// lone surrogate U+DC80..U+DCFF.
std::u16string Decode(std::string_view in, bool escape) {
  std::u16string out;
  // No input yields more units than bytes: four bytes make at most two units, an escaped byte one.
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    // Runs of ASCII, the usual content of a settings file, are copied unit for unit.
    std::size_t ascii = i;
    while (ascii < in.size() && static_cast<unsigned char>(in[ascii]) < 0x80) ++ascii;
    if (ascii > i) {
      out.append(in.begin() + static_cast<std::ptrdiff_t>(i),
                 in.begin() + static_cast<std::ptrdiff_t>(ascii));
      i = ascii;
      continue;
    }
    const auto b0 = static_cast<unsigned char>(in[i]);
    int length = 0;
    std::uint32_t cp = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      length = 2, cp = b0 & 0x1Fu;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      length = 3, cp = b0 & 0x0Fu;
      // A lower second byte would be an overlong form of a shorter sequence, as below 0x90 after
      // F0; after F4, above 0x8F would pass U+10FFFF.
      if (b0 == 0xE0) lo = 0xA0;
      if (b0 == 0xED) hi = 0x9F;  // no encoded surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      length = 4, cp = b0 & 0x07u;
      if (b0 == 0xF0) lo = 0x90;
      if (b0 == 0xF4) hi = 0x8F;
    } else {
      // Only 0x80..0xC1 and 0xF5..0xFF get here, so an escaped unit stays within U+DC80..U+DCFF.
      out.push_back(escape ? static_cast<char16_t>(0xDC00 + b0) : kReplacement);
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool complete = true;
    for (int k = 1; k < length; ++k, ++j) {
      if (j >= in.size()) {
        complete = false;
        break;
      }
      const auto b = static_cast<unsigned char>(in[j]);
      const unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
      if (b < min || b > max) {
        complete = false;
        break;
      }
      cp = (cp << 6) | (b & 0x3Fu);
    }
    if (complete) {
      AppendCodePoint(out, cp);
    } else if (escape) {
      for (std::size_t k = i; k < j; ++k)
        out.push_back(static_cast<char16_t>(0xDC00 + static_cast<unsigned char>(in[k])));
    } else {
      out.push_back(kReplacement);
    }
    // The byte that broke a sequence is not consumed but decoded afresh: E2 82 41 gives one
    // U+FFFD, then "A".
    i = j;
  }
  return out;
}

// UTF-8 of `text`; an unpaired surrogate becomes U+FFFD, or with `escape` one of U+DC80..U+DCFF the
// byte it stands for.
std::size_t Encode(std::u16string_view text, char* out, std::size_t capacity, bool escape) {
  std::size_t length = 0;
  // Counts bytes past the capacity without storing them, so the result is the full length needed,
  // and a result above the capacity means the output was cut, perhaps inside a character.
  const auto put = [&](std::uint32_t byte) {
    if (length < capacity) out[length] = static_cast<char>(byte);
    ++length;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t cp = text[i];
    // Pairs are tested before escapes, since the low half of a pair may itself lie in
    // U+DC80..U+DCFF.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
      ++i;
    } else if (escape && cp >= 0xDC80 && cp <= 0xDCFF) {
      put(cp - 0xDC00);
      continue;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      put(cp);
    } else if (cp < 0x800) {
      put(0xC0 | (cp >> 6));
      put(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      put(0xE0 | (cp >> 12));
      put(0x80 | ((cp >> 6) & 0x3F));
      put(0x80 | (cp & 0x3F));
    } else {
      put(0xF0 | (cp >> 18));
      put(0x80 | ((cp >> 12) & 0x3F));
      put(0x80 | ((cp >> 6) & 0x3F));
      put(0x80 | (cp & 0x3F));
    }
  }
  return length;
}

std::string Encode(std::u16string_view text, bool escape) {
  // The first pass only measures; both passes need the same escape value, or the size would not
  // fit.
  std::string out(Encode(text, nullptr, 0, escape), '\0');
  Encode(text, out.data(), out.size(), escape);
  return out;
}

}  // namespace

std::u16string DecodeUtf8(std::string_view bytes) { return Decode(bytes, false); }
std::size_t EncodeUtf8(std::u16string_view text, char* out, std::size_t capacity) {
  return Encode(text, out, capacity, false);
}
std::string EncodeUtf8(std::u16string_view text) { return Encode(text, false); }

std::u16string DecodeFileName(std::string_view bytes) { return Decode(bytes, true); }
std::size_t EncodeFileName(std::u16string_view name, char* out, std::size_t capacity) {
  return Encode(name, out, capacity, true);
}
std::string EncodeFileName(std::u16string_view name) { return Encode(name, true); }

std::string ShownText(std::string_view bytes) {
  // Valid UTF-8 is shown as it is; the rest is rare.
  const std::u16string decoded = DecodeUtf8(bytes);
  // Text that really contains U+FFFD also takes the second path, which gives back the same bytes
  // if it is valid.
  return decoded.find(kReplacement) == std::u16string::npos ? std::string(bytes) : EncodeUtf8(decoded);
}

std::string OneLineText(std::string_view bytes) {
  std::u16string text = DecodeUtf8(bytes);
  for (char16_t& c : text) {
    // Testing single units is enough, as surrogate halves match none of these values. The result
    // can grow: a one-byte line feed becomes three bytes.
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || c == 0xFFFE || c == 0xFFFF)
      c = kReplacement;
  }
  return EncodeUtf8(text);
}

}  // namespace vortell
