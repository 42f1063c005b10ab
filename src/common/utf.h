// Conversions between UTF-8 and UTF-16 that never fail: what cannot be converted becomes U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vortell {

// One U+FFFD for each maximal ill-formed subsequence; code points above U+FFFF become surrogate pairs.
std::u16string DecodeUtf8(std::string_view bytes);

// Surrogate pairs become one code point; an unpaired surrogate becomes U+FFFD.
std::string EncodeUtf8(std::u16string_view text);

// The same into out[0, capacity), written only as far as it fits; returns the whole length.
std::size_t EncodeUtf8(std::u16string_view text, char* out, std::size_t capacity);

// A POSIX file name is bytes, which the plug-in is given as UTF-16: each byte that is not part of valid
// UTF-8 becomes a lone surrogate U+DC80..U+DCFF (as Python's "surrogateescape"), and such a surrogate
// becomes its byte again, so that every name reaches the file it names.
std::u16string DecodeFileName(std::string_view bytes);
std::string EncodeFileName(std::u16string_view name);
std::size_t EncodeFileName(std::u16string_view name, char* out, std::size_t capacity);

// Bytes fit to show or to write into a file as text: valid UTF-8 as it is, each ill-formed
// subsequence as U+FFFD.
std::string ShownText(std::string_view bytes);

// Text fit to show as one line, or to write into a one-line field of a file (an object's name): as
// ShownText, and each character that is no visible text (a control character, C0 with the tab or C1,
// a line or paragraph separator, the noncharacters U+FFFE and U+FFFF) as U+FFFD too, so that no line
// breaks, no terminal acts on it and every XML file may hold it.
std::string OneLineText(std::string_view bytes);

}  // namespace vortell
