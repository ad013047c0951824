// The spatial-sound window, the rebuilt RATR description, the WAV dump, and copying the spatial-audio
// box whole or trimmed into another movie with its offsets repaired.
#include <gtest/gtest.h>

#include "mp4/container.h"
#include "mp4/movie_boxes.h"
#include "mp4/sample_boxes.h"
#include "mp4/spatial_sound.h"
#include "tests/mp4/edit_fixture.h"
#include "tests/support/mp4_boxes.h"
#include "tests/support/temp_dir.h"

using edits::BoxBuilder;
using edits::Bytes;
namespace fx = testsupport::mp4;

namespace {

// Each test gets a directory of its own with camera.mp4 in it, and source_ keeps where the spatial
// box starts, how large its RADT is and where the file ends. Expected positions are worked out
// from these figures.
class SpatialTest : public testing::Test {
protected:
  void SetUp() override {
    edits::MovieLayout layout;
    // Four seconds of 48000 frames at 8 bytes make 1536000 bytes of sample data: the end that
    // window 1 .. -1 has to reach, and that window 3 .. 5 overruns.
    layout.spatialSeconds = 4;
    source_ = edits::buildMovie(layout);
    source_.write((dir_.path() / "camera.mp4").string());
  }
  std::wstring camera() const { return dir_.wide("camera.mp4"); }
  // The description inside a spatial-data box of its own, parsed.
  void parseDescription(const MP4::SpatialSound& sound, MP4::Container& c) const {
    // The trimmed description is a bare RATR box, so it is wrapped in a uuid box to be found under
    // uuid.RATR. No RADT goes with it: the offsets inside still refer to the source file.
    BoxBuilder b;
    b.open("uuid").bytes(Bytes(fx::kSpatialDataUuid.begin(), fx::kSpatialDataUuid.end()));
    const ByteArray& d = sound.trimmedDescription();
    b.bytes(Bytes(d.data(), d.data() + d.size())).close();
    dir_.write("ratr.mp4", b.data());
    // A failed ASSERT returns from this helper only. The calling test carries on, so it has to
    // check the boxes it looks up.
    ASSERT_TRUE(c.attach(dir_.wide("ratr.mp4")));
  }

