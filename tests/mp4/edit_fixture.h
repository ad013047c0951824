// Movies for the editing tests, built in pieces so that a movie of several GiB is a sparse file of a few
// kilobytes, and two independent checks of an edited file: its box tree read with plain header walks
// (sizes tile every container to the end of the file) and the media bytes every chunk offset points at.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/box_builder.h"

namespace edits {

using testsupport::BoxBuilder;
using testsupport::Bytes;

struct MovieLayout {
  bool moovFirst = false;
  uint64_t mediaLength = 64;                         // mdat payload bytes (a hole where no chunk is)
  std::vector<uint64_t> chunks = {0, 16, 32, 48};    // chunk positions inside the payload
  bool co64 = false;                                 // 64-bit chunk offsets in the video track
  bool largeMdat = false;                            // mdat header in the 64-bit form
  enum class Header { Plain, Large, ToEnd };
  Header moovHeader = Header::Plain;                 // moov's header form (ToEnd: moov must end the file)
  bool emptyMdatAfterFtyp = false;                   // an empty mdat right behind ftyp
  bool udta = true;                                  // a udta box in moov
  std::function<void(BoxBuilder&)> udtaContents;     // boxes inside it (besides RDT9)
  std::function<void(BoxBuilder&)> videoTrackExtra;  // boxes appended inside the video track
  std::function<void(BoxBuilder&)> moovExtra;        // boxes appended inside moov, after udta
  int spatialSeconds = 0;                            // >0: a spatial-audio box at the end, RDT9 in udta
  bool spatialStco = false;                          // the spatial track with 32-bit offsets
  Bytes avcC = {1, 0x42, 0xC0, 0x1E, 0xFF, 0xE1, 0, 4, 0x67, 0x42, 0xC0, 0x1E, 1, 0, 2, 0x68, 0xCE};
};

struct Movie {
  std::vector<std::pair<uint64_t, Bytes>> pieces;
  uint64_t length = 0;
  uint64_t mediaPayload = 0;  // file offset of the mdat payload
  uint64_t spatialStart = 0;  // file offset of the spatial-audio box (0: none)
  uint64_t radtSize = 0;
  // Writes the pieces (holes between them) and sets the length.
  void write(const std::string& path) const;
};

Movie buildMovie(const MovieLayout& layout);

// The spatial samples: byte i of the RADT payload.
inline uint8_t spatialByte(uint64_t i) { return static_cast<uint8_t>((i * 7) ^ (i >> 9)); }

// "" when every box's size is consistent down the known containers and up to the end of the file;
// otherwise what is wrong and where.
std::string treeProblem(const std::string& path);
// Top-level box types in file order.
std::vector<std::string> topLevel(const std::string& path);
// For every chunk-offset entry (movie tracks, then the spatial track): the offset and the 8 bytes there.
struct Chunk {
  uint64_t offset;
  std::string bytes;
  bool operator==(const Chunk&) const = default;
};
std::vector<Chunk> movieChunks(const std::string& path);
std::vector<Chunk> spatialChunks(const std::string& path);
Bytes readAll(const std::string& path);
uint64_t fileLength(const std::string& path);
uint32_t be32At(const std::string& path, uint64_t offset);
uint64_t be64At(const std::string& path, uint64_t offset);

}  // namespace edits
