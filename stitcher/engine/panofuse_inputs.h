// Everything one stitching run is told, as the driver resolved it from the command line, the
// configuration file and the source probe. The engine reads only this record, never the command line.
#pragma once

#include <cstdint>
#include <string>

#include "meta/camera_model.h"
#include "meta/exif_parser.h"
#include "orientation/video_stabilization_mode.h"

struct PanofuseInputs {
  // Files: the source movie, the output, a second movie to take the metadata from (empty: the
  // source), and the preview endpoint text ("WxH,a.b.c.d:port"; empty: none).
  std::wstring source;
  std::wstring output;
  // Where the movie is written: the output's hidden name, renamed by the driver once finished (the
  // output itself when empty).
  std::wstring movieFile;
  std::wstring metaSource;
  std::wstring thumb;

  // What the source probe found.
  int32_t cameraVersion = CameraModel::CAMERA_UNKNOWN;
  float frameRate = 0;
  ExifParser::OMNIRA makerNote{};
  // The stitching software of the source's spherical-video description and the creator tool of its
  // XMP packet: they tell this program's own equirectangular output.
  std::string stitchingSoftware;
  std::string creatorTool;

  // The resolved settings.
  int32_t frameWidth = 1920;  // the source's decoded width: sizes the engine's textures
  bool dynamicSeam = true;    // the seam measured per frame (false: fixed seam)
  int32_t threads = 1;        // gap-measuring workers
  bool cpuRenderer = false;   // frames drawn on the CPU (else on GL)
  int32_t renderThreads = 1;  // the CPU renderer's threads
  int32_t tiltSmoothing = 0;
  int32_t tiltFrame = -1;  // -1 own tilt per frame, N >= 0 tilt of frame N, -2 off, -3/-4 fixed orientations
  bool accelerometerFilter = true;  // older cameras' tilt stream
  VideoStabilizationMode stabilization;
  bool ignoreTableMagic = false;
  int32_t audioFilter = 0;  // 1 on, 0 off
  int32_t audioFilterLevel = -20;
  bool stereo = false;  // keep a stereo source's two channels (filtered each on its own) instead of mono
  uint32_t videoBitRate = 0;
  uint32_t audioBitRate = 128000;
  int32_t keyFrameInterval = -1;
  int32_t videoWidth = -1;     // requested output width; below 2 the source's
  int32_t thumbInterval = -1;  // frames between preview pictures
  bool hevc = false;           // encode HEVC (otherwise H.264)
};