  testsupport::TempDir dir_;
  edits::Movie source_;
};

// Seconds turn into byte positions at 384000 bytes a second, and a chunk is 1536 frames or 12288
// bytes. Window 1 .. 3 runs from 384000 to 1152000: 768000 bytes, 96000 frames, 62 full chunks and
// 768 frames over, hence 63 chunks and a tail of 6144 bytes.
TEST_F(SpatialTest, WindowFigures) {
  // first and last are byte positions within the sample data, samples counts frames, and tail is
  // the number of bytes in the last chunk. ok and attached are separate because asking for the
  // whole track succeeds without setting a window.
  struct Case {
    double start, end;
    bool ok, attached;
    uint32_t first, last, samples, chunks, tail;
  };
  // The last chunk holds the remainder, even when that is empty: 0.032 s is exactly 1536 frames
  // and gives 2 chunks with a tail of 0.
  const Case cases[] = {
      {0, -1, true, false, 0, 0, 0, 0, 0},                         // the whole track: copied whole
      {2, 1, false, false, 0, 0, 0, 0, 0},                         // inverted
      {1, 3, true, true, 384000, 1152000, 96000, 63, 6144},        // 62 full chunks and 768 frames
      {0, 0.032, true, true, 0, 12288, 1536, 2, 0},                // ends on a chunk boundary
      {0.5, 0.51, true, true, 192000, 195840, 480, 1, 3840},       // shorter than a chunk
      {3, 5, false, false, 0, 0, 0, 0, 0},                         // past the samples
      {1, -1, true, true, 384000, 1536000, 144000, 94, 9216},      // to the end
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << k.start << " .. " << k.end);
    MP4::SpatialSound sound;
    EXPECT_EQ(sound.attach(camera(), k.start, k.end), k.ok);
    EXPECT_EQ(sound.attached(), k.attached);
    if (!k.attached) continue;
    EXPECT_EQ(sound.start(), k.first);
    EXPECT_EQ(sound.end(), k.last);
    EXPECT_EQ(sound.sampleCount(), k.samples);
    EXPECT_EQ(sound.chunkCount(), k.chunks);
    EXPECT_EQ(sound.tailBytes(), k.tail);
    // 24 bytes of uuid header and identifier, then 8 of RADT header. The base is where the
    // source's samples begin, not where the window does, so it does not depend on start.
    EXPECT_EQ(sound.dataBase(), source_.spatialStart + 32);

    MP4::Container c;
    parseDescription(sound, c);
    const auto* stts = dynamic_cast<const MP4::STTS*>(c.findFirst("uuid.RATR.mdia.minf.stbl.stts"));
    const auto* stsc = dynamic_cast<const MP4::STSC*>(c.findFirst("uuid.RATR.mdia.minf.stbl.stsc"));
    const auto* stsz = dynamic_cast<const MP4::STSZ*>(c.findFirst("uuid.RATR.mdia.minf.stbl.stsz"));
    const auto* co64 = dynamic_cast<const MP4::STCO*>(c.findFirst("uuid.RATR.mdia.minf.stbl.co64"));
    const auto* mdhd = dynamic_cast<const MP4::MDHD*>(c.findFirst("uuid.RATR.mdia.mdhd"));
    ASSERT_TRUE(stts && stsc && stsz && co64 && mdhd);
    ASSERT_EQ(stts->entries().size(), 1u);
    EXPECT_EQ(stts->entries()[0].sampleCount, k.samples);
    EXPECT_EQ(stts->entries()[0].sampleDelta, 1u);
    // Two runs describe the window: full chunks, then the tail chunk by itself. When the window
    // fits in one chunk, the second run already begins at chunk 1 and holds its 480 frames.
    ASSERT_EQ(stsc->entries().size(), 2u);
    EXPECT_EQ(stsc->entries()[0].samplesPerChunk, 1536u);
    EXPECT_EQ(stsc->entries()[1].firstChunk, k.chunks);
    EXPECT_EQ(stsc->entries()[1].samplesPerChunk, k.tail / 8);
    EXPECT_EQ(stsz->sampleSize(), 8u);
    EXPECT_EQ(stsz->sampleCount(), k.samples);
    EXPECT_EQ(co64->entryCount(), k.chunks);
    EXPECT_EQ(mdhd->duration(), k.samples);
    EXPECT_EQ(mdhd->timeScale(), 48000u);
    EXPECT_EQ(edits::treeProblem((dir_.path() / "ratr.mp4").string()), "");
    // The rebuilt offsets begin at the source's sample data, one chunk apart.
    EXPECT_EQ(edits::be64At((dir_.path() / "ratr.mp4").string(), co64->tablePosition()), sound.dataBase());
    // A window of one chunk has a single offset, so there is no second entry to read.
    if (k.chunks > 1) {
      EXPECT_EQ(edits::be64At((dir_.path() / "ratr.mp4").string(), co64->tablePosition() + 8), sound.dataBase() + 12288);
    }
  }
}

