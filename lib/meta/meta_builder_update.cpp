// The writing side of the metadata transfer: the container edits in the order each camera generation
// needs them. Every edit is complete in itself, so a failure leaves a valid movie with less metadata.
#include <cstdint>
#include <limits>

#include "gltk/console.h"
#include "gltk/file_io.h"
#include "meta/location_append.h"
#include "meta/meta_builder.h"
#include "mp4/container.h"
#include "mp4/spatial_data.h"
#include "mp4/uuid_box.h"

using GLTK::Console;

namespace {

uint64_t bigEndian(const ByteArray& bytes, uint64_t at, int count) {
  uint64_t value = 0;
  for (int i = 0; i < count; ++i) value = (value << 8) | bytes[at + static_cast<uint64_t>(i)];
  return value;
}

void putBigEndian(ByteArray& bytes, uint64_t at, int count, uint64_t value) {
  for (int i = count - 1; i >= 0; --i, value >>= 8) bytes[at + static_cast<uint64_t>(i)] = static_cast<uint8_t>(value);
}

std::wstring typeText(const ByteArray& bytes, uint64_t at) {
  std::wstring type;
  for (uint64_t i = at; i < at + 4 && i < bytes.size(); ++i) {
    const uint8_t c = bytes[i];
    type += c >= 0x20 && c < 0x7F ? static_cast<wchar_t>(c) : L'?';
  }
  return type;
}

}  // namespace

void MetaBuilder::keepWholeChildren(ByteArray& udta, const std::wstring& source) {
  if (udta.size() < 8) return;
  const uint64_t small = bigEndian(udta, 0, 4);
  const uint64_t header = small == 1 ? 16 : 8;
  if (udta.size() < header) return;
  uint64_t at = header;
  while (at < udta.size()) {
    const uint64_t left = udta.size() - at;
    uint64_t size = left >= 4 ? bigEndian(udta, at, 4) : 0;
    uint64_t childHeader = 8;
    if (size == 1 && left >= 16) {
      size = bigEndian(udta, at + 8, 8);
      childHeader = 16;
    }
    if (left < 8 || size < childHeader || size > left) {
      Console::out(L"MP4: the box moov.udta.%ls of %ls is broken (it claims %llu bytes, %llu are left); it and "
                   L"what follows it are not copied.\n",
                   typeText(udta, left >= 8 ? at + 4 : at).c_str(), source.c_str(),
                   static_cast<unsigned long long>(size), static_cast<unsigned long long>(left));
      udta.resize(at);
      putBigEndian(udta, header == 16 ? 8 : 0, header == 16 ? 8 : 4, at);
      return;
    }
    at += size;
  }
}

void MetaBuilder::clearSpatialSound() {
  spatialSound.clear();
  spatialSoundAttached = false;
}

bool MetaBuilder::readSpatialData(const std::wstring& path, double startSeconds, double endSeconds) {
  clearSpatialSound();
  const bool found = spatialSound.attach(path, startSeconds, endSeconds);
  // The whole track attaches no window: the box is then copied whole, as without this call.
  spatialSoundAttached = found && spatialSound.attached();
  return found;
}

bool MetaBuilder::readSpatialData(const std::wstring& path, unsigned start, unsigned count) {
  constexpr unsigned kToTheEnd = std::numeric_limits<unsigned>::max();
  return readSpatialData(path, static_cast<double>(start), count == kToTheEnd ? -1.0 : static_cast<double>(start) + count);
}

bool MetaBuilder::updateMeta(const std::wstring& output, const std::wstring* alternate, bool fullRange) {
  progress(0);
  if (alternate == nullptr) {
    MP4::Container container;
    if (container.attach(output)) container.appendFullRangeAndConstrainedSet1Flag(fullRange);
  }
  progress(2);
  return updateMetaWithoutAddingFullRange(output, alternate);
}

