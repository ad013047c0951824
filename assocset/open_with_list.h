// One extension's Explorer Open-With list under HKEY_CURRENT_USER: the letter values "a".."z" naming
// programs, and "MRUList", the letters in most-recently-used order. Adds or removes one program.
#pragma once

#include <functional>
#include <string>

#include "assocset/reg_key.h"
#include "assocset/registry.h"

namespace Assocset {

// Receives each console line, already formatted and ending in "\n".
using Output = std::function<void(const std::wstring&)>;

inline const std::wstring kFileExtsPath =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts";

class OpenWithList {
 public:
  OpenWithList(Registry& registry, Output out);

  // Opens (creating it when missing) FileExts\<extension>\OpenWithList and reads its MRU letters.
  // Failures are printed as they happen; false when no key could be opened.
  bool openForExtension(const std::wstring& extension);

  // The string value name, or "" (with a printed line) when it cannot be read or is not REG_SZ.
  std::wstring readLetterValue(const std::wstring& name);

  // Lists executable under a free letter and puts that letter first in "MRUList"; success also
  // when it is listed already.
  bool add(const std::wstring& executable);

  // Takes out the first entry, in MRU order, naming executable; true when one was taken out.
  bool remove(const std::wstring& executable);

  const std::wstring& keyPath() const { return path_; }
  const std::wstring& mru() const { return mru_; }

 private:
  bool writeString(const std::wstring& name, const std::wstring& text);
  void reportFailure(const wchar_t* what, const std::wstring& subject, long status);

  Registry& registry_;
  Output out_;
  RegKey key_;
  std::wstring path_;
  std::wstring mru_;
};

}  // namespace Assocset
