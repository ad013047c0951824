/*
 * Turns the words of two configuration files and the command line into the settings of one run,
 * and checks that the run can start. parse() gathers the words in that order and passes them one
 * by one to applyArgument(), which writes the members and a ParseState; file names wait there for
 * assignFiles(). Values nobody gave stay at marker values until applySourceSettings() has probed
 * the source and can choose them. An OpenGL context is made by loadReport() only when needsGl() or
 * the usage report asks for it, and RunEnvironment then owns it. When parse() returns false, the
 * driver calls usage() for the text and takes the exit code from the reason.
 */
#include "stitcher/driver/option.h"

#include <picojson.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include "gltk/console.h"
#include "gltk/context.h"
#include "gltk/wchar.h"
#include "meta/camera_model.h"
#include "stitcher/driver/path_checks.h"
#include "stitcher/driver/run_environment.h"
#include "stitcher/engine/preview_endpoint.h"

using GLTK::Console;

namespace {

// A text shorter than the prefix is no match: compare() takes what there is, so "-t" against
// "-ts:" compares unequal instead of reading past the end.
bool startsWith(const std::wstring& text, const wchar_t* prefix) {
  return text.compare(0, std::wcslen(prefix), prefix) == 0;
}

// The lengths are compared first, so the loop may index both texts freely. Letters are folded one
// at a time by towlower.
bool equalsNoCase(const std::wstring& a, const wchar_t* b) {
  const size_t n = std::wcslen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i]))) return false;
  }
  return true;
}

// Text that is a number and nothing else (leading blanks allowed): "4x" or "1e309" would read as 4 or 1.
bool strictInt32(const std::wstring& text, int32_t& out) {
  // On failure `out` is left alone, so a member passed in keeps its earlier value. errno has to be
  // cleared first because wcstoll sets it on overflow but does not reset it on success.
  const wchar_t* begin = text.c_str();
  wchar_t* end = nullptr;
  errno = 0;
  const long long value = std::wcstoll(begin, &end, 10);
  // `end == begin` catches a text without digits, the second test catches anything after them
  // ("4x" stops at the x), and the last ones catch 3000000000, which fits long long but not
  // int32_t.
  if (end == begin || end != begin + text.size() || errno == ERANGE || value < INT32_MIN || value > INT32_MAX) {
    return false;
  }
  out = static_cast<int32_t>(value);
  return true;
}

// Text that is a whole decimal number from `low` to `high` and nothing else: "12x", "1e309", "nan",
// "inf" and an empty text are not numbers.
bool wholeInteger(const std::wstring& text, int64_t low, int64_t high, int64_t& out) {
  // Same reading as strictInt32, but the limits come from the caller and the result stays 64 bits
  // wide, so a rate such as 4000000000 can be read and checked before it is narrowed.
  const wchar_t* begin = text.c_str();
  wchar_t* end = nullptr;
  errno = 0;
  const long long value = std::wcstoll(begin, &end, 10);
  if (end == begin || end != begin + text.size() || errno == ERANGE) return false;
  if (value < low || value > high) return false;
  out = value;
  return true;
}

bool strictFloat(const std::wstring& text, float& out) {
  const wchar_t* begin = text.c_str();
  wchar_t* end = nullptr;
  errno = 0;
  // A value too large for a float, such as 1e39, comes back as infinity with ERANGE set and is
  // refused below, as is text after the number.
  const float value = std::wcstof(begin, &end);
  // "nan" and "inf" read as numbers, but no gain or angle can be one: they would reach the rotation.
  if (end == begin || end != begin + text.size() || errno == ERANGE || !std::isfinite(value)) return false;
  out = value;
  return true;
}

// A refused argument: the sentence goes to standard error for the person at the terminal, and to
// standard output as it always did when that is read by a program (never twice on one terminal).
void sayWhy(const wchar_t* format, va_list args) {
  wchar_t buffer[4096];
  // vswprintf gives a negative result when the sentence does not fit, not the length needed as
  // snprintf does. The last cell is then made the terminator, so the print below cannot run past
  // the buffer.
  if (std::vswprintf(buffer, sizeof buffer / sizeof buffer[0], format, args) < 0) {
    buffer[sizeof buffer / sizeof buffer[0] - 1] = L'\0';
  }
  // Printed through "%ls" and not as a format of its own: the sentence may hold a path or an
  // argument with a percent sign in it.
  Console::why(L"%ls", buffer);
}

// Passing a va_list on selects the overload above and does not call this one again, because an
// ellipsis is the weakest match in overload resolution.
void sayWhy(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  sayWhy(format, args);
  va_end(args);
}

// Says why and raises the flag, but does not stop the reading: the remaining arguments are still
// applied, so one call reports several bad arguments together. Whoever reads the arguments has to
// look at the flag afterwards.
void refuse(bool& usageError, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  sayWhy(format, args);
  va_end(args);
  usageError = true;
}

// Gives the sentence to print, with its line end, or an empty text when the path is usable. stat()
// follows links, so a link to a regular file passes.
std::wstring metaSourceProblem(const std::wstring& path) {
  struct stat info{};
  if (::stat(GLTK::wchar::wcs2mbs(path).c_str(), &info) != 0) {
    return L"cannot open the metadata source " + path + L" (" + GLTK::wchar::mbs2wcs(std::strerror(errno)) + L").\n";
  }
  if (S_ISDIR(info.st_mode)) return L"the metadata source " + path + L" is a folder, not a movie.\n";
  if (!S_ISREG(info.st_mode)) return L"the metadata source " + path + L" is not a regular file.\n";
  return {};
}

