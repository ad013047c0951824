// Edits of a real (camsynth) movie checked by FFmpeg: every frame of video and audio decodes to the same
// checksums after the edit. A rewrite killed with SIGKILL at each of its stages leaves the old movie or
// the new one, byte for byte, and a full disk ends a rewrite with the movie as it was; the same for the
// edit that rebuilds a trailing moov at the end of the file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "mp4/container.h"
#include "mp4/file_rewrite.h"
#include "mp4/spatial_sound.h"
#include "mp4/spherical_v2.h"
#include "tests/mp4/edit_fixture.h"
#include "tests/support/mp4_boxes.h"
#include "tests/support/command.h"
#include "tests/support/temp_dir.h"
#include "tools/camsynth/movie_builder.h"

namespace fs = std::filesystem;
using edits::BoxBuilder;

namespace {

std::string framemd5(const fs::path& path) { return testsupport::framemd5(path.string()); }

MP4::Container::LocationBoxes locations() {
  MP4::Container::LocationBoxes boxes;
  BoxBuilder loci;
  testsupport::mp4::loci(loci, 139.25, 35.5, 12.0);
  boxes.loci.append(loci.data().data(), loci.data().size());
  BoxBuilder cxyz;
  testsupport::mp4::xyz(cxyz, "+35.5000+139.2500/");
  boxes.cxyz.append(cxyz.data().data(), cxyz.data().size());
  return boxes;
}

class MovieEditTest : public testing::Test {
protected:
  static void SetUpTestSuite() {
    dir_ = new testsupport::TempDir;
    camsynth::MovieSettings movie;
    movie.output = (dir_->path() / "camera.mp4").string();
    movie.height = 64;
    movie.seconds = 1.0;
    movie.threads = 1;
    std::string error;
    ASSERT_TRUE(camsynth::buildMovie(movie, error)) << error;
    original_ = new std::string(framemd5(dir_->path() / "camera.mp4"));
  }
  static void TearDownTestSuite() {
    delete original_;
    delete dir_;
  }
  // A fresh copy of the camera movie.
  fs::path copy(const std::string& name) const {
    const fs::path path = dir_->path() / name;
    fs::copy_file(dir_->path() / "camera.mp4", path, fs::copy_options::overwrite_existing);
    return path;
  }
  // A rewrite of this movie that moves media data: moov to the front, or (already there) a spherical
  // box that grows moov.
  static bool rewrite(MP4::Container& c) {
    return c.isMdatFirst() ? c.moovFirst() : c.appendSphericalVideoXML("<rdf:SphericalVideo/>");
  }

  static testsupport::TempDir* dir_;
  static std::string* original_;
};

testsupport::TempDir* MovieEditTest::dir_ = nullptr;
std::string* MovieEditTest::original_ = nullptr;

TEST_F(MovieEditTest, EveryEditKeepsEveryFrame) {
  ASSERT_EQ(original_->rfind("too few", 0), std::string::npos) << *original_;
  const std::vector<std::pair<const char*, std::function<bool(MP4::Container&)>>> operations = {
      {"moovFirst then locations",
       [](MP4::Container& c) { return (!c.isMdatFirst() || c.moovFirst()) && c.appendLocations(locations()); }},
      {"locations as found", [](MP4::Container& c) { return c.appendLocations(locations()); }},
      {"spherical", [](MP4::Container& c) { return c.appendSphericalVideoXML("<rdf:SphericalVideo/>"); }},
      {"locations and spherical",
       [](MP4::Container& c) {
         return (!c.isMdatFirst() || c.moovFirst()) &&
                c.appendLocationAndSphericalVideoXML(locations(), "<rdf:SphericalVideo/>");
       }},
      {"xmp and axis", [](MP4::Container& c) { return c.appendXMP("<x:xmpmeta/>") && c.appendAxis("tilt"); }},
      {"replace udta",
       [](MP4::Container& c) {
         BoxBuilder b;
         b.open("udta").box("@mod", {'K', 'i', 't', 'e'}).close();
         return c.replaceUdta(ByteArray(b.data().data(), b.data().size()));
       }},
      {"time stamps", [](MP4::Container& c) { return c.updateTimeStamp(3900000000u); }},
      {"avcC full range", [](MP4::Container& c) { return c.appendFullRangeAndConstrainedSet1Flag(true); }},
      {"avcC full range, moov first",
       [](MP4::Container& c) { return (!c.isMdatFirst() || c.moovFirst()) && c.appendFullRangeAndConstrainedSet1Flag(true); }},
  };
  for (const auto& [name, operation] : operations) {
    SCOPED_TRACE(name);
    const fs::path path = copy("edited.mp4");
    MP4::Container c;
    ASSERT_TRUE(c.attach(path.wstring()));
    testing::internal::CaptureStdout();
    const bool ok = operation(c);
    const std::string text = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok) << text;
    EXPECT_EQ(edits::treeProblem(path.string()), "");
    EXPECT_EQ(framemd5(path), *original_);
  }
}

