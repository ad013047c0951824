// The first uuid box at a path of a parsed movie that carries a given identifier. Header only: the
// support library itself links no MP4 reader; the tests that use this one do.
#pragma once

#include "mp4/container.h"
#include "mp4/uuid_box.h"

namespace testsupport {

inline const MP4::UUID* uuidWith(const MP4::Container& c, const char* path, const MP4::UUID::Identifier& id) {
  const MP4::UUID* found = nullptr;
  c.find(path, [&](const MP4::BOX& b) {
    const auto* u = dynamic_cast<const MP4::UUID*>(&b);
    if (u != nullptr && u->hasIdentifier(id)) found = u;
    return found == nullptr;
  });
  return found;
}

}  // namespace testsupport
