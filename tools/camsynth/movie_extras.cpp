// The movie is read whole (camsynth movies are a few megabytes), edited in memory and written back.
// Growing the video track moves only bytes inside "moov", which sits after the media data, so no
// chunk offset changes.
#include "tools/camsynth/movie_extras.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>

namespace camsynth {

// Edits a finished movie in memory and writes it back in one go. The small helpers build
// big-endian boxes from the inside out, payload first, because a box's size has to be known before
// its header is written. The steps run in a fixed order: the spherical box goes into the first
// track and shifts what follows, the XMP packet is appended, and only then is the end of the file
// taken as the position of the spatial audio, which is recorded in the RDT9 placeholder. An error
// before the final write leaves the file on disk as it was.
const uint8_t kSphericalUuid[16] = {0xFF, 0xCC, 0x82, 0x63, 0xF8, 0x55, 0x4A, 0x93,
                                    0x88, 0x14, 0x58, 0x7A, 0x02, 0x52, 0x1F, 0xDD};
const uint8_t kXmpUuid[16] = {0xBE, 0x7A, 0xCF, 0xCB, 0x97, 0xA9, 0x42, 0xE8,
                              0x9C, 0x71, 0x99, 0x94, 0x91, 0xE3, 0xAF, 0xAC};
const uint8_t kSpatialAudioUuid[16] = {0x28, 0xF3, 0x11, 0xE2, 0xB7, 0x91, 0x4F, 0x6F,
                                       0x94, 0xE2, 0x4F, 0x5D, 0xEA, 0xCB, 0x3C, 0x01};

namespace {

constexpr uint32_t kSpatialRate = 48000;
constexpr uint32_t kSpatialChannels = 4;
// Bytes per sample frame, 4 × 2 = 8. The sample size table and the chunk offsets both rely on it.
constexpr uint32_t kFrameBytes = kSpatialChannels * 2;
constexpr uint32_t kChunkFrames = 1536;

using Bytes = std::vector<uint8_t>;

// Appends the low `bytes` bytes of v, most significant first: 0x55C4 with 2 gives 55 C4. Higher
// bytes are dropped, so v must fit.
void put(Bytes& b, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put(Bytes& b, const char* text) { b.insert(b.end(), text, text + std::strlen(text)); }
void put(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

// The size field counts itself and the type, hence the 8. The type must be exactly four
// characters, or the header length is wrong.
Bytes box(const char* type, const Bytes& payload) {
  Bytes b;
  put(b, payload.size() + 8, 4);
  put(b, type);
  put(b, payload);
  return b;
}

// Version (top byte) and flags (low 24 bits) share one word, so 7 means version 0 with flags 7.
Bytes fullBox(const char* type, uint32_t versionAndFlags, const Bytes& payload) {
  Bytes p;
  put(p, versionAndFlags, 4);
  put(p, payload);
  return box(type, p);
}

// The payload starts 24 bytes into the box: 8 of header and 16 of identifier. The offsets to RADT
// depend on this.
Bytes uuidBox(const uint8_t (&id)[16], const Bytes& payload) {
  Bytes p(id, id + 16);
  put(p, payload);
  return box("uuid", p);
}

uint64_t be(const Bytes& b, uint64_t at, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | b[at + static_cast<uint64_t>(i)];
  return v;
}

// Overwrites four bytes in place. A box begins with its size, so passing the box's start patches
// that size.
void setBe32(Bytes& b, uint64_t at, uint64_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<uint64_t>(i)] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// `start` is the offset of the header and `size` includes it, so children lie from start + 8 to
// start + size.
struct Found {
  uint64_t start = 0;
  uint64_t size = 0;
};

// The first child of the given type between begin and end (32-bit sizes only, as camsynth writes).
std::optional<Found> child(const Bytes& b, uint64_t begin, uint64_t end, const char* type) {
  for (uint64_t at = begin; at + 8 <= end;) {
    const uint64_t size = be(b, at, 4);
    // A size below 8 could not cover its own header, and 0 would keep the loop on the same spot; a
    // size past `end` would read outside the parent. Either ends the search as not found.
    if (size < 8 || at + size > end) return std::nullopt;
    if (std::memcmp(&b[at + 4], type, 4) == 0) return Found{at, size};
    at += size;
  }
  return std::nullopt;
}

bool readAll(const std::string& path, Bytes& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

bool writeAll(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Flushing before the test makes errors from buffered bytes count. A failed open also ends up
  // here as false.
  return static_cast<bool>(out.flush());
}

}  // namespace

std::string sphericalXml() {
  return "<rdf:SphericalVideo xmlns:GSpherical=\"http://ns.google.com/videos/1.0/spherical/\"\n"
         "  xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
         "  <GSpherical:Spherical>true</GSpherical:Spherical>\n"
         "  <GSpherical:Stitched>true</GSpherical:Stitched>\n"
         "  <GSpherical:ProjectionType>equirectangular</GSpherical:ProjectionType>\n"
         "  <GSpherical:StitchingSoftware>camsynth</GSpherical:StitchingSoftware>\n"
         "  <GSpherical:SourceCount>1</GSpherical:SourceCount>\n"
         "  <GSpherical:Timestamp>1700000000</GSpherical:Timestamp>\n"
         "  <GSpherical:InitialViewHeadingDegrees>90</GSpherical:InitialViewHeadingDegrees>\n"
         "  <GSpherical:InitialViewPitchDegrees>-10</GSpherical:InitialViewPitchDegrees>\n"
         "</rdf:SphericalVideo>";
}

// The direction is written as a fraction in tenths of a degree: 123.46 becomes 1235/10. An empty
// stabilisation text leaves its element out.
std::string xmpPacket(double compassDegrees, const std::string& stabilization) {
  char direction[160];
  std::snprintf(direction, sizeof direction,
                "      <exif:GPSImgDirection>%d/10</exif:GPSImgDirection>\n"
                "      <exif:GPSImgDirectionRef>T</exif:GPSImgDirectionRef>\n",
                static_cast<int>(std::lround(compassDegrees * 10)));
  std::string packet = "<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
                       "<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n"
                       "  <rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
                       "    <rdf:Description rdf:about='' xmlns:exif='http://ns.adobe.com/exif/1.0/'>\n"
                       "      <x:CreatorTool>camsynth</x:CreatorTool>\n";
  packet += direction;
  packet += "    </rdf:Description>\n  </rdf:RDF>\n  <VideoReEncorded>false</VideoReEncorded>\n";
  if (!stabilization.empty()) packet += "  <VideoStabilization>" + stabilization + "</VideoStabilization>\n";
  packet += "</x:xmpmeta>\n<?xpacket end='w'?>\n";
  return packet;
}

std::vector<uint8_t> spatialSamples(int64_t frames, uint32_t seed) {
  Bytes samples;
  samples.reserve(static_cast<size_t>(frames) * kFrameBytes);
  // A different tone on each channel, little-endian as the camera stores PCM.
  for (int64_t i = 0; i < frames; ++i) {
    for (uint32_t c = 0; c < kSpatialChannels; ++c) {
      const double t = static_cast<double>(i) / kSpatialRate;
      // The seed shifts all four tones by 0 to 6 Hz: seed 1 gives 221, 441, 661 and 881 Hz.
      const auto v = static_cast<int16_t>(std::lround(6000 * std::sin(2 * M_PI * (220.0 * (c + 1) + seed % 7) * t)));
      samples.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) & 0xFF));
      // Going through uint16_t keeps the two's complement bits of negative values: −2 is stored as
      // FE FF.
      samples.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
    }
  }
  return samples;
}

// Every channel carries the same sine, scaled by a constant gain. At azimuth 90, elevation 0, W
// and Y get the full signal while Z and X are silent after rounding.
std::vector<uint8_t> spatialSourceSamples(int64_t frames, double azimuthDegrees, double elevationDegrees) {
  Bytes samples;
  samples.reserve(static_cast<size_t>(frames) * kFrameBytes);
  const double az = azimuthDegrees * M_PI / 180.0;
  const double el = elevationDegrees * M_PI / 180.0;
  // ACN order with SN3D gains: W, Y, Z, X.
  const double gains[kSpatialChannels] = {1.0, std::sin(az) * std::cos(el), std::sin(el), std::cos(az) * std::cos(el)};
  for (int64_t i = 0; i < frames; ++i) {
    // One period is 96 frames. The gains never exceed 1 in magnitude, so the peak of 8000 stays
    // within 16 bits.
    const double s = 8000 * std::sin(2 * M_PI * 500.0 * static_cast<double>(i) / kSpatialRate);
    for (uint32_t c = 0; c < kSpatialChannels; ++c) {
      const auto v = static_cast<int16_t>(std::lround(s * gains[c]));
      samples.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) & 0xFF));
      samples.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
    }
  }
  return samples;
}

