// The loading rules of a lens's calibration box.
#include "stitcher/engine/afn_table_loader.h"

#include "gltk/file_io.h"
#include "mp4/box_payload.h"
#include "mp4/container.h"

namespace AfnTableLoader {

bool loadPayload(CameraAfnDraw& mesh, bool lensB, const uint8_t* payload, size_t length, const AfnTableInputs& inputs,
                 int32_t& status) {
  auto build = [&](const uint8_t* bytes, size_t size) {
    return lensB ? mesh.load(bytes, size, inputs.cameraVersion, inputs.frameWidth, inputs.stitching)
                 : mesh.load2(bytes, size, inputs.cameraVersion, inputs.frameWidth, inputs.stitching);
  };
  if (payload != nullptr && build(payload, length)) return true;
  // Some recorders put four bytes in front of the table; "-ignoreTableMagic" skips them.
  if (payload != nullptr && length >= 5 && inputs.ignoreTableMagic && build(payload + 4, length - 4)) return true;
  status = kExitTableUnreadable;
  return false;
}

bool loadAfnTable(const MP4::Container& container, bool lensB, const AfnTableInputs& inputs, CameraAfnDraw& mesh,
                  int32_t& status) {
  const MP4::BOX* box = container.findFirst(lensB ? "moov.udta.RDT2" : "moov.udta.RDT1");
  if (box == nullptr) {
    status = kExitTableMissing;
    return false;
  }
  // A table the file does not hold whole, or one larger than any calibration table, is unreadable.
  GLTK::FileIO file(container.path(), 'r');
  const MP4::PayloadSpan span = MP4::payloadSpan(*box, file.length());
  if (span.claimed == 0 || span.claimed > kMaxPayload || !span.whole()) {
    status = kExitTableUnreadable;
    return false;
  }
  const std::vector<uint8_t> payload = MP4::readPayload(file, *box, span.claimed);
  if (payload.size() != span.claimed) {
    status = kExitTableUnreadable;
    return false;
  }
  return loadPayload(mesh, lensB, payload.data(), payload.size(), inputs, status);
}

}  // namespace AfnTableLoader