TEST_F(SpatialTest, MissingOrBrokenTracks) {
  MP4::SpatialSound sound;
  // No spatial box at all.
  edits::buildMovie({}).write((dir_.path() / "plain.mp4").string());
  EXPECT_FALSE(sound.attach(dir_.wide("plain.mp4"), 1, 2));

  // A track without a time scale.
  auto spatialFile = [&](bool timeScale, bool emptyNested) {
    BoxBuilder b;
    b.open("uuid").bytes(Bytes(fx::kSpatialDataUuid.begin(), fx::kSpatialDataUuid.end()));
    // Two seconds of samples, 96000 frames. The box opens the file, so they begin at byte 32,
    // which is the one co64 offset below.
    b.box("RADT", Bytes(48000 * 8 * 2, 1));
    b.open("RATR");
    fx::tkhd(b, 0, 0, 0, 0);
    b.open("mdia");
    fx::mdhd(b, 0, 0, timeScale ? 48000 : 0, 96000);
    b.open("minf").open("stbl");
    fx::stsz(b, 8, 96000);
    fx::co64(b, {32});
    b.close().close();
    // A second minf without children, next to the complete one in mdia.
    if (emptyNested) b.open("minf").close();
    b.close().close().close();
    dir_.write("spatial.mp4", b.data());
  };
  spatialFile(false, false);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(sound.attach(dir_.wide("spatial.mp4"), 0, 1));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "No Spatial Metadata.\n");

  spatialFile(true, false);
  EXPECT_TRUE(sound.attach(dir_.wide("spatial.mp4"), 0, 1));
  spatialFile(true, true);
  EXPECT_FALSE(sound.attach(dir_.wide("spatial.mp4"), 0, 1));
  // The attach before this one succeeded on the same object, so these two checks show that a
  // failure leaves nothing of an earlier window behind.
  EXPECT_FALSE(sound.attached());
  EXPECT_TRUE(sound.trimmedDescription().empty());
}

// Window 1 .. 1.5 covers bytes 384000 to 576000, so the dump is a 44-byte header followed by
// 192000 bytes of unchanged samples.
TEST_F(SpatialTest, WavDumpHoldsTheWindow) {
  MP4::SpatialSound sound;
  ASSERT_TRUE(sound.attach(camera(), 1, 1.5));
  MP4::Container c;
  ASSERT_TRUE(c.attach(camera()));
  ASSERT_TRUE(sound.dumpWAV(c, dir_.wide("window.wav")));
  const Bytes wav = edits::readAll((dir_.path() / "window.wav").string());
  const uint32_t length = sound.end() - sound.start();
  ASSERT_EQ(wav.size(), 44u + length);
  EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
  EXPECT_EQ(wav[22], 4);                                  // channels
  EXPECT_EQ(wav[24] | (wav[25] << 8) | (wav[26] << 16), 48000);
  EXPECT_EQ(wav[32], 8);                                  // block alignment = frame bytes
  // The step is odd, so the probes reach all eight byte positions of a frame and a shift by part
  // of a frame would show.
  for (uint32_t i = 0; i < length; i += 4099) {
    ASSERT_EQ(wav[44 + i], edits::spatialByte(sound.start() + i)) << i;
  }
}

class SpatialCopyTest : public SpatialTest {
protected:
  // The movie that receives the box: RDT9 present, no spatial box yet.
  MP4::Container& target() {
    edits::MovieLayout layout;
    // Two zeroed 64-bit words that the edit fills with the start and size of RADT.
    layout.udtaContents = [](BoxBuilder& b) { b.open("RDT9").u64(0).u64(0).close(); };
    edits::buildMovie(layout).write((dir_.path() / "out.mp4").string());
    // EXPECT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(out_.attach(dir_.wide("out.mp4")));
    // Has to be read before the edit: this is where the appended box must land, and the expected
    // positions are counted from it.
    end_ = out_.root()->size();
    return out_;
  }
  std::string outPath() const { return (dir_.path() / "out.mp4").string(); }
  void expectPointer(uint64_t radtSize) const {
    const MP4::BOX* radt = out_.findFirst("uuid.RADT");
    const MP4::BOX* rdt9 = out_.findFirst("moov.udta.RDT9");
    ASSERT_TRUE(radt && rdt9);
    // RADT follows the 8-byte box header and the 16-byte identifier of the uuid box. RDT9 points
    // at RADT's own header, not at its first sample.
    EXPECT_EQ(radt->start(), end_ + 24);
    EXPECT_EQ(radt->size(), radtSize);
    EXPECT_EQ(edits::be64At(outPath(), rdt9->payloadStart()), radt->start());
    EXPECT_EQ(edits::be64At(outPath(), rdt9->payloadStart() + 8), radt->size());
  }

