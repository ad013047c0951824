// Writes the seed corpus of fuzz_engine_afn_table: the start of a table of each generation (control byte,
// choice byte, then magic, grid and the first entries), for each payload length the harness knows.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : "fuzz/engine/corpus";
  struct Seed {
    const char* name;
    uint8_t control, choice;
    uint8_t magic[4];
    uint16_t width, height;
  };
  const Seed seeds[] = {
      {"older_v1", 0x00, 0x01, {0x70, 0x38, 0x20, 0x20}, 113, 57},
      {"older_v2_lens_b", 0x40, 0x01, {0x70, 0x38, 0x00, 0x01}, 113, 57},
      {"t2944_lark", 0x01, 0x02, {0xA8, 0x54, 0x20, 0x20}, 169, 85},
      {"t2944_kite_4k", 0x41, 0x0B, {0xA8, 0x54, 0x20, 0x20}, 169, 85},
      {"ibis", 0x02, 0x04, {0xD2, 0x69, 0x20, 0x20}, 211, 106},
      {"ibis_stitching", 0x32, 0x0C, {0xD2, 0x69, 0x20, 0x20}, 211, 106},
      {"prefixed_ignore_magic", 0x0C, 0x03, {0x00, 0x00, 0x00, 0x00}, 0xA854, 0x2020},
      {"small_grid", 0x01, 0x02, {0xA8, 0x54, 0x20, 0x20}, 5, 9},
      {"raw", 0x07, 0x02, {0xA8, 0x54, 0x20, 0x20}, 2, 2},
  };
  for (const Seed& s : seeds) {
    std::vector<uint8_t> bytes = {s.control, s.choice, s.magic[0], s.magic[1], s.magic[2], s.magic[3],
                                  static_cast<uint8_t>(s.width >> 8), static_cast<uint8_t>(s.width),
                                  static_cast<uint8_t>(s.height >> 8), static_cast<uint8_t>(s.height)};
    // A few entries: x, y growing by 10 sensor units (× 256).
    for (uint32_t i = 0; i < 16; ++i) {
      const uint32_t x = (100 + 10 * i) << 8, y = (200 + 10 * i) << 8;
      for (uint32_t v : {x, y})
        for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(v >> shift));
    }
    const std::string path = dir + "/" + s.name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
      std::fprintf(stderr, "make_seeds: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