// `fileOffset` is where the first byte of the uuid box itself will land. The samples begin 32
// bytes later, after the 24-byte uuid header and the 8-byte RADT header.
std::vector<uint8_t> spatialAudioBox(const std::vector<uint8_t>& samples, uint64_t fileOffset) {
  const uint64_t frames = samples.size() / kFrameBytes;
  const uint64_t radtStart = fileOffset + 24;
  // Rounded up so that a partial last chunk counts: 96000 frames give 62.5, so 63 chunks.
  const uint64_t chunks = (frames + kChunkFrames - 1) / kChunkFrames;

  Bytes tkhd;
  put(tkhd, 0, 8);   // creation, modification
  put(tkhd, 2, 4);   // track id
  put(tkhd, 0, 4);
  // This duration is in milliseconds, while the one in mdhd counts frames at 48 kHz: 96000 frames
  // are 2000 here.
  put(tkhd, frames * 1000 / kSpatialRate, 4);
  put(tkhd, 0, 8);
  put(tkhd, 0, 4);   // layer, alternate group
  put(tkhd, 0x0100, 2);  // volume
  put(tkhd, 0, 2);
  // The identity matrix: 0x10000 is 1 in 16.16 fixed point, and 0x40000000 is 1 in the 2.30 format
  // of the last column.
  for (uint32_t m : {0x10000u, 0u, 0u, 0u, 0x10000u, 0u, 0u, 0u, 0x40000000u}) put(tkhd, m, 4);
  put(tkhd, 0, 8);  // width, height

  Bytes mdhd;
  put(mdhd, 0, 8);
  put(mdhd, kSpatialRate, 4);
  put(mdhd, frames, 4);
  // Three letters of 5 bits, each less 0x60: 21, 14 and 4.
  put(mdhd, 0x55C4, 2);  // "und"
  put(mdhd, 0, 2);

  Bytes hdlr;
  put(hdlr, 0, 4);
  put(hdlr, "soun");
  put(hdlr, 0, 12);
  put(hdlr, "Spatial Audio");
  // Ends the name, since put() for text leaves out the terminating zero.
  hdlr.push_back(0);

  Bytes sowt;
  put(sowt, 0, 6);
  put(sowt, 1, 2);  // data reference index
  put(sowt, 0, 8);
  put(sowt, kSpatialChannels, 2);
  put(sowt, 16, 2);
  put(sowt, 0, 4);
  // The rate is 16.16 fixed point, so 48000 sits in the upper half of the word.
  put(sowt, uint64_t{kSpatialRate} << 16, 4);
  Bytes stsd;
  put(stsd, 1, 4);
  put(stsd, box("sowt", sowt));

  Bytes stts;
  put(stts, 1, 4);
  put(stts, frames, 4);
  put(stts, 1, 4);
  Bytes stsc;
  const uint64_t tail = frames % kChunkFrames;
  // Each entry holds first chunk, frames per chunk and description index. A shorter last chunk
  // needs an entry of its own: 96000 frames give (1, 1536, 1) and (63, 768, 1). A lone short chunk
  // needs just one: 1000 frames give (1, 1000, 1).
  put(stsc, tail != 0 && chunks > 1 ? 2 : 1, 4);
  put(stsc, 1, 4);
  put(stsc, chunks == 1 && tail != 0 ? tail : kChunkFrames, 4);
  put(stsc, 1, 4);
  if (tail != 0 && chunks > 1) {
    put(stsc, chunks, 4);
    put(stsc, tail, 4);
    put(stsc, 1, 4);
  }
  Bytes stsz;
  // A non-zero common size means that no table of single sizes follows.
  put(stsz, kFrameBytes, 4);
  put(stsz, frames, 4);
  Bytes co64;
  put(co64, chunks, 4);
  // Offsets count from the start of the file, not of the box. With fileOffset 1000 the first
  // chunks are at 1032 and 13320, 12288 bytes apart.
  for (uint64_t i = 0; i < chunks; ++i) put(co64, radtStart + 8 + i * kChunkFrames * kFrameBytes, 8);

  Bytes stbl;
  put(stbl, fullBox("stsd", 0, stsd));
  put(stbl, fullBox("stts", 0, stts));
  put(stbl, fullBox("stsc", 0, stsc));
  put(stbl, fullBox("stsz", 0, stsz));
  put(stbl, fullBox("co64", 0, co64));
  Bytes minf;
  put(minf, fullBox("smhd", 0, Bytes(4, 0)));
  put(minf, box("stbl", stbl));
  Bytes mdia;
  put(mdia, fullBox("mdhd", 0, mdhd));
  put(mdia, fullBox("hdlr", 0, hdlr));
  put(mdia, box("minf", minf));
  Bytes ratr;
  put(ratr, fullBox("tkhd", 7, tkhd));
  put(ratr, box("mdia", mdia));

  // RADT has to come first: the chunk offsets above and the RDT9 pointer both place it directly
  // after the uuid header.
  Bytes payload = box("RADT", samples);
  put(payload, box("RATR", ratr));
  return uuidBox(kSpatialAudioUuid, payload);
}

