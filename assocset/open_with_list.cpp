// Opening, reading and editing one extension's Open-With list.
#include "assocset/open_with_list.h"

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "assocset/reg_sz.h"

namespace Assocset {

namespace {

constexpr wchar_t kListKey[] = L"OpenWithList";
constexpr wchar_t kMruValue[] = L"MRUList";

// Values are read into 520 zero-filled wide characters while the registry is told there are 1039
// bytes, so a value that fills the capacity still leaves a zero half in its last character.
constexpr std::size_t kReadBufferBytes = 520 * 2;
constexpr std::uint32_t kReadCapacityBytes = 1039;

}  // namespace

OpenWithList::OpenWithList(Registry& registry, Output out) : registry_(registry), out_(std::move(out)) {}

void OpenWithList::reportFailure(const wchar_t* what, const std::wstring& subject, long status) {
  out_(std::wstring(what) + L" " + subject + L" failed - " + std::to_wstring(status) + L"\n");
}

bool OpenWithList::openForExtension(const std::wstring& extension) {
  key_.close();
  mru_.clear();
  const std::wstring extensionPath = kFileExtsPath + L"\\" + extension;
  path_ = extensionPath + L"\\" + kListKey;
  const RegHandle user = registry_.currentUser();

  RegHandle handle{};
  if (registry_.openKey(user, path_, kKeyAccess, handle) == Status::kSuccess) {
    key_ = RegKey(registry_, handle);
    mru_ = readLetterValue(kMruValue);
    return true;
  }

  RegKey extensionKey;
  if (registry_.openKey(user, extensionPath, kKeyAccess, handle) == Status::kSuccess) {
    extensionKey = RegKey(registry_, handle);
  } else {
    long status = registry_.openKey(user, kFileExtsPath, kKeyAccess, handle);
    if (status != Status::kSuccess) {
      reportFailure(L"Open", kFileExtsPath, status);
      return false;
    }
    const RegKey fileExts(registry_, handle);
    status = registry_.createKey(fileExts.get(), extension, kOptionNonVolatile, kKeyAccess, handle);
    if (status == Status::kSuccess) {
      RegKey(registry_, handle).close();
    } else {
      reportFailure(L"Create", extension, status);
    }
    status = registry_.openKey(user, extensionPath, kKeyAccess, handle);
    if (status != Status::kSuccess) {
      reportFailure(L"Open", extensionPath, status);
      return false;
    }
    extensionKey = RegKey(registry_, handle);
  }

  long status = registry_.createKey(extensionKey.get(), kListKey, kOptionNonVolatile, kKeyAccess, handle);
  if (status == Status::kSuccess) {
    RegKey(registry_, handle).close();
  } else {
    reportFailure(L"Create", kListKey, status);
  }
  extensionKey.close();
  status = registry_.openKey(user, path_, kKeyAccess, handle);
  if (status != Status::kSuccess) {
    reportFailure(L"Open", path_, status);
    return false;
  }
  key_ = RegKey(registry_, handle);
  return true;
}

std::wstring OpenWithList::readLetterValue(const std::wstring& name) {
  std::array<std::uint8_t, kReadBufferBytes> buffer{};
  std::uint32_t type = 0;
  std::uint32_t size = kReadCapacityBytes;
  const long status = registry_.queryValue(key_.get(), name, type, buffer.data(), size);
  if (status != Status::kSuccess) {
    reportFailure(L"Read", path_ + L"\\" + name, status);
    return {};
  }
  if (type != kRegSz) {
    out_(L"Invalid type for " + path_ + L"\\" + name + L" / expect " + std::to_wstring(kRegSz) + L" byt " +
         std::to_wstring(type) + L"\n");
    return {};
  }
  // Bounded by the buffer, not by the first null: data that fills it has no terminator of its own.
  return fromRegSz(buffer.data(), buffer.size());
}

bool OpenWithList::writeString(const std::wstring& name, const std::wstring& text) {
  // Written without a terminating null. The registry counts a null unit that directly follows the
  // data as part of it (NT's allowance for callers that forgot the terminator), so the buffer
  // carries a non-zero unit after the counted bytes to keep the stored value exactly these characters.
  std::vector<std::uint8_t> data = toRegSz(text);
  const auto size = static_cast<std::uint32_t>(data.size());
  data.push_back(0xFF);
  data.push_back(0xFF);
  const long status = registry_.setValue(key_.get(), name, kRegSz, data.data(), size);
  if (status != Status::kSuccess) {
    reportFailure(L"Write", path_ + L"\\" + name, status);
    return false;
  }
  return true;
}

bool OpenWithList::add(const std::wstring& executable) {
  for (const wchar_t letter : mru_) {
    const std::wstring name(1, letter);
    if (readLetterValue(name) == executable) {
      out_(L"'" + executable + L"' is exist in '" + path_ + L"\\" + name + L"'\n");
      return true;
    }
  }

  wchar_t chosen = 0;
  for (wchar_t letter = L'a'; letter <= L'z'; ++letter) {
    if (mru_.find(letter) == std::wstring::npos) {
      chosen = letter;
      break;
    }
  }
  if (chosen == 0) {
    out_(L"No spaces in MRU.\n");
    return false;
  }

  if (!writeString(std::wstring(1, chosen), executable)) return false;
  std::wstring updated = std::wstring(1, chosen) + mru_;
  if (!writeString(kMruValue, updated)) {
    // A failed write may have left the list half-changed; put the old one back. The new letter
    // value stays, harmless while no list names it.
    writeString(kMruValue, mru_);
    return false;
  }
  mru_ = std::move(updated);
  return true;
}

bool OpenWithList::remove(const std::wstring& executable) {
  for (std::size_t pos = 0; pos < mru_.size(); ++pos) {
    const std::wstring name(1, mru_[pos]);
    if (readLetterValue(name) != executable) continue;
    const long status = registry_.deleteValue(key_.get(), name);
    if (status != Status::kSuccess) reportFailure(L"Delete", path_ + L"\\" + name, status);
    std::wstring updated = mru_;
    updated.erase(pos, 1);
    if (writeString(kMruValue, updated)) mru_ = std::move(updated);
    return true;
  }
  return false;
}

}  // namespace Assocset
