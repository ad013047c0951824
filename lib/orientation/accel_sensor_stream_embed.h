// The orientation sensors a movie carries in "moov.udta", read into one list of accelerometer samples
// (one or more per video frame), and the tilt maths on top of it: the rotation that levels a frame,
// whether the camera was held upside down or turned around, and the compass heading.
//
// Two recording generations exist: the older cameras write one "RDT5" box (a 48-byte calibration
// header and 12-byte accelerometer records); the newer ones write the gyroscope ("RDTB"), e-compass
// ("RDTC"), gravity ("RDTD") and frame-time ("RDTG") boxes, which loadM29 turns into the same list.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "gltk/file_io.h"
#include "gltk/vector_types.h"

namespace MP4 {
class Container;
}

class AccelSensorStreamEmbed {
public:
  // One accelerometer sample, 12 bytes as the "RDT5" box stores it.
  struct TAccelSensorInfo {
    int16_t x = 0;
    int16_t y = 0;
    int16_t z = 0;
    uint16_t compass = 0;  // hundredths of a degree, 0 … 35999
    int16_t temperature = 0;
    uint16_t reserved = 0;
  };
  static_assert(sizeof(TAccelSensorInfo) == 12);

  // Angular rate in radians per second; t in nanoseconds.
  struct Gyro {
    float x = 0, y = 0, z = 0;
    uint32_t reserved = 0;
    uint64_t t = 0;
  };
  static_assert(sizeof(Gyro) == 24);

  // Magnetic field; t in nanoseconds.
  struct Ecompass {
    float x = 0, y = 0, z = 0;
    uint32_t reserved = 0;
    uint64_t t = 0;
  };
  static_assert(sizeof(Ecompass) == 24);

  // The gravity vector used for top/bottom correction (pointing up for a level camera).
  struct TopBottomCorrection {
    int16_t x = 0, y = 0, z = 0;
    uint16_t reserved = 0;
    uint64_t t = 0;
  };
  static_assert(sizeof(TopBottomCorrection) == 16);

  AccelSensorStreamEmbed() = default;
  virtual ~AccelSensorStreamEmbed() = default;

  // --- loading ---------------------------------------------------------------------------------
  // Reads an "RDT5" payload from `file`, positioned at the payload start. `payloadSize` bounds the
  // reading to the box (records beyond it are not part of the stream). With `filter` the three axes
  // are low-pass filtered on three threads. True when exactly h0 records were read.
  bool load(int unused, GLTK::FileIO& file, bool filter, uint64_t payloadSize = UINT64_MAX);
  // Finds "moov.udta.RDT5" and loads it. False when the box is absent or the load fails.
  bool load(const MP4::Container& container, bool filter);
  // The newer generation: samples from the e-compass and the gravity stream resampled at the frame
  // times. frameRateClass is 30 for movies above 29 frames per second, 15 otherwise.
  bool loadM29(const MP4::Container& container, int frameRateClass);

  // One box each; the vector is cleared and rate set to 0 first. A missing box leaves them so.
  static void loadM29_RDTB(const MP4::Container& container, std::vector<Gyro>& out, unsigned short& rate);
  static void loadM29_RDTC(const MP4::Container& container, std::vector<Ecompass>& out, unsigned short& rate);
  static void loadM29_RDTD(const MP4::Container& container, std::vector<TopBottomCorrection>& out,
                           unsigned short& rate);
  static void loadM30_RDTG(const MP4::Container& container, std::vector<unsigned long long>& out,
                           unsigned short& rate);
  // "RDTD" resampled at the "RDTG" timestamps.
  static void loadM30_RDTD_with_RDTG(const MP4::Container& container, std::vector<TopBottomCorrection>& out,
                                     unsigned short& rate);
  // The reader all four box loaders share: T is the unit record, `swap` byte-swaps its fields.
  template <typename T>
  static void loadM29_RDTx(const MP4::Container& container, std::string_view name, std::vector<T>& out,
                           unsigned short& rate, void (*swap)(T&));

  // --- samples ---------------------------------------------------------------------------------
  // The corrected accelerometer vector of one sample (index clamped); zero for an empty list.
  GLTK::Vector3 axis(int index) const;
  // The mean of axis() over the samples of one video frame ± window samples.
  GLTK::Vector3 axis_with_oversample_ratio(int frame, int window) const;
  // The compass word of the frame's first sample, 0 when there is none.
  int compass_with_oversample_ratio(int frame) const;

  // --- tilt ------------------------------------------------------------------------------------
  // The rotation turning the reversed-order unit vector of a, (a.z, a.y, a.x) / |a|, onto b's direction.
  static void tiltMatrix0WithAxis(const GLTK::Vector3& a, const GLTK::Vector3& b, GLTK::Matrix3x3& M);
  // The levelling rotation of one accelerometer vector, honouring the up/down reverse flag.
  void tiltMatrix0WithAxis(const GLTK::Vector3& a, GLTK::Matrix3x3& M) const;
  // The levelling rotation followed by the quarter turn about z the dual-fisheye path works in.
  void tiltMatrix0WithAxis_shiftedN180(const GLTK::Vector3& a, GLTK::Matrix3x3& M) const;
  // The tilt of one video frame. mode: >= 0 that frame's tilt for all, -1 each frame's own, -2, -3, -4
  // fixed matrices. window: averaging half-width in samples.
  void acquire_tiltMatrix(int frame, int mode, int window, GLTK::Matrix3x3& M) const;
  void acquire_tiltMatrix_equi2equi(int frame, int mode, int window, GLTK::Matrix3x3& M) const;
  // Writes the sample's compass word from the e-compass reading.
  static void calcOrientation(TAccelSensorInfo& sample, const Ecompass& e);
  void detectReverse();
  void detectReverseFront();

  // --- state -----------------------------------------------------------------------------------
  const std::array<int32_t, 12>& header() const { return header_; }
  const std::vector<TAccelSensorInfo>& samples() const { return samples_; }
  bool reverse() const { return reverse_; }
  float reverseScoreP() const { return scoreP_; }
  float reverseScoreN() const { return scoreN_; }
  bool reverseFront() const { return reverseFront_; }
  float reverseFrontScore() const { return scoreF_; }

  // For builders of test data and for the tilt-stream writer: replaces the list and the header as a
  // load would, and recomputes the reverse flags.
  void assign(const std::array<int32_t, 12>& header, std::vector<TAccelSensorInfo> samples);

private:
  void clear();

  std::array<int32_t, 12> header_{};
  std::vector<TAccelSensorInfo> samples_;
  bool reverse_ = false;
  float scoreP_ = 0;
  float scoreN_ = 0;
  bool reverseFront_ = false;
  float scoreF_ = 0;
};