void reportNotANumber(const wchar_t* option, const std::wstring& text, bool& usageError) {
  refuse(usageError, L"option %ls needs a number, not \"%ls\".\n", option, text.c_str());
}

// A whole number from `low` to `high` for `option`; otherwise refused with the accepted range.
template <typename T>
void rangedInteger(const wchar_t* option, const std::wstring& text, int64_t low, int64_t high, T& value,
                   bool& usageError) {
  // The number is checked as 64 bits and only then narrowed to T. The cast itself checks nothing,
  // so `low` and `high` must both fit T. A refused text leaves `value` as it was.
  int64_t read = 0;
  if (wholeInteger(text, low, high, read)) {
    value = static_cast<T>(read);
    return;
  }
  refuse(usageError, L"option %ls needs a whole number from %lld to %lld, not \"%ls\".\n", option,
         static_cast<long long>(low), static_cast<long long>(high), text.c_str());
}

}  // namespace

// Only the texts are emptied here. The numbers get their starting values in setDefaults(), which
// has to run before the first applyArgument(), as parse() and checkOptions() both do.
Option::Option() {
  // The capability strings stay empty until parse() loads them with a current GL context.
  source.clear();
  output.clear();
  thumb.clear();
  metaSource.clear();
  progressTarget.clear();
}

// Several values here are markers for "not given", which applySourceSettings() replaces once the
// source is known: -1 for audioFilter, keyFrameInterval and thumbInterval, 0xFFFFFFFF for
// videoBitRate, kCodecSameAsSource for the codec. A marker must stay outside what its option
// accepts, or a given value would be taken for a missing one.
void Option::setDefaults() {
  stitchMode = kStitchDynamic;
  tiltSmoothing = 0;
  // -1 also means that no tilt was chosen: any other value makes applySourceSettings() switch off
  // the automatic yaw stabilisation.
  tiltFrame = -1;
  audioFilterLevel = -20;
  audioFilter = -1;
  keyFrameInterval = -1;
  videoBitRate = 0xFFFFFFFFu;
  audioBitRate = 128000;
  thumbInterval = -1;
  videoWidth = -1;
  frameWidth = 1920;
  showCapability = false;
  helpAsked = false;
  ignoreTableMagic = false;
  replaceExisting = false;
  keepPartial = false;
  stabilization = VideoStabilizationMode{};
  // hardware_concurrency() may return 0 when the number is not known; the clamp makes that one
  // thread, and holds a large machine to kMaxThreads.
  threads = std::clamp(static_cast<int32_t>(std::thread::hardware_concurrency()), 1, kMaxThreads);
  codec = kCodecSameAsSource;
  source.clear();
  output.clear();
  // Stays empty until checkOutput() has allowed the output. `output` is the name as given, for
  // messages; this one is the path that came out of the check.
  outputFile.clear();
  thumb.clear();
  metaSource.clear();
}

// "/opt/Panofuse.osx" gives "/opt/Panofuse.conf", and a program without that ending,
// "/opt/Panofuse", gives the same by appending. The ending is compared with its case.
std::wstring Option::configPath(const std::wstring& programPath) {
  // As multibyte text (at most 2048 bytes), then back: the same cut the file name always had.
  const std::string bytes = GLTK::wchar::wcs2mbs(programPath);
  const std::string image(kPanofuseImageName);
  // Needs an image name of at least four characters: with fewer the subtraction would wrap round
  // and substr would throw.
  const std::string tail = image.substr(image.size() - 4);  // ".osx"
  std::string path;
  if (bytes.size() >= 4 && bytes.compare(bytes.size() - 4, 4, tail) == 0) {
    // Three characters are dropped, not four, so the dot stays and only "conf" has to be added.
    path = bytes.substr(0, bytes.size() - 3) + "conf";
  } else {
    path = bytes + ".conf";
  }
  return GLTK::wchar::mbs2wcs(path);
}

// Reads a JSON object whose "options" array holds arguments as they would be typed: {"options":
// ["-static", "-ts:5"]} gives those two words. Nothing in here is a usage error: a file of the
// wrong shape is reported and gives no arguments, an unusable element is reported and skipped, and
// the run goes on with the rest.
std::vector<std::wstring> Option::readConfig(const std::wstring& path) {
  std::vector<std::wstring> arguments;
  std::ifstream in(GLTK::wchar::wcs2mbs(path), std::ios::binary);
  // Having no configuration file is an ordinary case, so nothing is said about it.
  if (!in) return arguments;
  Console::out(L"reading %ls ...\n", path.c_str());
  // The extra parentheses round the first iterator are needed: without them the line would declare
  // a function instead of reading the file.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  picojson::value root;
  const std::string error = picojson::parse(root, text);
  // A text can be valid JSON and still be a list or a number. get<object>() below needs an object,
  // so the type is tested along with the error text.
  if (!error.empty() || !root.is<picojson::object>()) {
    Console::out(L"%ls - Hash is required.\n", path.c_str());
    return arguments;
  }
  const picojson::object& object = root.get<picojson::object>();
  const auto options = object.find("options");
  if (options == object.end() || !options->second.is<picojson::array>()) {
    Console::out(L"%ls - Array is required for \"option\".\n", path.c_str());
    return arguments;
  }
  for (const picojson::value& element : options->second.get<picojson::array>()) {
    if (!element.is<std::string>()) {
      Console::out(L"%ls - String is required for option values.\n", path.c_str());
      continue;
    }
    const std::string& value = element.get<std::string>();
    // The conversion would cut it, and a cut path may name another file.
    if (value.size() >= GLTK::wchar::kMaxChars) {
      Console::out(L"%ls - option value longer than %d bytes, skipped.\n", path.c_str(),
                   static_cast<int>(GLTK::wchar::kMaxChars - 1));
      continue;
    }
    arguments.push_back(GLTK::wchar::mbs2wcs(value));
  }
  return arguments;
}

