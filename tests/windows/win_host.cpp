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
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "record_pattern.h"
#include "vortell/plugin_abi.h"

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

int Profile(const std::wstring& out_file, int count, wchar_t** files) {
  std::vector<std::uint8_t> out;
  for (int k = 0; k < count; ++k) {
    for (const wchar_t* key : kKeys) {
      wchar_t buffer[2048];
      const DWORD copied = GetPrivateProfileStringW(L"Setup", key, L"", buffer, 2048, files[k]);
      const std::uint32_t n = copied;
      out.insert(out.end(), reinterpret_cast<const std::uint8_t*>(&n),
                 reinterpret_cast<const std::uint8_t*>(&n) + 4);
      out.insert(out.end(), reinterpret_cast<const std::uint8_t*>(buffer),
                 reinterpret_cast<const std::uint8_t*>(buffer) + 2 * n);
    }
    WritePrivateProfileStringW(nullptr, nullptr, nullptr, files[k]);
  }
  return WriteAll(out_file, out.data(), out.size()) ? 0 : 4;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc >= 4 && std::wcscmp(argv[1], L"records") == 0)
    return Records(argv[2], argv[3], argc - 4, argv + 4);
  if (argc >= 3 && std::wcscmp(argv[1], L"profile") == 0) return Profile(argv[2], argc - 3, argv + 3);
  std::fprintf(stderr, "usage: vortell_win_host records DLL OUTDIR FILE... | profile OUTFILE FILE...\n");
  return 2;
}
