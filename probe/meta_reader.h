// MetaReader: the probe program's command processor and reporter. For a movie it prints one
// "result: " JSON line (sensor data, projection, codec, decodability, sound, duration, bit rate and the
// camera's fields); for a JPEG or DNG still the maker note's fields. It also writes the sensor streams
// as JSON files and dumps the maker note. The desktop viewer starts the program for every file it
// shows and reads that line, so every file, however damaged, ends in a result or a failure.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "meta/exif_parser.h"
#include "orientation/accel_sensor_stream_embed.h"
#include "orientation/view_heading.h"
#include "orientation/yaw_stabilizer.h"
#include "probe/tagscope.h"

class MetaReader {
public:
  static constexpr const wchar_t* kImageName = L"Tagscope.osx";
  static constexpr const wchar_t* kVersion = L"2.8.1.2019.05.28";
  // Arguments beyond this many (the program name included) are not looked at.
  static constexpr int kMaxArguments = 10;
  // A batch line longer than this is cut; the rest of it is skipped, not read as another line.
  static constexpr size_t kMaxLineChars = 4096;

  MetaReader() = default;
  virtual ~MetaReader() = default;
  MetaReader(const MetaReader&) = delete;
  MetaReader& operator=(const MetaReader&) = delete;

  // With two or more arguments: one file report (exit status 0, or the usage text and 1). With
  // fewer: the batch mode, one report per line of `input`.
  static int process(int argc, const std::wstring* argv, std::istream& input);
  // "--json": every file argument reported as one bare JSON object a line ("file", then the report's
  // keys, or "status":"failed" and "error"); nothing else on standard output.
  static int processJson(const std::vector<std::wstring>& arguments);

  // The usage text the viewer knows ("-h", and after a failure).
  static void usage();
  // "--help": the usage text and the switches it does not name.
  static void help();

  // Why `path` cannot be reported before it is opened (missing, a folder, empty, or not a regular
  // file, which might never end or never answer); empty when it can.
  static std::wstring sourceProblem(const std::wstring& path);

  // The movie parse: the source probe, the sensor streams, the yaw track and the optional fields.
  bool parse(const std::wstring& file);
  bool parse_JPEG(const std::wstring& file, bool dump);
  bool parse_DNG(const std::wstring& file, bool dump);
  void dumpToJSON() const;
  void dumpToJSON_still(bool isDNG) const;
  // After the report line: the maker note of every RMKN box, then the spherical XML and the XMP.
  void dumpMovie() const;

  // The requested record files of a movie; false when one cannot be written.
  struct RecordPaths {
    std::wstring rdtd, rdtb, rdtc;
  };
  bool writeRecords(const RecordPaths& paths) const;

  std::wstring path;
  Tagscope probe;
  std::vector<AccelSensorStreamEmbed::Gyro> gyro;
  std::vector<AccelSensorStreamEmbed::Ecompass> compass;
  std::vector<AccelSensorStreamEmbed::TopBottomCorrection> gravity;
  uint16_t gyroRate = 0, compassRate = 0, gravityRate = 0;
  YawStabilizer yaw;
  std::string sphericalText;
  ViewHeading viewHeading;
  std::string gps;
  int32_t frameWidth = 0, frameHeight = 0;
  bool hasSpatialSound = false;
  uint8_t profile_idc = 0;
  bool constrained_set1_flag = false;
  bool fullRange = false;
  bool hasSA3DSound = false;
  ExifParser::OMNIRA still;
  uint32_t stripOffset = 0, stripBytes = 0;
  uint32_t table1Offset = 0, table1Bytes = 0;
  uint32_t table2Offset = 0, table2Bytes = 0;
  // The picture size of a JPEG without the camera's maker note (0 otherwise).
  uint32_t imageWidth = 0, imageHeight = 0;

private:
  struct Request {
    std::wstring source;
    RecordPaths records;
    bool set1 = false;
    bool dump = false;
  };
  // The per-file step; true when a report line was printed.
  static bool report(const Request& request);
  static bool reportFile(const Request& request);
  void readMovieBoxes(const std::wstring& file);
  void initYaw(const MP4::Container& container, int frameRateClass, bool reversed);
};
