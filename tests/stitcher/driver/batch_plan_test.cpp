// The batch's planning and texts without running a movie: which command lines are batches and which
// are refused, the output names, clashes, the list format, the reason taken from a failed run, and the
// summary, terminal and JSON lines.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "gltk/json_text.h"
#include "stitcher/driver/batch_plan.h"
#include "stitcher/driver/batch_report.h"
#include "stitcher/driver/batch_runner.h"

namespace {

// Checks the batch's text and planning functions on plain strings and structs, without starting a
// child process. Arguments become a BatchRequest, planBatch turns its sources into BatchMovie
// records or refuses them, and the report functions turn such records into a summary, terminal
// lines and JSON lines. The tests enter this path at each stage with hand-made input, so they
// share no state and can run in any order. Refusals are matched by a part of the message, which
// leaves the rest of the wording free.
struct ArgumentsCase {
  // Becomes the last part of the gtest test name, so it must be unique and hold only letters,
  // digits and underscores.
  const char* name;
  std::vector<std::string> arguments;
  bool accepted;
  const char* says;  // part of the refusal
};

class BatchArguments : public ::testing::TestWithParam<ArgumentsCase> {};

TEST_P(BatchArguments, AreTakenOrRefusedWithAReason) {
  const ArgumentsCase& c = GetParam();
  // Also true for the rows that are refused: a faulty batch command line must still be recognised
  // as a batch, or its user would not get the batch's own reason.
  EXPECT_TRUE(isBatchArguments(c.arguments));
  BatchRequest request;
  std::string error;
  EXPECT_EQ(parseBatchArguments(c.arguments, request, error), c.accepted) << error;
  if (!c.accepted) {
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
}

// The job rows sit on both sides of the limits: 64 is taken, 0 and 65 are not. "2x" must be
// refused as a whole and not read as 2, and the message quotes the text as it was given.
INSTANTIATE_TEST_SUITE_P(
    Cases, BatchArguments,
    ::testing::Values(
        ArgumentsCase{"OutdirAndSources", {"-outdir:out", "a.MOV", "b.MOV"}, true, ""},
        ArgumentsCase{"ListOnly", {"-outdir:out", "-list:-"}, true, ""},
        ArgumentsCase{"JobsAtTheTop", {"-outdir:out", "-jobs:64", "a.MOV"}, true, ""},
        ArgumentsCase{"NoOutdir", {"-jobs:2", "a.MOV"}, false, "-outdir:DIR"},
        ArgumentsCase{"PendingWithoutOutdir", {"-pending", "a.MOV"}, false, "-outdir:DIR"},
        ArgumentsCase{"EmptyOutdir", {"-outdir:", "a.MOV"}, false, "needs a folder"},
        ArgumentsCase{"EmptyList", {"-outdir:o", "-list:"}, false, "needs a file name"},
        ArgumentsCase{"JobsZero", {"-outdir:o", "-jobs:0"}, false, "from 1 to 64"},
        ArgumentsCase{"JobsTooMany", {"-outdir:o", "-jobs:65"}, false, "from 1 to 64"},
        ArgumentsCase{"JobsNotANumber", {"-outdir:o", "-jobs:two"}, false, "\"two\""},
        ArgumentsCase{"JobsTrailingJunk", {"-outdir:o", "-jobs:2x"}, false, "\"2x\""},
        ArgumentsCase{"JobsNegative", {"-outdir:o", "-jobs:-1"}, false, "\"-1\""},
        ArgumentsCase{"EmptyProgress", {"-outdir:o", "-progress:"}, false, "needs a file name"},
        ArgumentsCase{"StandardInputTwice", {"-outdir:o", "-list:-", "-list:-"}, false, "once"}),
    [](const ::testing::TestParamInfo<ArgumentsCase>& param) { return std::string(param.param.name); });

TEST(BatchPlan, SortsOptionsFromSourcesAndKeepsTheirOrder) {
  BatchRequest request;
  std::string error;
  ASSERT_TRUE(parseBatchArguments({"-static", "-outdir:o", "a.MOV", "-y", "-progress:-", "-vb:5000000", "b.MOV"},
                                  request, error));
  // -outdir and -progress are used up by the batch and do not appear among the options. -y does
  // both: it sets replace and stays in the list.
  EXPECT_EQ(request.options, (std::vector<std::string>{"-static", "-y", "-vb:5000000"}));
  EXPECT_EQ(request.sources, (std::vector<std::string>{"a.MOV", "b.MOV"}));
  EXPECT_TRUE(request.replace);
  EXPECT_EQ(request.progress, "-");
  // Several sources alone do not make a batch; none of the batch's own options is present here.
  EXPECT_FALSE(isBatchArguments({"-static", "a.MOV", "b.MP4"}));
}

TEST(BatchPlan, OutputsAreTheSingleRunsNamesInTheFolder) {
  struct Case {
    const char* source;
    const char* output;
  };
  // The new extension follows the case of the old one: .MOV gives .MP4, while .mov and the mixed
  // .Mov give .mp4. Only a MOV extension is replaced, so pano.mp4 becomes pano.mp4.mp4, and a name
  // without one gets .MP4.
  for (const Case& c : {Case{"R0010001.MOV", "out/R0010001.MP4"}, Case{"card/DCIM/r0010001.mov", "out/r0010001.mp4"},
                        Case{"/abs/clip.Mov", "out/clip.mp4"}, Case{"pano.mp4", "out/pano.mp4.mp4"},
                        Case{"NOEXT", "out/NOEXT.MP4"}, Case{"with space.MOV", "out/with space.MP4"}}) {
    EXPECT_EQ(batchOutput("out", c.source), c.output) << c.source;
  }
}

TEST(BatchPlan, RefusesClashingOutputsAndOutputsThatAreSources) {
  struct Case {
    std::vector<std::string> sources;
    std::string outdir;
    const char* says;  // empty: planned
  };
  // Clashes are found by the file meant, not by its spelling: R1.MOV and ./R1.MOV collide. In the
  // fifth row x.mp4 would be stitched to x.mp4.mp4 in the current folder, which is the second
  // source and would be overwritten.
  const std::vector<Case> cases = {
      {{"a/R1.MOV", "b/R2.MOV"}, "out", ""},
      {{"a/R1.MOV", "b/R1.MOV"}, "out", "would both be stitched to out/R1.MP4"},
      {{"R1.MOV", "./R1.MOV"}, "out", "would both be stitched"},
      {{"R1.MOV", "out/R1.MP4"}, "out", "is a source of the batch"},
      {{"x.mp4", "x.mp4.mp4"}, ".", "is a source of the batch"},
      {{"folder/"}, "out", "names a folder"},
  };
  for (const Case& c : cases) {
    BatchRequest request;
    request.outdir = c.outdir;
    request.sources = c.sources;
    std::vector<BatchMovie> movies;
    std::string error;
    const bool planned = planBatch(request, movies, error);
    EXPECT_EQ(planned, std::string(c.says).empty()) << c.sources[0] << " " << error;
    if (!planned) {
      EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
  }
}

TEST(BatchPlan, ListsTakeOneSourcePerLine) {
  // Covers a line ending in CR LF, an empty line that is skipped, leading spaces that belong to
  // the name, and a last line without a newline.
  std::istringstream in("a.MOV\r\n\n  b c.MOV\nlast.MOV");
  std::vector<std::string> sources;
  std::string error;
  ASSERT_TRUE(readSourceList(in, sources, error));
  EXPECT_EQ(sources, (std::vector<std::string>{"a.MOV", "  b c.MOV", "last.MOV"}));
  // The length is given because the string would otherwise end at the first NUL and be a valid
  // list. The nine bytes are the six of the first line, the NUL, the \x01 and the literal's own
  // closing NUL.
  std::istringstream binary(std::string("a.MOV\n\0\x01", 9));
  EXPECT_FALSE(readSourceList(binary, sources, error));
  EXPECT_NE(error.find("NUL"), std::string::npos);
  // One character over the limit, with no newline, so the reader has to stop on length and not on
  // the end of a line.
  std::istringstream endless(std::string(kMaxListLine + 1, 'x'));
  EXPECT_FALSE(readSourceList(endless, sources, error));
  EXPECT_NE(error.find("longer than"), std::string::npos);
  // The "./" keeps a source that begins with a dash from being taken for an option. A path that
  // begins with a slash needs no such help.
  EXPECT_EQ(sourceArgument("-odd.MOV"), "./-odd.MOV");
  EXPECT_EQ(sourceArgument("/abs/-odd.MOV"), "/abs/-odd.MOV");
}

TEST(BatchRunner, TheReasonIsTheLastLineThatSaysSomething) {
  struct Case {
    std::string errors;
    // In the form waitpid reports: the exit status sits in the second byte, so 3 << 8 is an exit
    // with status 3, while a bare SIGKILL, 9, is a death by that signal.
    int waitStatus;
    const char* reason;
  };
  // A carriage return ends a line too, so of a progress display only the last state, 90%, is left.
  // Lines of blanks are passed over, and the wait status speaks only when the error text is empty.
  const std::vector<Case> cases = {
      {"warning: a box was dropped\nthe source x.MOV could not be read as a camera movie.\n", 1 << 8,
       "the source x.MOV could not be read as a camera movie."},
      {"cause\n\n  \n", 1 << 8, "cause"},
      {"stitch  45%\rstitch  90%\r", 1 << 8, "stitch  90%"},
      {"", 3 << 8, "the run ended with status 3 and gave no reason."},
      {"", SIGKILL, "the run was ended by signal 9"},
  };
  for (const Case& c : cases) {
    EXPECT_NE(failureReason(c.errors, c.waitStatus).find(c.reason), std::string::npos) << c.reason;
  }
}

TEST(BatchReport, TheSummaryHasARowPerSourceAndCountsTheResults) {
  std::vector<BatchMovie> movies(3);
  movies[0] = {"R0010001.MOV", "out/R0010001.MP4", BatchResult::Done, 12.34, 45200000, ""};
  movies[1] = {"R0010002.MOV", "out/R0010002.MP4", BatchResult::Skipped, 0, 1000000, ""};
  movies[2] = {"long/name/R0010003.MOV", "out/R0010003.MP4", BatchResult::Failed, 0.4, -1, "it is damaged."};
  // The source column is as wide as the longest name. Sizes count in millions of bytes, so
  // 45200000 is 45.2 MB, and a size of -1 prints as a dash, as do the seconds of a skipped movie.
  EXPECT_EQ(batchSummary(movies),
            "source                  result        seconds        size  reason\n"
            "R0010001.MOV            done             12.3     45.2 MB\n"
            "R0010002.MOV            skipped             -      1.0 MB\n"
            "long/name/R0010003.MOV  failed            0.4           -  it is damaged.\n"
            "3 movies: 1 done, 1 skipped, 1 failed\n");
  // Shares are cut, not rounded: 0.456 shows as 45%. The 130 seconds become 2:10, and folders are
  // dropped from the names.
  EXPECT_EQ(batchProgressLine(3, 8, {{"card/R4.MOV", 0.456}, {"R5.MOV", 0.1}}, 130, 200),
            "batch 3/8  R4.MOV 45%  R5.MOV 10%  2:10 left");
  // The last argument limits the width: "batch 0/2" is cut to its first seven characters.
  EXPECT_EQ(batchProgressLine(0, 2, {}, -1, 7), "batch 0");
  // The index counts from 0 and is printed from 1, so 2 of 3 reads [3/3].
  EXPECT_EQ(batchLogLine(2, 3, movies[2]), "[3/3] failed long/name/R0010003.MOV: it is damaged.");
}

TEST(BatchReport, JsonLinesParseWhateverTheNamesHold) {
  // Holds a quote, a backslash, control characters, the byte \xff, which no UTF-8 text may
  // contain, and a valid two-byte letter.
  const std::string odd = "we\"ird\\name\n\t\x01\xff\xc3\xa9.MOV";
  BatchMovie movie{odd, "out/x.MP4", BatchResult::Failed, 1.25, -1, "bad \"bytes\""};
  const nlohmann::json result = nlohmann::json::parse(batchResultLine(movie, 0, 2));
  EXPECT_EQ(result["state"], "failed");
  EXPECT_EQ(result["index"], 1);
  EXPECT_EQ(result["movies"], 2);
  // Only the invalid byte changes, into the three bytes of U+FFFD; the valid letter after it comes
  // through whole.
  EXPECT_EQ(result["movie"], "we\"ird\\name\n\t\x01\xef\xbf\xbd\xc3\xa9.MOV");
  EXPECT_EQ(result["reason"], "bad \"bytes\"");
  // An unknown size, -1 in the record, is null in JSON, so a reader cannot mistake it for a number
  // of bytes.
  EXPECT_TRUE(result["bytes"].is_null());

  const std::string child = "{\"movie\":" + GLTK::jsonString(odd) +
                            ",\"state\":\"stitching\",\"frame\":3,\"frames\":9,\"percent\":35.5}";
  // Relaying adds the movie's place in the batch, 4 becoming 5, to the line the child wrote and
  // keeps the child's own fields such as frame.
  const nlohmann::json relayed = nlohmann::json::parse(batchRelayLine(child, 4, 9));
  EXPECT_EQ(relayed["index"], 5);
  EXPECT_EQ(relayed["frame"], 3);
  EXPECT_DOUBLE_EQ(progressPercent(child), 35.5);
  EXPECT_EQ(progressState(child), "stitching");
  // A line without a percent gives -1, which differs from a real 0 percent.
  EXPECT_EQ(progressPercent("{\"state\":\"starting\"}"), -1);

  std::vector<BatchMovie> all = {movie};
  EXPECT_EQ(nlohmann::json::parse(batchEndLine(all))["failed"], 1);
}

}  // namespace
