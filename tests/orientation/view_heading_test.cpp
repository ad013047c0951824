// The initial view of a spherical movie: the Spherical Video V1 text it renders, reading it back, and
// merging two views.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "orientation/view_heading.h"

namespace {

// Checks that a view survives the trip through its XML text and that two views merge correctly.
// toString() renders the set values after this fixed opening, attach() with a string replaces the
// fields from such text, and attach() with another view copies just what that view has set. NaN
// marks an unset angle or dolly throughout, so 0 remains a real value. Heading, pitch and field of
// view lose their fraction when written, which the round-trip expectations allow for.
const std::string kOpening =
    "<rdf:SphericalVideo xmlns:GSpherical=\"http://ns.google.com/videos/1.0/spherical/\"\n"
    "  xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
    "  <GSpherical:Spherical>true</GSpherical:Spherical>\n"
    "  <GSpherical:Stitched>true</GSpherical:Stitched>\n"
    "  <GSpherical:ProjectionType>equirectangular</GSpherical:ProjectionType>\n";

// b is the expected side: where it holds NaN, a must too. The separate branch is needed because
// NaN compares unequal even to itself.
void expectSame(const ViewHeading& a, const ViewHeading& b) {
  EXPECT_EQ(a.stitchingSoftware, b.stitchingSoftware);
  for (auto [x, y] : {std::pair{a.heading, b.heading}, std::pair{a.pitch, b.pitch},
                      std::pair{a.fieldOfView, b.fieldOfView}, std::pair{a.cameraDolly, b.cameraDolly}}) {
    if (std::isnan(y)) {
      EXPECT_TRUE(std::isnan(x));
    } else {
      EXPECT_FLOAT_EQ(x, y);
    }
  }
  EXPECT_EQ(a.timestamp, b.timestamp);
}

}  // namespace

TEST(ViewHeading, RendersOnlyTheValuesThatAreSet) {
  const ViewHeading none;
  // The text ends without a line break after the closing tag.
  EXPECT_EQ(none.toString(), kOpening + "</rdf:SphericalVideo>");

  ViewHeading named;
  named.stitchingSoftware = "Panofuse";
  named.timestamp = 1700000000;
  EXPECT_EQ(named.toString(), kOpening +
                                  "  <GSpherical:StitchingSoftware>Panofuse</GSpherical:StitchingSoftware>\n"
                                  "  <GSpherical:SourceCount>1</GSpherical:SourceCount>\n"
                                  "  <GSpherical:Timestamp>1700000000</GSpherical:Timestamp>\n"
                                  "</rdf:SphericalVideo>");

  ViewHeading angles;
  // Whole-degree values are cut toward zero, so −90.7 becomes −90 and not −91, and 75.9 becomes
  // 75. The dolly keeps six decimals. No SourceCount line is expected when just these four are
  // set.
  angles.heading = -90.7f;
  angles.pitch = 10.2f;
  angles.fieldOfView = 75.9f;
  angles.cameraDolly = 0.5f;
  EXPECT_EQ(angles.toString(), kOpening +
                                   "  <GSpherical:InitialViewHeadingDegrees>-90</GSpherical:InitialViewHeadingDegrees>\n"
                                   "  <GSpherical:InitialViewPitchDegrees>10</GSpherical:InitialViewPitchDegrees>\n"
                                   "  <GSpherical:InitialHorizontalFOVDegrees>75</GSpherical:InitialHorizontalFOVDegrees>\n"
                                   "  <GSpherical:InitialCameraDolly>0.500000</GSpherical:InitialCameraDolly>\n"
                                   "</rdf:SphericalVideo>");
}

TEST(ViewHeading, ReadsBackWhatItRenders) {
  ViewHeading full;
  full.stitchingSoftware = "Panofuse 2.1 (x86_64)";
  // 2^64 − 1, the largest 64-bit value; reading it through a signed type or a double would not
  // bring it back.
  full.timestamp = 18446744073709551615ull;
  full.heading = 123.9f;
  full.pitch = -45.2f;
  full.fieldOfView = 90;
  // −0.25 is exact both in binary and in six decimals, so it returns unchanged.
  full.cameraDolly = -0.25f;
  ViewHeading onlyPitch;
  onlyPitch.pitch = 3;

  for (const ViewHeading& v : {ViewHeading(), full, onlyPitch}) {
    ViewHeading read;
    read.heading = 1;  // every field is replaced
    read.stitchingSoftware = "old";
    read.timestamp = 5;
    read.attach(v.toString());
    ViewHeading expected = v;
    // The dolly is left out because its fraction is written: 123.9 is expected back as 123, but
    // −0.25 as −0.25.
    for (float* f : {&expected.heading, &expected.pitch, &expected.fieldOfView}) {
      if (!std::isnan(*f)) *f = std::trunc(*f);
    }
    expectSame(read, expected);

    // The transfer pads the text to 1000 characters; the padding changes nothing.
    std::string padded = v.toString() + "\n";
    // resize() also cuts, so a text that grew past 1000 characters would lose its end here.
    padded.resize(1000, ' ');
    ViewHeading fromPadded;
    fromPadded.attach(padded);
    expectSame(fromPadded, expected);
  }
}

