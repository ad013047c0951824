// reg_bytes.exe KEY VALUE (Windows, for the Wine tests): prints the type, size and bytes of a value under
// HKEY_CURRENT_USER exactly as stored ("reg query" shows only the text, "reg import" adds terminators).
#include <windows.h>

#include <cstdio>
#include <vector>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fputs("usage: reg_bytes KEY VALUE\n", stderr);
    return 2;
  }
  HKEY key = nullptr;
  LONG status = RegOpenKeyExW(HKEY_CURRENT_USER, argv[1], 0, KEY_QUERY_VALUE, &key);
  if (status != ERROR_SUCCESS) {
    std::printf("open failed %ld\n", status);
    return 1;
  }
  DWORD type = 0;
  DWORD size = 0;
  status = RegQueryValueExW(key, argv[2], nullptr, &type, nullptr, &size);
  std::vector<BYTE> data(size + 1);
  if (status == ERROR_SUCCESS) status = RegQueryValueExW(key, argv[2], nullptr, &type, data.data(), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) {
    std::printf("query failed %ld\n", status);
    return 1;
  }
  std::printf("type %lu size %lu:", type, size);
  for (DWORD i = 0; i < size; ++i) std::printf(" %02x", data[i]);
  std::printf("\n");
  return 0;
}
