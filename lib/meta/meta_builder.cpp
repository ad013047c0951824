/*
 * Gathers a source movie's metadata into one object and prepares it for the output. readMeta
 * clears the fields and fills them box by box; attach and trimStream then replace or narrow them,
 * so they must come after it. updateSphereXML completes the spherical description, and
 * rewriteUdtaCopy applies the collected correction, stabilisation and trim window to a copy of the
 * camera's user data. The rewrites of binary boxes keep each size unchanged, so the boxes around
 * them stay valid.
 */
#include "meta/meta_builder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "gltk/console.h"
#include "gltk/file_io.h"
#include "gltk/wchar.h"
#include "mp4/box_payload.h"
#include "mp4/container.h"
#include "mp4/movie_boxes.h"
#include "mp4/uuid_box.h"
#include "orientation/axis_tilt_stream.h"
#include "orientation/video_stabilization_mode.h"
#include "orientation/view_heading.h"

using GLTK::Console;

namespace {

// The name this program writes as stitching software when it does not give its version.
constexpr char kPlainName[] = "KESTO OMNIRA::Panofuse";
// A model text or maker note is a few kilobytes; a larger claim is not believed.
constexpr uint64_t kMaxPayload = uint64_t{16} << 20;
constexpr size_t kPaddedDescription = 1000;

// The payload of a box as the file holds it: no more than is there and no more than the cap.
std::string readPayload(const MP4::Container& container, const MP4::BOX& box) {
  GLTK::FileIO file(container.path(), 'r');
  // A file that cannot be opened gives the same empty text as an empty payload.
  if (!file.isOpen()) return {};
  const std::vector<uint8_t> bytes = MP4::readPayload(file, box, kMaxPayload);
  return std::string(bytes.begin(), bytes.end());
}

// The text between "<VideoStabilization>" and the last "</VideoStabilization>" on the same line, for the
// first opening tag that has one (what the pattern "<VideoStabilization>(.*)</VideoStabilization>"
// finds). Searched by hand: a packet is outside data of up to many megabytes, too much for a
// backtracking matcher.
void stabilizationSummary(const std::string& packet, std::string& summary) {
  static constexpr std::string_view kOpen = "<VideoStabilization>";
  static constexpr std::string_view kClose = "</VideoStabilization>";
  // An opening tag with no closing tag on its line is passed over and the search goes on behind
  // it. When no pair is found, summary keeps what it held.
  for (size_t open = packet.find(kOpen); open != std::string::npos; open = packet.find(kOpen, open + 1)) {
    const size_t first = open + kOpen.size();
    size_t lineEnd = packet.find_first_of("\r\n", first);
    if (lineEnd == std::string::npos) lineEnd = packet.size();
    const std::string_view line(packet.data() + first, lineEnd - first);
    const size_t close = line.rfind(kClose);
    if (close != std::string_view::npos) {
      summary.assign(line.substr(0, close));
      return;
    }
  }
}

// Null when the box was parsed as another class, so callers test the result before using it.
const MP4::UUID* asUuid(const MP4::BOX& box) { return dynamic_cast<const MP4::UUID*>(&box); }

uint32_t get32(const uint8_t* p, bool bigEndian) {
  // Each byte is widened before the shift: as a plain int, a byte of 0x80 or more moved up 24 bits
  // would reach the sign bit.
  return bigEndian ? (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]
                   : (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}

void put32(uint8_t* p, uint32_t value, bool bigEndian) {
  for (int i = 0; i < 4; ++i) {
    const uint8_t byte = static_cast<uint8_t>(value >> (8 * i));
    // i counts from the least significant byte: for 0x01020304 the first byte, 0x04, goes to p[3]
    // in big-endian order and to p[0] otherwise.
    p[bigEndian ? 3 - i : i] = byte;
  }
}

}  // namespace

MetaBuilder::MetaBuilder(const char* image, const char* version, bool ownName) {
  init();
  char name[256];
  // A name longer than 255 characters is cut to fit the buffer.
  std::snprintf(name, sizeof name, "KESTO OMNIRA::%s %s", image, version);
  softwareName = name;
  descriptionName = ownName ? softwareName : kPlainName;
}

MetaBuilder::MetaBuilder(const std::string& name) {
  init();
  softwareName = name;
  descriptionName = name;
}

// Resets what is read from or attached for one movie. The two names, the thumbnail maker, the V2
// switch, the pose, the ambisonic flag and sourcePath are not touched and carry over to the next
// movie.
void MetaBuilder::init() {
  gps.init();
  xmp.clear();
  tiltStream.clear();
  sphericalDescription.clear();
  sourceProjectionType = 0;
  sourceCreationTime = 0;
  model.clear();
  makerNote.clear();
  topBottomCorrection = -1;
  stabilization = -1;
  trimStart = 0;
  // A count of 0 means no trim window, and rewriteUdtaCopy then leaves the sensor boxes whole.
  trimCount = 0;
  clearSpatialSound();
}

void MetaBuilder::progress(int step) {
  // Ten steps make the full range, so step 4 prints 40.00/100.00 and a step above 10 still prints
  // 100.00.
  const int shown = std::min(step, 10);
  Console::progress(L"processing meta %4d %0.2f/%0.2f\n", shown, shown * 10.0, 100.0);
}

bool MetaBuilder::readMeta(const std::wstring& path, bool rebuildXMP) {
  // The typed null selects the private overload and means that no summary replaces the one found
  // in the source's XMP packet.
  return readMeta(path, rebuildXMP, static_cast<const std::string*>(nullptr));
}

bool MetaBuilder::readMeta(const std::wstring& path, bool rebuildXMP, const VideoStabilizationMode& mode) {
  // Either value at -1 means the mode has no summary to give, so the source's own is kept.
  if (mode.resolvedYaw != -1 && mode.image != -1) {
    std::string summary;
    mode.stabilizeModeSummary(summary);
    return readMeta(path, rebuildXMP, &summary);
  }
  return readMeta(path, rebuildXMP, static_cast<const std::string*>(nullptr));
}

bool MetaBuilder::readMeta(const std::wstring& path, bool rebuildXMP, const std::string* modeSummary) {
  // Runs before the file is opened, so a failed open leaves cleared fields and not those of the
  // previous movie.
  init();
  MP4::Container container;
  if (!container.attach(path)) return false;
  sourcePath = path;

  // In these searches the callback returns false where one box is enough and true where further
  // boxes should be looked at.
  container.find("moov.mvhd", [&](const MP4::BOX& box) {
    if (const auto* mvhd = dynamic_cast<const MP4::MVHD*>(&box)) sourceCreationTime = mvhd->timeStamp();
    return false;
  });

  container.find("moov.udta.@mod", [&](const MP4::BOX& box) {
    if (box.size() > 8) {
      model = readPayload(container, box);
    } else {
      Console::out(L"Invalid @mod.\n");
    }
    return false;
  });

  makerNote.clear();
  container.find("moov.udta.RMKN", [&](const MP4::BOX& box) {
    if (box.size() <= 8) {
      Console::out(L"Invalid RMKN.\n");
      return false;
    }
    const std::string payload = readPayload(container, box);
    try {
      ExifParser parser;
      parser.attachRMKN(reinterpret_cast<const uint8_t*>(payload.data()), payload.size());
      parser.readOMNIRA(makerNote);
    } catch (const ExifError& error) {
      Console::out(L"MP4: RMKN parse failed: %ls\n", GLTK::wchar::mbs2wcs(error.what()).c_str());
      return false;
    }
    // NaN stands for no direction in the maker note. compassSet then stays false, which lets the
    // XMP packet supply the direction below; this is why the maker note is read first.
    if (!std::isnan(makerNote.compass)) gps.attachCompass(static_cast<double>(makerNote.compass));
    sourceProjectionType = makerNote.type;
    topBottomCorrection = makerNote.adjZenith;
    stabilization = makerNote.stabilize;
    return false;
  });

  std::string summary;
  bool sourceHasXMP = false;
  container.find("uuid", [&](const MP4::BOX& box) {
    const MP4::UUID* uuid = asUuid(box);
    // 24 bytes are the 8-byte box header and the 16-byte identifier; a shorter box cannot name its
    // kind.
    if (uuid == nullptr || box.size() < 24) return true;
    if (uuid->hasIdentifier(MP4::XMP::_UUID)) {
      xmp = uuid->data();
      sourceHasXMP = true;
      if (!gps.compassSet) gps.attachCompass(xmp);
      stabilizationSummary(xmp, summary);
    } else if (uuid->hasIdentifier(MP4::AXIS::_UUID)) {
      tiltStream = uuid->data();
    }
    // The search goes on because the XMP packet and the tilt stream sit in separate uuid boxes. Of
    // several boxes of one kind, the last is kept.
    return true;
  });
  // Comes after the uuid search so that the caller's summary wins over the one in the packet, even
  // when it is empty.
  if (modeSummary != nullptr) summary = *modeSummary;

  container.find("moov.udta.@xyz", [&](const MP4::BOX& box) {
    if (box.size() > 8) gps.attachRXYZ(readPayload(container, box));
    return false;
  });

  container.find("moov.trak.uuid", [&](const MP4::BOX& box) {
    const MP4::UUID* uuid = asUuid(box);
    if (uuid != nullptr && uuid->hasIdentifier(MP4::SphericalXML::_UUID)) sphericalDescription = uuid->data();
    return true;
  });

  // Needs the position, compass and summary, so it follows all the searches. A source packet is
  // kept unchanged only when no rebuild is asked for and "@xyz" gave both coordinates; otherwise a
  // new one is made. Only a requested rebuild marks the packet as re-encoded.
  if (rebuildXMP || !sourceHasXMP) {
    xmp = gps.to_XMP_string(softwareName, rebuildXMP, summary);
  } else if (!gps.latitude.set || !gps.longitude.set) {
    xmp = gps.to_XMP_string(softwareName, false, summary);
  }
  return true;
}

void MetaBuilder::attach(const AxisTiltStream& stream, ExifParser::VIDEO_STABILIZATION value) {
  unsigned long size = 0;
  // Cleared first, so that an exception or an empty result does not leave the source's tilt stream
  // in place.
  tiltStream.clear();
  try {
    const auto payload = stream.toBinary(size);
    if (payload != nullptr && size > 0) tiltStream.assign(reinterpret_cast<const char*>(payload.get()), size);
  } catch (const std::out_of_range&) {
    // A reference frame beyond the frames written: the output gets no tilt stream.
    Console::out(L"tilt stream: reference frame %d out of %u frames.\n", stream.reference,
                 static_cast<unsigned>(stream.entries.size()));
  }
  // Reference -1 gives 1, -2 gives 0, and any other reference, such as a frame number, gives -1.
  topBottomCorrection = stream.reference == -1 ? 1 : stream.reference == -2 ? 0 : -1;
  stabilization = value;
}

void MetaBuilder::attach(const ViewHeading& heading, bool reset) {
  ViewHeading current;
  // The stored description goes in first and the caller's heading on top of it. The software name
  // is filled in only when neither supplied one.
  current.attach(sphericalDescription);
  current.attach(heading);
  if (current.stitchingSoftware.empty()) current.stitchingSoftware = descriptionName;
  // Done after both merges, so it blanks the caller's angles as well as the stored ones. The text
  // made below is not padded; updateSphereXML does that.
  if (reset) {
    current.heading = NAN;
    current.pitch = NAN;
    current.fieldOfView = NAN;
    current.cameraDolly = NAN;
  }
  sphericalDescription = current.toString();
}

bool MetaBuilder::currentViewHeading(ViewHeading& heading) const {
  // Assigned before the test, so on false the caller holds a default heading and not its old one.
  heading = ViewHeading();
  if (sphericalDescription.empty()) return false;
  heading.attach(sphericalDescription);
  return true;
}

void MetaBuilder::trimStream(unsigned start, unsigned count) {
  if (!tiltStream.empty()) {
    const unsigned long size = tiltStream.size();
    std::unique_ptr<unsigned char[]> payload(new unsigned char[size]);
    std::memcpy(payload.get(), tiltStream.data(), size);
    // Trims a private copy. A result of 0 bytes leaves the tilt stream empty, and updateMeta then
    // writes none.
    const unsigned long kept = AxisTiltStream::trim(payload, size, start, count);
    tiltStream = kept > 0 ? std::string(reinterpret_cast<const char*>(payload.get()), kept) : std::string();
  }
  // Recorded even without a tilt stream, because rewriteUdtaCopy uses the window for the sensor
  // boxes.
  trimStart = start;
  trimCount = count;
}

void MetaBuilder::padSphericalDescription(std::string& description) {
  if (description.empty() || description.size() > kPaddedDescription - 1) return;
  description += '\n';
  // The size already includes the newline: 400 characters become 401 and get 599 spaces. With 999
  // the newline alone fills the room.
  description.append(kPaddedDescription - description.size(), ' ');
}

void MetaBuilder::updateSphereXML(const MP4::Container& container, bool forOutput) {
  if (sphericalDescription.empty()) {
    uint32_t width = 0, height = 0;
    container.find("moov.trak.tkhd", [&](const MP4::BOX& box) {
      const auto* tkhd = dynamic_cast<const MP4::TKHD*>(&box);
      // Tracks without a picture size, such as sound, are passed over; the first one with both
      // dimensions decides.
      if (tkhd == nullptr || tkhd->width() == 0 || tkhd->height() == 0) return true;
      width = tkhd->width();
      height = tkhd->height();
      return false;
    });
    const bool dualFisheyeSource = !forOutput && sourceProjectionType == ExifParser::PROJECTION_DUAL_FISHEYE;
    // The source's projection counts only while the movie at hand is still in that form, not for a
    // stitched output. 3840 × 1920 passes the 2:1 test, and 64-bit arithmetic keeps twice the
    // height from wrapping.
    if (dualFisheyeSource || height < 1 || uint64_t{width} != 2 * uint64_t{height}) {
      Console::debug(L"MP4: Not a spherical video.\n");
    } else {
      ViewHeading view;
      view.stitchingSoftware = descriptionName;
      view.timestamp = sourceCreationTime;
      sphericalDescription = view.toString();
      Console::debug(L"Appned New GVF-BOX.\n");
    }
  }
  // Applies to a description that was read or merged as well as to a new one; an empty one stays
  // empty.
  padSphericalDescription(sphericalDescription);
}

bool MetaBuilder::trimSensorPayload(uint8_t* payload, uint64_t size, uint32_t recordSize, uint32_t start,
                                    uint32_t count) {
  constexpr uint64_t kHeader = 16;
  if (payload == nullptr || size < kHeader) return false;
  const uint64_t kept = uint64_t{count} * recordSize;
  if (size <= kHeader + kept) return false;  // fewer than one byte would remain beside the window
  const uint64_t first = kHeader + uint64_t{start} * recordSize;
  // first is compared with size before the subtraction, which would otherwise wrap around. With
  // 100 records of 16 bytes (size 1616), start 10 and count 20, kept is 320 and first is 176,
  // which fits.
  if (first > size || kept > size - first) return false;
  // The two bytes at offset 8 select the byte order, and the new count is written in that same
  // order.
  const bool bigEndian = payload[8] == 0x10 && payload[9] == 0x32;
  put32(payload, count, bigEndian);
  // The ranges overlap when start is smaller than count, which memcpy does not allow.
  std::memmove(payload + kHeader, payload + first, static_cast<size_t>(kept));
  // The box keeps its size, so the room behind the kept records is zeroed: 1280 bytes in the
  // example above.
  std::memset(payload + kHeader + kept, 0, static_cast<size_t>(size - kHeader - kept));
  return true;
}

void MetaBuilder::rewriteUdtaCopy(ByteArray& udta, const std::wstring& output) const {
  const uint64_t total = udta.size();
  if (total < 8) return;
  uint8_t* bytes = udta.data();
  // The udta's own header (the large form when its 32-bit size is 1).
  uint64_t at = get32(bytes, true) == 1 ? 16 : 8;
  // Steps from child to child by their sizes. The edits inside change content or type but no size,
  // so the next position stays right.
  while (at + 8 <= total) {
    uint64_t size = get32(bytes + at, true);
    uint64_t header = 8;
    if (size == 1) {
      if (at + 16 > total) break;
      size = (uint64_t{get32(bytes + at + 8, true)} << 32) | get32(bytes + at + 12, true);
      header = 16;
    } else if (size == 0) {
      // A size of 0 means that the box runs to the end of what holds it.
      size = total - at;
    }
    // Comparing with the bytes left avoids an overflow of at + size, and the header minimum makes
    // sure that the walk moves forward. A child that fails ends the walk; the edits made before it
    // stay.
    if (size < header || size > total - at) break;
    uint8_t* type = bytes + at + 4;
    uint8_t* payload = bytes + at + header;
    const uint64_t payloadSize = size - header;

    if (std::memcmp(type, "RMKN", 4) == 0 && size >= 9) {
      // Each field has its own try block, so one that cannot be updated does not keep the others
      // from being written.
      try {
        ExifParser::updateProjectionType(payload, payloadSize, ExifParser::PROJECTION_EQUIRECTANGULAR);
      } catch (const ExifError&) {
        Console::out(L"ProjectionType update failed.\n");
      }
      try {
        ExifParser::updateSphereAdjZenith(payload, payloadSize,
                                          static_cast<ExifParser::TOPBOTTOM_CORRECTION_TYPE>(topBottomCorrection));
      } catch (const ExifError&) {
        Console::out(L"SphereAdjZenith update failed.\n");
      }
      try {
        ExifParser::updateVideoStabilization(payload, payloadSize,
                                             static_cast<ExifParser::VIDEO_STABILIZATION>(stabilization));
      } catch (const ExifError&) {
        Console::out(L"VideoStabilization update failed.\n");
      }
    } else if (std::memcmp(type, "RTHU", 4) == 0 && size >= 9) {
      // Zeroed before the picture is made, so the bytes behind a shorter JPEG are zero and a box
      // turned into "free" holds no old thumbnail.
      std::memset(payload, 0, static_cast<size_t>(payloadSize));
      ByteArray jpeg;
      const bool made = thumbnailMaker && thumbnailMaker(output, jpeg, 640, static_cast<size_t>(payloadSize)) &&
                        !jpeg.empty() && jpeg.size() <= payloadSize;
      if (made) {
        std::memcpy(payload, jpeg.data(), static_cast<size_t>(jpeg.size()));
      } else {
        std::memcpy(type, "free", 4);
      }
    } else if (trimCount != 0 && std::memcmp(type, "RDTD", 4) == 0) {
      // The two sensor boxes differ in record size, 16 and 24 bytes. A window that does not fit
      // leaves the box as copied, and the walk goes on.
      trimSensorPayload(payload, payloadSize, 16, trimStart, trimCount);
    } else if (trimCount != 0 && std::memcmp(type, "RDTC", 4) == 0) {
      trimSensorPayload(payload, payloadSize, 24, trimStart, trimCount);
    }
    at += size;
  }
}