// With XDG_CONFIG_HOME=/cfg the result is /cfg/omnira/Panofuse.conf; without it, HOME=/home/me
// gives /home/me/.config/omnira/Panofuse.conf. When neither is an absolute path the result is
// empty, and parse() then reads no user file.
std::wstring Option::userConfigPath() {
  // The base directory rules: a relative XDG_CONFIG_HOME is ignored.
  const char* home = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  // An empty variable fails this test too, since its first character is the terminator, and HOME
  // is tried next.
  if (home != nullptr && home[0] == '/') {
    base = home;
  } else if (const char* user = std::getenv("HOME"); user != nullptr && user[0] == '/') {
    base = std::string(user) + "/.config";
  } else {
    return {};
  }
  return GLTK::wchar::mbs2wcs(base + "/omnira/Panofuse.conf");
}

// The ranges and defaults in this text are typed by hand, while applyArgument() checks against
// constants. A change to a limit, a default or an option name has to be made in both places.
void Option::printHelp() {
  static const char* const kLines[] = {
      "Usage: Panofuse [options] source.MOV [output.MP4]",
      "       Panofuse -outdir:DIR [-list:FILE] [-jobs:N] [options] [source.MOV ...]",
      "Stitches the camera's dual-fisheye movie into an equirectangular 360-degree movie.",
      "",
      "  -outdir:DIR                   a batch: every source to DIR/NAME (NAME as for one movie);",
      "                                finished outputs are skipped, a failure does not stop the rest",
      "  -list:FILE                    (batch) more sources, one per line; - reads standard input",
      "  -jobs:N                       (batch) N movies at once (1 to 64, default 1)",
      "  -pending                      (batch) print SOURCE<TAB>OUTPUT for each one not finished yet",
      "  -progress:FILE                progress as JSON lines, appended to FILE (- for standard output)",
      "  -static / -dynamic            fixed seam / seam tracked frame by frame (default)",
      "  -threads:N                    seam worker threads (default: all hardware threads, at most 64)",
      "  -renderer:auto|gpu|cpu        who draws the frames (auto: the CPU on a software rasteriser)",
      "  -h264, -h265, -enableH265     output codec (default: the source's); HEVC needs -enableH265",
      "  -vb:BITS, -ab:BITS            video bit rate (1000 to 4000000000), audio (8000 to 512000)",
      "  -ki:N                         key-frame interval in frames (0: the encoder's choice)",
      "  -vw:N                         output width N (64 to 16384; height N/2)",
      "  -tf:N, -tf:off, -ts:N         tilt of frame N, no levelling, tilt averaged over +-N samples",
      "  -stabilize:LIST               comma list of off, yaw, lock, image, -yaw, -image",
      "  -lockDir, -image_gain:F       keep the starting heading; gain of the image stabiliser",
      "  -al:ON / -al:OFF, -af:DB      audio noise filter on/off, its level (-100 to 0, default -20)",
      "  -accFilter:OFF / ON           no low-pass on the older cameras' accelerometer",
      "  -stereo                       keep a stereo source's two channels (default: mono)",
      "  -spatial:sa3d                 the camera's spatial sound as a first-order ambisonic track",
      "  -thumb:WxH,A.B.C.D:PORT       stream a JPEG preview (sides up to 4096) to a TCP endpoint;",
      "                                -thumbInterval:N frames",
      "  -meta:PATH                    read the camera metadata from another file",
      "  -y                            replace an existing output this program did not write",
      "  -keepPartial                  keep the output of a source that could be read only in part",
      "  -spherical:v1                 spherical marking V1 only (default: V1 and V2 boxes)",
      "  -ignoreTableMagic             retry a calibration table without its first four bytes",
      "  -showCapability               system and OpenGL report, exit 0",
      "  -h                            the usage with the system and OpenGL report, exit 1",
      "  -v                            on a terminal, also the developers' lines and the OpenGL report",
      "  -kill:PID                     (alone) end a running Panofuse",
      "  --help, --version             this text / the version line, exit 0",
      "  -disableGL, -encodeFFmpeg, -reduceFrameSize, -ignoreBlackList, -YUY2, -NV12, -YV12, -IYUV,",
      "  -FFMPEG, -NONE                accepted from older callers and ignored (a line says so)",
      "",
      "Options are also read from Panofuse.conf beside the program, then from",
      "$XDG_CONFIG_HOME/omnira/Panofuse.conf (~/.config/omnira/); the command line comes last and wins.",
  };
  for (const char* line : kLines) std::printf("%s\n", line);
  std::fflush(stdout);
}