bool MetaBuilder::updateMetaWithoutAddingFullRange(const std::wstring& output, const std::wstring* alternate) {
  progress(4);
  MP4::Container out;
  out.outputPath = alternate;
  // Each step says what failed: the caller only learns that one did.
  auto failed = [&](const wchar_t* step) {
    Console::out(L"MetaBuilder: %ls of %ls failed.\n", step, output.c_str());
    return false;
  };
  if (!out.attach(output)) return failed(L"opening the output");

  // Either order of moov and mdat, in the source and in the output: the edits carry every chunk offset
  // through whatever moves.
  if (isNewerGeneration(camera_version(model))) {
    updateSphereXML(out, alternate == nullptr);
    if (!sphericalDescription.empty() && !out.appendSphericalVideoXML(sphericalDescription)) {
      return failed(L"the spherical description");
    }
    if (!appendSphericalV2(out)) return failed(L"the spherical marking");
    progress(6);
    MP4::Container src;
    if (!src.attach(sourcePath)) {
      Console::out(L"MetaBuilder: the source %ls cannot be opened.\n", sourcePath.c_str());
      return false;
    }
    if (!replaceUdta(src, out, alternate)) return failed(L"the camera's user data");
    if (!copySpatialData(src, out)) return failed(L"the spatial sound");
    progress(8);
    if (!xmp.empty() && !out.appendXMP(xmp)) return failed(L"the XMP packet");
    // The tilt of the frames written: the copied sensor boxes describe the source's frames, not these.
    if (!tiltStream.empty() && !out.appendAxis(tiltStream)) return failed(L"the tilt stream");
  } else {
    out.moovFirst();
    out.removeBadLOCI();
    progress(6);
    updateSphereXML(out, alternate == nullptr);
    if (!out.appendLocationAndSphericalVideoXML(LocationBoxes::forContainer(gps), sphericalDescription)) {
      return failed(L"the location and spherical description");
    }
    if (!appendSphericalV2(out)) return failed(L"the spherical marking");
    progress(8);
    if (!xmp.empty() && !out.appendXMP(xmp)) return failed(L"the XMP packet");
    if (!tiltStream.empty() && !out.appendAxis(tiltStream)) return failed(L"the tilt stream");
  }
  if (ambisonicTrack && !out.appendAmbisonicMarking()) return failed(L"the ambisonic marking");
  out.updateTimeStamp(sourceCreationTime);
  progress(10);
  return true;
}

bool MetaBuilder::appendSphericalV2(MP4::Container& out) const {
  // Only a movie that carries the V1 description is spherical; the V2 boxes then say the same.
  if (!sphericalV2 || sphericalDescription.empty()) return true;
  return out.appendSphericalV2(MP4::sphericalV2Boxes(descriptionName, sphericalPose));
}

bool MetaBuilder::replaceUdta(const MP4::Container& src, MP4::Container& out, const std::wstring* alternate) const {
  const MP4::BOX* udta = src.findFirst("moov.udta");
  if (udta == nullptr || udta->size() < 9) return true;
  ByteArray copy;
  bool complete = false;
  src.open([&](GLTK::FileIO& file) {
    const uint64_t length = file.length();
    if (udta->start() >= length || udta->size() > length - udta->start()) return;
    copy.resize(udta->size());
    if (!file.seek_set(udta->start())) return;
    const int64_t got = file.read(copy.data(), copy.size());
    complete = got >= 0 && static_cast<uint64_t>(got) == copy.size();
  });
  if (!complete) {
    Console::out(L"source movie read. but, unmatch size.\n");
    return true;
  }
  // A broken camera box would make the output's box tree break where it is copied to.
  keepWholeChildren(copy, src.path());
  if (alternate == nullptr) rewriteUdtaCopy(copy, out.path());
  return out.replaceUdta(copy);
}

bool MetaBuilder::copySpatialData(const MP4::Container& src, MP4::Container& out) const {
  const MP4::BOX* data = nullptr;
  src.find("uuid.RADT", [&](const MP4::BOX& box) {
    const auto* parent = dynamic_cast<const MP4::UUID*>(box.parent());
    if (box.size() >= 9 && parent != nullptr && parent->hasIdentifier(MP4::SpatialData::_UUID)) {
      data = parent;
      return false;
    }
    return true;
  });
  if (data == nullptr) return true;
  if (spatialSoundAttached) return out.trimSpatialData(src.path(), data->start(), spatialSound);
  return out.appendSpatialData(src.path(), data->start(), data->size());
}
