// The registry interface on the Win32 registry API (Windows builds only).
#pragma once

#include "assocset/registry.h"

namespace Assocset {

// Implements the registry interface with direct Win32 calls and keeps no state of its own, so open
// handles are tracked by the callers, for example through RegKey. Results come back as status
// codes, with handles, types and sizes in the reference parameters.
class Win32Registry final : public Registry {
 public:
  RegHandle currentUser() const override;
  long openKey(RegHandle parent, const std::wstring& subKey, std::uint32_t access, RegHandle& result) override;
  long createKey(RegHandle parent, const std::wstring& subKey, std::uint32_t options, std::uint32_t access,
                 RegHandle& result) override;
  long queryValue(RegHandle key, const std::wstring& name, std::uint32_t& type, std::uint8_t* data,
                  std::uint32_t& size) override;
  long setValue(RegHandle key, const std::wstring& name, std::uint32_t type, const std::uint8_t* data,
                std::uint32_t size) override;
  long deleteValue(RegHandle key, const std::wstring& name) override;
  long closeKey(RegHandle key) override;
};

}  // namespace Assocset