// Replaces a .mov ending in any case and otherwise appends: "VID.MOV" gives "VID.MP4", "clip.mov"
// gives "clip.mp4", "clip.avi" gives "clip.avi.mp4".
std::wstring Option::defaultOutput(const std::wstring& source) {
  std::wstring output = source;
  // More than four characters are asked for, so a file named just ".mov" keeps its name and
  // becomes ".mov.mp4" rather than a bare ending.
  if (output.size() > 4 && equalsNoCase(output.substr(output.size() - 4), L".mov")) {
    output.resize(output.size() - 4);
  }
  // The case is taken from the last character of the untouched source name, because `output` may
  // already have lost its ending here. "Clip.moV" therefore gives "Clip.MP4".
  const bool upper = !source.empty() && std::iswupper(static_cast<wint_t>(source.back()));
  output += upper ? L".MP4" : L".mp4";
  return output;
}

// Applies one word. What belongs to the run goes into the members, what only matters while reading
// (help, errors, file names, permissions) goes into `state`. Since a later word overwrites an
// earlier one, the order of the calls decides which source of options wins. The number in each
// substr() is the length of the prefix tested just before it and has to change with it.
void Option::applyArgument(const std::wstring& arg, ParseState& state) {
  struct Ignored {
    const wchar_t* argument;
    const wchar_t* message;
  };
  // Looked up only after the options below have not matched, and by the whole word:
  // "-encodeFFmpeg:qsv" is ignored, but the same option with a value not listed here is refused as
  // unknown.
  static const Ignored kIgnored[] = {
      {L"-disableGL", L"option disableGL is ignored.\n"},
      {L"-encodeFFmpeg", L"option encodeFFmpeg is ignored.\n"},
      {L"-encodeFFmpeg:libx", L"option encodeFFmpeg is ignored.\n"},
      {L"-encodeFFmpeg:qsv", L"option encodeFFmpeg is ignored.\n"},
      {L"-encodeFFmpeg:nvenc", L"option encodeFFmpeg is ignored.\n"},
      {L"-encodeFFmpeg:amf", L"option encodeFFmpeg is ignored.\n"},
      {L"-reduceFrameSize", L"option reduceFrameSize is ignored.\n"},
      {L"-ignoreBlackList", L"option ignoreBlackList is ignored.\n"},
      {L"-YUY2", L"option YUY2 is ignored.\n"},
      {L"-NV12", L"option NV12 is ignored.\n"},
      {L"-YV12", L"option YV12 is ignored.\n"},
      {L"-IYUV", L"option IYUV is ignored.\n"},
      {L"-FFMPEG", L"option FFMPEG is ignored.\n"},
      {L"-NONE", L"option NONE is ignored.\n"},
  };

  if (arg == L"-h") {
    state.help = true;
    helpAsked = true;
  } else if (arg == L"-v") {
    // Read by the driver before anything runs: the developers' lines on a terminal too.
  } else if (arg == L"-showCapability") {
    // parse() still returns false for this one, so nothing is stitched. usage() returns this flag,
    // and the driver turns that into exit code 0.
    showCapability = true;
    helpAsked = true;
    state.help = true;
  } else if (startsWith(arg, L"-ts:")) {
    // The number is stored before its range is tested, so a refused -5 does stand in
    // tiltSmoothing. It is not used: usageError makes parse() return false before the source is
    // opened.
    if (!strictInt32(arg.substr(4), tiltSmoothing)) {
      reportNotANumber(L"-ts:", arg.substr(4), state.usageError);
    } else if (tiltSmoothing < 0) {
      refuse(state.usageError, L"option -ts: needs a number of samples from 0, not \"%ls\".\n", arg.substr(4).c_str());
    }
  } else if (startsWith(arg, L"-tf:")) {
    if (arg.substr(4) == L"off") {
      // Shares its value with "-tf:-2": both words ask for the same thing.
      tiltFrame = -2;
    } else if (!strictInt32(arg.substr(4), tiltFrame)) {
      reportNotANumber(L"-tf:", arg.substr(4), state.usageError);
    } else if (tiltFrame < -4) {
      // -1 to -4 name the fixed orientations; no frame number is below them.
      refuse(state.usageError, L"option -tf: needs a frame number from 0, -1 to -4 or off, not \"%ls\".\n",
             arg.substr(4).c_str());
    }
  } else if (arg == L"-static") {
    stitchMode = kStitchStatic;
  } else if (arg == L"-dynamic") {
    stitchMode = kStitchDynamic;
  } else if (startsWith(arg, L"-ki:")) {
    // 0 leaves the interval to the encoder.
    rangedInteger(L"-ki:", arg.substr(4), 0, kMaxKeyFrameInterval, keyFrameInterval, state.usageError);
  } else if (startsWith(arg, L"-vb:")) {
    // Below a kilobit a second the encoders have no rate to aim at (they count in kilobits); the
    // run would fail at the writer after the source was opened.
    rangedInteger(L"-vb:", arg.substr(4), kMinVideoBitRate, kMaxVideoBitRate, videoBitRate, state.usageError);
  } else if (startsWith(arg, L"-ab:")) {
    rangedInteger(L"-ab:", arg.substr(4), kMinAudioBitRate, kMaxAudioBitRate, audioBitRate, state.usageError);
  } else if (startsWith(arg, L"-vw:")) {
    // 0 and 1 ask for the source's size; a width the encoder cannot take would end the run after the
    // whole source was read, with a 0 x 0 picture.
    int64_t width = 0;
    // Accepts 0, 1 and the range from kMinVideoWidth to kMaxVideoWidth; the widths from 2 up to
    // that minimum are refused. Reading into a local leaves videoWidth alone when the text is no
    // good.
    if (wholeInteger(arg.substr(4), 0, INT32_MAX, width) && (width <= 1 || (width >= kMinVideoWidth && width <= kMaxVideoWidth))) {
      videoWidth = static_cast<int32_t>(width);
    } else {
      refuse(state.usageError, L"option -vw: needs a width from %d to %d (or 0 for the source's), not \"%ls\".\n",
             kMinVideoWidth, kMaxVideoWidth, arg.substr(4).c_str());
    }
  } else if (startsWith(arg, L"-accFilter:")) {
    // Only noted here. The request is handed to the probe in applySourceSettings(), once the
    // source has been read.
    const std::wstring value = arg.substr(11);
    if (equalsNoCase(value, L"OFF") || value == L"0") {
      state.accFilterRequest = 0;
    } else if (equalsNoCase(value, L"ON") || value == L"1") {
      state.accFilterRequest = 1;
    } else {
      refuse(state.usageError, L"option -accFilter: needs OFF or ON, not \"%ls\".\n", value.c_str());
    }
  } else if (startsWith(arg, L"-thumb:")) {
    // The text is what is kept; the parsed endpoint serves only the checks here. A text that is
    // not empty also makes needsGl() ask for OpenGL, whichever renderer was chosen.
    thumb = arg.substr(7);
    const auto endpoint = parsePreviewEndpoint(thumb);
    if (!endpoint) {
      refuse(state.usageError, L"option -thumb: needs WIDTHxHEIGHT,A.B.C.D:PORT (sides 1 to %d, port 1 to 65535), not \"%ls\".\n",
             kMaxPreviewSide, thumb.c_str());
    } else if (endpoint->width > kMaxPreviewSide || endpoint->height > kMaxPreviewSide) {
      refuse(state.usageError, L"option -thumb: a preview of %dx%d is too large (sides 1 to %d).\n", endpoint->width,
             endpoint->height, kMaxPreviewSide);
    }
  } else if (startsWith(arg, L"-thumbInterval:")) {
    if (!strictInt32(arg.substr(15), thumbInterval)) {
      reportNotANumber(L"-thumbInterval:", arg.substr(15), state.usageError);
    } else if (thumbInterval < 1) {
      refuse(state.usageError, L"option -thumbInterval: needs a number of frames from 1, not \"%ls\".\n",
             arg.substr(15).c_str());
    }
  } else if (arg == L"-y") {
    replaceExisting = true;
  } else if (arg == L"-keepPartial") {
    keepPartial = true;
  } else if (startsWith(arg, L"-progress:")) {
    // Only the name is stored. The driver opens the target after parse() has succeeded, so a
    // refused command line does not touch it.
    progressTarget = arg.substr(10);
    if (progressTarget.empty()) refuse(state.usageError, L"option -progress: needs a file name, or - for standard output.\n");
  } else if (startsWith(arg, L"-outdir:") || startsWith(arg, L"-list:") || startsWith(arg, L"-jobs:") ||
             arg == L"-pending") {
    // A batch is asked for on the command line (where the driver takes these); a configuration file
    // must not turn every single-movie call into one.
    refuse(state.usageError, L"option %ls is taken on the command line only.\n", arg.c_str());
  } else if (arg == L"-ignoreTableMagic") {
    ignoreTableMagic = true;
  } else if (startsWith(arg, L"-threads:")) {
    if (!strictInt32(arg.substr(9), threads)) {
      reportNotANumber(L"-threads:", arg.substr(9), state.usageError);
    } else if (threads < 0) {
      refuse(state.usageError, L"option -threads: needs a number from 0 to %d, not \"%ls\".\n", kMaxThreads,
             arg.substr(9).c_str());
    } else if (threads > kMaxThreads) {
      // Too many threads are lowered with a line about it, not refused, unlike a negative number:
      // the run can go on with fewer.
      Console::out(L"option -threads: is capped at %d.\n", kMaxThreads);
      threads = kMaxThreads;
    }
  } else if (startsWith(arg, L"-renderer:")) {
    if (const auto choice = parseRendererChoice(arg.substr(10))) {
      renderer = *choice;
    } else {
      refuse(state.usageError, L"invalid renderer: `%ls` (auto, gpu or cpu).\n", arg.substr(10).c_str());
    }
  } else if (arg == L"-stereo") {
    stereo = true;
  } else if (startsWith(arg, L"-spatial:")) {
    if (equalsNoCase(arg.substr(9), L"sa3d")) {
      ambisonicTrack = true;
    } else {
      refuse(state.usageError, L"option -spatial: takes sa3d, not \"%ls\".\n", arg.substr(9).c_str());
    }
  } else if (startsWith(arg, L"-spherical:")) {
    const std::wstring version = arg.substr(11);
    if (equalsNoCase(version, L"v1")) {
      sphericalV2 = false;
    } else if (equalsNoCase(version, L"v2")) {
      sphericalV2 = true;
    } else {
      refuse(state.usageError, L"option -spherical: takes v1 or v2, not \"%ls\".\n", version.c_str());
    }
  } else if (startsWith(arg, L"-meta:")) {
    // The path is checked in parse(), after the last argument, because a later -meta: may replace
    // it. An empty "-meta:" takes back one given in a configuration file.
    metaSource = arg.substr(6);
  } else if (arg == L"-h264") {
    codec = kCodecH264;
  } else if (arg == L"-h265") {
    codec = kCodecHEVC;
  } else if (arg == L"-enableH265") {
    // A permission, not a choice of codec. It is weighed against the source and the output
    // together in applySourceSettings(), so it may stand before or after -h265.
    state.enableH265 = true;
  } else if (startsWith(arg, L"-stabilize:")) {
    // The words work from left to right on two separate settings, yaw and image. "off,image"
    // leaves the yaw off and turns the image part on, while "image,off" ends with both off. A word
    // that is not known is reported and passed over; it does not stop the run.
    std::wstringstream list(arg.substr(11));
    std::wstring token;
    while (std::getline(list, token, L',')) {
      if (token == L"off") {
        stabilization.yaw = VideoStabilizationMode::OFF;
        stabilization.image = 0;
      } else if (token == L"yaw") {
        stabilization.yaw = VideoStabilizationMode::FOLLOW;
      } else if (token == L"lock") {
        stabilization.yaw = VideoStabilizationMode::LOCK_DIR;
      } else if (token == L"image") {
        stabilization.image = 1;
      } else if (token == L"-yaw") {
        stabilization.yaw = VideoStabilizationMode::OFF;
      } else if (token == L"-image") {
        stabilization.image = 0;
      } else {
        Console::out(L"invalid stabilize option: `%ls`, ignored.\n", token.c_str());
      }
    }
  } else if (arg == L"-lockDir") {
    // Kept apart from the LOCK_DIR of "-stabilize:lock" because the two part ways in
    // applySourceSettings(): with a tilt given by -tf:, this request is dropped to OFF, while
    // LOCK_DIR stays.
    stabilization.yaw = VideoStabilizationMode::LOCK_DIR_REQUESTED;
  } else if (startsWith(arg, L"-image_gain:")) {
    if (!strictFloat(arg.substr(12), stabilization.imageGain)) {
      reportNotANumber(L"-image_gain:", arg.substr(12), state.usageError);
    } else if (stabilization.imageGain < 0) {
      refuse(state.usageError, L"option -image_gain: needs a gain from 0, not \"%ls\".\n", arg.substr(12).c_str());
    }
  } else if (startsWith(arg, L"-af:")) {
    // A noise suppression in decibels: 0 filters nothing, the camera's own setting is -20.
    rangedInteger(L"-af:", arg.substr(4), kMinAudioFilterLevel, 0, audioFilterLevel, state.usageError);
  } else if (startsWith(arg, L"-al:")) {
    audioFilter = equalsNoCase(arg.substr(4), L"ON") ? 1 : 0;
  } else {
    for (const Ignored& ignored : kIgnored) {
      if (arg == ignored.argument) {
        Console::out(L"%ls", ignored.message);
        return;
      }
    }
    // A misspelt option would otherwise name the source or, worse, the output that gets written.
    // A file whose name begins with "-" is given as "./-name".
    if (!arg.empty() && arg[0] == L'-') {
      refuse(state.usageError, L"unknown option %ls.\n", arg.c_str());
      return;
    }
    // How many names there are is judged in assignFiles(), once all arguments have been read.
    state.files.push_back(arg);
  }
}

