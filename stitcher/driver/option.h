// Everything Panofuse is told: source and output, stitching mode, encoder settings, tilt and
// stabilisation choices, preview endpoint. Built from the configuration file next to the program,
// then the user's configuration file, then the command line, then completed from what the source movie is. What the program learns on
// the way (GL report, machine, probe result) goes into the RunEnvironment handed beside it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "orientation/video_stabilization_mode.h"
#include "stitcher/engine/exit_status.h"
#include "stitcher/engine/renderer_choice.h"

struct RunEnvironment;
class Tagscope;

// Name and version the program reports itself with.
inline constexpr const char* kPanofuseImageName = "Panofuse.osx";
inline constexpr const char* kPanofuseVersion = "2.8.2.2019.07.18";

class Option {
public:
  // Values of stitchMode.
  static constexpr int32_t kStitchStatic = 0;   // fixed seam
  static constexpr int32_t kStitchDynamic = 1;  // seam tracked per frame
  // Values of codec (the source probe's codec numbers).
  static constexpr int32_t kCodecSameAsSource = 0;
  static constexpr int32_t kCodecH264 = 1;
  static constexpr int32_t kCodecHEVC = 2;

  // Seam workers beyond this only queue for the same cores and memory.
  static constexpr int32_t kMaxThreads = 64;
  // Output widths the encoder and the GL textures take ("-vw:" 0 or 1: the source's).
  static constexpr int32_t kMinVideoWidth = 64;
  static constexpr int32_t kMaxVideoWidth = 16384;
  // Ranges of "-ki:" (0: the encoder's choice), "-vb:" and "-ab:" (bits a second) and "-af:" (decibels).
  static constexpr int32_t kMaxKeyFrameInterval = 100000;
  static constexpr int64_t kMinVideoBitRate = 1000;
  static constexpr int64_t kMaxVideoBitRate = 4000000000;
  static constexpr int64_t kMinAudioBitRate = 8000;
  static constexpr int64_t kMaxAudioBitRate = 512000;
  static constexpr int32_t kMinAudioFilterLevel = -100;

  int32_t stitchMode = kStitchDynamic;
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
  bool showCapability = false;
  bool helpAsked = false;  // -h or -showCapability: the usage text with the whole report
  bool ignoreTableMagic = false;
  bool replaceExisting = false;  // "-y": an existing output may be replaced even when this program did not write it
  bool keepPartial = false;      // "-keepPartial": keep the movie of a source that could only be read in part
  VideoStabilizationMode stabilization;
  int32_t threads = 1;
  RendererChoice renderer = RendererChoice::Auto;
  bool sphericalV2 = true;
  bool stereo = false;  // -stereo keeps a stereo source's two channels
  bool ambisonicTrack = false;  // -spatial:sa3d adds the spatial recording as an ambisonic track  // -spherical:v1 writes the V1 description only
  int32_t codec = kCodecSameAsSource;
  std::wstring source;
  std::wstring output;
  // The file the output is written to: `output` through any symbolic links (set by parse).
  std::wstring outputFile;
  std::wstring thumb;
  std::wstring metaSource;
  // "-progress:FILE": where the run's progress goes as JSON lines ("-": standard output); empty: nowhere.
  std::wstring progressTarget;

  Option();
  ~Option() = default;
  Option(const Option&) = delete;
  Option& operator=(const Option&) = delete;

  // argv[0] is the program path. Loads the probe result into `environment` when the source is probed,
  // and the capability report (making the GL context, see loadReport) only when the run draws on GL or
  // only GL can tell which renderer draws; decides environment.cpuRenderer. True when the run may
  // proceed; otherwise `reason` is the exit status (kExitUsage or kExitHevcNotEnabled).
  bool parse(int argc, wchar_t** argv, RunEnvironment& environment, ExitStatus& reason);
  // Prints the usage header and the capability report (loaded by loadReport first); returns
  // showCapability.
  bool usage(const RunEnvironment& environment) const;
  // Whether the usage text shows the system and OpenGL report whatever it holds: for a program reading
  // the output, or when asked for (-h, -showCapability, -v).
  bool showsReport() const;
  // Loads the OpenGL report into `environment` once, from the context current on the thread or from
  // one it makes and keeps there. False (the report left empty, the reason said) when no context can
  // be made.
  static bool loadReport(RunEnvironment& environment);
  // Whether the run needs GL as far as the options (and the probed source, when given) say: the GL
  // renderer, a preview, an equirectangular source, or -renderer:auto on a machine with a GPU device.
  bool needsGl(const Tagscope* probe) const;

  // The configuration file that belongs to a program started as `programPath`.
  static std::wstring configPath(const std::wstring& programPath);
  // The user's configuration file, read after the one beside the program: $XDG_CONFIG_HOME (or
  // ~/.config)/omnira/Panofuse.conf; empty when neither is set.
  static std::wstring userConfigPath();
  // The help text of "--help" (standard output).
  static void printHelp();
  // The arguments the configuration file at `path` contributes (messages printed as the file is read).
  static std::vector<std::wstring> readConfig(const std::wstring& path);
  // The output path derived from a source path.
  static std::wstring defaultOutput(const std::wstring& source);
  // Checks options alone (no file names, no configuration file), as every run of a batch will take
  // them: false when one is refused (the reason on standard error); `help` when -h or
  // -showCapability is among them.
  static bool checkOptions(const std::vector<std::wstring>& options, bool& help);

private:
  struct ParseState {
    bool help = false;
    bool usageError = false;
    bool enableH265 = false;
    int32_t accFilterRequest = -1;
    // The file names, in order (the configuration files' first).
    std::vector<std::wstring> files;
  };
  void setDefaults();
  // The report loaded and every entry point there.
  static bool usableGl(RunEnvironment& environment);
  void applyArgument(const std::wstring& argument, ParseState& state);
  // Takes the file names as source and output; false (the reason on standard error) when they are
  // more than one run can take.
  bool assignFiles(const std::vector<std::wstring>& files);
  // Completes the automatic values from the source movie; false with `reason` set when the source
  // cannot be used.
  bool applySourceSettings(const ParseState& state, Tagscope& probe, ExitStatus& reason);
};
