// The source probe's steps.
#include "probe/tagscope.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "gltk/console.h"
#include "gltk/file_io.h"
#include "gltk/wchar.h"
#include "mp4/box_payload.h"
#include "mp4/container.h"
#include "mp4/movie_boxes.h"
#include "mp4/sample_boxes.h"
#include "mp4/uuid_box.h"
#include "probe/first_picture.h"

namespace {

// Text boxes we read whole; a model or maker note is a few kilobytes, a larger claim is not believed.
constexpr uint64_t kMaxPayload = uint64_t{16} << 20;

// The payload of a box as the file holds it: no more than is there, and no more than `cap`.
std::string readPayload(const MP4::Container& container, const MP4::BOX& box, uint64_t cap) {
  GLTK::FileIO file(container.path(), 'r');
  const std::vector<uint8_t> bytes = MP4::readPayload(file, box, cap);
  return std::string(bytes.begin(), bytes.end());
}

// Null when the box was not parsed as an MP4::UUID, so callers test the result before using it.
const MP4::UUID* asUuid(const MP4::BOX& box) { return dynamic_cast<const MP4::UUID*>(&box); }

}  // namespace

Tagscope::Tagscope() {
  makerNote.clear();
  init();
}

// Puts the fields back to their defaults so that one object can probe several files in turn.
// probe() calls it first, so an accFilter set before probe() is lost and goes back to -1.
void Tagscope::init() {
  cameraVersion = 0;
  frameRate = 0;
  width = height = 0;
  codec = CODEC_UNKNOWN;
  accFilter = -1;
  makerNote.clear();
  sphericalXML.clear();
  stitchingSoftware.clear();
  xmp.clear();
  creatorTool.clear();
  hasGyroData = false;
  duration = 0;
  audioBitRate = videoBitRate = 0;
}

// Each step fills its own fields from the same box tree. A false result after the steps have run
// means only that no picture width was found: the texts, codec and bit rates read on the way stay
// filled, and MetaReader::parse goes on to use them.
bool Tagscope::probe(const std::wstring& path) {
  init();
  MP4::Container container;
  if (!container.attach(path)) return false;
  // A file that holds no box at all is not a movie: nothing is printed for it.
  if (container.root() == nullptr || container.root()->children().empty() || container.movie() == nullptr) return false;
  readModel(container);
  readRMKN(container);
  readCodec(container);
  readSphericalXML(container);
  readXMP(container);
  detectGyroData(container);
  // Passing the container lets the size and rate come from the boxes, before any decoder module is
  // loaded.
  detect_movie(path, &container);
  detectBitRate(container);
  return width >= 1;
}

void Tagscope::readModel(const MP4::Container& container) {
  container.find("moov.udta.@mod", [&](const MP4::BOX& box) {
    // A compact box header takes 8 bytes, so a size below 9 means there is no text to read.
    if (box.size() < 9) return true;
    const std::string text = readPayload(container, box, 4096);
    cameraVersion = MetaBuilder::camera_version(text);
    GLTK::Console::out(L"source movie model: %ls (%x)\n", GLTK::wchar::mbs2wcs(text).c_str(),
                       static_cast<unsigned>(cameraVersion));
    return true;
  });
}

void Tagscope::readRMKN(const MP4::Container& container) {
  bool found = false;
  container.find("moov.udta.RMKN", [&](const MP4::BOX& box) {
    // Set before the size test: a box too short to parse still counts as found, and the line below
    // then prints the type makerNote got from the reset.
    found = true;
    if (box.size() >= 9) {
      const std::string payload = readPayload(container, box, kMaxPayload);
      try {
        ExifParser parser;
        parser.attachRMKN(reinterpret_cast<const uint8_t*>(payload.data()), payload.size());
        parser.readOMNIRA(makerNote);
      } catch (const ExifError&) {
        GLTK::Console::out(L"EXIF can't read.\n");
      }
    }
    GLTK::Console::out(L"source movie panoramaImageType: %d\n", makerNote.type);
    return true;
  });
  if (!found) GLTK::Console::out(L"RMKN not found.\n");
}