// Tries the options on a scratch object, so no real settings change and no movie is opened.
// Refusals are printed on the way by applyArgument(). The result is false when an option was
// refused or a file name stood among them; `help` is set in either case.
bool Option::checkOptions(const std::vector<std::wstring>& options, bool& help) {
  Option scratch;
  scratch.setDefaults();
  ParseState state;
  for (const std::wstring& option : options) scratch.applyArgument(option, state);
  help = state.help || scratch.helpAsked || scratch.showCapability;
  return !state.usageError && state.files.empty();
}

// Names from the configuration files count too: one in a file and two on the command line make
// three and are refused. With no name at all both members stay empty, and parse() fills in the
// defaults.
bool Option::assignFiles(const std::vector<std::wstring>& files) {
  // One run reads one source and writes one output. More names are refused, never taken as the
  // output: "Panofuse *.MOV" would otherwise write over the last camera original. Several sources are
  // a batch, which names its output folder (-outdir:).
  if (files.size() > 2) {
    // Three names can be printed without a further test because this branch has at least three;
    // the dots show that there were more.
    std::fprintf(stderr, "Panofuse takes one source and one output, but %zu file names were given (%s, %s, %s%s): "
                 "refused, nothing was written (-outdir:DIR stitches several movies into DIR).\n",
                 files.size(), GLTK::wchar::wcs2mbs(files[0]).c_str(),
                 GLTK::wchar::wcs2mbs(files[1]).c_str(), GLTK::wchar::wcs2mbs(files[2]).c_str(),
                 files.size() > 3 ? ", ..." : "");
    std::fflush(stderr);
    return false;
  }
  if (!files.empty()) source = files[0];
  if (files.size() > 1) output = files[1];
  return true;
}

