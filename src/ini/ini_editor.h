// Changes one entry of a settings file the way the platform's private-profile writer does, judged by
// what the reader reads afterwards, while every other byte of the file stays as it was: other sections
// and keys, spacing, lines the reader ignores, the encoding and its byte-order mark, the line ends.
// The plug-in never writes settings; only the tools link this.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vortell::ini {

// The file's bytes with `key` in the first section named `section` set to `value`, or removed when
// there is no value:
// - the entry changed is the one the reader reads (the first of that key, also one without "="), and
//   only its value text changes;
// - a key that is not there gets a new line `key=value` after the section's last line;
// - a missing section is added at the end of the file with its entry;
// - removing takes out that one entry's line (a later entry of the key is then the one read), and
//   changes nothing when there is none.
// New lines use the file's own line end (CR LF in a file that has none) and its encoding. `value` must
// hold no line end or NUL: the caller checks values.
std::string EditIni(std::string_view file, std::u16string_view section, std::u16string_view key,
                    std::optional<std::u16string_view> value);

}  // namespace vortell::ini
