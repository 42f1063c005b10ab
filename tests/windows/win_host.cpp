// A minimal Windows host for tests: loads the plug-in DLL with LoadLibraryW, resolves both exports with
// GetProcAddress and runs requests, writing out what it got so that the Linux side can compare.
//
//   vortell_win_host records DLL OUTDIR FILE...   FILE "-" passes the null path. Writes OUTDIR\name.bin
//                                                 (the display entry, NUL included) and OUTDIR\K.bin (the
//                                                 whole record of request K, which starts filled with
//                                                 the test pattern for K).
//   vortell_win_host profile OUTFILE FILE...      For each FILE and each settings key, the value text the
//                                                 platform's reader returns: a 32-bit unit count, then
//                                                 the UTF-16 units.
//   vortell_win_host profile-list OUTFILE LIST    The same for the files LIST names, one a line in
//                                                 UTF-8: as many as a corpus holds, in one process.
//   vortell_win_host edit HOSTDLL OUTFILE FILE KEY=VALUE|KEY...
//                                                 Edits FILE through the host library's
//                                                 vortell_host_edit_settings (a KEY alone removes it)
//                                                 and writes its result and message to OUTFILE as
//                                                 "RESULT MESSAGE".
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "record_pattern.h"
#include "vortell/plugin_abi.h"

// The one host library function this host calls, as the header declares it.
typedef int (*EditSettingsFn)(const VortellChar16*, int32_t, const char* const*, const char* const*, char*,
                              size_t);

namespace {

const wchar_t* const kKeys[] = {L"TotalVortells", L"WidthTop",  L"WidthBtm",     L"ZPosTop",
                                L"ZPosBtm",       L"DemtTop",   L"DemtBtm",      L"Clockwize",
                                L"VortellAR",     L"ShapeNum",  L"ShapeRotated", L"ShapeCrystallized",
                                L"ShapeArranged", L"isCylinder"};

bool WriteAll(const std::wstring& path, const void* data, std::size_t size) {
  FILE* f = _wfopen(path.c_str(), L"wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

int Records(const std::wstring& dll, const std::wstring& out_dir, int count, wchar_t** files) {
  HMODULE module = LoadLibraryW(dll.c_str());
  if (module == nullptr) {
    std::fprintf(stderr, "LoadLibraryW failed: %lu\n", GetLastError());
    return 3;
  }
  auto name =
      reinterpret_cast<PluginNameOrmo7Fn>(reinterpret_cast<void*>(GetProcAddress(module, "PluginNameOrmo7")));
  auto exec =
      reinterpret_cast<PluginExecOrmo7Fn>(reinterpret_cast<void*>(GetProcAddress(module, "PluginExecOrmo7")));
  if (name == nullptr || exec == nullptr) {
    std::fprintf(stderr, "GetProcAddress failed\n");
    return 3;
  }
  const VortellChar16* entry = name();
  std::size_t length = 0;
  while (entry[length] != 0) ++length;
  if (!WriteAll(out_dir + L"\\name.bin", entry, (length + 1) * 2)) return 4;

  std::vector<std::uint8_t> record(sizeof(SurfaceGrid) + 8);
  // The record must be aligned for doubles; vector storage is.
  for (int k = 0; k < count; ++k) {
    vortell::test::FillRecordPattern(record.data(), sizeof(SurfaceGrid), static_cast<std::uint32_t>(k));
    const std::wstring file = files[k];
    const VortellChar16* path = file == L"-" ? nullptr : reinterpret_cast<const VortellChar16*>(file.c_str());
    exec(&path, reinterpret_cast<SurfaceGrid*>(record.data()));
    if (!WriteAll(out_dir + L"\\" + std::to_wstring(k) + L".bin", record.data(), sizeof(SurfaceGrid)))
      return 4;
  }
  FreeLibrary(module);
  return 0;
}

int Profile(const std::wstring& out_file, const std::vector<std::wstring>& files) {
  std::vector<std::uint8_t> out;
  for (const std::wstring& file : files) {
    for (const wchar_t* key : kKeys) {
      wchar_t buffer[2048];
      const DWORD copied = GetPrivateProfileStringW(L"Setup", key, L"", buffer, 2048, file.c_str());
      const std::uint32_t n = copied;
      out.insert(out.end(), reinterpret_cast<const std::uint8_t*>(&n),
                 reinterpret_cast<const std::uint8_t*>(&n) + 4);
      out.insert(out.end(), reinterpret_cast<const std::uint8_t*>(buffer),
                 reinterpret_cast<const std::uint8_t*>(buffer) + 2 * n);
    }
    // Forget the file: the reader may keep it, and a later file may have the same name.
    WritePrivateProfileStringW(nullptr, nullptr, nullptr, file.c_str());
  }
  return WriteAll(out_file, out.data(), out.size()) ? 0 : 4;
}

// The lines of a UTF-8 list file, each a file name.
bool ReadList(const std::wstring& list, std::vector<std::wstring>& names) {
  FILE* f = _wfopen(list.c_str(), L"rb");
  if (f == nullptr) return false;
  std::string bytes;
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) bytes.append(chunk, n);
  std::fclose(f);
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    const std::string line = bytes.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    const int n = MultiByteToWideChar(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0);
    std::wstring name(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), name.data(), n);
    names.push_back(name);
  }
  return true;
}