// Makes the context and the report once per environment. True means that a context is current, not
// that it is good enough: whether the entry points are there is left in capabilityOK, which
// usableGl() tests as well.
bool Option::loadReport(RunEnvironment& environment) {
  if (environment.reportLoaded) return GLTKContext::anyCurrent();
  // Set before the attempt, so a context that could not be made is not tried again by a later
  // call. The driver also reads this flag with capabilityOK to tell a lack of OpenGL from a usage
  // error.
  environment.reportLoaded = true;
  if (!GLTKContext::anyCurrent()) {
    auto context = std::make_unique<GLTKContext>();
    if (!context->init() || !context->makeCurrent()) {
      Console::why(L"OpenGL context could not be created.\n");
      return false;
    }
    // The context has to outlive this call, since the run draws on it. On the failure path above,
    // the local pointer destroys it instead.
    environment.context = std::move(context);
    // The system report names the GL renderer of the context now current.
    environment.systemInfo = GLTK::SystemInfo();
  }
  environment.capability.load_capability();
  environment.capabilityOK = environment.capability.allEntryPointsPresent();
  return true;
}

// Asked twice by parse(): with no probe before the source has been read, when only the preview and
// the renderer can decide, and again when the projection is known.
bool Option::needsGl(const Tagscope* probe) const {
  // The preview is drawn on GL; an equirectangular source is re-projected on GL.
  if (!thumb.empty()) return true;
  if (probe != nullptr && probe->makerNote.type != ExifParser::PROJECTION_DUAL_FISHEYE) return true;
  // The answer may be empty, when only the name of the GL driver could settle it. An empty answer
  // differs from true just as false does, so the undecided case counts as needing OpenGL.
  return drawsOnCpuWithoutContext(renderer, hasGpuDevice()) != std::optional<bool>(true);
}