// The camera's spatial audio carried into another movie, whole and trimmed, and moved by moovFirst: every
// spatial chunk offset still points at the samples it pointed at, and the movie still decodes alike.
TEST_F(MovieEditTest, SpatialAudioIsCarriedAndMoved) {
  camsynth::MovieSettings movie;
  movie.output = (dir_->path() / "spatial.mp4").string();
  movie.height = 64;
  movie.seconds = 3.0;
  movie.threads = 1;
  movie.spatialAudio = true;
  std::string error;
  ASSERT_TRUE(camsynth::buildMovie(movie, error)) << error;
  const std::string source = movie.output;
  const auto sourceChunks = edits::spatialChunks(source);
  ASSERT_FALSE(sourceChunks.empty());
  MP4::Container camera;
  ASSERT_TRUE(camera.attach(fs::path(source).wstring()));
  const MP4::BOX* box = camera.findFirst("uuid");
  ASSERT_NE(box, nullptr);

  {
    const fs::path path = copy("whole.mp4");
    MP4::Container c;
    ASSERT_TRUE(c.attach(path.wstring()));
    ASSERT_TRUE(c.appendSpatialData(fs::path(source).wstring(), box->start(), box->size()));
    EXPECT_EQ(edits::treeProblem(path.string()), "");
    const auto chunks = edits::spatialChunks(path.string());
    ASSERT_EQ(chunks.size(), sourceChunks.size());
    for (size_t i = 0; i < chunks.size(); ++i) EXPECT_EQ(chunks[i].bytes, sourceChunks[i].bytes);
    // Moving moov in front of everything moves the spatial box too.
    if (c.isMdatFirst()) {
      ASSERT_TRUE(c.moovFirst());
    }
    const auto moved = edits::spatialChunks(path.string());
    ASSERT_EQ(moved.size(), sourceChunks.size());
    for (size_t i = 0; i < moved.size(); ++i) EXPECT_EQ(moved[i].bytes, sourceChunks[i].bytes);
    EXPECT_EQ(framemd5(path), *original_);
  }
  {
    const fs::path path = copy("trimmed.mp4");
    MP4::SpatialSound sound;
    ASSERT_TRUE(sound.attach(fs::path(source).wstring(), 1, 2));
    MP4::Container c;
    ASSERT_TRUE(c.attach(path.wstring()));
    ASSERT_TRUE(c.trimSpatialData(fs::path(source).wstring(), box->start(), sound));
    EXPECT_EQ(edits::treeProblem(path.string()), "");
    const auto chunks = edits::spatialChunks(path.string());
    ASSERT_EQ(chunks.size(), sound.chunkCount());
    // The first trimmed chunk holds the source samples one second in.
    MP4::Container trimmed;
    ASSERT_TRUE(trimmed.attach(path.wstring()));
    EXPECT_EQ(chunks[0].offset, trimmed.findFirst("uuid")->start() + 32);
    const edits::Bytes sourceBytes = edits::readAll(source);
    EXPECT_EQ(chunks[0].bytes, std::string(sourceBytes.begin() + static_cast<std::ptrdiff_t>(sound.dataBase() + sound.start()),
                                           sourceBytes.begin() + static_cast<std::ptrdiff_t>(sound.dataBase() + sound.start() + 8)));
    EXPECT_EQ(framemd5(path), *original_);
  }
}

