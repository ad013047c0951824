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

void MetaBuilder::clearSpatialSound() {
  spatialSound.clear();
  spatialSoundAttached = false;
}

bool MetaBuilder::readSpatialData(const std::wstring& path, double startSeconds, double endSeconds) {
  clearSpatialSound();
  spatialSoundAttached = spatialSound.attach(path, startSeconds, endSeconds);
  return spatialSoundAttached;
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
  if (!out.attach(output)) return false;

  if (isNewerGeneration(camera_version(model))) {
    if (!out.isMdatFirst()) return false;
    updateSphereXML(out, alternate == nullptr);
    if (!sphericalDescription.empty() && !out.appendSphericalVideoXML(sphericalDescription)) return false;
    if (!appendSphericalV2(out)) return false;
    progress(6);
    MP4::Container src;
    if (!src.attach(sourcePath) || !src.isMdatFirst()) return false;
    if (!replaceUdta(src, out, alternate)) return false;
    if (!copySpatialData(src, out)) return false;
    progress(8);
    if (!xmp.empty() && !out.appendXMP(xmp)) return false;
    // The tilt of the frames written: the copied sensor boxes describe the source's frames, not these.
    if (!tiltStream.empty() && !out.appendAxis(tiltStream)) return false;
  } else {
    out.moovFirst();
    out.removeBadLOCI();
    progress(6);
    updateSphereXML(out, alternate == nullptr);
    if (!out.appendLocationAndSphericalVideoXML(LocationBoxes::forContainer(gps), sphericalDescription)) return false;
    if (!appendSphericalV2(out)) return false;
    progress(8);
    if (!xmp.empty() && !out.appendXMP(xmp)) return false;
    if (!tiltStream.empty() && !out.appendAxis(tiltStream)) return false;
  }
  if (ambisonicTrack && !out.appendAmbisonicMarking()) return false;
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