std::string Narrow(const wchar_t* text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? static_cast<std::size_t>(n) : 1u, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  out.resize(std::strlen(out.c_str()));
  return out;
}

int Edit(const std::wstring& dll, const std::wstring& out_file, const wchar_t* file, int count,
         wchar_t** edits) {
  HMODULE host = LoadLibraryW(dll.c_str());
  if (host == nullptr) {
    std::fprintf(stderr, "LoadLibraryW failed: %lu\n", GetLastError());
    return 3;
  }
  auto edit = reinterpret_cast<EditSettingsFn>(
      reinterpret_cast<void*>(GetProcAddress(host, "vortell_host_edit_settings")));
  if (edit == nullptr) {
    std::fprintf(stderr, "GetProcAddress failed\n");
    return 3;
  }
  std::vector<std::string> keys, values;
  std::vector<const char*> key_ptrs, value_ptrs;
  for (int k = 0; k < count; ++k) {
    const std::string text = Narrow(edits[k]);
    const auto eq = text.find('=');
    keys.push_back(text.substr(0, eq));
    values.push_back(eq == std::string::npos ? std::string() : text.substr(eq + 1));
  }
  for (int k = 0; k < count; ++k) {
    key_ptrs.push_back(keys[static_cast<std::size_t>(k)].c_str());
    const bool removal = std::wcschr(edits[k], L'=') == nullptr;
    value_ptrs.push_back(removal ? nullptr : values[static_cast<std::size_t>(k)].c_str());
  }
  char message[1024] = "";
  const int result = edit(reinterpret_cast<const VortellChar16*>(file), count, key_ptrs.data(),
                          value_ptrs.data(), message, sizeof message);
  const std::string out = std::to_string(result) + " " + message;
  FreeLibrary(host);
  return WriteAll(out_file, out.data(), out.size()) ? 0 : 4;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc >= 4 && std::wcscmp(argv[1], L"records") == 0)
    return Records(argv[2], argv[3], argc - 4, argv + 4);
  if (argc >= 3 && std::wcscmp(argv[1], L"profile") == 0)
    return Profile(argv[2], std::vector<std::wstring>(argv + 3, argv + argc));
  if (argc == 4 && std::wcscmp(argv[1], L"profile-list") == 0) {
    std::vector<std::wstring> files;
    return ReadList(argv[3], files) ? Profile(argv[2], files) : 4;
  }
  if (argc >= 5 && std::wcscmp(argv[1], L"edit") == 0)
    return Edit(argv[2], argv[3], argv[4], argc - 5, argv + 5);
  std::fprintf(stderr,
               "usage: vortell_win_host records DLL OUTDIR FILE... | profile OUTFILE FILE... | "
               "profile-list OUTFILE LIST | edit HOSTDLL OUTFILE FILE KEY=VALUE...\n");
  return 2;
}
