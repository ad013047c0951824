// "-set1": a Baseline movie whose flag is clear is patched (and still decodes to the same frames); where
// nothing may be written (a movie that already claims Constrained Baseline, a Main profile movie, an HEVC
// movie) the messages tell why and the file stays as it was, byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>

#include "mp4/avcc_record.h"
#include "mp4/bit_stream.h"
#include "mp4/container.h"
#include "mp4/sample_boxes.h"
#include "mp4/sequence_parameter_set.h"
#include "tests/probe/movie_fixture.h"
#include "tests/probe/tagscope_run.h"
#include "tests/support/command.h"

namespace {

using probetest::runTagscope;

// Rewrites the profile and the constraint flags in the avcC record and in its first sequence parameter
// set (same length, so nothing else moves).
void setProfile(testsupport::Bytes& movie, uint8_t profile, uint8_t constraints) {
  const std::string_view text(reinterpret_cast<const char*>(movie.data()), movie.size());
  const size_t at = text.find("avcC");
  ASSERT_NE(at, std::string_view::npos);
  const size_t record = at + 4;
  movie[record + 1] = profile;
  movie[record + 2] = constraints;
  ASSERT_EQ(movie[record + 8] & 0x1F, 7);  // the NAL header of the SPS
  movie[record + 9] = profile;
  movie[record + 10] = constraints;
}

// The constraint flags byte of the avcC's first sequence parameter set.
uint8_t spsConstraints(const testsupport::Bytes& movie) {
  const std::string_view text(reinterpret_cast<const char*>(movie.data()), movie.size());
  const size_t at = text.find("avcC");
  return at == std::string_view::npos ? 0 : movie[at + 4 + 10];
}

// FFmpeg's checksum of every decoded frame (video and audio), without the header that names the file.
using testsupport::framemd5;

// A plain Baseline movie (camsynth writes Constrained Baseline, so the flag is cleared in a copy).
std::string clearedBaseline(const testsupport::TempDir& dir, const std::string& baseline, const std::string& name) {
  testsupport::Bytes movie = testsupport::readFile(baseline);
  const uint8_t constraints = spsConstraints(movie);
  EXPECT_NE(constraints & 0x40, 0);
  setProfile(movie, 66, static_cast<uint8_t>(constraints & ~0x40));
  return dir.write(name, movie).string();
}

TEST(Set1, PatchesPlainBaseline) {
  testsupport::TempDir dir;
  const std::string baseline = probetest::buildMovie(dir, probetest::smallMovie(), "baseline.mp4");
  const std::string movie = clearedBaseline(dir, baseline, "plain.mp4");
  const std::string frames = framemd5(movie);
  ASSERT_EQ(runTagscope({movie}).result().value("dxvaDecodable", true), false);
  const auto plain = runTagscope({movie}).result();

  const auto run = runTagscope({"-set1", movie});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("set constrained_set1_flag to 1.\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("not 0."), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("failed"), std::string::npos) << run.out;
  // The report describes the patched file: only dxvaDecodable changed.
  auto patched = run.result();
  EXPECT_EQ(patched.value("dxvaDecodable", false), true);
  patched["dxvaDecodable"] = false;
  EXPECT_EQ(patched, plain);

  EXPECT_NE(spsConstraints(testsupport::readFile(movie)) & 0x40, 0);
  EXPECT_EQ(framemd5(movie), frames);
  // The next run finds nothing to do.
  const auto again = runTagscope({"-set1", movie});
  EXPECT_NE(again.out.find("constrained_set1_flag = 1, not 0.\n"), std::string::npos) << again.out;
  EXPECT_EQ(again.result().value("dxvaDecodable", false), true);
}

// The movie's first SPS without its VUI and without the set1 flag, in an avcC record that says the same:
// the patch must then add bytes to the record. The box is replaced by the container edit itself.
void dropVui(const std::string& path, bool moovFirst) {
  MP4::Container c;
  ASSERT_TRUE(c.attach(std::wstring(path.begin(), path.end())));
  const auto* box = dynamic_cast<const MP4::AVCC*>(c.findFirst("moov.trak.mdia.minf.stbl.stsd.avc1.avcC"));
  ASSERT_NE(box, nullptr);
  ::AVCC record;
  GolombBitStream in;
  in.attach(box->payload());
  record.parse(in);
  SPS sps;
  sps.parseStored(record.sequenceParameterSets.sets.front().bytes);
  sps.vui_parameters_present_flag = 0;
  sps.constraint_set1_flag = 0;
  record.sequenceParameterSets.sets.front().bytes = sps.storedBytes();
  record.profile_compatibility = record.profile_compatibility & ~0x40u;
  GolombBitStream out;
  record.to_s(out);
  ByteArray payload;
  out.bytes(payload);
  ByteArray bytes;
  bytes.append32(static_cast<uint32_t>(payload.size() + 8));
  bytes.append("avcC");
  bytes.append(payload);
  const int64_t delta = static_cast<int64_t>(bytes.size()) - static_cast<int64_t>(box->size());
  ASSERT_LT(delta, 0);
  const uint64_t avc1Start = box->parent()->start();
  auto write = [&](MP4::BinFile& file) {
    return file.write(bytes.data(), bytes.size()) == static_cast<int64_t>(bytes.size());
  };
  auto fix = [&](const MP4::Container& written, MP4::BinFile& file) {
    const MP4::BOX* avc1 = written.boxAt(avc1Start, MP4::fourcc("avc1"));
    return avc1 != nullptr && MP4::Container::modifyBoxSize(file, *avc1, delta);
  };
  ASSERT_TRUE(c.insertBox(L"dropVui", *box, true, write, fix, nullptr));
  if (moovFirst) {
    ASSERT_TRUE(c.moovFirst());
  }
}

// Checksums of what must come through a patch whole.
struct Kept {
  std::string frames;       // every decoded frame
  testsupport::Bytes udta;  // the camera's user data, byte for byte
  bool operator==(const Kept&) const = default;
};

Kept kept(const std::string& path) {
  Kept k;
  k.frames = framemd5(path);
  MP4::Container c;
  if (!c.attach(std::wstring(path.begin(), path.end()))) return k;
  if (const MP4::BOX* udta = c.findFirst("moov.udta")) {
    const auto all = testsupport::readFile(path);
    k.udta.assign(all.begin() + static_cast<std::ptrdiff_t>(udta->start()),
                  all.begin() + static_cast<std::ptrdiff_t>(udta->end()));
  }
  return k;
}

// The avcC record's profile-compatibility byte and its SPS's constraint byte.
std::pair<int, int> compatibility(const std::string& path) {
  const auto movie = testsupport::readFile(path);
  const std::string_view text(reinterpret_cast<const char*>(movie.data()), movie.size());
  const size_t at = text.find("avcC");
  if (at == std::string_view::npos) return {-1, -1};
  return {movie[at + 4 + 2], movie[at + 4 + 10]};
}

// A stream without VUI grows when patched: the rewrite (or the rebuilt trailing moov) keeps every byte
// of the user data, a symbolic link keeps leading to the patched movie, and a movie with a second hard
// link is patched only where that needs no new file.
TEST(Set1, AGrowingParameterSetKeepsEverythingElse) {
  testsupport::TempDir dir;
  const std::string baseline = probetest::buildMovie(dir, probetest::smallMovie(), "baseline.mp4");
  enum class Link { None, Symbolic, Hard };
  const struct {
    const char* name;
    bool moovFirst;
    Link link;
    bool patched;
  } cases[] = {
      {"mdat first", false, Link::None, true},
      {"moov first", true, Link::None, true},
      {"moov first, through a symbolic link", true, Link::Symbolic, true},
      {"mdat first, through a symbolic link", false, Link::Symbolic, true},
      {"mdat first, hard link", false, Link::Hard, true},
      {"moov first, hard link", true, Link::Hard, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string movie = (dir.path() / "movie.mp4").string();
    const std::string link = (dir.path() / "link.mp4").string();
    std::filesystem::remove(movie);
    std::filesystem::remove(link);
    std::filesystem::copy_file(baseline, movie);
    ASSERT_NO_FATAL_FAILURE(dropVui(movie, c.moovFirst));
    if (c.link == Link::Symbolic) std::filesystem::create_symlink("movie.mp4", link);
    if (c.link == Link::Hard) std::filesystem::create_hard_link(movie, link);
    const std::string named = c.link == Link::None ? movie : link;
    const Kept before = kept(movie);
    ASSERT_FALSE(before.udta.empty());
    const auto bytes = testsupport::readFile(movie);
    ASSERT_EQ(runTagscope({movie}).result().value("dxvaDecodable", true), false);

    const auto run = runTagscope({"-set1", named});
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.result().value("dxvaDecodable", !c.patched), c.patched) << run.out;
    EXPECT_EQ(run.out.find("set constrained_set1_flag to 1.\n") != std::string::npos, c.patched) << run.out;
    if (c.link == Link::Symbolic) {
      EXPECT_TRUE(std::filesystem::is_symlink(link));
    }
    if (c.link == Link::Hard) {
      EXPECT_TRUE(std::filesystem::equivalent(movie, link));
    }
    EXPECT_EQ(kept(movie), before);
    if (c.patched) {
      const auto [record, sps] = compatibility(movie);
      EXPECT_EQ(record, sps);
      EXPECT_NE(sps & 0x40, 0);
    } else {
      EXPECT_NE(run.out.find("hard links"), std::string::npos) << run.out;
      EXPECT_EQ(testsupport::readFile(movie), bytes);
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
    }
  }
}

// A movie that cannot be written is reported as it is; it is neither cut nor changed.
TEST(Set1, UnwritableMovieStaysWhole) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes read-only files";
  testsupport::TempDir dir;
  const std::string baseline = probetest::buildMovie(dir, probetest::smallMovie(), "baseline.mp4");
  const std::string movie = clearedBaseline(dir, baseline, "plain.mp4");
  const auto before = testsupport::readFile(movie);
  ASSERT_EQ(::chmod(movie.c_str(), 0444), 0);
  const auto run = runTagscope({"-set1", movie});
  ::chmod(movie.c_str(), 0644);
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out.find("set constrained_set1_flag to 1."), std::string::npos) << run.out;
  EXPECT_EQ(run.result().value("dxvaDecodable", true), false);
  EXPECT_EQ(testsupport::readFile(movie), before);
}