// Works from cheap to costly: arguments, file names, OpenGL if already known to be needed, the
// source, output and metadata paths, and last the probe of the source. True means that the
// members, outputFile and the probe are ready for the run. False comes with `reason` set, and with
// `source` and `output` filled in for the usage text.
bool Option::parse(int argc, wchar_t** argv, RunEnvironment& environment, ExitStatus& reason) {
  reason = kExitDone;
  setDefaults();

  std::vector<std::wstring> arguments;
  // No program path, no file beside it: the current folder is not the program's.
  if (argc > 0 && argv != nullptr && argv[0] != nullptr && argv[0][0] != L'\0') {
    arguments = readConfig(configPath(argv[0]));
  }
  if (const std::wstring user = userConfigPath(); !user.empty()) {
    std::vector<std::wstring> more = readConfig(user);
    arguments.insert(arguments.end(), more.begin(), more.end());
  }
  // Starts at 1 because argv[0] is the program path. The entries must not be null; the driver
  // passes copies in which a null has become an empty text.
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);

  ParseState state;
  for (const std::wstring& argument : arguments) applyArgument(argument, state);
  if (!assignFiles(state.files)) state.usageError = true;

  // Done before the early return for help and errors, because usage() prints both names. The
  // output name is derived from the source, so the source has to come first.
  if (source.empty()) source = L"./images/source.mov";
  if (output.empty()) output = defaultOutput(source);

  if (state.help || state.usageError) {
    reason = kExitUsage;
    return false;
  }
  // GL only for a run that draws on it, or where only the GL renderer string can choose the renderer.
  if (needsGl(nullptr) && !usableGl(environment)) {
    // The driver replaces this with kExitNoGraphics when the report was loaded and capabilityOK is
    // false.
    reason = kExitUsage;
    return false;
  }
  // One sentence at most is kept: the output is looked at only when the source is in order, and
  // the metadata source only when both are.
  std::wstring problem = sourceProblem(source);
  if (problem.empty()) {
    const GLTK::OutputDecision target = checkOutput(output, source, metaSource, replaceExisting);
    if (target.allowed()) {
      outputFile = GLTK::wchar::mbs2wcs(target.path);
    } else {
      problem = GLTK::wchar::mbs2wcs(target.refusal) + L"\n";
    }
  }
  // The file the metadata is read from is opened like the source: a FIFO or a device would hang the
  // read.
  if (problem.empty() && !metaSource.empty()) problem = metaSourceProblem(metaSource);
  if (!problem.empty()) {
    sayWhy(L"%ls", problem.c_str());
    // A requested HEVC output is refused for itself, whatever the source.
    reason = codec == kCodecHEVC && !state.enableH265 ? kExitHevcNotEnabled : kExitUsage;
    return false;
  }
  // Has to come before the second OpenGL question, which reads the projection that the probe found
  // here.
  if (!applySourceSettings(state, environment.probe, reason)) return false;
  // A source that is already equirectangular needs OpenGL even with the CPU renderer, which could
  // not be known earlier. When the first check already made the context, this call finds it and
  // makes no other.
  if (needsGl(&environment.probe) && !usableGl(environment)) {
    reason = kExitUsage;
    return false;
  }
  // Without a report there is no driver name to judge by. needsGl() has then just answered that
  // the CPU draws, so the automatic choice counts as the CPU.
  environment.cpuRenderer = environment.reportLoaded ? drawsOnCpu(renderer, environment.capability.driver)
                                                     : renderer != RendererChoice::Gpu;
  return true;
}

// The order matters: loadReport() is what sets capabilityOK, so it has to run before the flag is
// read.
bool Option::usableGl(RunEnvironment& environment) {
  return loadReport(environment) && environment.capabilityOK;
}