TEST(ViewHeading, ReadsSingleElements) {
  const char* heading = "  <GSpherical:InitialViewHeadingDegrees>%d</GSpherical:InitialViewHeadingDegrees>\n";
  // The pattern is found anywhere in the text, and what follows the number may be incomplete.
  EXPECT_EQ(ViewHeading::readValue<int>("x  <GSpherical:InitialViewHeadingDegrees>270</GSpherical:Ini", heading), 270);
  EXPECT_TRUE(std::isnan(ViewHeading::readValue<int>("  <GSpherical:InitialViewHeadingDegrees>abc<", heading)));
  // The pattern's two leading spaces are missing from this text, so it doesn't match and the
  // result is NaN, the same as for a value that isn't a number.
  EXPECT_TRUE(std::isnan(ViewHeading::readValue<int>("<GSpherical:InitialViewHeadingDegrees>90<", heading)));
  EXPECT_FLOAT_EQ(ViewHeading::readValue<float>("  <a>1.5e1</a>", "  <a>%f</a>"), 15.0f);

  std::string out;
  // writeValue appends to out, and a NaN appends nothing, not even the tags.
  ViewHeading::writeValue<int>(out, "<a>%d</a>", NAN);
  EXPECT_EQ(out, "");
  ViewHeading::writeValue<int>(out, "<a>%d</a>", -0.9f);
  ViewHeading::writeValue<float>(out, "<b>%f</b>", 2.5f);
  // 1e20 doesn't fit an int, and a plain cast would be undefined; the value stops at the largest
  // int, 2147483647. The −0.9 above becomes 0 without a minus sign.
  ViewHeading::writeValue<int>(out, "<c>%d</c>", 1e20f);
  EXPECT_EQ(out, "<a>0</a><b>2.500000</b><c>2147483647</c>");
  // A value line is cut at 127 characters.
  std::string longLine;
  // The 200 leading characters already pass the limit, so the number itself never appears.
  ViewHeading::writeValue<int>(longLine, (std::string(200, 'x') + "%d").c_str(), 1);
  EXPECT_EQ(longLine, std::string(127, 'x'));
}

TEST(ViewHeading, SoftwareNameNeedsBothTags) {
  ViewHeading v;
  v.attach("<GSpherical:StitchingSoftware>Only an opening tag");
  EXPECT_EQ(v.stitchingSoftware, "");
  v.attach("<GSpherical:StitchingSoftware></GSpherical:StitchingSoftware>");
  EXPECT_EQ(v.stitchingSoftware, "");
  // The name is taken as raw text: &amp; stays as written and is not turned into &.
  v.attach("<GSpherical:StitchingSoftware>A &amp; B</GSpherical:StitchingSoftware>");
  EXPECT_EQ(v.stitchingSoftware, "A &amp; B");
}

TEST(ViewHeading, MergeTakesOnlyWhatTheOtherHas) {
  ViewHeading base;
  base.stitchingSoftware = "camera";
  base.heading = 10;
  base.pitch = 20;
  base.fieldOfView = 30;
  base.cameraDolly = 0.5f;
  base.timestamp = 100;

  // Pitch, field of view, timestamp and software name stay unset here, so base must keep its own
  // four.
  ViewHeading other;
  other.heading = 90;
  other.cameraDolly = 0;  // a number, so it replaces
  base.attach(other);
  EXPECT_EQ(base.heading, 90);
  EXPECT_EQ(base.pitch, 20);  // NaN in other keeps this pitch
  EXPECT_EQ(base.fieldOfView, 30);
  EXPECT_EQ(base.cameraDolly, 0);
  EXPECT_EQ(base.timestamp, 100u);
  EXPECT_EQ(base.stitchingSoftware, "camera");

  // Once set, the timestamp and name replace those in base, which shows they were kept earlier
  // only because other lacked them.
  other.timestamp = 200;
  other.stitchingSoftware = "Panofuse";
  base.attach(other);
  EXPECT_EQ(base.timestamp, 200u);
  EXPECT_EQ(base.stitchingSoftware, "Panofuse");
}
