// The camera models: the model text a movie's "@mod" box or maker note carries and the camera
// generation it names. The one table of them: the metadata parser, the stitcher and the synthetic
// movie generator all read it. Header only, so that any program can use it without linking a parser.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

struct CameraModel {
  // The camera generation; the stitcher, the probe and the calibration loaders branch on it. Later
  // generations have larger values.
  enum CAMERA_VERSION : int32_t {
    CAMERA_UNKNOWN = 0,
    CAMERA_TERN = 0x00001,
    CAMERA_LARK = 0x10001,
    CAMERA_WREN = 0x11001,
    CAMERA_KITE = 0x20001,
    CAMERA_IBIS = 0x30001,
  };

  // From the Kite on, a camera records the newer sensor streams (gyroscope, gravity, frame times),
  // writes its movie with the movie header at the end, and calibrates against the 2944-wide table.
  static constexpr CAMERA_VERSION kFirstNewerGeneration = CAMERA_KITE;
  static constexpr bool isNewerGeneration(int32_t version) { return version >= kFirstNewerGeneration; }

  struct Entry {
    const char* model;
    CAMERA_VERSION version;
  };
  static constexpr std::array<Entry, 5> kModels{{
      {"KESTO OMNIRA Tern", CAMERA_TERN},
      {"KESTO OMNIRA Lark", CAMERA_LARK},
      {"KESTO OMNIRA Wren", CAMERA_WREN},
      {"KESTO OMNIRA Kite", CAMERA_KITE},
      {"KESTO OMNIRA Ibis", CAMERA_IBIS},
  }};

  // The generation of a model text. Only the exact text "KESTO OMNIRA " + model name counts: a
  // terminator or any other trailing byte makes it unknown.
  static constexpr CAMERA_VERSION camera_version(std::string_view model) {
    for (const Entry& entry : kModels) {
      if (model == entry.model) return entry.version;
    }
    return CAMERA_UNKNOWN;
  }
};