bool addMovieExtras(const std::string& path, const MovieSettings& settings, std::string& error) {
  if (!settings.spherical && !settings.xmp && !settings.spatialAudio) return true;
  Bytes file;
  if (!readAll(path, file)) {
    error = "cannot read " + path;
    return false;
  }
  const std::optional<Found> moov = child(file, 0, file.size(), "moov");
  // A movie that already has an XMP or spatial-audio box appended fails here, because that box
  // follows moov.
  if (!moov || moov->start + moov->size != file.size()) {
    error = path + ": moov is not the last box";
    return false;
  }
  if (settings.spherical) {
    // The first track is taken as the video track.
    const std::optional<Found> trak = child(file, moov->start + 8, moov->start + moov->size, "trak");
    if (!trak) {
      error = path + ": no track";
      return false;
    }
    const std::string xml = sphericalXml();
    const Bytes spherical = uuidBox(kSphericalUuid, Bytes(xml.begin(), xml.end()));
    // The box becomes the last child of the track. Both enclosing sizes must then grow by the same
    // amount, or the box walk goes astray. Neither start moves, as the insertion lies behind both.
    file.insert(file.begin() + static_cast<ptrdiff_t>(trak->start + trak->size), spherical.begin(), spherical.end());
    setBe32(file, trak->start, trak->size + spherical.size());
    setBe32(file, moov->start, moov->size + spherical.size());
  }
  if (settings.xmp) {
    // Taken from the maker-note fields, so the XMP direction and the recorded compass agree.
    const std::string packet = xmpPacket(makerNoteFieldsFor(settings).compass, settings.xmpStabilization);
    put(file, uuidBox(kXmpUuid, Bytes(packet.begin(), packet.end())));
  }
  if (settings.spatialAudio) {
    const int64_t frames = static_cast<int64_t>(std::llround(settings.seconds * kSpatialRate));
    // Must be read after the XMP packet is appended and before the audio box is, as it is that
    // box's position.
    const uint64_t at = file.size();
    const Bytes samples = settings.spatialAzimuth
                              ? spatialSourceSamples(frames, *settings.spatialAzimuth, settings.spatialElevation)
                              : spatialSamples(frames, settings.seed);
    put(file, spatialAudioBox(samples, at));
    // Searched afresh because `moov` still holds the size from before the spherical box went in.
    // Ending at `at` keeps the new audio box out of the walk.
    const std::optional<Found> movie = child(file, 0, at, "moov");
    const std::optional<Found> udta = movie ? child(file, movie->start + 8, movie->start + movie->size, "udta")
                                            : std::nullopt;
    const std::optional<Found> rdt9 = udta ? child(file, udta->start + 8, udta->start + udta->size, "RDT9")
                                           : std::nullopt;
    // 24 is the 8-byte header plus the 16 bytes of the pointer, so the copy below stays inside the
    // box.
    if (!rdt9 || rdt9->size < 24) {
      error = path + ": no RDT9 box to point at the spatial audio";
      return false;
    }
    // The file offset and size of the RADT box.
    Bytes pointer;
    put(pointer, at + 24, 8);
    // The size includes the RADT header: 96000 frames give 768008.
    put(pointer, samples.size() + 8, 8);
    // Overwrites the placeholder without changing its length, so the offsets computed above remain
    // valid.
    std::copy(pointer.begin(), pointer.end(), file.begin() + static_cast<ptrdiff_t>(rdt9->start + 8));
  }
  // The file is truncated on opening, so a failure here can leave it incomplete. buildMovie passes
  // its temporary file, which it deletes on failure.
  if (!writeAll(path, file)) {
    error = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace camsynth