// Settles what depends on the source, replacing only values still at their markers, so an option
// that was given wins. The codec must be settled before the bit rate, which is chosen for it. A
// false result has its reason set.
bool Option::applySourceSettings(const ParseState& state, Tagscope& probe, ExitStatus& reason) {
  bool result = false;
  if (probe.probe(source)) {
    frameWidth = probe.width;
    probe.accFilter = state.accFilterRequest;
    if (codec == kCodecSameAsSource) codec = probe.codec;
    // A source at 29.97 frames a second is in the thirty class and gets an interval of 30; one at
    // 15 or 24 gets 15. The limit lies below 29.97 so that this common rate is not missed.
    const bool thirtyClass = probe.frameRate > 29.0f;
    if (keyFrameInterval == -1) {
      keyFrameInterval = thirtyClass ? 30 : 15;
      Console::out(L"key-frame interval: %d\n", keyFrameInterval);
    }
    if (videoBitRate == 0xFFFFFFFFu) {
      // The measured rate is a float from the sample tables; shown as a whole number of bits.
      const float measured = probe.videoBitRate;
      // Turning a NaN, a negative or a too large float into an integer is undefined in C++. The
      // first two are shown as 0, and the cap of 1.8e19 lies just below the largest 64-bit value,
      // about 1.845e19.
      const unsigned long shown =
          std::isfinite(measured) && measured > 0 ? static_cast<unsigned long>(std::min(measured, 1.8e19f)) : 0ul;
      Console::out(L"source video bitrate: %lu\n", shown);
      videoBitRate = probe.default_bitrate(videoWidth, codec == kCodecHEVC);
      Console::out(L"output video bitrate: %lu\n", static_cast<unsigned long>(videoBitRate));
    }
    // The first camera's microphones hiss; the later ones filter on their own.
    if (audioFilter == -1) audioFilter = probe.cameraVersion < CameraModel::CAMERA_LARK ? 1 : 0;
    if (thumbInterval == -1) thumbInterval = thirtyClass ? 30 : 15;
    // Only settings that were left open or merely requested are cut back here; a yaw mode or image
    // stabilisation named in -stabilize: stays.
    if (tiltFrame != -1) {
      // A fixed or disabled tilt has no level horizon to stabilise against.
      if (stabilization.yaw == VideoStabilizationMode::AUTO ||
          stabilization.yaw == VideoStabilizationMode::LOCK_DIR_REQUESTED) {
        stabilization.yaw = VideoStabilizationMode::OFF;
      }
      if (stabilization.image == -1) stabilization.image = 0;
    }
    // Runs after the tilt has been considered, so it works on the yaw and image values as cut back
    // above.
    stabilization.resolvState(probe.makerNote.stabilize, probe.hasGyroData);
    std::wstring mode;
    stabilization.to_s(mode);
    Console::out(L"Stabilizer mode: %ls.\n", mode.c_str());
    result = true;
  } else {
    reason = kExitUsage;
    sayWhy(L"the source %ls could not be read as a camera movie.\n", source.c_str());
    if (probe.width < 0) {
      Console::out(L"Failed to acquire frame size.\n");
      // The reader may fail on a movie and still have recognised its codec. The exit code then
      // names HEVC as the cause, not a bad argument.
      if (probe.codec == Tagscope::CODEC_HEVC) reason = kExitHevcNotEnabled;
    }
  }
  // Tested even when the probe failed, and its reason then replaces the earlier one. An HEVC
  // source needs the permission even with -h264, since it has to be decoded; an output that took
  // its codec from the source is covered because `codec` is settled by now.
  if (!state.enableH265 && (probe.codec == Tagscope::CODEC_HEVC || codec == kCodecHEVC)) {
    sayWhy(L"H.265/HEVC %ls needs -enableH265.\n",
                 probe.codec == Tagscope::CODEC_HEVC ? L"source" : L"output");
    reason = kExitHevcNotEnabled;
    result = false;
  }
  return result;
}

// The driver asks this before usage() to decide whether a context must be made for the report, and
// usage() asks it again to decide whether to print. Both have to use the same test, or the report
// would be printed without having been loaded.
bool Option::showsReport() const { return !Console::toTerminal() || helpAsked || Console::verbose(); }

// Printed after runs that failed as well as for help. The result is not success or failure: true
// means that the report was what the user wanted, and the driver then exits with 0.
bool Option::usage(const RunEnvironment& environment) const {
  Console::out(L"\n");
  Console::out(L"Panofuse %s\n", kPanofuseVersion);
  Console::out(L"usage: %s [options] [source.mov] [output.mp4]\n", kPanofuseImageName);
  Console::out(L"    <source.mov>        : input file.\n");
  Console::out(L"        %ls\n", source.c_str());
  Console::out(L"    <output.mp4>        : outout file.\n");
  Console::out(L"        %ls\n", output.c_str());
  Console::out(L"\n");
  // The system and OpenGL report: always for a program reading the output (by position: the renderer
  // line comes after the report's closing empty line), on a terminal when asked for (-h, -showCapability, -v) or when OpenGL is
  // what failed.
  if (showsReport() || (environment.reportLoaded && !environment.capabilityOK)) {
    environment.systemInfo.show();
    Console::out(L"openGL informations:\n");
    environment.capability.dump_summary("  ");
    // The full list of capabilities is long, so it appears only when asked for by -showCapability
    // or when something in it explains why OpenGL was refused.
    if (showCapability || (environment.reportLoaded && !environment.capabilityOK)) {
      environment.capability.dump_capability("  ");
      Console::out(L"  Summary: %s\n", environment.capabilityOK ? "OK" : "insufficient");
    }
    // The report ends with its empty line; the renderer is said after it.
    Console::out(L"\n");
    Console::out(L"  renderer: %s (-renderer:%s)\n", drawsOnCpu(renderer, environment.capability.driver) ? "cpu" : "gpu",
                 rendererChoiceName(renderer));
  } else {
    Console::out(L"(-h shows the system and OpenGL report, --help the options)\n");
    Console::out(L"\n");
  }
  return showCapability;
}
