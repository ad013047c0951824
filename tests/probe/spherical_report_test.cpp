// The optional fields a stitched or geotagged movie adds to the report: the location text of "©xyz",
// the spherical-video XML of the video track and the XMP packet, each checked against exiftool.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "mp4/uuid_box.h"
#include "tests/probe/movie_fixture.h"
#include "tests/probe/tagscope_run.h"
#include "tools/camsynth/udta_append.h"

namespace {

using probetest::runTagscope;
using testsupport::Bytes;

// Reads a big-endian number: 00 00 01 2C is 300. Each byte is widened before its shift so that a
// high first byte can't overflow a signed int. Nothing checks the range, so the caller must make
// sure that four bytes are left.
uint32_t get32(const Bytes& b, size_t at) {
  return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}
// The inverse of get32: the shifts run 24, 16, 8, 0, so the highest byte lands first. It
// overwrites in place and never lengthens the buffer.
void set32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
Bytes uuidBox(const std::array<uint8_t, 16>& id, const std::string& payload) {
  Bytes box;
  // A box's size counts the whole box: 4 bytes of size, 4 of type and 16 of id make the 24 added
  // to the payload.
  testsupport::put32(box, static_cast<uint32_t>(24 + payload.size()));
  box.insert(box.end(), {'u', 'u', 'i', 'd'});
  box.insert(box.end(), id.begin(), id.end());
  box.insert(box.end(), payload.begin(), payload.end());
  return box;
}

// Puts a box at the end of the first track of a movie whose "moov" is its last box (camsynth's
// layout); nothing in "mdat" moves, so every chunk offset stays right.
void addToFirstTrack(Bytes& movie, const Bytes& box) {
  // 0 stands for "not found", which works because the movie box isn't the first box of these
  // files.
  size_t moov = 0;
  for (size_t at = 0; at + 8 <= movie.size(); at += get32(movie, at)) {
    if (std::string(movie.begin() + static_cast<std::ptrdiff_t>(at + 4), movie.begin() + static_cast<std::ptrdiff_t>(at + 8)) == "moov") moov = at;
    // A size below 8 can't cover its own header, and a size of 0 would keep the walk on the same
    // spot for ever, so the walk ends before the step is taken.
    if (get32(movie, at) < 8) break;
  }
  ASSERT_NE(moov, 0u);
  // The walk starts behind moov's 8-byte header and passes over its children until the first trak.
  for (size_t at = moov + 8; at + 8 <= moov + get32(movie, moov); at += get32(movie, at)) {
    if (std::string(movie.begin() + static_cast<std::ptrdiff_t>(at + 4), movie.begin() + static_cast<std::ptrdiff_t>(at + 8)) != "trak") continue;
    // The end of the track is worked out from the old size, before anything changes. Both size
    // fields lie ahead of the insertion point, so their offsets hold afterwards. The track and the
    // movie box must each grow by the size of the new box, or the tree would no longer add up.
    const size_t end = at + get32(movie, at);
    movie.insert(movie.begin() + static_cast<std::ptrdiff_t>(end), box.begin(), box.end());
    set32(movie, at, get32(movie, at) + static_cast<uint32_t>(box.size()));
    set32(movie, moov, get32(movie, moov) + static_cast<uint32_t>(box.size()));
    return;
  }
  FAIL() << "no track";
}

// The numbers and the software name here are repeated in the expectations below, so they have to
// change together. The -dump check also needs the text back unchanged, line breaks included.
const char* const kSpherical =
    "<?xml version=\"1.0\"?><rdf:SphericalVideo\n"
    "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"\n"
    "xmlns:GSpherical=\"http://ns.google.com/videos/1.0/spherical/\">\n"
    "  <GSpherical:Spherical>true</GSpherical:Spherical>\n"
    "  <GSpherical:Stitched>true</GSpherical:Stitched>\n"
    "  <GSpherical:ProjectionType>equirectangular</GSpherical:ProjectionType>\n"
    "  <GSpherical:StitchingSoftware>KESTO OMNIRA::Panofuse.osx 2.8.2</GSpherical:StitchingSoftware>\n"
    "  <GSpherical:SourceCount>1</GSpherical:SourceCount>\n"
    "  <GSpherical:InitialViewHeadingDegrees>90</GSpherical:InitialViewHeadingDegrees>\n"
    "  <GSpherical:InitialViewPitchDegrees>-10</GSpherical:InitialViewPitchDegrees>\n"
    "  <GSpherical:InitialHorizontalFOVDegrees>75</GSpherical:InitialHorizontalFOVDegrees>\n"
    "  <GSpherical:InitialCameraDolly>0.5</GSpherical:InitialCameraDolly>\n"
    "</rdf:SphericalVideo>";

// The quotes inside CreatorTool are there to test how the report treats them.
const char* const kXmp =
    "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
    "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
    " <rdf:Description rdf:about=\"\" xmlns:x=\"http://ns.adobe.com/xap/1.0/\">\n"
    "  <x:CreatorTool>Viewer 3.1 \"beta\"</x:CreatorTool>\n"
    " </rdf:Description>\n"
    "</rdf:RDF>\n"
    "<?xpacket end=\"w\"?>";

TEST(SphericalReport, LocationSphericalXmlAndXmp) {
  testsupport::TempDir dir;
  camsynth::MovieSettings settings = probetest::smallMovie();
  settings.makerNote.projectionType = 1;
  const std::string path = probetest::buildMovie(dir, settings, "stitched.mp4");
  const std::string location = "+35.6895+139.6917+040.000/";
  camsynth::UdtaBox xyz;
  xyz.type = {0xA9, 'x', 'y', 'z'};
  // Four bytes stand before the text, the first two being its length with the high byte first. The
  // 26 characters used here fit the low byte. The report must give the text without this prefix.
  xyz.payload = {0, static_cast<uint8_t>(location.size()), 0x15, 0xC7};
  xyz.payload.insert(xyz.payload.end(), location.begin(), location.end());
  std::string error;
  // This step edits the file on disk, so it has to come before the file is read into memory; the
  // later edits are made on those bytes and written back over the same path.
  ASSERT_TRUE(camsynth::appendUdtaBoxes(path, {xyz}, error)) << error;
  Bytes movie = testsupport::readFile(path);
  addToFirstTrack(movie, uuidBox(MP4::SphericalXML::_UUID, kSpherical));
  const Bytes xmp = uuidBox(MP4::XMP::_UUID, kXmp);
  // The packet goes in last, at the top level of the file. Adding it before the track edit would
  // leave moov no longer the last box.
  movie.insert(movie.end(), xmp.begin(), xmp.end());
  dir.write("stitched.mp4", movie);

  const auto run = runTagscope({path});
  ASSERT_EQ(run.status, 0) << run.out;
  const auto r = run.result();
  EXPECT_EQ(r["type"], "equi");
  EXPECT_EQ(r["gps"], location);
  EXPECT_EQ(r["GSpherical:StitchingSoftware"], "KESTO OMNIRA::Panofuse.osx 2.8.2");
  EXPECT_EQ(r["GSpherical:StitchingSoftware"], probetest::exiftool("StitchingSoftware", path));
  // The initial view, as exiftool reads the same elements.
  const struct {
    const char* key;
    double value;
  } views[] = {{"InitialViewHeadingDegrees", 90}, {"InitialViewPitchDegrees", -10},
               {"InitialHorizontalFOVDegrees", 75}, {"InitialCameraDolly", 0.5}};
  for (const auto& v : views) {
    SCOPED_TRACE(v.key);
    const std::string key = std::string("GSpherical:") + v.key;
    ASSERT_TRUE(r.contains(key));
    // Exact comparison works because 90, -10, 75 and 0.5 all have exact binary forms.
    EXPECT_EQ(r[key].get<double>(), v.value);
    EXPECT_EQ(r[key].get<double>(), std::strtod(probetest::exiftool(v.key, path).c_str(), nullptr));
  }
  // The opening quote follows a space, which explains the two spaces in the middle; nothing
  // remains of the closing one at the end.
  EXPECT_EQ(r["creatorTool"], "Viewer 3.1  beta");  // the quotes become spaces
  EXPECT_EQ(probetest::exiftool("CreatorTool", path), "Viewer 3.1 \"beta\"");
  // exiftool -n gives the location as three numbers.
  const std::string coordinates = probetest::exiftool("GPSCoordinates", path);
  char* end = nullptr;
  // Each strtod call leaves end behind the number it read, and the next call goes on from there,
  // skipping the blank between them. The order is latitude, longitude, altitude.
  EXPECT_NEAR(std::strtod(coordinates.c_str(), &end), 35.6895, 1e-4) << coordinates;
  EXPECT_NEAR(std::strtod(end, &end), 139.6917, 1e-4) << coordinates;
  EXPECT_NEAR(std::strtod(end, &end), 40.0, 1e-3) << coordinates;
  // -dump ends with the spherical XML and the XMP.
  const auto dumped = runTagscope({"-dump", path});
  // Comparing only the end leaves the rest of the dump open, but both texts must be whole, in this
  // order, each with one newline after it.
  EXPECT_TRUE(dumped.out.ends_with(std::string(kSpherical) + "\n" + kXmp + "\n"));
}

}  // namespace
