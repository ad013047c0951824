#include "probe/set1_patch.h"

#include "gltk/console.h"

namespace Set1Patch {

namespace {

// The in-place rewrite of the decoder configuration belongs to the container editor, which this
// program does not have yet: nothing is written and the report describes the file as it is.
bool rewrite(const std::wstring& /*path*/, bool /*fullRange*/) { return false; }

}  // namespace

bool apply(const std::wstring& path, uint8_t profile_idc, bool constrained_set1_flag, bool fullRange) {
  if (profile_idc == 66 && !constrained_set1_flag) {
    if (!rewrite(path, fullRange)) return false;
    GLTK::Console::out(L"set constrained_set1_flag to 1.\n");
    return true;
  }
  if (constrained_set1_flag) GLTK::Console::out(L"constrained_set1_flag = %d, not 0.\n", 1);
  if (profile_idc != 66) GLTK::Console::out(L"profile_idc = %u, not 66.\n", unsigned{profile_idc});
  return false;
}

}  // namespace Set1Patch
