// A time window of the camera's spatial (ambisonic) sound: where it lies in the RADT samples, and the
// RATR track description rebuilt for just that window (sample tables and chunk offsets rewritten). The
// container edit writes the window's samples and this description as a shortened spatial-data box.
#pragma once

#include <cstdint>
#include <string>

#include "gltk/file_io.h"
#include "mp4/box.h"
#include "mp4/byte_array.h"

namespace MP4 {

class Container;

class SpatialSound {
public:
  // Sample frames in one chunk of the trimmed track.
  static constexpr uint32_t kChunkFrames = 1536;
  // The description is a few kilobytes; a source track claiming more is not copied.
  static constexpr uint64_t kMaxDescription = uint64_t{64} << 20;

  SpatialSound() = default;
  virtual ~SpatialSound() = default;

  // Frees the description and zeroes every field but the data base.
  void clear();
  // Finds the window [startSeconds, endSeconds) in the spatial samples of the movie at path and rebuilds
  // the description for it. endSeconds < 0 means to the end; startSeconds <= 0 with endSeconds < 0 is the
  // whole track: true with nothing attached (the caller copies the box whole).
  bool attach(const std::wstring& path, double startSeconds, double endSeconds);
  // Rebuilds the description from the container's "uuid.RATR"; the file is read through `file`.
  bool buildTrimmedRATR(const Container& container, GLTK::FileIO& file);
  // Appends box (rebuilt where it is a table of the window) to bytes and adds its length to written.
  bool copyBox(GLTK::FileIO& file, const BOX& box, ByteArray& bytes, uint64_t& written) const;
  bool copyAndModify(GLTK::FileIO& file, const BOX& box, ByteArray& bytes, uint64_t& written) const;
  // The five table rewrites; each returns the bytes it appended (0: failed).
  uint64_t modifyMDHD(GLTK::FileIO& file, const BOX& box, ByteArray& bytes) const;
  uint64_t modifySTTS(GLTK::FileIO& file, const BOX& box, ByteArray& bytes) const;
  uint64_t modifySTSC(GLTK::FileIO& file, const BOX& box, ByteArray& bytes) const;
  uint64_t modifySTSZ(GLTK::FileIO& file, const BOX& box, ByteArray& bytes) const;
  uint64_t modifyCO64(GLTK::FileIO& file, const BOX& box, ByteArray& bytes) const;
  // Appends the size (newSize when not 0, else the stored one), type, version and flags of box.
  static bool writeFullBoxHeader(const BOX& box, GLTK::FileIO& file, ByteArray& bytes, uint32_t newSize);

  // Writes the description at the file's position; true when all of it was written (or it is empty).
  bool writeTrimmedRATR(GLTK::FileIO& file) const;
  // The description as a file of its own.
  bool dump(const std::wstring& path) const;
  // The window's samples as a 4-channel 48 kHz 16-bit WAV file.
  bool dumpWAV(const Container& container, const std::wstring& path) const;

  const ByteArray& trimmedDescription() const { return description_; }
  uint32_t sampleSize() const { return sampleSize_; }
  uint32_t chunkCount() const { return chunkCount_; }
  uint32_t sampleCount() const { return sampleCount_; }
  uint32_t tailBytes() const { return tailBytes_; }
  uint32_t start() const { return start_; }
  uint32_t end() const { return end_; }
  uint64_t dataBase() const { return dataBase_; }
  bool attached() const { return attached_; }

private:
  ByteArray description_;
  uint32_t sampleSize_ = 0;
  uint32_t chunkCount_ = 0;
  uint32_t sampleCount_ = 0;
  uint32_t tailBytes_ = 0;
  uint32_t start_ = 0;
  uint32_t end_ = 0;
  uint64_t dataBase_ = 0;
  bool attached_ = false;
};

}  // namespace MP4
