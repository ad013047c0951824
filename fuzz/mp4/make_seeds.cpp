// Writes the seed corpus of the box reader fuzzer: small movies made by the fixture builders, covering
// every box class, the large and to-the-end size forms, the spatial-audio container, bad sizes, and a
// chain of records whose children overrun them.
//   mp4_fuzz_seeds DIRECTORY
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/box_builder.h"
#include "tests/support/mp4_boxes.h"

using testsupport::BoxBuilder;
using testsupport::Bytes;
namespace fx = testsupport::mp4;

namespace {

// Truncation makes a repeated run replace each seed of the same name instead of leaving an older
// tail behind shorter bytes.
void write(const std::filesystem::path& dir, const std::string& name, const Bytes& bytes) {
  std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

fx::Track videoTrack() {
  fx::Track t;
  t.width = 3840;
  t.height = 1920;
  t.creation = 3600;
  BoxBuilder entry;
  fx::avc1(entry, 3840, 1920, {1, 0x64, 0, 0x33, 0xFF, 0xE1, 0, 4, 0x67, 0x64, 0, 0x33, 1, 0, 4, 0x68, 0xEE, 0x3C, 0x80});
  t.sampleEntry = entry.data();
  t.stts = {{30, 1001}};
  t.stsc = {{1, 1, 1}};
  t.sampleSizes = {100, 200, 300};
  // With one sample per chunk, each offset is the previous one plus that sample's size: 48 + 100 =
  // 148, then 148 + 200 = 348.
  t.chunkOffsets = {48, 148, 348};
  return t;
}

// The caller picks the box type, so the same audio content serves as an ordinary "trak" in
// cameraMovie and as a "RATR" record in spatialMovie.
fx::Track audioTrack(const std::string& type) {
  fx::Track t;
  t.type = type;
  t.handler = "soun";
  BoxBuilder sa3d;
  sa3d.box("SA3D", {0, 0, 1, 4, 0, 0, 0, 0});
  BoxBuilder entry;
  // The rate is 16.16 fixed point. 48000 << 16 is 3145728000, which fits 32 bits only as unsigned,
  // hence the u suffix.
  fx::sowt(entry, 4, 16, 48000u << 16, sa3d.data());
  t.sampleEntry = entry.data();
  // One size stands for all 480 samples: 4 channels of 16 bits make 8 bytes.
  t.sampleSize = 8;
  t.sampleCount = 480;
  t.chunkOffsets = {1000};
  t.chunkOffsets64 = true;
  return t;
}

Bytes cameraMovie() {
  BoxBuilder b;
  fx::ftyp(b);
  b.open("moov");
  fx::mvhd(b, 0, 3600, 1000, 1000);
  fx::track(b, videoTrack());
  fx::track(b, audioTrack("trak"));
  b.open("udta");
  fx::xyz(b, "+35.6895+139.6917/");
  fx::loci(b, 139.6917, 35.6895, 40.0);
  b.box("@xyz", {'+', '3', '5', '/'});
  b.box("@mod", {'K', 'E', 'S', 'T', 'O'});
  b.box("RMKN", {'K', 'e', 's', 't', 'o', 0, 0, 0, 0, 0});
  b.close();
  b.close();
  // The zero word is the version and flags that a "meta" box carries before its children. Both
  // earlier boxes are closed by now, so this one lies beside "moov", not inside it.
  b.open("meta").u32(0);
  fx::hdlr(b, "mdir", "appl");
  b.close();
  fx::mdat(b, Bytes(32, 0));
  return b.data();
}

Bytes spatialMovie() {
  BoxBuilder b;
  b.open("moov");
  fx::mvhd(b, 1, 3600, 1000, 1000);
  fx::track(b, videoTrack());
  b.close();
  // A "uuid" box starts with its 16-byte extended type, so these bytes must precede the child
  // boxes.
  b.open("uuid").bytes(Bytes(fx::kSpatialDataUuid.begin(), fx::kSpatialDataUuid.end()));
  b.box("RADT", Bytes(16, 1));
  fx::track(b, audioTrack("RATR"));
  b.close();
  fx::uuid(b, {0xBE, 0x7A, 0xCF, 0xCB, 0x97, 0xA9, 0x42, 0xE8, 0x9C, 0x71, 0x99, 0x94, 0x91, 0xE3, 0xAF, 0xAC},
           {'<', 'x', '/', '>'});
  return b.data();
}

Bytes largeAndToEnd() {
  BoxBuilder b;
  fx::ftyp(b);
  b.openLarge("moov");
  fx::mvhd(b, 0, 1, 600, 60);
  b.close();
  // A to-the-end box has no length of its own and takes in everything up to the end of the file,
  // so it must stay the last one written.
  b.toEnd("mdat").zeros(24);
  return b.data();
}

Bytes badSizes() {
  BoxBuilder b;
  b.open("moov");
  // A size of 4 is smaller than the 8-byte box header that states it.
  b.header(4, "free").zeros(4);
  // This size is 2^64 - 5, so adding it to any start position of 5 or more wraps around 64 bits.
  b.largeHeader(~uint64_t{0} - 4, "trak");
  b.close();
  // The size is 16 below 2^31, still positive as a signed 32-bit number, yet the file ends right
  // after this header.
  b.header(0x7FFFFFF0, "udta");
  return b.data();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: mp4_fuzz_seeds DIRECTORY\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  write(dir, "camera_movie.mp4", cameraMovie());
  write(dir, "spatial_audio.mp4", spatialMovie());
  write(dir, "large_and_to_end.mp4", largeAndToEnd());
  write(dir, "bad_sizes.mp4", badSizes());
  write(dir, "overrunning_records.mp4", fx::overrunningRecords(40, 4096));
  return 0;
}