  // Being a member of the derived class, it is destroyed before dir_, so the directory outlives
  // the container attached to a file in it.
  MP4::Container out_;
  uint64_t end_ = 0;
};

TEST_F(SpatialCopyTest, WholeBoxFollowsItsNewPlace) {
  auto& out = target();
  const auto sourceChunks = edits::spatialChunks((dir_.path() / "camera.mp4").string());
  const auto movieChunks = edits::movieChunks(outPath());
  ASSERT_TRUE(out.appendSpatialData(camera(), source_.spatialStart, source_.length - source_.spatialStart));
  EXPECT_EQ(edits::treeProblem(outPath()), "");
  const auto copied = edits::spatialChunks(outPath());
  ASSERT_EQ(copied.size(), sourceChunks.size());
  for (size_t i = 0; i < copied.size(); ++i) {
    EXPECT_EQ(copied[i].bytes, sourceChunks[i].bytes);
    // An offset loses the box's old start and gains the new one: a chunk 32 bytes into the source
    // box lies at end_ + 32 in the output.
    EXPECT_EQ(copied[i].offset, sourceChunks[i].offset - source_.spatialStart + end_);
  }
  // The box goes behind everything else and RDT9 already has room for the pointer, so the movie's
  // own chunks keep their offsets.
  EXPECT_EQ(edits::movieChunks(outPath()), movieChunks);
  expectPointer(source_.radtSize);

  testing::internal::CaptureStdout();
  // A box that is already there counts as success and is only reported.
  EXPECT_TRUE(out.appendSpatialData(camera(), source_.spatialStart, source_.length - source_.spatialStart));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "MP4: SpatialData is existed.\n");
}

TEST_F(SpatialCopyTest, TrimmedBoxHoldsTheWindow) {
  MP4::SpatialSound sound;
  ASSERT_TRUE(sound.attach(camera(), 1, 3));
  auto& out = target();
  ASSERT_TRUE(out.trimSpatialData(camera(), source_.spatialStart, sound));
  EXPECT_EQ(edits::treeProblem(outPath()), "");
  const auto chunks = edits::spatialChunks(outPath());
  ASSERT_EQ(chunks.size(), 63u);
  for (size_t i = 0; i < chunks.size(); ++i) {
    // The rebuilt description counts from the source's sample data, so the edit has to move its
    // offsets to the new place. The last chunk, 62, lies 761856 bytes into the window and starts
    // with source byte 1145856.
    EXPECT_EQ(chunks[i].offset, end_ + 32 + i * 12288);
    EXPECT_EQ(static_cast<uint8_t>(chunks[i].bytes[0]), edits::spatialByte(384000 + i * 12288)) << i;
  }
  expectPointer(768000 + 8);
  // The description brings its own RATR header, so 32 bytes are left for the uuid header with its
  // identifier and the RADT header.
  EXPECT_EQ(out.root()->children().back()->size(), 768000 + sound.trimmedDescription().size() + 32);
}

// The first call points one byte into the box, the second at the last 10 bytes of the file.
// Comparing the whole output shows that a refusal writes nothing, not even to RDT9.
TEST_F(SpatialCopyTest, ASourceBoxThatIsNotThereIsNotCopied) {
  auto& out = target();
  const Bytes bytes = edits::readAll(outPath());
  testing::internal::CaptureStdout();
  EXPECT_FALSE(out.appendSpatialData(camera(), source_.spatialStart + 1, 1000));
  EXPECT_FALSE(out.appendSpatialData(camera(), source_.length - 10, 1000));
  const std::string text = testing::internal::GetCapturedStdout();
  EXPECT_NE(text.find("MP4: no spatial data box"), std::string::npos);
  EXPECT_EQ(edits::readAll(outPath()), bytes);
}

}  // namespace
