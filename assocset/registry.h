// The registry operations Assocset needs, as an interface: the Win32 API stands behind it on Windows,
// an in-memory registry in the native unit tests. Status codes are Win32 error codes either way.
#pragma once

#include <cstdint>
#include <string>

namespace Assocset {

// An open key as the registry sees it; 0 is "no key". On Windows it holds the HKEY.
using RegHandle = std::uintptr_t;

namespace Status {
inline constexpr long kSuccess = 0;        // ERROR_SUCCESS
inline constexpr long kFileNotFound = 2;   // ERROR_FILE_NOT_FOUND
inline constexpr long kAccessDenied = 5;   // ERROR_ACCESS_DENIED
inline constexpr long kMoreData = 234;     // ERROR_MORE_DATA
}  // namespace Status

inline constexpr std::uint32_t kRegSz = 1;  // REG_SZ
// KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY: enough to read the list, write its values and create
// OpenWithList beneath an extension key, and nothing more.
inline constexpr std::uint32_t kKeyAccess = 0x2001F;
inline constexpr std::uint32_t kOptionNonVolatile = 0;  // REG_OPTION_NON_VOLATILE

class Registry {
 public:
  virtual ~Registry() = default;

  // HKEY_CURRENT_USER; never closed.
  virtual RegHandle currentUser() const = 0;

  virtual long openKey(RegHandle parent, const std::wstring& subKey, std::uint32_t access,
                       RegHandle& result) = 0;
  // Opens the key, creating it and any missing parents first.
  virtual long createKey(RegHandle parent, const std::wstring& subKey, std::uint32_t options,
                         std::uint32_t access, RegHandle& result) = 0;
  // On entry size is the capacity of data in bytes; on success it is the value's size. A value larger
  // than the capacity gives Status::kMoreData and leaves data as it was.
  virtual long queryValue(RegHandle key, const std::wstring& name, std::uint32_t& type,
                          std::uint8_t* data, std::uint32_t& size) = 0;
  // For string types, like RegSetValueExW: when the last counted unit is not null and the unit
  // right after the data is, the value keeps that null too, so those two bytes must be readable.
  virtual long setValue(RegHandle key, const std::wstring& name, std::uint32_t type,
                        const std::uint8_t* data, std::uint32_t size) = 0;
  virtual long deleteValue(RegHandle key, const std::wstring& name) = 0;
  virtual long closeKey(RegHandle key) = 0;
};

}  // namespace Assocset
