// The probe program's per-file report, its command line and its batch mode.
#include "probe/meta_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cmath>
#include <cwctype>
#include <limits>
#include <locale>
#include <sstream>
#include <stdexcept>

#include "gltk/console.h"
#include "gltk/file_io.h"
#include "gltk/wchar.h"
#include "lib/version/version.h"
#include "meta/camera_model.h"
#include "mp4/container.h"
#include "mp4/movie_boxes.h"
#include "mp4/sample_boxes.h"
#include "mp4/spatial_data.h"
#include "mp4/user_data_boxes.h"
#include "mp4/uuid_box.h"
#include "orientation/video_stabilization_mode.h"
#include "probe/jpeg_frame.h"
#include "probe/json_text.h"
#include "probe/record_file.h"
#include "probe/set1_patch.h"
#include "probe/tagscope_exit.h"

using GLTK::Console;

namespace {

// JPEG stills carry their Exif segment at the front; the maker note is found in this much.
constexpr uint64_t kJpegHead = 65536;
// A DNG is read whole; a file larger than this is not a still the camera wrote.
constexpr uint64_t kMaxDng = uint64_t{512} << 20;
// The maker note of a movie is a few kilobytes.
constexpr uint64_t kMaxMakerNote = uint64_t{16} << 20;
// A position text is a few dozen bytes.
constexpr uint64_t kMaxLocation = 4096;

bool endsWithNoCase(const std::wstring& text, std::wstring_view tail) {
  if (text.size() < tail.size()) return false;
  return std::equal(tail.begin(), tail.end(), text.end() - static_cast<std::ptrdiff_t>(tail.size()),
                    [](wchar_t upper, wchar_t c) { return std::towupper(static_cast<wint_t>(c)) == static_cast<wint_t>(upper); });
}

// Reads up to `cap` bytes of a file from `offset`; empty when nothing could be read.
std::vector<uint8_t> readFile(const std::wstring& path, uint64_t offset, uint64_t cap, size_t reserveFront = 0) {
  std::vector<uint8_t> bytes;
  GLTK::FileIO file(path, 'r');
  if (!file.isOpen()) return bytes;
  const uint64_t length = file.length();
  // A pipe or a device reports no length: read what comes, up to one piece.
  const uint64_t want = length > offset ? std::min(length - offset, cap) : std::min(cap, kJpegHead);
  bytes.resize(reserveFront + static_cast<size_t>(want));
  if (offset != 0 && !file.seek_set(offset)) return {};
  const int64_t got = file.read(bytes.data() + reserveFront, want);
  if (got <= 0) return {};
  bytes.resize(reserveFront + static_cast<size_t>(got));
  return bytes;
}

// A box's payload as the file holds it: no more than is there, and no more than `cap`.
std::vector<uint8_t> payloadOf(const MP4::Container& container, const MP4::BOX& box, uint64_t cap) {
  if (box.size() <= box.headerSize()) return {};
  return readFile(container.path(), box.payloadStart(), std::min(box.size() - box.headerSize(), cap));
}

// A recording cut short: a top-level box claims more bytes than the file holds. The movie box, which
// the camera writes last, cut short is a damaged movie even when its tracks parse. Media data cut short
// behind a whole movie box (a movie written moov first) still plays up to the cut: the sample table
// describes it.
bool truncated(const MP4::Container& container) {
  if (container.root() == nullptr) return false;
  GLTK::FileIO file(container.path(), 'r');
  const uint64_t length = file.length();
  if (length == 0) return false;  // a device or pipe: nothing to compare with
  const MP4::BOX* movie = container.movie();
  for (const auto& box : container.root()->children()) {
    if (box->end() <= length) continue;
    const bool playable = box->is(MP4::fourcc("mdat")) && movie != nullptr && movie->end() <= box->start() &&
                          container.findFirst("moov.trak.mdia.minf.stbl") != nullptr;
    return !playable;
  }
  return false;
}

const wchar_t* boolText(bool value) { return value ? L"true" : L"false"; }

unsigned bitRateText(float rate) {
  if (!(rate >= 0)) return 0;  // also NaN
  if (rate >= 4294967295.0f) return std::numeric_limits<unsigned>::max();
  return static_cast<unsigned>(rate);
}

std::wstring jsonText(const std::string& bytes) { return ProbeJson::toJsonValueL(bytes); }

// The four camera texts both reports begin their optional fields with.
void cameraTexts(std::wostringstream& out, const ExifParser::OMNIRA& note) {
  if (!note.model.empty()) out << L", \"model\":" << jsonText(note.model);
  if (!note.software.empty()) out << L", \"software\":" << jsonText(note.software);
  if (!note.version.empty()) out << L", \"cpuVersion\":" << jsonText(note.version);
  if (!note.serialNumber.empty()) out << L", \"cameraSerial\":" << jsonText(note.serialNumber);
}

std::wstring exceptionText(const char* text) { return GLTK::wchar::mbs2wcs(text ? text : ""); }

// Whether causes also go to standard error: for a person or a script running one command, not in the
// viewer's batch mode, whose standard error may be a pipe nobody empties.
bool g_causesOnStandardError = false;

// A cause of failure: on standard output as every cause of this program when a program reads it, and on
// standard error (never twice on one terminal).
void sayWhy(const std::wstring& text) {
  if (!g_causesOnStandardError || !isatty(STDOUT_FILENO)) Console::out(L"%ls", text.c_str());
  if (!g_causesOnStandardError) return;
  const std::string bytes = GLTK::wchar::wcs2mbs(text);
  std::fwrite(bytes.data(), 1, bytes.size(), stderr);
}

// Why a record file must not be written at path, or empty. It is never the source itself (by any name:
// a hard or symbolic link reaches the same file), never a folder, and never a file that holds a movie
// or a still; a device or pipe takes the text as it comes.
std::wstring recordFileProblem(const std::wstring& source, const std::wstring& path) {
  struct stat record {};
  if (::stat(GLTK::wchar::wcs2mbs(path).c_str(), &record) != 0) return {};
  struct stat movie {};
  if (::stat(GLTK::wchar::wcs2mbs(source).c_str(), &movie) == 0 && movie.st_dev == record.st_dev &&
      movie.st_ino == record.st_ino) {
    return L"is the movie being read";
  }
  if (S_ISDIR(record.st_mode)) return L"is a folder";
  if (!S_ISREG(record.st_mode)) return {};
  const std::vector<uint8_t> head = readFile(path, 0, 12);
  if (head.size() >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return L"holds a JPEG picture";
  if (head.size() >= 4 && ((head[0] == 'I' && head[1] == 'I' && head[2] == 42 && head[3] == 0) ||
                           (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && head[3] == 42))) {
    return L"holds a TIFF or DNG picture";
  }
  if (head.size() >= 8) {
    const std::string_view type(reinterpret_cast<const char*>(head.data()) + 4, 4);
    for (const char* box : {"ftyp", "moov", "mdat", "free", "skip", "wide", "uuid", "pnot"}) {
      if (type == box) return L"holds a movie";
    }
  }
  return {};
}

}  // namespace

std::wstring MetaReader::sourceProblem(const std::wstring& path) {
  struct stat info{};
  if (::stat(GLTK::wchar::wcs2mbs(path).c_str(), &info) != 0) {
    return L"cannot open " + path + L" (" + GLTK::wchar::mbs2wcs(std::strerror(errno)) + L").\n";
  }
  if (S_ISDIR(info.st_mode)) return path + L" is a folder, not a movie or a still.\n";
  if (!S_ISREG(info.st_mode)) return path + L" is not a regular file (a FIFO, a device or a socket): not read.\n";
  if (info.st_size == 0) return path + L" is empty.\n";
  return {};
}

void MetaReader::usage() {
  Console::out(L"\n");
  Console::out(L"Tagscope %ls\n", kVersion);
  Console::out(L"usage: %ls [options] <source.mp4>\n  source.mp4      : input file.\n  -rdtd:rdtd.json : dump RDTD data\n"
               L"  -set1           : overwrite constrained_set1_flag to 1, if H.264 and profile_idc is 66.\n\n",
               kImageName);
}

void MetaReader::help() {
  usage();
  Console::out(L"  -rdtb:rdtb.json : dump RDTB data\n  -rdtc:rdtc.json : dump RDTC data\n"
               L"  -dump           : after the report, dump the maker note (and a movie's spherical XML and XMP)\n"
               L"  --json FILE...  : one JSON object per file, \"file\" first (\"error\" when it failed); for scripts\n"
               L"  -h              : this usage, exit status 1\n  --help          : this text, exit status 0\n"
               L"  --version       : the release number\n"
               L"Without arguments, one report per line of standard input (source, then TAB-separated\n"
               L"RDTD, RDTB and RDTC paths).\n");
}

int MetaReader::process(int argc, const std::wstring* argv, std::istream& input) {
  // Alone, the two questions every installed program answers; anywhere else they are file names.
  if (argc == 2 && argv[1] == L"--version") {
    Console::outNarrow("Tagscope %.*s\n", static_cast<int>(omnira::kVersion.size()), omnira::kVersion.data());
    return kTagscopeDone;
  }
  if (argc == 2 && argv[1] == L"--help") {
    help();
    return kTagscopeDone;
  }
  if (argc >= 2 && std::find(argv + 1, argv + argc, std::wstring(L"--json")) != argv + argc) {
    return processJson(std::vector<std::wstring>(argv + 1, argv + argc));
  }
  if (argc >= 2) {
    g_causesOnStandardError = true;
    Request request;
    bool help = false;
    bool haveSource = false;
    for (int i = 1; i < std::min(argc, kMaxArguments); ++i) {
      const std::wstring& a = argv[i];
      if (a == L"-h") {
        help = true;
      } else if (a.starts_with(L"-rdtd:")) {
        request.records.rdtd = a.substr(6);
      } else if (a.starts_with(L"-rdtb:")) {
        request.records.rdtb = a.substr(6);
      } else if (a.starts_with(L"-rdtc:")) {
        request.records.rdtc = a.substr(6);
      } else if (a == L"-set1") {
        request.set1 = true;
      } else if (a == L"-dump") {
        request.dump = true;
      } else if (!haveSource) {
        request.source = a;
        haveSource = true;
      }
    }
    if (!haveSource) {
      if (!help) return kTagscopeDone;
      usage();
      return kTagscopeFailed;
    }
    if (report(request)) return kTagscopeDone;
    usage();
    return kTagscopeFailed;
  }

  // Batch mode: one report per line; the viewer pairs the answers with its lines, so every line
  // with a field gets exactly one result line.
  std::string line;
  for (;;) {
    line.clear();
    bool any = false;
    int c;
    while ((c = input.get()) != std::char_traits<char>::eof()) {
      any = true;
      if (c == '\n') break;
      // A longer line is cut; what is left of it is not taken for another line.
      if (line.size() < kMaxLineChars * 4) line.push_back(static_cast<char>(c));
    }
    if (!any) break;
    const size_t cr = line.find('\r');
    if (cr != std::string::npos) line.resize(cr);
    std::vector<std::wstring> fields;
    size_t at = 0;
    while (at < line.size() && fields.size() < 4) {
      const size_t tab = line.find('\t', at);
      const size_t end = tab == std::string::npos ? line.size() : tab;
      if (end > at) fields.push_back(GLTK::wchar::mbs2wcs(std::string_view(line).substr(at, end - at)));
      at = end + 1;
    }
    if (fields.empty()) continue;
    Request request;
    request.source = fields[0];
    if (fields.size() > 1) request.records.rdtd = fields[1];
    if (fields.size() > 2) request.records.rdtb = fields[2];
    if (fields.size() > 3) request.records.rdtc = fields[3];
    if (!report(request)) Console::out(L"result: {\"status\":\"failed\"}\n");
  }
  return kTagscopeDone;
}

bool MetaReader::report(const Request& request) {
  // Whatever goes wrong with one file (memory, a library's exception) fails that file's report only:
  // the batch goes on with the next line.
  try {
    return reportFile(request);
  } catch (const std::exception& error) {
    Console::out(L"%ls\n", exceptionText(error.what()).c_str());
    return false;
  }
}

bool MetaReader::reportFile(const Request& request) {
  MetaReader reader;
  const std::wstring& file = request.source;
  // Opening a FIFO waits for a writer and a device may never end: only regular files are read.
  if (const std::wstring problem = sourceProblem(file); !problem.empty()) {
    sayWhy(problem);
    return false;
  }
  if (file.size() >= 5 && endsWithNoCase(file, L".DNG")) {
    const bool ok = reader.parse_DNG(file, request.dump);
    if (ok) reader.dumpToJSON_still(true);
    return ok;
  }
  if ((file.size() >= 5 && endsWithNoCase(file, L".JPG")) || (file.size() >= 6 && endsWithNoCase(file, L".JPEG"))) {
    const bool ok = reader.parse_JPEG(file, request.dump);
    if (ok) reader.dumpToJSON_still(false);
    return ok;
  }
  for (const std::wstring* record : {&request.records.rdtd, &request.records.rdtb, &request.records.rdtc}) {
    if (record->empty()) continue;
    const std::wstring problem = recordFileProblem(file, *record);
    if (problem.empty()) continue;
    sayWhy(L"The record file " + *record + L" " + problem + L"; nothing was written.\n");
    return false;
  }
  bool ok = reader.parse(file);
  if (request.set1 && ok && reader.probe.codec == Tagscope::CODEC_H264) {
    if (Set1Patch::apply(reader.path, reader.profile_idc, reader.constrained_set1_flag, reader.fullRange)) {
      ok = reader.parse(file);
    }
  }
  if (!ok || !reader.writeRecords(request.records)) return false;
  reader.dumpToJSON();
  if (request.dump) reader.dumpMovie();
  return true;
}

bool MetaReader::writeRecords(const RecordPaths& paths) const {
  if (!paths.rdtd.empty() && !RecordFile::dumpXYZT(paths.rdtd, gravity, &yaw.angles())) return false;
  if (!paths.rdtb.empty() && !RecordFile::dumpXYZT(paths.rdtb, gyro)) return false;
  if (!paths.rdtc.empty() && !RecordFile::dumpXYZT(paths.rdtc, compass)) return false;
  return true;
}

bool MetaReader::parse(const std::wstring& file) {
  path = file;
  gps.clear();
  sphericalText.clear();
  viewHeading = ViewHeading{};
  frameWidth = frameHeight = 0;
  gyro.clear();
  compass.clear();
  gravity.clear();
  gyroRate = compassRate = gravityRate = 0;
  hasSpatialSound = hasSA3DSound = false;
  profile_idc = 0;
  constrained_set1_flag = fullRange = false;

  MP4::Container container;
  const bool attached = container.attach(path);
  if (attached && truncated(container)) {
    Console::out(L"MP4: truncated movie - %ls\n", path.c_str());
    return false;
  }
  bool ok = probe.probe(path);
  if (attached) {
    if (container.findFirst("moov.trak.mdia.minf.stbl") != nullptr) ok = true;
    if (ok) {
      AccelSensorStreamEmbed::loadM29_RDTB(container, gyro, gyroRate);
      AccelSensorStreamEmbed::loadM29_RDTC(container, compass, compassRate);
      AccelSensorStreamEmbed::loadM30_RDTD_with_RDTG(container, gravity, gravityRate);
      const int rateClass = probe.frameRate > 29 ? 30 : 15;
      AccelSensorStreamEmbed stream;
      stream.loadM29(container, rateClass);
      initYaw(container, rateClass, stream.reverse());
    }
    container.find("moov.trak.uuid", [&](const MP4::BOX& box) {
      const auto* uuid = dynamic_cast<const MP4::UUID*>(&box);
      if (uuid == nullptr || box.size() < 24 || !uuid->hasIdentifier(MP4::SphericalXML::_UUID)) return true;
      sphericalText = uuid->data();
      viewHeading.attach(sphericalText);
      return true;
    });
    // The location text (ISO 6709) without the box's length and language words: the length's high
    // byte is zero for any text the camera writes, so the raw payload would read as an empty text.
    // The camera's position: the payload of its "@xyz" box, an ISO 6709 text. A movie that has only
    // the QuickTime form (written by other programs) gives that box's text, after its length and
    // language words.
    if (const MP4::BOX* at = container.findFirst("moov.udta.@xyz"); at != nullptr && at->size() >= 10) {
      const std::vector<uint8_t> text = payloadOf(container, *at, kMaxLocation);
      gps.assign(text.begin(), text.end());
    } else {
      container.find("moov.udta.\xA9xyz", [&](const MP4::BOX& box) {
        const auto* xyz = dynamic_cast<const MP4::XYZ*>(&box);
        if (xyz != nullptr && box.size() > 12) gps = xyz->text();
        return gps.empty();
      });
    }
    container.find("moov.trak.tkhd", [&](const MP4::BOX& box) {
      const auto* tkhd = dynamic_cast<const MP4::TKHD*>(&box);
      if (tkhd == nullptr || tkhd->width() == 0 || tkhd->height() == 0) return true;
      frameWidth = static_cast<int32_t>(std::min<uint32_t>(tkhd->width(), INT32_MAX));
      frameHeight = static_cast<int32_t>(std::min<uint32_t>(tkhd->height(), INT32_MAX));
      return false;
    });
    container.find("uuid", [&](const MP4::BOX& box) {
      const auto* uuid = dynamic_cast<const MP4::UUID*>(&box);
      if (uuid == nullptr || box.size() < 24 || !uuid->hasIdentifier(MP4::SpatialData::_UUID)) return true;
      if (uuid->findFirst("RATR.tkhd") != nullptr) hasSpatialSound = true;
      return true;
    });
    if (container.findFirst("moov.trak.mdia.minf.stbl.stsd.sowt.SA3D") != nullptr ||
        container.findFirst("moov.trak.mdia.minf.stbl.stsd.mp4a.SA3D") != nullptr) {
      hasSA3DSound = true;
    }
    container.find("moov.trak.mdia.minf.stbl.stsd.avc1.avcC", [&](const MP4::BOX& box) {
      const auto* avcC = dynamic_cast<const MP4::AVCC*>(&box);
      uint32_t profile = 0;
      bool set1 = false, range = false;
      if (avcC != nullptr && avcC->get_profile_idc_and_constrained_set1_flag(profile, set1, range)) {
        profile_idc = static_cast<uint8_t>(profile);
        constrained_set1_flag = set1;
        fullRange = range;
      }
      return true;
    });
  }
  return ok;
}

// The probe's own yaw track: always the gravity-time scheme, started unlevelled.
void MetaReader::initYaw(const MP4::Container& container, int frameRateClass, bool reversed) {
  yaw.init(container, VideoStabilizationMode::OFF, frameRateClass, reversed);
  const VideoStabilizationMode::MODE mode = VideoStabilizationMode::yawMode(probe.makerNote.stabilize);
  if (mode == VideoStabilizationMode::OFF) return;
  const auto version = static_cast<CameraModel::CAMERA_VERSION>(probe.cameraVersion);
  if (version != CameraModel::CAMERA_KITE && version != CameraModel::CAMERA_IBIS) {
    Console::out(L"Unsupported camera version for yaw-stabilizer - %x, use default.\n", static_cast<unsigned>(version));
  }
  if (gyro.empty() || gravity.empty()) {
    Console::out(L"No metadata for yaw-stabilizer.\n");
    return;
  }
  if (gravityRate > 0) yaw.rate = gravityRate;
  yaw.generate_by_rdtd(gyro, yaw.rate, gravity, mode == VideoStabilizationMode::LOCK_DIR, reversed,
                       YawStabilizer::Config::kLookBack, false);
  yaw.fps = static_cast<float>(frameRateClass);
}

bool MetaReader::parse_JPEG(const std::wstring& file, bool dump) {
  const std::vector<uint8_t> bytes = readFile(file, 0, kJpegHead);
  if (bytes.empty()) {
    Console::out(L"FileIO.read(%ls) failed.\n", file.c_str());
    return false;
  }
  // A JPEG another camera or program wrote has no maker note to read: its size from the frame header
  // is what can be told about it. Only bytes that are no JPEG at all fail.
  const auto plainJpeg = [&](const std::wstring& why) {
    const auto frame = readJpegFrame(bytes.data(), bytes.size());
    if (!frame) {
      Console::out(L"ExifParser::attachJPEG() for '%ls' failed - %ls\n", file.c_str(), why.c_str());
      return false;
    }
    still = ExifParser::OMNIRA{};
    still.roll = still.pitch = still.yaw = std::numeric_limits<float>::quiet_NaN();
    imageWidth = frame->width;
    imageHeight = frame->height;
    return true;
  };
  try {
    ExifParser parser;
    parser.attachBytes(bytes.data(), bytes.size());
    parser.seekToKESTOMakerNote();
    parser.readOMNIRA(still);
    if (dump) {
      parser.dumpRMKN();
      Console::out(L"\n");
    }
  } catch (const std::exception& error) {
    return plainJpeg(exceptionText(error.what()));
  } catch (const char* text) {
    return plainJpeg(exceptionText(text));
  }
  return true;
}

bool MetaReader::parse_DNG(const std::wstring& file, bool dump) {
  const size_t front = ExifParser::DNG_dummyHeader.size();
  std::vector<uint8_t> bytes = readFile(file, 0, kMaxDng, front);
  if (bytes.empty()) {
    Console::out(L"FileIO.read(%ls) failed.\n", file.c_str());
    return false;
  }
  std::copy(ExifParser::DNG_dummyHeader.begin(), ExifParser::DNG_dummyHeader.end(), bytes.begin());
  const uint64_t fileBytes = bytes.size() - front;
  // Offsets count from the TIFF header, the file's first byte.
  const auto inside = [&](uint64_t offset, uint64_t length) { return offset <= fileBytes && length <= fileBytes - offset; };
  try {
    ExifParser parser;
    parser.attachDNG(bytes.data(), bytes.size());
    parser.readOMNIRA(still);
    stripOffset = parser.stripOffset();
    stripBytes = parser.stripByteCount();
    table1Offset = parser.affineTable1Offset();
    table1Bytes = parser.affineTable1Length();
    table2Offset = parser.affineTable2Offset();
    table2Bytes = parser.affineTable2Length();
    // The viewer reads the preview JPEG at these offsets: a strip or table outside the file is a
    // damaged still, not one to describe.
    const wchar_t* outside = nullptr;
    if (!inside(stripOffset, stripBytes)) {
      outside = L"StripOffSets(0x0111) points past the end of the file.";
    } else if (!inside(table1Offset, table1Bytes) || !inside(table2Offset, table2Bytes)) {
      outside = L"StitchingAffineTable points past the end of the file.";
    }
    if (outside != nullptr) {
      Console::out(L"ExifParser::attachDNG() failed - %ls\n", outside);
      return false;
    }
    if (dump) {
      parser.dumpRMKN();
      Console::out(L"\n");
      Console::out(L"Table1: %u, %u\n", table1Offset, table1Bytes);
      Console::out(L"Table2: %u, %u\n", table2Offset, table2Bytes);
      Console::out(L"\n");
    }
  } catch (const std::exception& error) {
    Console::out(L"ExifParser::attachDNG() failed - %ls\n", exceptionText(error.what()).c_str());
    return false;
  } catch (const char* text) {
    Console::out(L"ExifParser::attachDNG() failed - %ls\n", exceptionText(text).c_str());
    return false;
  }
  return true;
}

void MetaReader::dumpToJSON() const {
  const ExifParser::OMNIRA& note = probe.makerNote;
  const wchar_t* type = L"unknown";
  if (note.type == ExifParser::PROJECTION_DUAL_FISHEYE) {
    type = L"dualfish";
  } else if (note.type == ExifParser::PROJECTION_EQUIRECTANGULAR) {
    type = L"equi";
  } else if (note.type == ExifParser::PROJECTION_NONE && probe.cameraVersion == 0 && probe.width / 2 == probe.height) {
    type = L"equi";
  }
  const wchar_t* codec = probe.codec == Tagscope::CODEC_H264   ? L"H264"
                         : probe.codec == Tagscope::CODEC_HEVC ? L"H265"
                                                               : L"unknown";

  std::wostringstream out;
  out.imbue(std::locale::classic());
  cameraTexts(out, note);
  if (!gps.empty()) out << L", \"gps\":" << jsonText(gps);
  if (frameWidth > 0) out << L", \"frameWidth\":" << frameWidth;
  if (frameHeight > 0) out << L", \"frameHeight\":" << frameHeight;
  const auto view = [&](const wchar_t* key, float value) {
    if (!std::isnan(value)) out << L", \"GSpherical:" << key << L"\":" << ProbeJson::wideNumber(value);
  };
  view(L"InitialViewHeadingDegrees", viewHeading.heading);
  view(L"InitialViewPitchDegrees", viewHeading.pitch);
  view(L"InitialHorizontalFOVDegrees", viewHeading.fieldOfView);
  view(L"InitialCameraDolly", viewHeading.cameraDolly);
  if (!probe.stitchingSoftware.empty()) out << L", \"GSpherical:StitchingSoftware\":" << jsonText(probe.stitchingSoftware);
  if (!probe.creatorTool.empty()) out << L", \"creatorTool\":" << jsonText(probe.creatorTool);
  if (note.adjZenith != -1) out << L", \"topBottomCorrection\":" << boolText(note.adjZenith == 1);
  if (probe.codec == Tagscope::CODEC_H264) {
    out << L", \"dxvaDecodable\":" << boolText(profile_idc == 66 && constrained_set1_flag);
  }
  if (note.stabilize != -1) {
    out << L", \"directionLocked\":" << boolText(note.stabilizeLockDir);
    out << L", \"videoStabilization\":" << note.stabilize;
  }
  if (!gravity.empty()) {
    out << L", \"RDTDSamplingRate\":" << gravityRate << L", \"RDTBSamplingRate\":" << gyroRate
        << L", \"RDTCSamplingRate\":" << compassRate;
  }
  if (note.vQuality == 1) out << L", \"videoQuality\":\"normal\"";
  if (note.vQuality == 2) out << L", \"videoQuality\":\"fine\"";

  Console::out(
      L"result: {\"status\":\"succeed\", \"hasRDTD\":%ls, \"type\":\"%ls\", \"codec\":\"%ls\", \"decodable\":%ls, "
      L"\"hasSpatialSound\":%ls, \"hasSA3DSound\":%ls, \"duration\":%0.2f, \"videoBitRate\":%u%ls}\n",
      boolText(!gravity.empty()), type, codec, boolText(probe.width >= 1), boolText(hasSpatialSound),
      boolText(hasSA3DSound), std::isfinite(probe.duration) ? static_cast<double>(probe.duration) : 0.0,
      bitRateText(probe.videoBitRate), out.str().c_str());
}

void MetaReader::dumpToJSON_still(bool isDNG) const {
  std::wostringstream out;
  out.imbue(std::locale::classic());
  cameraTexts(out, still);
  if (!std::isnan(still.yaw)) out << L", \"yaw\":" << ProbeJson::wideNumber(still.yaw);
  if (!std::isnan(still.pitch)) out << L", \"pitch\":" << ProbeJson::wideNumber(still.pitch);
  if (!std::isnan(still.roll)) out << L", \"roll\":" << ProbeJson::wideNumber(still.roll);
  if (isDNG) out << L", \"jpeg\":{\"offset\":" << stripOffset << L", \"bytes\":" << stripBytes << L"}";
  if (imageWidth > 0) out << L", \"width\":" << imageWidth << L", \"height\":" << imageHeight;
  Console::out(L"result: {\"status\":\"succeed\", \"type\":\"%ls\"%ls}\n", isDNG ? L"DNG" : L"JPEG", out.str().c_str());
}

void MetaReader::dumpMovie() const {
  MP4::Container container;
  if (container.attach(path)) {
    container.find("moov.udta.RMKN", [&](const MP4::BOX& box) {
      if (box.size() < 9) return true;
      const std::vector<uint8_t> payload = payloadOf(container, box, kMaxMakerNote);
      try {
        ExifParser parser;
        parser.attachRMKN(payload.data(), payload.size());
        parser.dumpRMKN();
        Console::out(L"\n");
      } catch (const std::exception& error) {
        Console::out(L"EXIF can't read - %ls\n", exceptionText(error.what()).c_str());
      } catch (const char* text) {
        if (text != nullptr) {
          Console::out(L"EXIF can't read - %ls\n", exceptionText(text).c_str());
        } else {
          Console::out(L"EXIF can't read.\n");
        }
      }
      return true;
    });
  }
  Console::outNarrow("%s\n", probe.sphericalXML.c_str());
  Console::outNarrow("%s\n", probe.xmp.c_str());
}