MP4::RewriteStage killAt = MP4::RewriteStage::BeforeCopy;
int killSignal = SIGKILL;

// Runs `edit` on the movie at `path` in a child process that gets `signal` as the edit reaches `stage`.
// For any signal but SIGKILL the child has the handlers a program without its own installs.
void editKilledAt(const fs::path& path, MP4::RewriteStage stage, bool (*edit)(MP4::Container&), int signal = SIGKILL) {
  killAt = stage;
  killSignal = signal;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (signal != SIGKILL) MP4::removeTemporaryFilesOnSignals();
    MP4::setRewriteHook([](MP4::RewriteStage reached) {
      if (reached == killAt) ::raise(killSignal);
    });
    MP4::Container c;
    c.attach(path.wstring());
    edit(c);
    ::_exit(3);  // the stage was never reached
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
}

// The hidden files in the movie's folder.
std::vector<std::string> hiddenFiles(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".")) names.push_back(name);
  }
  return names;
}

TEST_F(MovieEditTest, ARewriteKilledAnywhereLeavesTheOldOrTheNewMovie) {
  // The finished edit, for comparison.
  const fs::path reference = copy("reference.mp4");
  {
    MP4::Container c;
    ASSERT_TRUE(c.attach(reference.wstring()));
    ASSERT_TRUE(rewrite(c));
  }
  const edits::Bytes oldBytes = edits::readAll((dir_->path() / "camera.mp4").string());
  const edits::Bytes newBytes = edits::readAll(reference.string());
  ASSERT_NE(oldBytes, newBytes);
  ASSERT_EQ(framemd5(reference), *original_);

  using MP4::RewriteStage;
  const std::pair<RewriteStage, bool> stages[] = {
      {RewriteStage::BeforeCopy, false},   {RewriteStage::DuringCopy, false},
      {RewriteStage::AfterCopy, false},    {RewriteStage::BetweenFixes, false},
      {RewriteStage::BeforeRename, false}, {RewriteStage::AfterRename, true},
  };
  for (const auto& [stage, renamed] : stages) {
    SCOPED_TRACE(static_cast<int>(stage));
    const fs::path work = dir_->path() / "kill";
    fs::remove_all(work);
    fs::create_directory(work);
    const fs::path path = work / "movie.mp4";
    fs::copy_file(dir_->path() / "camera.mp4", path);
    ASSERT_NO_FATAL_FAILURE(editKilledAt(path, stage, rewrite));
    EXPECT_EQ(edits::readAll(path.string()), renamed ? newBytes : oldBytes);
    EXPECT_EQ(framemd5(path), *original_);
    // What a killed run leaves behind is a hidden part file, never another movie.
    for (const auto& entry : fs::directory_iterator(work)) {
      const std::string name = entry.path().filename().string();
      if (name == "movie.mp4") continue;
      EXPECT_EQ(name.rfind(".~movie.mp4.", 0), 0u) << name;
      EXPECT_EQ(entry.path().extension(), ".part") << name;
    }
    // The next edit of the movie takes it away; a part file of a live process (this one) stays.
    const std::string live = ".~movie.mp4." + std::to_string(::getpid()) + "-1.part";
    std::ofstream((work / live).string()) << "part";
    MP4::Container next;
    ASSERT_TRUE(next.attach(path.wstring()));
    ASSERT_TRUE(rewrite(next));
    EXPECT_EQ(hiddenFiles(work), std::vector<std::string>{live});
    EXPECT_EQ(framemd5(path), *original_);
  }
}

