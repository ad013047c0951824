#include "probe/set1_patch.h"

#include "gltk/console.h"
#include "mp4/container.h"

namespace Set1Patch {

namespace {

// The container editor keeps the full-range value, sets the flag and puts the record back: in place
// when its length stays, otherwise through a temporary file that replaces the movie in one rename,
// so a failed or interrupted edit leaves the movie as it was.
bool rewrite(const std::wstring& path, bool fullRange) {
  MP4::Container container;
  if (!container.attach(path)) return false;
  return container.appendFullRangeAndConstrainedSet1Flag(fullRange);
}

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