TEST(Set1, NothingToWrite) {
  testsupport::TempDir dir;
  const std::string baseline = probetest::buildMovie(dir, probetest::smallMovie(), "baseline.mp4");
  testsupport::Bytes main = testsupport::readFile(baseline);
  setProfile(main, 77, 0x40);  // Main, with the set1 flag: both lines
  const std::string mainSet = dir.write("main-set.mp4", main).string();
  setProfile(main, 77, 0x00);
  const std::string mainClear = dir.write("main-clear.mp4", main).string();
  camsynth::MovieSettings hevcMovie = probetest::smallMovie();
  hevcMovie.codec = camsynth::VideoCodec::HEVC;
  const std::string hevc = probetest::buildMovie(dir, hevcMovie, "hevc.mp4");

  const struct {
    std::string path;
    std::string messages;  // the -set1 lines, in order
    bool dxva;
  } cases[] = {
      {baseline, "constrained_set1_flag = 1, not 0.\n", true},  // camsynth writes Constrained Baseline
      {mainSet, "constrained_set1_flag = 1, not 0.\nprofile_idc = 77, not 66.\n", false},
      {mainClear, "profile_idc = 77, not 66.\n", false},
      {hevc, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto before = testsupport::readFile(c.path);
    const auto plain = runTagscope({c.path});
    const auto run = runTagscope({"-set1", c.path});
    ASSERT_EQ(run.status, 0) << run.out;
    // The run with -set1 prints exactly the plain run's text plus its lines, just before the result.
    const size_t result = plain.out.find("result: ");
    ASSERT_NE(result, std::string::npos);
    EXPECT_EQ(run.out, plain.out.substr(0, result) + c.messages + plain.out.substr(result));
    EXPECT_EQ(run.result().value("dxvaDecodable", false), c.dxva);
    EXPECT_EQ(testsupport::readFile(c.path), before);
  }
}

}  // namespace
