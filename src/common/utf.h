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

}  // namespace vortell
