// Everything Panofuse is told: source and output, stitching mode, encoder settings, tilt and
// stabilisation choices, preview endpoint. Built from the configuration file next to the program,
// then the command line, then completed from what the source movie is.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gltk/capability.h"
#include "gltk/system_info.h"
#include "probe/tagscope.h"
#include "orientation/video_stabilization_mode.h"

// Name and version the program reports itself with.
inline constexpr const char* kPanofuseImageName = "Panofuse.osx";
inline constexpr const char* kPanofuseVersion = "2.8.2.2019.07.18";

enum FAILED_REASON : int {
  REASON_NONE = 0,
  REASON_USAGE = 1,
  REASON_HEVC_NOT_ENABLED = 6,
};

class Option {
public:
  int32_t stitchMode = 1;  // 0 fixed seam, 1 seam tracked per frame
  int32_t tiltStreamIndex = 0;
  int32_t tiltSmoothing = 0;
  int32_t tiltFrame = -1;  // -1 own tilt per frame, N >= 0 tilt of frame N, -2 off, -3/-4 fixed orientations
  int32_t audioFilterLevel = -20;
  int32_t audioFilter = -1;  // -1 automatic, 0 off, 1 on
  int32_t keyFrameInterval = -1;
  uint32_t videoBitRate = 0xFFFFFFFFu;  // automatic
  uint32_t audioBitRate = 128000;
  int32_t thumbInterval = -1;
  int32_t videoWidth = -1;
  int32_t frameWidth = 1920;
  GLTK::GLTKCapability capability;
  bool showCapability = false;
  bool capabilityOK = false;
  bool ignoreTableMagic = false;
  VideoStabilizationMode stabilization;
  int32_t threads = 1;
  int32_t codec = 0;  // 0 same as source, 1 H.264, 2 HEVC
  GLTK::SystemInfo systemInfo;
  std::wstring source;
  std::wstring output;
  std::wstring thumb;
  std::wstring metaSource;
  Tagscope probe;  // what the source movie is; filled by the automatic settings of parse

  Option();
  ~Option() = default;
  Option(const Option&) = delete;
  Option& operator=(const Option&) = delete;

  // argv[0] is the program path. Needs the GL context current. True when the run may proceed.
  bool parse(int argc, wchar_t** argv, FAILED_REASON& reason);
  // Prints the usage header and the capability report; returns showCapability.
  bool usage() const;

  // The configuration file that belongs to a program started as `programPath`.
  static std::wstring configPath(const std::wstring& programPath);
  // The arguments the configuration file at `path` contributes (messages printed as the file is read).
  static std::vector<std::wstring> readConfig(const std::wstring& path);
  // The output path derived from a source path.
  static std::wstring defaultOutput(const std::wstring& source);

private:
  struct ParseState {
    bool help = false;
    bool usageError = false;
    bool enableH265 = false;
    int32_t accFilterRequest = -1;
  };
  void setDefaults();
  void applyArgument(const std::wstring& argument, ParseState& state);
  // Completes the automatic values from the source movie; false with `reason` set when the source
  // cannot be used.
  bool applySourceSettings(const ParseState& state, FAILED_REASON& reason);
};
