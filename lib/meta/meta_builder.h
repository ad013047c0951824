// MetaBuilder carries the camera's metadata from a source movie to the stitched output. This header
// holds what every program needs from it before any transfer happens: the camera generation told by
// the model text of the movie's "@mod" box or of the maker note.
#pragma once

#include <cstdint>
#include <string_view>

class MetaBuilder {
public:
  // The camera generation; the stitcher, the probe and the sensor loaders branch on it.
  enum CAMERA_VERSION : int32_t {
    CAMERA_UNKNOWN = 0,
    CAMERA_TERN = 0x00001,
    CAMERA_LARK = 0x10001,
    CAMERA_WREN = 0x11001,
    CAMERA_KITE = 0x20001,
    CAMERA_IBIS = 0x30001,
  };

  // The generation of a model text. Only the exact text "KESTO OMNIRA " + model name counts: a
  // terminator or any other trailing byte makes it unknown.
  static CAMERA_VERSION camera_version(std::string_view model);
};