void Tagscope::readCodec(const MP4::Container& container) {
  codec = CODEC_UNKNOWN;
  container.find("moov.trak.mdia.minf.stbl.stsd.avc1", [&](const MP4::BOX&) {
    codec = CODEC_H264;
    GLTK::Console::out(L"H.264 detected.\n");
    return true;
  });
  // Runs after the avc1 search, so HEVC wins when a movie holds both kinds of track: avc1 sets
  // CODEC_H264 first, then an hvc1 or hev1 entry replaces it.
  container.find("moov.trak.mdia.minf.stbl.stsd", [&](const MP4::BOX& box) {
    const auto* stsd = dynamic_cast<const MP4::NestedBox*>(&box);
    if (stsd == nullptr) return true;
    for (const auto& entry : stsd->children()) {
      if (entry->is(MP4::fourcc("hvc1"))) {
        codec = CODEC_HEVC;
        GLTK::Console::out(L"H.265/HEVC detected(hvc1).\n");
      } else if (entry->is(MP4::fourcc("hev1"))) {
        codec = CODEC_HEVC;
        GLTK::Console::out(L"H.265/HEVC detected(hev1).\n");
      }
    }
    return true;
  });
  if (codec == CODEC_UNKNOWN) GLTK::Console::out(L"Unknown codec.\n");
}

void Tagscope::readSphericalXML(const MP4::Container& container) {
  container.find("moov.trak.uuid", [&](const MP4::BOX& box) {
    const MP4::UUID* uuid = asUuid(box);
    if (uuid == nullptr || !uuid->hasIdentifier(MP4::SphericalXML::_UUID)) return true;
    sphericalXML = uuid->data();
    std::string software;
    // elementText runs on a local string, and the field changes only on a match. With several
    // matching boxes the last XML is kept, but the software name stays from the last one that had
    // the element.
    if (elementText(sphericalXML, "GSpherical:StitchingSoftware", software)) stitchingSoftware = software;
    return true;
  });
}

void Tagscope::readXMP(const MP4::Container& container) {
  container.find("uuid", [&](const MP4::BOX& box) {
    const MP4::UUID* uuid = asUuid(box);
    if (uuid == nullptr || !uuid->hasIdentifier(MP4::XMP::_UUID)) return true;
    xmp = uuid->data();
    std::string tool;
    if (elementText(xmp, "x:CreatorTool", tool)) creatorTool = tool;
    return true;
  });
}

void Tagscope::detectGyroData(const MP4::Container& container) {
  container.find("moov.udta.RDTB", [&](const MP4::BOX& box) {
    if (box.size() >= 25) hasGyroData = true;
    return true;
  });
}

void Tagscope::detect_movie(const std::wstring& path, const MP4::Container* movie) {
  const FirstPicture::Description picture = FirstPicture::describe(GLTK::wchar::wcs2mbs(path), movie);
  // The rate is taken even when no picture was described; width and height then keep the 0 from
  // init(), which makes probe() return false.
  frameRate = picture.frameRate;
  if (picture.described) {
    width = picture.width;
    height = picture.height;
  }
}

