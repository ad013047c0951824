// Typed MP4 boxes for fixtures.
#include "tests/support/mp4_boxes.h"

namespace testsupport::mp4 {

// Writes the boxes of an MP4 file field by field through a shared builder, whose current position
// decides where each box lands. Each function closes what it opens, so calls can be chained or
// nested inside a box the caller has open. The track function combines the header and sample-table
// writers into a full tree, while the last function uses raw headers to make sizes that overrun
// their containers.
void ftyp(BoxBuilder& b, std::string_view major, std::vector<std::string> compatible) {
  b.open("ftyp").text(major).u32(0x200);
  for (const auto& brand : compatible) b.text(brand);
  b.close();
}

void mdat(BoxBuilder& b, const Bytes& media) { b.box("mdat", media); }

namespace {
// Only version 1 uses 64 bits; any other version keeps the low 32 bits of the value.
void versioned(BoxBuilder& b, uint8_t version, uint64_t v) {
  if (version == 1) {
    b.u64(v);
  } else {
    b.u32(static_cast<uint32_t>(v));
  }
}
}  // namespace

void mvhd(BoxBuilder& b, uint8_t version, uint64_t creation, uint32_t timeScale, uint64_t duration) {
  b.openFull("mvhd", version);
  versioned(b, version, creation);
  // The same time serves as creation and modification time.
  versioned(b, version, creation);
  b.u32(timeScale);
  versioned(b, version, duration);
  // Rate 1.0 as 16.16 and volume 1.0 as 8.8, then reserved bytes. The matrix below is the
  // identity, whose last element is 2.30 fixed point, hence 0x40000000 for 1.0.
  b.u32(0x00010000).u16(0x0100).zeros(10);
  for (uint32_t m : {0x10000u, 0u, 0u, 0u, 0x10000u, 0u, 0u, 0u, 0x40000000u}) b.u32(m);
  // The final 2 is the next track ID, a constant that does not follow the number of tracks added.
  b.zeros(24).u32(2);
  b.close();
}

void tkhd(BoxBuilder& b, uint8_t version, uint64_t creation, double width, double height, uint32_t trackId) {
  // Flags 3 mark the track as enabled and used in the movie.
  b.openFull("tkhd", version, 3);
  versioned(b, version, creation);
  versioned(b, version, creation);
  b.u32(trackId).u32(0);
  versioned(b, version, 0);
  b.zeros(8).u16(0).u16(0).u16(0).u16(0);
  for (uint32_t m : {0x10000u, 0u, 0u, 0u, 0x10000u, 0u, 0u, 0u, 0x40000000u}) b.u32(m);
  b.fixed16(width).fixed16(height);
  b.close();
}

void mdhd(BoxBuilder& b, uint8_t version, uint64_t creation, uint32_t timeScale, uint64_t duration) {
  b.openFull("mdhd", version);
  versioned(b, version, creation);
  versioned(b, version, creation);
  b.u32(timeScale);
  versioned(b, version, duration);
  // 0x55C4 is the language "und", three 5-bit letters counted from a = 1: 21, 14 and 4.
  b.u16(0x55C4).u16(0);
  b.close();
}

void hdlr(BoxBuilder& b, std::string_view handlerType, std::string_view name) {
  b.openFull("hdlr", 0).u32(0).text(handlerType).zeros(12).text(name).u8(0).close();
}

void stts(BoxBuilder& b, const std::vector<SttsEntry>& entries) {
  b.openFull("stts", 0).u32(static_cast<uint32_t>(entries.size()));
  for (const auto& e : entries) b.u32(e.count).u32(e.delta);
  b.close();
}

void stsc(BoxBuilder& b, const std::vector<StscEntry>& entries) {
  b.openFull("stsc", 0).u32(static_cast<uint32_t>(entries.size()));
  for (const auto& e : entries) b.u32(e.firstChunk).u32(e.samplesPerChunk).u32(e.descriptionIndex);
  b.close();
}

void stsz(BoxBuilder& b, uint32_t sampleSize, uint32_t count, const std::vector<uint32_t>& sizes) {
  // The count is written as given and not compared with the sizes, so the two can be made to
  // disagree.
  b.openFull("stsz", 0).u32(sampleSize).u32(count);
  if (sampleSize == 0) {
    for (uint32_t s : sizes) b.u32(s);
  }
  b.close();
}

void stco(BoxBuilder& b, const std::vector<uint32_t>& offsets) {
  b.openFull("stco", 0).u32(static_cast<uint32_t>(offsets.size()));
  for (uint32_t o : offsets) b.u32(o);
  b.close();
}

void co64(BoxBuilder& b, const std::vector<uint64_t>& offsets) {
  b.openFull("co64", 0).u32(static_cast<uint32_t>(offsets.size()));
  for (uint64_t o : offsets) b.u64(o);
  b.close();
}

void avc1(BoxBuilder& b, uint16_t width, uint16_t height, const Bytes& avcCRecord) {
  b.open("avc1").zeros(6).u16(1).zeros(16).u16(width).u16(height);
  // 72 dpi both ways as 16.16, one frame per sample, an empty 32-byte compressor name, depth 24
  // and -1. With the line above this makes 86 bytes before avcC.
  b.u32(0x00480000).u32(0x00480000).u32(0).u16(1).zeros(32).u16(0x18).u16(0xFFFF);
  b.box("avcC", avcCRecord);
  b.close();
}

void sowt(BoxBuilder& b, uint16_t channels, uint16_t sampleSize, uint32_t sampleRateWord, const Bytes& children,
          uint16_t dataReferenceIndex, uint16_t preDefined) {
  b.open("sowt").zeros(6).u16(dataReferenceIndex).zeros(8);
  // The rate is written unchanged, so the caller supplies it already as 16.16: 48000 Hz is
  // 0xBB800000.
  b.u16(channels).u16(sampleSize).u16(preDefined).u16(0).u32(sampleRateWord);
  b.bytes(children);
  b.close();
}

void loci(BoxBuilder& b, double longitude, double latitude, std::optional<double> altitude) {
  // Longitude comes before latitude. The box is 24 bytes long, or 28 with an altitude.
  b.openFull("loci", 0).u16(0x55C4).u8(0).u8(0).fixed16(longitude).fixed16(latitude);
  if (altitude) b.fixed16(*altitude);
  b.close();
}

void xyz(BoxBuilder& b, std::string_view text, uint16_t language) {
  // The length field counts the text alone: 12 characters give 12 there and a box of 8 + 4 + 12 =
  // 24 bytes.
  b.open("\xA9xyz").u16(static_cast<uint16_t>(text.size())).u16(language).text(text).close();
}

void uuid(BoxBuilder& b, const std::array<uint8_t, 16>& id, const Bytes& payload) {
  b.open("uuid").bytes(Bytes(id.begin(), id.end())).bytes(payload).close();
}

void track(BoxBuilder& b, const Track& t) {
  b.open(t.type);
  // The track ID keeps its default of 1 for every track made here, and the real duration goes only
  // into mdhd.
  tkhd(b, 0, t.creation, t.width, t.height);
  b.open("mdia");
  mdhd(b, 0, t.creation, t.timeScale, t.duration);
  hdlr(b, t.handler, "fixture");
  b.open("minf").open("stbl");
  // The entry count must match the bytes that follow, so sampleEntry may hold one box at most.
  b.openFull("stsd", 0).u32(t.sampleEntry.empty() ? 0 : 1).bytes(t.sampleEntry).close();
  stts(b, t.stts);
  stsc(b, t.stsc);
  stsz(b, t.sampleSize, t.sampleSize != 0 ? t.sampleCount : static_cast<uint32_t>(t.sampleSizes.size()), t.sampleSizes);
  if (t.chunkOffsets64) {
    co64(b, std::vector<uint64_t>(t.chunkOffsets.begin(), t.chunkOffsets.end()));
  } else {
    stco(b, t.chunkOffsets);
  }
  b.close().close();  // stbl, minf
  b.close();          // mdia
  b.close();          // trak
}

Bytes overrunningRecords(int records, size_t tail) {
  BoxBuilder b;
  b.toEnd("moov").toEnd("trak");
  for (int i = 0; i < records; ++i) {
    // Header 8, identifier 16 and the RATR header 8 make exactly 32, so the next record starts
    // where this container ends.
    b.header(32, "uuid").bytes(Bytes(kSpatialDataUuid.begin(), kSpatialDataUuid.end()));
    b.header(0, "RATR");  // to the end of the file: far past its 32-byte container
  }
  // 24 covers the 8-byte header and 16-byte identifier. No box was opened through open(), so
  // data() accepts the result.
  b.header(static_cast<uint32_t>(24 + tail), "uuid").zeros(16 + tail);
  return b.data();
}

}  // namespace testsupport::mp4
