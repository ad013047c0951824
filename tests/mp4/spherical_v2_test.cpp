// The Spherical Video V2 marking: the boxes' bytes as the published layout has them (field widths,
// 16.16 pose, 0.32 bounds), and the edit that puts them into a real movie's sample entry, whichever
// box comes first: every frame decodes as before, the tree holds to the end of the file, and FFmpeg
// and exiftool read projection and stereo mode from these boxes alone (the movie has no V1 box).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "mp4/container.h"
#include "mp4/spherical_v2.h"
#include "tests/mp4/edit_fixture.h"
#include "tests/support/command.h"
#include "tests/support/temp_dir.h"
#include "tools/camsynth/movie_builder.h"

namespace fs = std::filesystem;

namespace {

// Each byte is widened before its shift, so a high byte of 0x80 or more, as in a negative pose,
// does not run into the sign bit of an int. The caller keeps at + 4 within the array.
uint32_t be32(const ByteArray& b, size_t at) {
  return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | uint32_t{b[at + 3]};
}
// at is the start of a box; its type stands behind the 4-byte size.
std::string typeAt(const ByteArray& b, size_t at) { return std::string(reinterpret_cast<const char*>(b.data() + at + 4), 4); }

// Returns key=value lines for the first video stream, without section wrappers. An entry the
// stream does not have leaves the output empty, which the edit test relies on before marking the
// movie.
std::string probe(const fs::path& movie, const std::string& what) {
  return testsupport::runCommand("ffprobe -v error -select_streams v:0 -show_entries " + what + " -of default=nw=1 " +
                                 testsupport::shellQuoted(movie.string()))
      .output;
}

// Prints the bare value, unconverted because of -n, and drops the line end so that it compares
// with a plain string.
std::string exiftool(const fs::path& movie, const std::string& tag) {
  std::string out =
      testsupport::runCommand("exiftool -s -s -s -n -" + tag + " " + testsupport::shellQuoted(movie.string())).output;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace

// Each offset is built from the sizes before it: sv3d at 13, svhd at 21, proj at 42, prhd at 50
// and equi at 74, which ends at 102, the length of the whole array.
TEST(SphericalV2Boxes, LayoutFollowsThePublishedBoxes) {
  const ByteArray b = MP4::sphericalV2Boxes("Panofuse", {90.0, -12.5, 0.25});
  // st3d: full box, one byte of stereo mode (0: mono).
  ASSERT_GE(b.size(), 13u);
  EXPECT_EQ(be32(b, 0), 13u);
  EXPECT_EQ(typeAt(b, 0), "st3d");
  EXPECT_EQ(be32(b, 8), 0u);
  EXPECT_EQ(b[12], 0);
  // sv3d = svhd("Panofuse\0") + proj(prhd + equi).
  const size_t sv3d = 13;
  EXPECT_EQ(typeAt(b, sv3d), "sv3d");
  EXPECT_EQ(be32(b, sv3d), b.size() - sv3d);
  const size_t svhd = sv3d + 8;
  EXPECT_EQ(typeAt(b, svhd), "svhd");
  EXPECT_EQ(be32(b, svhd), 8u + 4u + 9u);
  // The explicit length keeps the closing zero in the comparison; without it the expected string
  // would stop at the name.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + svhd + 12), 9), std::string("Panofuse\0", 9));
  const size_t proj = svhd + 21;
  EXPECT_EQ(typeAt(b, proj), "proj");
  EXPECT_EQ(be32(b, proj), 8u + 24u + 28u);
  const size_t prhd = proj + 8;
  EXPECT_EQ(typeAt(b, prhd), "prhd");
  EXPECT_EQ(be32(b, prhd), 24u);
  // The angles follow 8 bytes of header and 4 of version and flags, each multiplied by 65536: 90
  // gives 5898240, -12.5 gives -819200 in two's complement and 0.25 gives 16384.
  EXPECT_EQ(be32(b, prhd + 12), 90u << 16);
  EXPECT_EQ(static_cast<int32_t>(be32(b, prhd + 16)), -(12 << 16) - (1 << 15));
  EXPECT_EQ(be32(b, prhd + 20), 1u << 14);
  const size_t equi = prhd + 24;
  EXPECT_EQ(typeAt(b, equi), "equi");
  EXPECT_EQ(be32(b, equi), 28u);
  // Five words: version and flags, then the four bounds, which crop nothing when zero.
  for (size_t at = equi + 8; at < equi + 28; at += 4) EXPECT_EQ(be32(b, at), 0u);
  EXPECT_EQ(equi + 28, b.size());
}

// 16.16 holds whole parts from -32768 to 32767. Converting a larger double or a NaN straight to an
// integer is undefined, so both need a defined result.
TEST(SphericalV2Boxes, PoseSaturatesAndIgnoresNonNumbers) {
  EXPECT_EQ(MP4::fixed16_16(1e9), INT32_MAX);
  EXPECT_EQ(MP4::fixed16_16(-1e9), INT32_MIN);
  EXPECT_EQ(MP4::fixed16_16(NAN), 0);
  EXPECT_EQ(MP4::fixed16_16(-180.0), -180 * 65536);
}

// The parameter says whether moov is put in front of the media before the marking is added.
class SphericalV2Edit : public testing::TestWithParam<bool> {};

TEST_P(SphericalV2Edit, PlayersReadTheMarkingAndEveryFrameStays) {
  const bool moovFirst = GetParam();
  testsupport::TempDir dir;
  camsynth::MovieSettings movie;
  movie.output = (dir.path() / "camera.mp4").string();
  movie.height = 64;
  movie.seconds = 0.5;
  movie.threads = 1;
  std::string error;
  ASSERT_TRUE(camsynth::buildMovie(movie, error)) << error;
  const fs::path path = dir.path() / "camera.mp4";
  if (moovFirst) {
    MP4::Container c;
    ASSERT_TRUE(c.attach(path.wstring()));
    if (c.isMdatFirst()) {
      ASSERT_TRUE(c.moovFirst());
    }
  }
  // Taken after any reordering, so a difference later can only come from adding the boxes.
  const std::string before = testsupport::framemd5(path.string());
  ASSERT_EQ(probe(path, "stream_side_data=projection"), "");

  testing::internal::CaptureStdout();
  MP4::Container c;
  ASSERT_TRUE(c.attach(path.wstring()));
  const bool ok = c.appendSphericalV2(MP4::sphericalV2Boxes("Panofuse", {}));
  const std::string text = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(ok) << text;

  EXPECT_EQ(edits::treeProblem(path.string()), "");
  // The sample entry lies in moov, so with moov in front the added bytes push the media back.
  // Frames stay the same only if the chunk offsets follow.
  EXPECT_EQ(testsupport::framemd5(path.string()), before);
  const std::string sideData = probe(path, "stream_side_data");
  EXPECT_NE(sideData.find("projection=equirectangular"), std::string::npos) << sideData;
  EXPECT_NE(sideData.find("type=2D"), std::string::npos) << sideData;
  EXPECT_EQ(exiftool(path, "MetadataSource"), "Panofuse");
  EXPECT_EQ(exiftool(path, "Stereoscopic3D"), "0");
  EXPECT_EQ(exiftool(path, "PoseYawDegrees"), "0");

  // The boxes stand behind the codec configuration in the entry, once, even when asked again.
  MP4::Container again;
  ASSERT_TRUE(again.attach(path.wstring()));
  ASSERT_TRUE(again.appendSphericalV2(MP4::sphericalV2Boxes("Panofuse", {})));
  // A fresh container reads the result from disk, not from the tree that made the edit.
  MP4::Container after;
  ASSERT_TRUE(after.attach(path.wstring()));
  const MP4::NestedBox* entry = after.videoSampleEntry();
  ASSERT_NE(entry, nullptr);
  std::vector<std::string> types;
  for (const auto& child : entry->children()) types.push_back(child->name());
  // More boxes may follow these three, and the size check keeps the indexing below within range.
  ASSERT_GE(types.size(), 3u);
  EXPECT_EQ(types[0], "avcC");
  EXPECT_EQ(types[1], "st3d");
  EXPECT_EQ(types[2], "sv3d");
  EXPECT_EQ(std::count(types.begin(), types.end(), "sv3d"), 1);
}

// Names the two runs by layout instead of by index.
INSTANTIATE_TEST_SUITE_P(Layouts, SphericalV2Edit, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& layout) { return layout.param ? "MoovFirst" : "MdatFirst"; });
