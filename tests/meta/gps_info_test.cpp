// Positions from the camera's ISO 6709 text and an XMP direction, rendered as XMP lines, the ©xyz text,
// 16.16 fixed point and the three location boxes.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "meta/gps_info.h"
#include "meta/location_boxes.h"

namespace {

// Copies the bytes into a vector, which gtest can compare and print element by element.
std::vector<uint8_t> vec(const ByteArray& b) { return {b.data(), b.data() + b.size()}; }

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

// Latitude, longitude and altitude are read in that order, each with its own flag. A latitude with
// one integer digit is rejected yet the longitude behind it is still read, while "+3512.5" leaves
// both unset.
TEST(GPSInfo, ReadsISO6709Positions) {
  // Where a latitude or longitude flag is false, the value is still compared and must be 0.
  struct Case {
    const char* text;
    bool latSet;
    double lat;
    bool lonSet;
    double lon;
    bool altSet;
    double alt;
  };
  const std::vector<Case> cases = {
      {"+35.5000+139.2500/", true, 35.5, true, 139.25, false, 0},
      {"+35.5000+139.2500+012.300/", true, 35.5, true, 139.25, true, 12.3},
      {"+35.5000+139.2500CRSWGS_84/", true, 35.5, true, 139.25, true, 0},  // the accepted suffix alone
      {"-33.8688+151.2093-003.5/", true, -33.8688, true, 151.2093, true, -3.5},
      {"+40.7128-074.0060+010.0CRSWGS_84/", true, 40.7128, true, -74.006, true, 10},
      {"+5.5+139.2500/", false, 0, true, 139.25, false, 0},            // one integer digit
      {"+3512.5+13915.00/", false, 0, false, 0, false, 0},              // degrees and minutes: not read
      {"35.5000+139.2500/", false, 0, true, 139.25, false, 0},         // no sign: '3' is taken as one
      {"+35+139/", true, 35, true, 139, false, 0},                      // no fraction
      {"+35.5000+139.2500+012.3", true, 35.5, true, 139.25, false, 0},  // no closing '/'
      {"+35.5000+139.2500+012.3CRS/", true, 35.5, true, 139.25, false, 0},
      {"+35.5000+139.2500+nan/", true, 35.5, true, 139.25, false, 0},
      {"+35.5000", true, 35.5, false, 0, false, 0},
      {"+\xC3\xA9" "5.5+139.25/", false, 0, false, 0, false, 0},
      {"", false, 0, false, 0, false, 0},
  };
  for (const Case& c : cases) {
    // A new object for each row keeps a position read from one text from hiding a failure in the
    // next.
    GPSInfo gps;
    gps.attachRXYZ(c.text);
    // The raw text is kept even when nothing in it could be read as a position.
    EXPECT_EQ(gps.locationText, c.text);
    EXPECT_EQ(gps.latitude.set, c.latSet) << c.text;
    // The tolerance is needed because fraction digits are weighted from 0.1f, which is about
    // 1.5e-9 too large; the 5 in 35.5 alone adds an error of some 7e-9.
    EXPECT_NEAR(gps.latitude.value, c.lat, 1e-6) << c.text;
    EXPECT_EQ(gps.longitude.set, c.lonSet) << c.text;
    EXPECT_NEAR(gps.longitude.value, c.lon, 1e-6) << c.text;
    EXPECT_EQ(gps.altitude.set, c.altSet) << c.text;
    if (c.altSet) {
      // At 1e-9 this is tighter than for the other two. Weights taken from 0.1f would put 12.3 off
      // by about 4.5e-9 and fail, so the altitude has to be converted more exactly.
      EXPECT_NEAR(gps.altitude.value, c.alt, 1e-9) << c.text;
    }
  }
}

TEST(GPSInfo, FractionDigitsAreWeightedFromASinglePrecisionTenth) {
  const char* text = "+35.5-139.25/";
  const char* p = text;
  // The parser takes the pointer by reference and moves it past the number it read. It stops at
  // the next sign, so the following call can start there without searching.
  const GPSInfo::BaseX lat = from_iso6709(p);
  EXPECT_EQ(lat.value, 35 + 5 * static_cast<double>(0.1f));
  EXPECT_EQ(*p, '-');
  const GPSInfo::BaseX lon = from_iso6709(p);
  // The second digit's weight is the first weight divided by ten in double precision, not a
  // separate 0.01, and the sign is applied to the finished sum. The comparison is exact, so
  // another order of arithmetic could break it.
  EXPECT_EQ(lon.value, -(139 + 2 * static_cast<double>(0.1f) + 5 * (static_cast<double>(0.1f) / 10)));
  EXPECT_EQ(*p, '/');
}

TEST(GPSInfo, RendersBase60AndFixedPoint) {
  struct Case {
    double value;
    const char* base60;
    uint32_t fixnum;
  };
  // Fixed point is the value times 65536: 35.5 gives 2326528, or 0x00238000, and negatives are
  // two's complement. The base-60 text drops the sign and turns the fraction into minutes, so
  // 139.25 becomes 139 and 0.25 * 60 = 15.
  const std::vector<Case> cases = {
      {35.5, "35,30.000000", 0x00238000},
      {139.25, "139,15.000000", 0x008B4000},
      {-33.75, "33,45.000000", static_cast<uint32_t>(int32_t{-2211840})},
      {0, "0,0.000000", 0},
      {1.0 / 131072, "0,0.000458", 1},    // half a unit rounds away from zero
      {-1.0 / 131072, "0,0.000458", 0xFFFFFFFF},
      {1e12, "2147483647,0.000000", 0x7FFFFFFF},  // held at the end of the range
  };
  for (const Case& c : cases) {
    const GPSInfo::BaseX x{true, c.value};
    EXPECT_EQ(x.toUINT32Fixnum(), c.fixnum) << c.value;
    // Base-60 text is compared for ordinary values; the 1e12 row is there for the fixed-point
    // limit.
    if (c.value < 1e9) {
      EXPECT_EQ(x.toAbsBase60(), c.base60) << c.value;
    }
  }
}

TEST(GPSInfo, CompassComesFromTheXMPDirection) {
  struct Case {
    const char* xmp;
    bool set;
    double value;
  };
  // A direction needs a numerator, a slash and a non-zero denominator: 1235/10 gives 123.5, while
  // 90/0 and a plain 90 are refused. The Ref tag, whose name starts the same way, must not be
  // taken for the direction.
  const std::vector<Case> cases = {
      {"<x><exif:GPSImgDirection>1235/10</exif:GPSImgDirection></x>", true, 123.5},
      {"<exif:GPSImgDirection>90/1</exif:GPSImgDirection>", true, 90},
      {"<exif:GPSImgDirection>90/0</exif:GPSImgDirection>", false, 0},
      {"<exif:GPSImgDirection>90</exif:GPSImgDirection>", false, 0},
      {"<exif:GPSImgDirectionRef>T</exif:GPSImgDirectionRef>", false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    GPSInfo gps;
    // The compass is set first so that the rows without a usable direction prove that attaching a
    // packet clears an earlier value.
    gps.attachCompass(7.0);
    gps.attachCompass(std::string(c.xmp));
    EXPECT_EQ(gps.compassSet, c.set) << c.xmp;
    if (c.set) {
      EXPECT_NEAR(gps.compass, c.value, 1e-4) << c.xmp;
    }
  }
}

TEST(GPSInfo, XMPPacketLines) {
  GPSInfo gps;
  gps.attachRXYZ("+35.5000+139.2500/");
  // An empty last argument leaves out the stabilisation line, and this position has no altitude,
  // so neither appears in the packet below.
  const std::string packet = gps.to_XMP_string("Panofuse 1.0", true, "");
  EXPECT_EQ(packet,
            "<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
            "<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n"
            "  <rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
            "    <rdf:Description rdf:about='' xmlns:exif='http://ns.adobe.com/exif/1.0/'>\n"
            "      <x:CreatorTool>Panofuse 1.0</x:CreatorTool>\n"
            "      <exif:GPSLatitude>35,30.000000N</exif:GPSLatitude>\n"
            "      <exif:GPSLongitude>139,15.000000E</exif:GPSLongitude>\n"
            "    </rdf:Description>\n"
            "  </rdf:RDF>\n"
            "  <VideoReEncorded>true</VideoReEncorded>\n"
            "</x:xmpmeta>\n"
            "<?xpacket end='w'?>\n");

  struct Case {
    const char* what;
    const char* position;
    double compass;  // NaN: none
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  // Altitude is written as hundredths of its magnitude with the sign moved to the Ref tag: -3.5
  // gives 350/100 and Ref 1. Direction is in tenths: 123.46 gives 1234.6, rounded to 1235, and
  // 0.04 gives 0.4, rounded to 0. In the last row the longitude is readable, but without a
  // latitude neither line is written.
  const std::vector<Case> cases = {
      {"altitude", "+35.5000+139.2500+012.300/", NAN,
       {"<exif:GPSAltitude>1230/100</exif:GPSAltitude>\n      <exif:GPSAltitudeRef>0</exif:GPSAltitudeRef>\n"},
       {"GPSImgDirection"}},
      {"negative altitude, south and west", "-33.5000-070.2500-003.5/", NAN,
       {"<exif:GPSAltitude>350/100</exif:GPSAltitude>", "<exif:GPSAltitudeRef>1</exif:GPSAltitudeRef>",
        "<exif:GPSLatitude>33,30.000000S</exif:GPSLatitude>", "<exif:GPSLongitude>70,15.000000W</exif:GPSLongitude>"},
       {}},
      {"direction rounds half up", "", 123.46,
       {"      <exif:GPSImgDirection>1235/10</exif:GPSImgDirection>\n"
        "      <exif:GPSImgDirectionRef>T</exif:GPSImgDirectionRef>\n"},
       {"GPSLatitude", "GPSAltitude"}},
      {"small direction", "", 0.04, {"<exif:GPSImgDirection>0/10</exif:GPSImgDirection>"}, {}},
      {"latitude with one digit", "+5.5+139.2500/", NAN, {}, {"GPSLatitude", "GPSLongitude"}},
  };
  for (const Case& c : cases) {
    GPSInfo g;
    g.attachRXYZ(c.position);
    // NaN stands for no compass because 0 is a valid direction. It never compares equal to itself,
    // hence isnan.
    if (!std::isnan(c.compass)) g.attachCompass(c.compass);
    const std::string part = g.to_XMP_part();
    for (const std::string& s : c.present) EXPECT_TRUE(contains(part, s)) << c.what << ": " << s << "\n" << part;
    for (const std::string& s : c.absent) EXPECT_FALSE(contains(part, s)) << c.what << ": " << s;
  }

  // The stabilisation line stands outside rdf:RDF; the re-encoded flag follows it in.
  const std::string stabilised = gps.to_XMP_string("T", false, "yaw");
  EXPECT_TRUE(contains(stabilised,
                       "  <VideoReEncorded>false</VideoReEncorded>\n  <VideoStabilization>yaw</VideoStabilization>\n"
                       "</x:xmpmeta>\n"));
  // A creator tool longer than its piece is cut at 511 characters, closing tag and all.
  const std::string longTool = gps.to_XMP_string(std::string(600, 'a'), false, "");
  // The indent and opening tag take 6 + 15 = 21 of the 511 characters, leaving room for 490
  // letters. The closing tag and line break are lost, so the latitude line follows directly.
  EXPECT_TRUE(contains(longTool, "      <x:CreatorTool>" + std::string(511 - 21, 'a') + "      <exif:GPSLatitude>"));
}

TEST(GPSInfo, CXYZTextNeedsLatitudeAndLongitude) {
  GPSInfo gps;
  gps.attachRXYZ("+35.5000+139.2500+012.300/");
  // The altitude was read but has no place in this text.
  EXPECT_EQ(gps.to_CXYZ_string(), "+35.5000+139.2500/");
  gps.attachRXYZ("-05.1000-001.5000/");
  // The text is rendered again from the parsed numbers rather than copied, so the padding differs
  // from the source: 05.1000 becomes 5.1000 and 001.5000 becomes 01.5000.
  EXPECT_EQ(gps.to_CXYZ_string(), "-5.1000-01.5000/");
  gps.attachRXYZ("+5.5+139.2500/");
  // The same object held a full position a moment ago, so the empty result also shows that
  // attaching a new text discards the old latitude.
  EXPECT_EQ(gps.to_CXYZ_string(), "");
}

TEST(LocationBoxes, BytesOfTheThreeBoxes) {
  GPSInfo gps;
  gps.attachRXYZ("+35.5000+139.2500+012.300/");
  const ByteArray xyz = LocationBoxes::xyz(gps);
  // This box carries the camera's text unchanged, altitude included: 8 header bytes and 26
  // characters make 34.
  std::vector<uint8_t> expected = {0, 0, 0, 34, '@', 'x', 'y', 'z'};
  for (char c : std::string("+35.5000+139.2500+012.300/")) expected.push_back(static_cast<uint8_t>(c));
  EXPECT_EQ(vec(xyz), expected);

  // 12.3 m is 806093.6 / 65536: rounded to 806093 + 1.
  EXPECT_EQ(vec(LocationBoxes::loci(gps)),
            (std::vector<uint8_t>{0, 0, 0, 32, 'l', 'o', 'c', 'i', 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x8B, 0x40, 0x00,
                                  0x00, 0x23, 0x80, 0x00, 0x00, 0x0C, 0x4C, 0xCD, 0, 0, 0, 0}));

  // The size is 8 header bytes, 4 bytes before the text and 18 characters, 30 in all. The 18 is
  // also stored as the text's length, and the altitude is dropped.
  std::vector<uint8_t> cxyz = {0, 0, 0, 30, 0xA9, 'x', 'y', 'z', 0, 18, 0x15, 0xC7};
  for (char c : std::string("+35.5000+139.2500/")) cxyz.push_back(static_cast<uint8_t>(c));
  EXPECT_EQ(vec(LocationBoxes::cxyz(gps)), cxyz);

  // Without an altitude, loci carries 0 there; a negative latitude is two's complement.
  gps.attachRXYZ("-35.5000+139.2500/");
  const ByteArray loci = LocationBoxes::loci(gps);
  // Longitude comes first in loci, at byte 16, so bytes 20 to 27 hold latitude and altitude. -35.5
  // * 65536 is -2326528, which is 0xFFDC8000.
  EXPECT_EQ(std::vector<uint8_t>(loci.data() + 20, loci.data() + 28),
            (std::vector<uint8_t>{0xFF, 0xDC, 0x80, 0x00, 0, 0, 0, 0}));
}
