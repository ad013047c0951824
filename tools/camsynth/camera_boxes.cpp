// Writers of the camera boxes.
#include "tools/camsynth/camera_boxes.h"

#include "meta/camera_model.h"

namespace camsynth {

// Builds boxes as a four-character type plus payload, which bytes() serialises behind a size. The
// names keep the order of CameraModel::kModels, and calibration_tables.cpp picks generations by
// index, so reordering that table changes its choices.
const std::array<const char*, 5> kModelNames = [] {
  std::array<const char*, 5> names{};
  static_assert(CameraModel::kModels.size() == names.size());
  for (size_t i = 0; i < names.size(); ++i) names[i] = CameraModel::kModels[i].model;
  return names;
}();

std::vector<uint8_t> UdtaBox::bytes() const {
  // The size counts its own 8-byte header: a 5-byte payload gives 13, stored as 00 00 00 0D.
  const uint64_t size = 8 + payload.size();
  std::vector<uint8_t> out;
  out.reserve(size);
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(size >> shift));
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

UdtaBox modelBox(const std::string& model) {
  return {UdtaBox::fourcc("@mod"), std::vector<uint8_t>(model.begin(), model.end())};
}

UdtaBox makerNoteBox(const MakerNoteFields& fields, MakerNoteForm form) {
  return {UdtaBox::fourcc("RMKN"), buildMakerNote(fields, form)};
}

}  // namespace camsynth
