// The edits of a movie's structure: moov before mdat, location boxes, the malformed loci box, the
// spherical-video box, XMP and tilt-stream boxes at the end, the whole user-data box, and the creation
// times. Rewrites go through insertBox / modifyContainer; the few in-place edits write in an order that
// leaves a readable movie after every single write.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "gltk/console.h"
#include "mp4/container.h"
#include "mp4/file_rewrite.h"
#include "mp4/uuid_box.h"

namespace MP4 {

namespace {

bool writeAll(GLTK::FileIO& file, const ByteArray& bytes) {
  return bytes.empty() || file.write(bytes.data(), bytes.size()) == static_cast<int64_t>(bytes.size());
}

FourCC typeOf(const ByteArray& box) { return {box[4], box[5], box[6], box[7]}; }

}  // namespace

bool Container::isMdatFirst() const {
  if (!root_) return false;
  for (const auto& child : root_->children()) {
    if (child->is(fourcc("mdat"))) return true;
    if (child->is(fourcc("moov"))) return false;
  }
  return false;
}

bool Container::moovFirst() {
  if (!root_ || movie_ == nullptr || mediaData_ == nullptr || !isMdatFirst()) return false;
  if (!checkEditable(true)) return false;
  // The new order: every box in its place, the media data right after moov.
  std::vector<const BOX*> order;
  const BOX* held = nullptr;
  uint64_t parsedEnd = 0;
  for (const auto& child : root_->children()) {
    parsedEnd = std::max(parsedEnd, child->end());
    if (child.get() == mediaData_) {
      held = child.get();
      continue;
    }
    order.push_back(child.get());
    if (child.get() == movie_ && held != nullptr) {
      order.push_back(held);
      held = nullptr;
    }
  }
  if (held != nullptr) order.push_back(held);
  struct Piece {
    uint64_t start, size;
  };
  std::vector<Piece> pieces;
  for (const BOX* box : order) pieces.push_back({box->start(), box->size()});

  Relocation relocation;
  auto copy = [&](BinFile& source, BinFile& destination, uint64_t& insertion) {
    const uint64_t length = source.fileLength();
    for (const Piece& piece : pieces) {
      relocation.moved.push_back({piece.start, piece.start + piece.size,
                                  static_cast<int64_t>(destination.position()) - static_cast<int64_t>(piece.start)});
      if (!copyRange(source, piece.start, piece.size, destination)) return false;
    }
    // Bytes after the last box the reader understood stay at the end, where they were.
    if (parsedEnd < length) {
      relocation.moved.push_back({parsedEnd, length, 0});
      if (!copyRange(source, parsedEnd, length - parsedEnd, destination)) return false;
    }
    insertion = destination.position();
    return true;
  };
  auto fixAfter = [&](const Container& written, BinFile& file) { return written.relocateOffsets(file, relocation); };
  return modifyContainer(L"moovFirst", copy, nullptr, fixAfter);
}

bool Container::removeBadLOCI() {
  const BOX* loci = findFirst("moov.udta.loci");
  // The camera's broken box is exactly 28 bytes long; any other is kept.
  if (loci == nullptr || loci->size() != 28 || loci->parent() == nullptr) return true;
  if (!checkEditable(true)) return false;
  const uint64_t udtaStart = loci->parent()->start();
  const auto size = static_cast<int64_t>(loci->size());
  auto fixBefore = [=](const Container& written, BinFile& file) {
    const BOX* udta = written.boxAt(udtaStart, fourcc("udta"));
    return udta != nullptr && modifyBoxSize(file, *udta, -size);
  };
  return insertBox(L"removeBadLOCI", *loci, true, nullptr, fixBefore, nullptr);
}

bool Container::build_locationBOX(const BOX*& udta, ByteArray& bytes, const LocationBoxes& boxes) const {
  bytes.clear();
  udta = findFirst("moov.udta");
  for (const ByteArray* box : {&boxes.atXyz, &boxes.loci, &boxes.cxyz}) {
    if (box->size() < 8) continue;
    const FourCC type = typeOf(*box);
    std::string path = "moov.udta.";
    path.append(reinterpret_cast<const char*>(type.data()), 4);
    if (findFirst(path) == nullptr) bytes.append(*box);
  }
  if (bytes.empty()) return false;
  if (udta == nullptr) {
    ByteArray wrapped;
    wrapped.append32(static_cast<uint32_t>(bytes.size() + 8));
    wrapped.append("udta");
    wrapped.append(bytes);
    bytes = std::move(wrapped);
  }
  return true;
}

bool Container::appendLocations(const LocationBoxes& boxes) {
  if (movie_ == nullptr || mediaData_ == nullptr) return false;
  const BOX* udta = nullptr;
  ByteArray bytes;
  if (!build_locationBOX(udta, bytes, boxes)) {
    GLTK::Console::out(L"MP4: No location-boxes were appended.\n");
    return true;
  }
  if (!checkEditable(true)) return false;
  // Right after udta and counted into it, or a new udta as moov's last child.
  const BOX& target = udta != nullptr ? *udta : *movie_;
  const uint64_t growStart = target.start();
  const FourCC growType = target.type();
  const auto length = static_cast<int64_t>(bytes.size());
  auto write = [&](BinFile& destination) { return writeAll(destination, bytes); };
  auto fixBefore = [=](const Container& written, BinFile& file) {
    const BOX* grown = written.boxAt(growStart, growType);
    return grown != nullptr && modifyBoxSize(file, *grown, length);
  };
  return insertBox(L"appendLocations", target, false, write, fixBefore, nullptr);
}

bool Container::build_sphericalVideoXmlBOX(const BOX*& existing, ByteArray& bytes, const std::string& xml) const {
  existing = nullptr;
  find("moov.trak.uuid", [&](const BOX& box) {
    const auto* uuid = dynamic_cast<const UUID*>(&box);
    if (uuid != nullptr && uuid->hasIdentifier(SphericalXML::_UUID)) existing = &box;
    return true;
  });
  return SphericalXML(xml).to_byteArray(bytes);
}

bool Container::appendSphericalVideoXML(const std::string& xml) {
  if (movie_ == nullptr || mediaData_ == nullptr || videoTrack_ == nullptr) return false;
  const BOX* existing = nullptr;
  ByteArray bytes;
  if (!build_sphericalVideoXmlBOX(existing, bytes, xml) || !checkEditable(true)) return false;
  // An existing box is replaced inside its own track; a new one becomes the video track's last child.
  const bool replace = existing != nullptr && existing->parent() != nullptr;
  const BOX& target = replace ? *existing : *videoTrack_;
  const BOX& grown = replace ? static_cast<const BOX&>(*existing->parent()) : *videoTrack_;
  const int64_t delta = static_cast<int64_t>(bytes.size()) - (replace ? static_cast<int64_t>(existing->size()) : 0);
  const uint64_t growStart = grown.start();
  const FourCC growType = grown.type();
  auto write = [&](BinFile& destination) { return writeAll(destination, bytes); };
  auto fixBefore = [=](const Container& written, BinFile& file) {
    const BOX* box = written.boxAt(growStart, growType);
    return box != nullptr && modifyBoxSize(file, *box, delta);
  };
  return insertBox(L"appendSphericalVideoXML", target, replace, write, fixBefore, nullptr);
}

bool Container::appendLocationAndSphericalVideoXML(const LocationBoxes& boxes, const std::string& xml) {
  if (movie_ == nullptr || mediaData_ == nullptr || videoTrack_ == nullptr) return false;
  const bool hasPosition = !boxes.atXyz.empty() || !boxes.loci.empty() || !boxes.cxyz.empty();
  if (!hasPosition) return xml.empty() || appendSphericalVideoXML(xml);
  if (xml.empty()) return appendLocations(boxes);
  // Sizes from the file are used in arithmetic below only once they are known to fit it.
  if (!checkEditable(true)) return false;

  const BOX* udta = nullptr;
  ByteArray locations;
  if (!build_locationBOX(udta, locations, boxes)) return appendSphericalVideoXML(xml);
  const BOX* existing = nullptr;
  ByteArray spherical;
  if (!build_sphericalVideoXmlBOX(existing, spherical, xml)) return false;
  const bool replace = existing != nullptr && existing->parent() != nullptr;
  const BOX& sphericalTarget = replace ? *existing : *videoTrack_;
  if (udta != nullptr && sphericalTarget.start() > udta->start()) {
    return appendLocations(boxes) && appendSphericalVideoXML(xml);
  }

  // One rewrite: the spherical box first (in the track, before the user data), then the location boxes
  // at the end of udta, or as a new udta at the end of moov.
  const BOX& grown = replace ? static_cast<const BOX&>(*existing->parent()) : *videoTrack_;
  const BOX& locationTarget = udta != nullptr ? *udta : *movie_;
  const uint64_t sphericalCut = replace ? sphericalTarget.start() : sphericalTarget.end();
  const uint64_t sphericalResume = sphericalTarget.end();
  const uint64_t locationEnd = locationTarget.end();
  const int64_t sphericalDelta =
      static_cast<int64_t>(spherical.size()) - static_cast<int64_t>(sphericalResume - sphericalCut);
  const auto locationLength = static_cast<int64_t>(locations.size());
  const bool hasUdta = udta != nullptr;
  if (locationEnd < sphericalResume) return false;

  Relocation relocation;
  auto copy = [&](BinFile& source, BinFile& destination, uint64_t& insertion) {
    const uint64_t length = source.fileLength();
    if (locationEnd > length) return false;
    if (!copyRange(source, 0, sphericalCut, destination) || !writeAll(destination, spherical)) return false;
    // The size fields of the track and moov lie before this point, where they were.
    if (!modifyBoxSize(destination, grown, sphericalDelta)) return false;
    if (!copyRange(source, sphericalResume, locationEnd - sphericalResume, destination)) return false;
    insertion = destination.position();
    if (!writeAll(destination, locations)) return false;
    if (!copyRange(source, locationEnd, length - locationEnd, destination)) return false;
    relocation.moved = {{0, sphericalCut, 0},
                        {sphericalResume, locationEnd, sphericalDelta},
                        {locationEnd, UINT64_MAX, sphericalDelta + locationLength}};
    relocation.newStart = insertion;
    relocation.newEnd = insertion + locations.size();
    return true;
  };
  auto fixBefore = [=](const Container& written, BinFile& file) {
    const BOX* box = hasUdta ? written.findFirst("moov.udta") : written.movie();
    return box != nullptr && modifyBoxSize(file, *box, locationLength);
  };
  auto fixAfter = [&](const Container& written, BinFile& file) { return written.relocateOffsets(file, relocation); };
  return modifyContainer(L"appendLocationAndSphericalVideoXML", copy, fixBefore, fixAfter);
}

bool Container::appendUuid(const UUID& box) {
  ByteArray bytes;
  if (!root_ || !box.to_byteArray(bytes) || !checkEditable(false)) return false;
  const uint64_t end = root_->size();
  bool ok = false;
  const bool opened = open_a([&](GLTK::FileIO& file) {
    // The payload first, then the header: until the header is there the new bytes follow a zero header,
    // which readers take for the end of the boxes, so the movie reads the same after either write. The
    // flush between them keeps that order on the disk; a header lost after it only loses the new box.
    constexpr uint64_t kHeader = 24;
    ByteArray header(bytes.data(), kHeader);
    ok = closeOpenEndedLastBox(file) && file.seek_set(end + kHeader) &&
         file.write(bytes.data() + kHeader, bytes.size() - kHeader) == static_cast<int64_t>(bytes.size() - kHeader) &&
         flush(file) && file.seek_set(end) && writeAll(file, header);
    // A failed append (a full disk) takes its bytes back.
    if (!ok) setLength(file, end);
  });
  attach(path_);
  return opened && ok;
}

bool Container::appendXMP(const std::string& packet) {
  if (!root_) return false;
  for (const auto& child : root_->children()) {
    const auto* uuid = dynamic_cast<const UUID*>(child.get());
    if (uuid != nullptr && uuid->hasIdentifier(XMP::_UUID)) {
      GLTK::Console::out(L"MP4: XMP is existed.\n");
      return true;
    }
  }
  return appendUuid(XMP(packet));
}

bool Container::appendAxis(const std::string& payload) {
  if (!root_) return false;
  for (const auto& child : root_->children()) {
    const auto* uuid = dynamic_cast<const UUID*>(child.get());
    if (uuid != nullptr && uuid->hasIdentifier(AXIS::_UUID)) {
      GLTK::Console::out(L"MP4: AXIS is existed.\n");
      return true;
    }
  }
  return appendUuid(AXIS(payload));
}

bool Container::replaceUdta(const ByteArray& bytes) {
  if (movie_ == nullptr) return false;
  // The bytes become a box of moov as they are: they must be one whole udta box (either header form).
  const bool whole =
      bytes.size() >= 8 && (be32(bytes.data()) == bytes.size() ||
                            (be32(bytes.data()) == 1 && bytes.size() >= 16 && be64(bytes.data() + 8) == bytes.size()));
  if (!whole || typeOf(bytes) != fourcc("udta")) {
    GLTK::Console::out(L"MP4: the user data for %ls is not one whole udta box.\n", path_.c_str());
    return false;
  }
  if (!checkEditable(true)) return false;
  const uint64_t moovStart = movie_->start();
  auto write = [&](BinFile& destination) { return writeAll(destination, bytes); };
  if (const BOX* udta = movie_->findFirst("udta")) {
    const int64_t delta = static_cast<int64_t>(bytes.size()) - static_cast<int64_t>(udta->size());
    auto fixBefore = [=](const Container& written, BinFile& file) {
      const BOX* moov = written.boxAt(moovStart, fourcc("moov"));
      return moov != nullptr && modifyBoxSize(file, *moov, delta);
    };
    return insertBox(L"replaceUdta_Replace", *udta, true, write, fixBefore, nullptr);
  }
  if (movie_->children().size() < 3) return false;
  const auto length = static_cast<int64_t>(bytes.size());
  auto fixBefore = [=](const Container& written, BinFile& file) {
    const BOX* moov = written.boxAt(moovStart, fourcc("moov"));
    return moov != nullptr && modifyBoxSize(file, *moov, length);
  };
  return insertBox(L"replaceUdta_Append", *movie_->children().back(), false, write, fixBefore, nullptr);
}

bool Container::updateTimeStamp(uint64_t value) {
  if (!checkEditable(false)) return false;
  bool ok = true;
  const bool opened = open_a([&](GLTK::FileIO& file) {
    if (const auto* mvhd = dynamic_cast<const TimedBox*>(findFirst("moov.mvhd"))) {
      ok = mvhd->setTimeStamp(file, value) && ok;
    }
    for (const char* path : {"moov.trak.tkhd", "moov.trak.mdia.mdhd"}) {
      find(path, [&](const BOX& box) {
        if (const auto* timed = dynamic_cast<const TimedBox*>(&box)) ok = timed->setTimeStamp(file, value) && ok;
        return true;
      });
    }
  });
  attach(path_);
  return opened && ok;
}

}  // namespace MP4
