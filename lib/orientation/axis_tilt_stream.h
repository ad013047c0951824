// The per-frame tilt stream of an output movie: for every frame the mean accelerometer vector and the
// compass heading, serialised as the payload of the top-level "AXIS" uuid box. Also reads the older
// version-1 payload and cuts a payload down to the frames a trimmed output keeps.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class AccelSensorStreamEmbed;

class AxisTiltStream {
public:
  struct AxisCompass {
    float x = 0;
    float y = 0;
    float z = 0;
    float w = 0;
    uint16_t compass = 0;  // hundredths of a degree
  };

  // The 32-byte version-2 header, big-endian.
  struct AXIS_HEADER_V2 {
    static constexpr unsigned long kSize = 32;
    static constexpr uint16_t kVersion = 2;
    uint8_t bytes[kSize] = {};
    void init(bool reversed, unsigned long count, int reference, const AxisCompass& referenceEntry);
  };

  // One 16-byte version-2 entry: x, y, z in degrees-scaled integers and the compass word.
  struct AXIS_V2 {
    static constexpr unsigned long kSize = 16;
    uint8_t bytes[kSize] = {};
    void networkOrderd(const AxisCompass& entry);
  };

  static constexpr unsigned long kV1HeaderSize = 16;
  static constexpr unsigned long kV1EntrySize = 12;

  AxisTiltStream() = default;
  virtual ~AxisTiltStream() = default;

  // One entry per frame from the sensor stream, averaged over ±window samples.
  void attach(const AccelSensorStreamEmbed& stream, unsigned frameCount, int window, int reference);

  // The version-2 payload; nothing (and size 0) for an empty list. A reference frame at or beyond the
  // number of entries throws std::out_of_range.
  std::unique_ptr<unsigned char[]> toBinary(unsigned long& size) const;

  // A version-2 payload from a version-1 one; nothing, with one console line, when the size does not
  // match the count. size becomes the new size.
  static std::unique_ptr<unsigned char[]> convert(const unsigned char* v1Payload, unsigned long& size);
  // Cuts a payload (version 1 is converted first, replacing the buffer) to count entries starting at
  // entry first. The new size, or 0 when nothing is left or the payload is malformed.
  static unsigned long trim(std::unique_ptr<unsigned char[]>& payload, unsigned long size, unsigned first,
                            unsigned count);

  std::vector<AxisCompass> entries;
  uint16_t reversed = 0;
  int32_t reference = -1;
};
