// The Panofuse program as the viewer starts it: exit codes, banner, usage and capability report, kill.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gltk/capability.h"
#include "stitcher/driver/driver.h"

extern char** environ;

namespace {

struct Result {
  int exitCode = -1;
  std::string out;
};

// Runs build/bin/Panofuse with `args` (and extra environment entries), standard output to a pipe.
Result runPanofuse(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {}) {
  const std::string program = std::string(OMNIRA_BIN_DIR) + "/Panofuse";
  std::vector<std::string> storage = {program};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStorage;
  for (char** e = environ; *e != nullptr; ++e) envStorage.emplace_back(*e);
  envStorage.insert(envStorage.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> envp;
  for (auto& s : envStorage) envp.push_back(s.data());
  envp.push_back(nullptr);

  int fds[2];
  if (pipe(fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  Result result;
  if (spawned != 0) {
    close(fds[0]);
    return result;
  }
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) result.out.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

const char* const kEntryPoints[] = {
    "glActiveTexture", "glAttachShader", "glBindAttribLocation", "glBindBuffer", "glBindFramebuffer",
    "glBindRenderbuffer", "glBindTexture", "glBindVertexArray", "glBufferData", "glCheckFramebufferStatus",
    "glCompileShader", "glCreateProgram", "glCreateShader", "glDeleteFramebuffers", "glDeleteProgram",
    "glDeleteRenderbuffers", "glDeleteShader", "glDeleteTextures", "glDeleteVertexArrays", "glDrawElements",
    "glEnableVertexAttribArray", "glFramebufferRenderbuffer", "glFramebufferTexture2D", "glGenBuffers",
    "glGenFramebuffers", "glGenRenderbuffers", "glGenVertexArrays", "glGetFramebufferAttachmentParameteriv",
    "glGetProgramInfoLog", "glGetProgramiv", "glGetShaderInfoLog", "glGetShaderiv", "glGetUniformLocation",
    "glLinkProgram", "glReadPixels", "glRenderbufferStorage", "glShaderSource", "glTexImage2D", "glTexParameteri",
    "glUseProgram", "glVertexAttribPointer", "glViewport", "glMapBuffer", "glUnmapBuffer", "glTexImage2D_R32F",
    "glClientWaitSync", "glDeleteSync", "glFenceSync"};

TEST(PanofuseCliTest, ShowCapabilityReportsEveryEntryPointAndExitsZero) {
  const Result r = runPanofuse({"-showCapability"});
  EXPECT_EQ(r.exitCode, 0);
  const auto text = lines(r.out);
  ASSERT_GT(text.size(), 60u);
  EXPECT_EQ(text[0], "Starting Panofuse.osx 2.8.2.2019.07.18");
  // The 48 entry points in report order, then the two limits and the summary.
  size_t first = 0;
  while (first < text.size() && text[first].rfind("  glActiveTexture:", 0) != 0) ++first;
  ASSERT_LT(first + 48 + 3, text.size());
  for (size_t i = 0; i < 48; ++i) EXPECT_EQ(text[first + i], std::string("  ") + kEntryPoints[i] + ": OK");
  EXPECT_EQ(text[first + 48].rfind("  GL_MAX_VERTEX_TEXTURE_IMAGE_UNITS: ", 0), 0u);
  EXPECT_EQ(text[first + 49].rfind("  GL_MAX_RECTANGLE_TEXTURE_SIZE: ", 0), 0u);
  EXPECT_EQ(text[first + 50], "  Summary: OK");
  // The report's closing empty line, then (after the report, so that no line of it moves) the renderer.
  ASSERT_GT(text.size(), first + 52);
  EXPECT_EQ(text[first + 51], "");
  EXPECT_EQ(text[first + 52].rfind("  renderer: ", 0), 0u);
  EXPECT_NE(r.out.find("\nOpenGLRenderer: '"), std::string::npos);
  EXPECT_NE(r.out.find("\nOSProductName : '"), std::string::npos);
  EXPECT_EQ(r.out.find("[sec]"), std::string::npos);
}

// The report says which renderer draws the frames: on llvmpipe (the tests' GL) the automatic choice is
// the CPU; an explicit choice is kept.
TEST(PanofuseCliTest, ShowCapabilitySaysWhichRendererDraws) {
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"-showCapability"}, "\n  renderer: cpu (-renderer:auto)\n"},
      {{"-renderer:gpu", "-showCapability"}, "\n  renderer: gpu (-renderer:gpu)\n"},
      {{"-renderer:cpu", "-showCapability"}, "\n  renderer: cpu (-renderer:cpu)\n"},
  };
  for (const auto& [args, expected] : cases) {
    const Result r = runPanofuse(args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find(expected), std::string::npos) << r.out;
  }
}

TEST(PanofuseCliTest, HelpPrintsUsageWithoutTheListAndExitsOne) {
  const Result r = runPanofuse({"-h"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("usage: Panofuse.osx [options] [source.mov] [output.mp4]\n"), std::string::npos);
  EXPECT_NE(r.out.find("openGL informations:\n"), std::string::npos);
  EXPECT_EQ(r.out.find("Summary"), std::string::npos);
}

TEST(PanofuseCliTest, ASourceThatCannotBeProbedExitsOneWithUsage) {
  const Result r = runPanofuse({"/nonexistent/clip.MOV"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("        /nonexistent/clip.MOV\n"), std::string::npos);
  EXPECT_NE(r.out.find("        /nonexistent/clip.MP4\n"), std::string::npos);
}

TEST(PanofuseCliTest, KillRequests) {
  // A lone request with an id of 0 prints nothing and fails.
  Result r = runPanofuse({"-kill:0"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  r = runPanofuse({"-kill:-5"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");

  // A process the test started is ended.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    pause();
    _exit(0);
  }
  r = runPanofuse({"-kill:" + std::to_string(child)});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "");
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);

  // A process that no longer exists cannot be signalled.
  r = runPanofuse({"-kill:" + std::to_string(child)});
  EXPECT_EQ(r.exitCode, 1);

  // With a further argument it is no kill request but an option of no run: refused as unknown.
  r = runPanofuse({"-kill:1", "-h"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("unknown option -kill:1.\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("        -kill:1\n"), std::string::npos);
}

TEST(PanofuseCliTest, InsufficientCapabilityExitsTwoWithTheFullList) {
  // In-process, with the float-texture probe made to fail.
  GLTK::GLTKCapability::setFloatTextureProbe([] { return false; });
  char program[] = "Panofuse";
  char renderer[] = "-renderer:gpu";
  char source[] = "clip.mov";
  char* argv[] = {program, renderer, source, nullptr};
  testing::internal::CaptureStdout();
  const int code = panofuseMain(3, argv);
  const std::string out = testing::internal::GetCapturedStdout();
  GLTK::GLTKCapability::setFloatTextureProbe({});
  EXPECT_EQ(code, 2);
  EXPECT_NE(out.find("  glTexImage2D_R32F: MISSING\n"), std::string::npos);
  EXPECT_NE(out.find("  glFenceSync: OK\n"), std::string::npos);
  EXPECT_NE(out.find("  Summary: insufficient\n\n"), std::string::npos);
}

TEST(PanofuseCliTest, ALegacyDriverWithoutFloatTexturesIsRefused) {
  // Mesa can pretend to be an OpenGL 2.1 driver without float textures: the real probe then fails.
  const Result r = runPanofuse({"-renderer:gpu", "clip.mov"}, {"MESA_GL_VERSION_OVERRIDE=2.1",
                                              "MESA_EXTENSION_OVERRIDE=-GL_ARB_texture_float -GL_ARB_texture_rg"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.out.find("  glTexImage2D_R32F: MISSING\n"), std::string::npos);
  EXPECT_NE(r.out.find("  Summary: insufficient\n"), std::string::npos);
}

}  // namespace