// Takes the average rate of a track as its sample bytes times 8 over the movie's duration. For
// example, 10,000,000 bytes over 20 seconds give 80,000,000 / 20 = 4,000,000 bits per second.
void Tagscope::detectBitRate(const MP4::Container& container) {
  container.find("moov.mvhd", [&](const MP4::BOX& box) {
    if (const auto* mvhd = dynamic_cast<const MP4::MVHD*>(&box)) duration = mvhd->duration();
    // Returning false ends the search, so the first moov.mvhd alone sets the duration.
    return false;
  });
  // Without a duration no rate can be told; a division by zero would hand infinity to the encoder.
  const bool timed = std::isfinite(duration) && duration > 0;
  container.find("moov.trak", [&](const MP4::BOX& box) {
    const auto* trak = dynamic_cast<const MP4::NestedBox*>(&box);
    if (trak == nullptr) return true;
    bool video = false;
    // The header is looked up in a search of its own before the sizes, so the result does not
    // depend on the order of boxes inside the track. A width of at least 1 marks the track as
    // video.
    trak->find("tkhd", [&](const MP4::BOX& header) {
      if (const auto* tkhd = dynamic_cast<const MP4::TKHD*>(&header)) video = tkhd->width() >= 1;
      return false;
    });
    trak->find("mdia.minf.stbl.stsz", [&](const MP4::BOX& sizes) {
      const auto* stsz = dynamic_cast<const MP4::STSZ*>(&sizes);
      if (stsz == nullptr) return true;
      const float bits = static_cast<float>(stsz->sampleTotal() * 8);
      // A rate of 0 means the slot is still free. Without a usable duration both rates stay 0, so
      // the message about a third track is not printed either.
      if (video && videoBitRate == 0) {
        if (timed) videoBitRate = bits / duration;
      } else if (audioBitRate == 0) {
        if (timed) audioBitRate = bits / duration;
      } else {
        GLTK::Console::out(L"3rd(or more) track is found.\n");
      }
      return true;
    });
    return true;
  });
}

// Picks the rate by width first, then by frame rate. With requestedWidth 0, a probed width of
// 1920, 29.97 fps and vQuality 1, H.264 gets 8000 * 1000 = 8,000,000 and HEVC half of it,
// 4,000,000. The same movie at 15 fps skips that step and gets 8,192,000 or 4,096,000.
uint32_t Tagscope::default_bitrate(int32_t requestedWidth, bool hevc) const {
  const int32_t w = requestedWidth < 1 ? width : requestedWidth;
  GLTK::Console::out(L"detect default bitrate: %d/%0.2ffps, videoQuality:%d, hevc:%d\n", w,
                     static_cast<double>(frameRate), makerNote.vQuality, hevc ? 1 : 0);
  const uint32_t divisor = hevc ? 2 : 1;
  // Above 1920 the frame rate plays no part. The largest product, 56,000,000, fits easily in 32
  // bits.
  if (w >= 1921) return (makerNote.vQuality == 1 ? 32000u : 56000u) * 1000u / divisor;
  // The limit lies below 29.97, so NTSC-rate movies fall in the fast class together with 30 fps
  // ones.
  if (frameRate > 29.0f) return (makerNote.vQuality == 1 ? 8000u : 16000u) * 1000u / divisor;
  if (w >= 1281) return hevc ? 4096000u : 8192000u;
  return hevc ? 3000000u : 6000000u;
}

// Looks for the closing tag on the same line as each opening tag and drops the spaces in front of
// the text. Spaces behind it stay, as the greedy group would take them: "<t>  ab </t>" has spaces
// = 2 and last = 5, which gives "ab ". out is left untouched when the result is false.
bool Tagscope::elementText(std::string_view text, std::string_view tag, std::string& out) {
  const std::string open = "<" + std::string(tag) + ">";
  const std::string close = "</" + std::string(tag) + ">";
  // '.' does not cross a line terminator, so the element's text and its closing tag share a line.
  for (size_t at = text.find(open); at != std::string_view::npos; at = text.find(open, at + 1)) {
    const size_t start = at + open.size();
    size_t lineEnd = text.find_first_of("\r\n", start);
    if (lineEnd == std::string_view::npos) lineEnd = text.size();
    size_t spaces = 0;
    while (start + spaces < lineEnd && text[start + spaces] == ' ') ++spaces;
    // Greedy: the last closing tag on the line.
    const std::string_view line = text.substr(start, lineEnd - start);
    // With "<t>a</t></t>" the text is therefore "a</t>", not "a".
    const size_t last = line.rfind(close);
    // No closing tag on this line: a later opening tag may still match.
    if (last == std::string_view::npos) continue;
    if (last > spaces) {
      out.assign(line.substr(spaces, last - spaces));
      return true;
    }
    // An empty element has last = 0 and spaces = 0, meets neither test, and the search moves on to
    // the next opening tag.
    if (last == spaces && spaces > 0) {  // only spaces inside: one of them is the text
      out.assign(" ");
      return true;
    }
  }
  return false;
}
