// Movie builder and independent checks for the editing tests.
#include "tests/mp4/edit_fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <set>

#include "mp4/container.h"
#include "mp4/sample_boxes.h"
#include "tests/support/mp4_boxes.h"

namespace edits {

namespace fx = testsupport::mp4;

namespace {

// Lays out a test movie as byte pieces at absolute file offsets, writes them sparsely, and reads
// files back to check box sizes and chunk bytes. The chunk tables need offsets that depend on the
// sizes of boxes still to be built, so assemble runs twice: the first pass with every offset zero
// to measure, the second with the measured values handed in through this struct. On the reading
// side, walk goes over box headers by itself, while chunksAt lets the container code find the
// tables and then reads entries and media bytes through a plain stream.
struct Known {
  uint64_t mediaPayload = 0;
  uint64_t spatialStart = 0;
  uint64_t radtSize = 0;
};

void videoTrack(BoxBuilder& b, const MovieLayout& s, const Known& k) {
  b.open("trak");
  fx::tkhd(b, 0, 100, 64, 32, 1);
  b.open("mdia");
  fx::mdhd(b, 0, 100, 1000, 2000);
  fx::hdlr(b, "vide", "video");
  b.open("minf").open("stbl");
  BoxBuilder entry;
  fx::avc1(entry, 64, 32, s.avcC);
  b.openFull("stsd", 0).u32(1).bytes(entry.data()).close();
  // One 16-byte sample per chunk, so sample count equals chunk count and matches the 16-byte
  // pieces assemble writes.
  const auto n = static_cast<uint32_t>(s.chunks.size());
  fx::stts(b, {{n, 1}});
  fx::stsc(b, {{1, 1, 1}});
  fx::stsz(b, 16, n);
  if (s.co64) {
    std::vector<uint64_t> offsets;
    for (uint64_t c : s.chunks) offsets.push_back(k.mediaPayload + c);
    fx::co64(b, offsets);
  } else {
    std::vector<uint32_t> offsets;
    // The cast keeps the low 32 bits only, so a layout whose chunks lie at or beyond 4 GiB has to
    // set co64.
    for (uint64_t c : s.chunks) offsets.push_back(static_cast<uint32_t>(k.mediaPayload + c));
    fx::stco(b, offsets);
  }
  b.close().close().close();  // stbl, minf, mdia
  if (s.videoTrackExtra) s.videoTrackExtra(b);
  b.close();  // trak
}

void audioTrack(BoxBuilder& b, const MovieLayout& s, const Known& k) {
  fx::Track t;
  t.handler = "soun";
  t.stts = {{static_cast<uint32_t>(s.chunks.size()), 1}};
  t.stsc = {{1, 1, 1}};
  t.sampleSize = 8;
  t.sampleCount = static_cast<uint32_t>(s.chunks.size());
  // The same chunks read from their second half, last first: a second table to shift.
  for (auto it = s.chunks.rbegin(); it != s.chunks.rend(); ++it) {
    // With the default chunks and payload offset P the table holds P+56, P+40, P+24 and P+8, each
    // pointing at the last 8 bytes of a 16-byte chunk.
    t.chunkOffsets.push_back(static_cast<uint32_t>(k.mediaPayload + *it + 8));
  }
  // The table above is 32-bit, so a co64 movie carries the video track alone.
  if (!s.co64) fx::track(b, t);
}

void moov(BoxBuilder& b, const MovieLayout& s, const Known& k) {
  switch (s.moovHeader) {
    case MovieLayout::Header::Plain:
      b.open("moov");
      break;
    case MovieLayout::Header::Large:
      b.openLarge("moov");
      break;
    case MovieLayout::Header::ToEnd:
      b.toEnd("moov");
      break;
  }
  fx::mvhd(b, 0, 100, 1000, 2000);
  videoTrack(b, s, k);
  audioTrack(b, s, k);
  if (s.udta) {
    b.open("udta");
    if (s.udtaContents) s.udtaContents(b);
    // The offset skips the 8-byte uuid box header and the 16-byte id, landing on the RADT box
    // header. Both fields are 64 bits wide, so the zeros of the first pass take the same room as
    // the final values.
    if (s.spatialSeconds > 0) b.open("RDT9").u64(k.spatialStart + 24).u64(k.radtSize).close();
    b.close();
  }
  if (s.moovExtra) s.moovExtra(b);
  // A moov that runs to the end of the file is left unclosed, so nothing may follow it: this form
  // does not go with moovFirst or a spatial box.
  if (s.moovHeader != MovieLayout::Header::ToEnd) b.close();
}

void spatialBox(BoxBuilder& b, const MovieLayout& s, const Known& k) {
  const uint32_t frames = 48000u * static_cast<uint32_t>(s.spatialSeconds);
  b.open("uuid").bytes(Bytes(fx::kSpatialDataUuid.begin(), fx::kSpatialDataUuid.end()));
  b.open("RADT");
  // A frame is four 16-bit channels, 8 bytes, so one second takes 384000 bytes.
  Bytes samples(uint64_t{frames} * 8);
  for (uint64_t i = 0; i < samples.size(); ++i) samples[i] = spatialByte(i);
  b.bytes(samples).close();
  fx::Track t;
  t.type = "RATR";
  t.handler = "soun";
  t.timeScale = 48000;
  t.duration = frames;
  BoxBuilder entry;
  fx::sowt(entry, 4, 16, 48000u << 16);
  t.sampleEntry = entry.data();
  t.stts = {{frames, 1}};
  t.stsc = {{1, 1536, 1}};
  t.sampleSize = 8;
  t.sampleCount = frames;
  // 32 is the 24 bytes up to RADT plus its own 8-byte header, and 12288 is 1536 frames of 8 bytes.
  // One second gives 32 entries; the last starts at frame 47616 and has only 384 frames left.
  for (uint32_t i = 0; i * 1536u < frames; ++i) t.chunkOffsets.push_back(static_cast<uint32_t>(k.spatialStart + 32 + i * 12288u));
  t.chunkOffsets64 = !s.spatialStco;
  fx::track(b, t);
  b.close();
}

Movie assemble(const MovieLayout& s, const Known& k) {
  Movie m;
  BoxBuilder head;
  fx::ftyp(head);
  if (s.emptyMdatAfterFtyp) head.box("mdat");
  if (s.moovFirst) moov(head, s, k);
  if (s.largeMdat) {
    head.largeHeader(16 + s.mediaLength, "mdat");
  } else {
    head.header(static_cast<uint32_t>(8 + s.mediaLength), "mdat");
  }
  // The head starts at file offset 0, so its length after the mdat header is the payload's file
  // offset. With moovFirst it includes the whole moov.
  m.mediaPayload = head.position();
  m.pieces.emplace_back(0, head.data());
  for (size_t i = 0; i < s.chunks.size(); ++i) {
    // "chunk" and the index in the first half, "second" and the index in the half the audio reads.
    const std::string text = "chunk" + std::to_string(100 + i) + "-second" + std::to_string(i % 10);
    Bytes chunk(text.begin(), text.end());
    // "chunk100-second0" is exactly 16 characters: a video entry sees "chunk100", an audio entry
    // "-second0". From chunk 900 on the text has 17 characters and is cut here.
    chunk.resize(16);
    m.pieces.emplace_back(m.mediaPayload + s.chunks[i], chunk);
  }
  const uint64_t tailStart = m.mediaPayload + s.mediaLength;
  BoxBuilder tail;
  if (!s.moovFirst) moov(tail, s, k);
  if (s.spatialSeconds > 0) {
    // The tail position already counts a trailing moov, so this offset is right only if moov has
    // the same size in both passes.
    m.spatialStart = tailStart + tail.position();
    m.radtSize = 8 + uint64_t{48000} * s.spatialSeconds * 8;
    spatialBox(tail, s, k);
  }
  m.pieces.emplace_back(tailStart, tail.data());
  m.length = tailStart + tail.data().size();
  return m;
}

uint64_t readBe(std::ifstream& in, uint64_t offset, int width) {
  uint8_t b[8] = {};
  // An earlier read that hit the end leaves the stream failed, and seekg would then do nothing. A
  // short read returns 0, which callers cannot tell from a stored zero.
  in.clear();
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(reinterpret_cast<char*>(b), width);
  if (in.gcount() != width) return 0;
  uint64_t v = 0;
  for (int i = 0; i < width; ++i) v = (v << 8) | b[i];
  return v;
}

std::string walk(std::ifstream& in, uint64_t start, uint64_t end, int depth) {
  static const std::set<std::string> containers = {"moov", "trak", "mdia", "minf", "stbl", "udta", "edts", "RATR"};
  uint64_t at = start;
  while (at < end) {
    if (end - at < 8) return "a stray tail of " + std::to_string(end - at) + " bytes at " + std::to_string(at);
    uint64_t size = readBe(in, at, 4);
    char type[5] = {};
    const uint64_t t = readBe(in, at + 4, 4);
    for (int i = 0; i < 4; ++i) type[i] = static_cast<char>(t >> (24 - 8 * i));
    uint64_t header = 8;
    if (size == 1) {
      size = readBe(in, at + 8, 8);
      header = 16;
    } else if (size == 0 && depth == 0) {
      // Size 0 means "to the end" at the top level only. In a nested box it stays 0 and is
      // reported below as smaller than its header.
      size = end - at;
    }
    // Comparing with the bytes left avoids overflow in at + size, and the lower bound guarantees
    // that the loop advances.
    if (size < header || size > end - at) {
      return std::string("box '") + type + "' at " + std::to_string(at) + " has size " + std::to_string(size) +
             " but " + std::to_string(end - at) + " bytes remain";
    }
    uint64_t payload = at + header;
    bool container = containers.count(type) != 0;
    // A uuid box is descended into only when its id is the spatial one; its children start after
    // the 16 id bytes.
    if (std::string(type) == "uuid" && size >= header + 16) {
      uint8_t id[16];
      in.clear();
      in.seekg(static_cast<std::streamoff>(payload));
      in.read(reinterpret_cast<char*>(id), 16);
      if (std::memcmp(id, fx::kSpatialDataUuid.data(), 16) == 0) {
        container = true;
        payload += 16;
      }
    }
    if (container) {
      const std::string inner = walk(in, payload, at + size, depth + 1);
      // Each level puts its type in front, so a fault deep down reads like "moov > trak > box
      // 'mdia' at ...".
      if (!inner.empty()) return std::string(type) + " > " + inner;
    }
    at += size;
  }
  return "";
}

std::vector<Chunk> chunksAt(const std::string& path, const std::string& prefix) {
  MP4::Container c;
  std::vector<Chunk> chunks;
  if (!c.attach(std::wstring(path.begin(), path.end()))) return chunks;
  std::ifstream in(path, std::ios::binary);
  for (const char* kind : {".stco", ".co64"}) {
    c.find(prefix + kind, [&](const MP4::BOX& box) {
      // The reference cast throws if a box found under either name is not an STCO, so both table
      // forms must share that class.
      const auto& table = dynamic_cast<const MP4::STCO&>(box);
      for (uint32_t i = 0; i < table.entryCount(); ++i) {
        const uint64_t offset = readBe(in, table.tablePosition() + uint64_t{i} * table.entrySize(),
                                       static_cast<int>(table.entrySize()));
        std::string bytes(8, '\0');
        in.clear();
        in.seekg(static_cast<std::streamoff>(offset));
        in.read(bytes.data(), 8);
        // An offset near or past the end of the file yields a shorter or empty string instead of
        // padding, so a comparison shows it.
        bytes.resize(static_cast<size_t>(in.gcount()));
        chunks.push_back({offset, bytes});
      }
      return true;
    });
  }
  return chunks;
}

}  // namespace

void Movie::write(const std::string& path) const {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  // Each piece goes to its absolute offset, so order does not matter and the gaps become holes
  // that read as zeros. Setting the length afterwards covers a file that ends in a hole.
  for (const auto& [offset, bytes] : pieces) {
    if (!bytes.empty()) (void)!::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
  }
  (void)!::ftruncate(fd, static_cast<off_t>(length));
  ::close(fd);
}

Movie buildMovie(const MovieLayout& layout) {
  // Sizes do not depend on the offsets written, so a first pass tells where everything lands.
  const Movie first = assemble(layout, {});
  Known known{first.mediaPayload, first.spatialStart, first.radtSize};
  // The layout's callbacks run once per pass and must add the same number of bytes each time, or
  // the offsets written here would be off.
  return assemble(layout, known);
}

std::string treeProblem(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "cannot open " + path;
  return walk(in, 0, fileLength(path), 0);
}

std::vector<std::string> topLevel(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> types;
  const uint64_t end = fileLength(path);
  for (uint64_t at = 0; at + 8 <= end;) {
    uint64_t size = readBe(in, at, 4);
    const uint64_t t = readBe(in, at + 4, 4);
    std::string type(4, ' ');
    for (int i = 0; i < 4; ++i) type[static_cast<size_t>(i)] = static_cast<char>(t >> (24 - 8 * i));
    if (size == 1) size = readBe(in, at + 8, 8);
    if (size == 0) size = end - at;
    // Unlike treeProblem this reports nothing: a size below 8 ends the list, and a box reaching
    // past the end is still listed.
    if (size < 8) break;
    types.push_back(type);
    at += size;
  }
  return types;
}

std::vector<Chunk> movieChunks(const std::string& path) { return chunksAt(path, "moov.trak.mdia.minf.stbl"); }
std::vector<Chunk> spatialChunks(const std::string& path) { return chunksAt(path, "uuid.RATR.mdia.minf.stbl"); }

Bytes readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint64_t fileLength(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  // Opened at its end, the stream's position is the length. A file that cannot be opened counts as
  // 0, like an empty one.
  return in ? static_cast<uint64_t>(in.tellg()) : 0;
}

uint32_t be32At(const std::string& path, uint64_t offset) {
  std::ifstream in(path, std::ios::binary);
  return static_cast<uint32_t>(readBe(in, offset, 4));
}

uint64_t be64At(const std::string& path, uint64_t offset) {
  std::ifstream in(path, std::ios::binary);
  return readBe(in, offset, 8);
}

}  // namespace edits
