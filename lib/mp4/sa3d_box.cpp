// SA3D: version 0, ambisonic type 0 (periphonic), order (32 bits), channel ordering 0 (ACN),
// normalisation 0 (SN3D), channel count (32 bits), then one 32-bit channel map entry per channel.
// The edit puts it at the end of the ambisonic track's audio sample entry.
#include "mp4/sa3d_box.h"

#include "gltk/console.h"
#include "mp4/container.h"
#include "mp4/sample_boxes.h"

namespace MP4 {

ByteArray ambisonicSA3D(uint32_t channels) {
  ByteArray body;
  body.append8(0);  // version
  body.append8(0);  // periphonic
  body.append32(1);  // order
  body.append8(0);  // ACN
  body.append8(0);  // SN3D
  body.append32(channels);
  for (uint32_t c = 0; c < channels; ++c) body.append32(c);
  ByteArray box;
  box.append32(static_cast<uint32_t>(body.size() + 8));
  box.append("SA3D");
  box.append(body);
  return box;
}

bool Container::appendAmbisonicMarking() {
  if (movie_ == nullptr || mediaData_ == nullptr) return false;
  // The last AAC track: the one added for the recording. (An MP4 AAC entry says 2 channels whatever
  // its stream holds; the count is in the decoder configuration.)
  const SOWT* entry = nullptr;
  movie_->find("trak.mdia.minf.stbl.stsd.mp4a", [&](const BOX& box) {
    if (const auto* audio = dynamic_cast<const SOWT*>(&box)) entry = audio;
    return true;
  });
  if (entry == nullptr) {
    GLTK::Console::out(L"MP4: no AAC track to mark as ambisonic.\n");
    return false;
  }
  if (entry->findFirst("SA3D") != nullptr) return true;
  if (entry->children().empty() || !checkEditable(true)) return false;
  return insertIntoEntry(L"appendAmbisonicMarking", *entry, *entry->children().back(), ambisonicSA3D(4));
}

}  // namespace MP4
