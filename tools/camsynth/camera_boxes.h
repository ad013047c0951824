// The camera's own boxes of "moov.udta". Each writer turns one kind of camera data into one box;
// the movie assembly collects them in a list and appends the list to the movie after encoding, so
// adding a kind of data (calibration tables, sensor streams, location, spatial audio) is one more
// writer returning a UdtaBox.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/camsynth/maker_note.h"

namespace camsynth {

struct UdtaBox {
  std::array<uint8_t, 4> type{};
  std::vector<uint8_t> payload;

  static std::array<uint8_t, 4> fourcc(const char (&text)[5]) {
    return {static_cast<uint8_t>(text[0]), static_cast<uint8_t>(text[1]), static_cast<uint8_t>(text[2]),
            static_cast<uint8_t>(text[3])};
  }
  // Size-and-type header followed by the payload.
  std::vector<uint8_t> bytes() const;
};

// "@mod": the model text exactly, no terminator (readers compare the whole payload).
UdtaBox modelBox(const std::string& model);
// "RMKN": the maker note in either form.
UdtaBox makerNoteBox(const MakerNoteFields& fields, MakerNoteForm form);

// The five models' texts, in generation order (the camera-model table's), and a text that names none
// of them.
extern const std::array<const char*, 5> kModelNames;
inline constexpr const char* kUnknownModel = "KESTO OMNIRA Prototype";

}  // namespace camsynth
