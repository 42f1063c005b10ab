// Settings files and the decimal symbol on Windows, through the platform's own API.
#include <windows.h>

#include <string>

#include "ini/ini_text.h"
#include "platform/ini_reader.h"

namespace vortell::platform {
namespace {

// UTF-16 text as the API's wide strings (wchar_t is 16 bits here).
const wchar_t* Wide(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

}  // namespace

IniReader::IniReader(std::u16string_view path) : path_(path) {}

IniReader::~IniReader() {
  // Flushes the platform's cache for the file; with section, key and value absent nothing is written.
  ::WritePrivateProfileStringW(nullptr, nullptr, nullptr, Wide(path_));
}

std::u16string IniReader::Read(std::u16string_view section, std::u16string_view key) {
  const std::u16string section_text(section), key_text(key);
  wchar_t buffer[ini::kMaxIniValueUnits + 1];
  const DWORD copied =
      ::GetPrivateProfileStringW(Wide(section_text), Wide(key_text), L"", buffer,
                                 static_cast<DWORD>(ini::kMaxIniValueUnits + 1), Wide(path_));
  return std::u16string(reinterpret_cast<const char16_t*>(buffer), copied);
}

void IniReader::ReadAll(std::u16string_view section, const ini::IniKeys& keys,
                        std::span<std::u16string> values) {
  const auto names = keys.names();
  for (std::size_t j = 0; j < names.size(); ++j) values[j] = Read(section, names[j]);
}

char16_t ReadDecimalSeparator() {
  wchar_t symbol[8] = {};
  // The count includes the terminating NUL: 2 means exactly one character.
  const int length = ::GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, symbol, 8);
  return length == 2 ? static_cast<char16_t>(symbol[0]) : u'.';
}

}  // namespace vortell::platform