// SIGINT, SIGTERM and SIGHUP end a rewrite as they would end the program, with the movie as it was and
// no hidden file left.
TEST_F(MovieEditTest, ARewriteEndedBySignalLeavesNoTemporaryFile) {
  const edits::Bytes oldBytes = edits::readAll((dir_->path() / "camera.mp4").string());
  using MP4::RewriteStage;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    for (const RewriteStage stage :
         {RewriteStage::DuringCopy, RewriteStage::BetweenFixes, RewriteStage::BeforeRename}) {
      SCOPED_TRACE(std::to_string(signal) + " at stage " + std::to_string(static_cast<int>(stage)));
      const fs::path work = dir_->path() / "signal";
      fs::remove_all(work);
      fs::create_directory(work);
      const fs::path path = work / "movie.mp4";
      fs::copy_file(dir_->path() / "camera.mp4", path);
      ASSERT_NO_FATAL_FAILURE(editKilledAt(path, stage, rewrite, signal));
      EXPECT_EQ(edits::readAll(path.string()), oldBytes);
      EXPECT_EQ(hiddenFiles(work), std::vector<std::string>{});
    }
  }
}

TEST_F(MovieEditTest, AFullDiskEndsTheRewriteAndKeepsTheMovie) {
  const fs::path path = copy("full.mp4");
  const edits::Bytes bytes = edits::readAll(path.string());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Writes past half the movie fail as they do on a full disk.
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{bytes.size() / 2, bytes.size() / 2};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    MP4::Container c;
    c.attach(path.wstring());
    std::fflush(stdout);
    ::_exit(rewrite(c) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(edits::readAll(path.string()), bytes);
  for (const auto& entry : fs::directory_iterator(dir_->path())) {
    EXPECT_NE(entry.path().extension(), ".part") << entry.path();
  }
}

// The camera movie has its media data first: a spherical box goes into a moov rebuilt at the end.
bool rebuildMoov(MP4::Container& c) { return c.appendSphericalVideoXML("<rdf:SphericalVideo/>"); }

TEST_F(MovieEditTest, AMoovRebuildKilledAnywhereLeavesAMovieThatPlaysTheSame) {
  const fs::path reference = copy("reference.mp4");
  uint64_t moovStart = 0;
  uint64_t moovSize = 0;
  {
    MP4::Container c;
    ASSERT_TRUE(c.attach(reference.wstring()));
    ASSERT_TRUE(c.isMdatFirst());
    moovStart = c.movie()->start();
    moovSize = c.movie()->size();
    ASSERT_EQ(c.root()->children().back().get(), static_cast<const MP4::BOX*>(c.movie()));
    ASSERT_TRUE(rebuildMoov(c));
    ASSERT_NE(c.findFirst("moov.trak.uuid"), nullptr);
  }
  const edits::Bytes oldBytes = edits::readAll((dir_->path() / "camera.mp4").string());
  const edits::Bytes newBytes = edits::readAll(reference.string());
  const std::vector<std::string> oldTop = edits::topLevel((dir_->path() / "camera.mp4").string());
  std::vector<std::string> newTop = oldTop;
  newTop.back() = "free";
  newTop.push_back("moov");
  ASSERT_EQ(edits::topLevel(reference.string()), newTop);
  ASSERT_EQ(framemd5(reference), *original_);

  using MP4::RewriteStage;
  const RewriteStage stages[] = {RewriteStage::AppendedBody, RewriteStage::AppendedHeader, RewriteStage::RetiredOldBox};
  for (const RewriteStage stage : stages) {
    SCOPED_TRACE(static_cast<int>(stage));
    const fs::path path = copy("killed.mp4");
    ASSERT_NO_FATAL_FAILURE(editKilledAt(path, stage, rebuildMoov));
    const edits::Bytes bytes = edits::readAll(path.string());
    MP4::Container c;
    ASSERT_TRUE(c.attach(path.wstring()));
    if (stage == RewriteStage::RetiredOldBox) {
      EXPECT_EQ(bytes, newBytes);
    } else {
      // The movie as it was, with the new moov (or its body) behind it: the old metadata is what is read.
      ASSERT_EQ(bytes.size(), newBytes.size());
      EXPECT_TRUE(std::equal(oldBytes.begin(), oldBytes.end(), bytes.begin()));
      ASSERT_NE(c.movie(), nullptr);
      EXPECT_EQ(c.movie()->start(), moovStart);
      EXPECT_EQ(c.movie()->size(), moovSize);
      EXPECT_EQ(c.movie()->findFirst("trak.uuid"), nullptr);
      if (stage == RewriteStage::AppendedHeader) {
        std::vector<std::string> both = oldTop;
        both.push_back("moov");
        EXPECT_EQ(edits::topLevel(path.string()), both);
      }
    }
    EXPECT_EQ(framemd5(path), *original_);
  }
}

TEST_F(MovieEditTest, AFullDiskEndsAMoovRebuildAndKeepsTheMovie) {
  const fs::path path = copy("full-rebuild.mp4");
  const edits::Bytes bytes = edits::readAll(path.string());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Room for a few bytes more than the movie: the new moov does not fit.
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{bytes.size() + 4096, bytes.size() + 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    MP4::Container c;
    c.attach(path.wstring());
    const bool ok = rebuildMoov(c);
    std::fflush(stdout);
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(edits::readAll(path.string()), bytes);
}

}  // namespace

// The spherical V2 marking goes into the sample entry deep in moov: killed at any stage of either
// path (moov rebuilt behind the media data, or the whole file rewritten when moov comes first), the
// movie is the old one or the marked one, and plays the same.
bool markV2(MP4::Container& c) { return c.appendSphericalV2(MP4::sphericalV2Boxes("Panofuse", {})); }

TEST_F(MovieEditTest, ASphericalMarkingKilledAnywhereLeavesAMovieThatPlaysTheSame) {
  using MP4::RewriteStage;
  for (const bool moovFirst : {false, true}) {
    SCOPED_TRACE(moovFirst ? "moov first" : "mdat first");
    const fs::path base = copy(moovFirst ? "v2-moov-first.mp4" : "v2-mdat-first.mp4");
    if (moovFirst) {
      MP4::Container c;
      ASSERT_TRUE(c.attach(base.wstring()));
      ASSERT_TRUE(c.moovFirst());
    }
    const fs::path reference = dir_->path() / "v2-reference.mp4";
    fs::copy_file(base, reference, fs::copy_options::overwrite_existing);
    {
      MP4::Container c;
      ASSERT_TRUE(c.attach(reference.wstring()));
      ASSERT_TRUE(markV2(c));
    }
    const edits::Bytes newBytes = edits::readAll(reference.string());
    const std::vector<RewriteStage> stages =
        moovFirst ? std::vector<RewriteStage>{RewriteStage::DuringCopy, RewriteStage::BetweenFixes,
                                              RewriteStage::BeforeRename, RewriteStage::AfterRename}
                  : std::vector<RewriteStage>{RewriteStage::AppendedBody, RewriteStage::AppendedHeader,
                                              RewriteStage::RetiredOldBox};
    for (const RewriteStage stage : stages) {
      SCOPED_TRACE(static_cast<int>(stage));
      const fs::path path = dir_->path() / "v2-killed.mp4";
      fs::copy_file(base, path, fs::copy_options::overwrite_existing);
      ASSERT_NO_FATAL_FAILURE(editKilledAt(path, stage, markV2));
      const bool done = stage == RewriteStage::AfterRename || stage == RewriteStage::RetiredOldBox;
      if (done) {
        EXPECT_EQ(edits::readAll(path.string()), newBytes);
      } else if (moovFirst) {
        EXPECT_EQ(edits::readAll(path.string()), edits::readAll(base.string()));
      }
      EXPECT_EQ(edits::treeProblem(path.string()), "");
      EXPECT_EQ(framemd5(path), *original_);
    }
  }
}
