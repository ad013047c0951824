// Thin forwarding to advapi32; wchar_t is UTF-16 on Windows, so names go over as they are.
#include "assocset/win32_registry.h"

#include <windows.h>

namespace Assocset {

namespace {

// Each method turns the handle back into an HKEY, makes one wide-character API call and returns
// its status unchanged, so callers compare against Win32 codes. Handles from a successful open or
// create belong to the caller, who ends them through closeKey.
HKEY toHkey(RegHandle handle) { return reinterpret_cast<HKEY>(handle); }
RegHandle fromHkey(HKEY key) { return reinterpret_cast<RegHandle>(key); }

}  // namespace

RegHandle Win32Registry::currentUser() const { return fromHkey(HKEY_CURRENT_USER); }

long Win32Registry::openKey(RegHandle parent, const std::wstring& subKey, std::uint32_t access,
                            RegHandle& result) {
  HKEY key = nullptr;
  const LONG status = RegOpenKeyExW(toHkey(parent), subKey.c_str(), 0, access, &key);
  // The result is overwritten on failure too, so a caller reusing one variable is not left with an
  // older handle.
  result = status == ERROR_SUCCESS ? fromHkey(key) : RegHandle{};
  return status;
}

long Win32Registry::createKey(RegHandle parent, const std::wstring& subKey, std::uint32_t options,
                              std::uint32_t access, RegHandle& result) {
  HKEY key = nullptr;
  // An existing key is opened instead; the disposition is not requested, so callers cannot tell
  // which happened.
  const LONG status =
      RegCreateKeyExW(toHkey(parent), subKey.c_str(), 0, nullptr, options, access, nullptr, &key, nullptr);
  result = status == ERROR_SUCCESS ? fromHkey(key) : RegHandle{};
  return status;
}

long Win32Registry::queryValue(RegHandle key, const std::wstring& name, std::uint32_t& type,
                               std::uint8_t* data, std::uint32_t& size) {
  DWORD valueType = 0;
  // Goes in as capacity and comes back as the value's size: 1040 bytes against a capacity of 1039
  // yield ERROR_MORE_DATA and 1040.
  DWORD valueSize = size;
  const LONG status = RegQueryValueExW(toHkey(key), name.c_str(), nullptr, &valueType, data, &valueSize);
  type = valueType;
  size = valueSize;
  return status;
}

long Win32Registry::setValue(RegHandle key, const std::wstring& name, std::uint32_t type,
                             const std::uint8_t* data, std::uint32_t size) {
  // The size counts bytes, so 16 characters are passed as 32.
  return RegSetValueExW(toHkey(key), name.c_str(), 0, type, data, size);
}

long Win32Registry::deleteValue(RegHandle key, const std::wstring& name) {
  return RegDeleteValueW(toHkey(key), name.c_str());
}

long Win32Registry::closeKey(RegHandle key) { return RegCloseKey(toHkey(key)); }

}  // namespace Assocset
