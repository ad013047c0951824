// A unit quaternion (x, y, z, w) and the rotation matrix it stands for.
#pragma once

#include <array>

namespace GLTK2 {

template <typename T>
struct Quaternion {
  T x = 0, y = 0, z = 0, w = 1;

  // Rows of the rotation matrix; it acts on column vectors.
  std::array<std::array<T, 3>, 3> toMatrix() const {
    return {{{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
             {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
             {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}}};
  }
};

}  // namespace GLTK2
