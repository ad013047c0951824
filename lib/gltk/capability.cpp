/*
 * Records what the current GL context offers as bits in three words, driven by one table that ties
 * each name to its bit and to the conditions under which it counts as present. load_capability
 * starts with the bits set, clears those whose version and extension tests both fail, and lets the
 * float-texture probe decide its own bit. The dump methods only print what was stored, so loading
 * has to come first, on a thread with a current context. The replaceable probe is process-wide
 * state behind a mutex.
 */
#include "gltk/capability.h"

#include <epoxy/gl.h>

#include <mutex>
#include <utility>

#include "gltk/console.h"

namespace GLTK {

namespace {

// Selects wordA, wordB or wordC of GLTKCapability. A bit number must fit its word: up to 31 for A,
// up to 15 for B, and 0 to 2 for C, whose higher bits hold a count.
enum Word { A, B, C };

struct EntryPoint {
  const char* name;
  Word word;
  int bit;
  // Lowest GL version (major * 10 + minor) that has it in core, and the extension that brings it earlier.
  int coreVersion;
  // Null when no extension can stand in for the core version.
  const char* extension;
};

// In the order of the report: down the first column of the table, then down the second.
constexpr EntryPoint kEntryPoints[] = {
    {"glActiveTexture", B, 3, 13, nullptr},
    {"glAttachShader", A, 15, 20, nullptr},
    {"glBindAttribLocation", A, 3, 20, nullptr},
    {"glBindBuffer", A, 19, 15, nullptr},
    {"glBindFramebuffer", A, 26, 30, "GL_ARB_framebuffer_object"},
    {"glBindRenderbuffer", B, 0, 30, "GL_ARB_framebuffer_object"},
    {"glBindTexture", B, 4, 11, nullptr},
    {"glBindVertexArray", A, 1, 30, "GL_ARB_vertex_array_object"},
    {"glBufferData", A, 20, 15, nullptr},
    {"glCheckFramebufferStatus", A, 27, 30, "GL_ARB_framebuffer_object"},
    {"glCompileShader", A, 11, 20, nullptr},
    {"glCreateProgram", A, 14, 20, nullptr},
    {"glCreateShader", A, 9, 20, nullptr},
    {"glDeleteFramebuffers", A, 24, 30, "GL_ARB_framebuffer_object"},
    {"glDeleteProgram", A, 16, 20, nullptr},
    {"glDeleteRenderbuffers", A, 28, 30, "GL_ARB_framebuffer_object"},
    {"glDeleteShader", A, 12, 20, nullptr},
    {"glDeleteTextures", B, 2, 11, nullptr},
    {"glDeleteVertexArrays", A, 2, 30, "GL_ARB_vertex_array_object"},
    {"glDrawElements", A, 23, 11, nullptr},
    {"glEnableVertexAttribArray", A, 21, 20, nullptr},
    {"glFramebufferRenderbuffer", A, 29, 30, "GL_ARB_framebuffer_object"},
    {"glFramebufferTexture2D", B, 7, 30, "GL_ARB_framebuffer_object"},
    {"glGenBuffers", A, 18, 15, nullptr},
    {"glGenFramebuffers", A, 25, 30, "GL_ARB_framebuffer_object"},
    {"glGenRenderbuffers", A, 31, 30, "GL_ARB_framebuffer_object"},
    {"glGenVertexArrays", A, 0, 30, "GL_ARB_vertex_array_object"},
    {"glGetFramebufferAttachmentParameteriv", B, 8, 30, "GL_ARB_framebuffer_object"},
    {"glGetProgramInfoLog", A, 8, 20, nullptr},
    {"glGetProgramiv", A, 7, 20, nullptr},
    {"glGetShaderInfoLog", A, 6, 20, nullptr},
    {"glGetShaderiv", A, 5, 20, nullptr},
    {"glGetUniformLocation", A, 4, 20, nullptr},
    {"glLinkProgram", A, 13, 20, nullptr},
    {"glReadPixels", B, 9, 10, nullptr},
    {"glRenderbufferStorage", B, 1, 30, "GL_ARB_framebuffer_object"},
    {"glShaderSource", A, 10, 20, nullptr},
    {"glTexImage2D", B, 6, 10, nullptr},
    {"glTexParameteri", B, 5, 10, nullptr},
    {"glUseProgram", A, 17, 20, nullptr},
    {"glVertexAttribPointer", A, 22, 20, nullptr},
    {"glViewport", A, 30, 10, nullptr},
    {"glMapBuffer", B, 10, 15, nullptr},
    {"glUnmapBuffer", B, 11, 15, nullptr},
    {"glTexImage2D_R32F", B, 12, 0, nullptr},  // set by the float-texture probe alone
    {"glClientWaitSync", C, 1, 32, "GL_ARB_sync"},
    {"glDeleteSync", C, 2, 32, "GL_ARB_sync"},
    {"glFenceSync", C, 0, 32, "GL_ARB_sync"},
};

// Must equal the bit of the glTexImage2D_R32F row, since load_capability clears it through this
// constant while the report reads it through the table.
constexpr int kFloatTextureBit = 12;

bool isSet(const GLTKCapability& c, const EntryPoint& e) {
  switch (e.word) {
    case A: return (c.wordA >> e.bit) & 1u;
    case B: return (c.wordB >> e.bit) & 1u;
    case C: return (c.wordC >> e.bit) & 1u;
  }
  return false;
}

// Clears one bit and leaves the others. The 16-bit words are widened by the arithmetic, so the
// result is cast back: bit 12 of 0xFFFF gives 0xEFFF.
void clearBit(GLTKCapability& c, const EntryPoint& e) {
  switch (e.word) {
    case A: c.wordA &= ~(uint32_t{1} << e.bit); break;
    case B: c.wordB = static_cast<uint16_t>(c.wordB & ~(1u << e.bit)); break;
    case C: c.wordC = static_cast<uint16_t>(c.wordC & ~(1u << e.bit)); break;
  }
}

// glGetString returns null on an error; null and empty text both become the placeholder, so the
// report never builds a string from null.
std::string glString(GLenum name, const char* placeholder) {
  const auto* text = reinterpret_cast<const char*>(glGetString(name));
  return (text != nullptr && *text != '\0') ? std::string(text) : std::string(placeholder);
}

std::mutex& probeMutex() {
  static std::mutex m;
  return m;
}

// A function-local static is built on first use, so a probe can be set even during static
// initialisation. Access it only with probeMutex held.
GLTKCapability::FloatTextureProbe& probeOverride() {
  static GLTKCapability::FloatTextureProbe probe;
  return probe;
}

}  // namespace

void GLTKCapability::setFloatTextureProbe(FloatTextureProbe probe) {
  std::lock_guard lock(probeMutex());
  probeOverride() = std::move(probe);
}

bool GLTKCapability::probeFloatTexture() {
  {
    std::lock_guard lock(probeMutex());
    // The replacement runs with the mutex held, so it must not call setFloatTextureProbe or
    // probeFloatTexture itself; the mutex is not recursive.
    if (probeOverride()) return probeOverride()();
  }
  // The probe works on unit 3 and puts the caller's active unit back at the end. The 2D binding of
  // unit 3 is not saved and ends as 0.
  GLint previousUnit = GL_TEXTURE0;
  glGetIntegerv(GL_ACTIVE_TEXTURE, &previousUnit);
  glActiveTexture(GL_TEXTURE3);
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // Drains errors left by earlier calls, so that the check after the upload speaks for the upload
  // alone.
  while (glGetError() != GL_NO_ERROR) {
  }
  const float zero = 0.0f;
  glTexImage2D(GL_TEXTURE_2D, 0, GL_R32F, 1, 1, 0, GL_RED, GL_FLOAT, &zero);
  const bool ok = glGetError() == GL_NO_ERROR;
  glBindTexture(GL_TEXTURE_2D, 0);
  glDeleteTextures(1, &texture);
  glActiveTexture(static_cast<GLenum>(previousUnit));
  return ok;
}

void GLTKCapability::load_capability() {
  const std::string renderer = glString(GL_RENDERER, "(GL_RENDERER FAILED)");
  const std::string vendor = glString(GL_VENDOR, "(GL_VENDOR FAILED)");
  version = glString(GL_VERSION, "(GL_VERSION FAILED)");
  driver = renderer + " " + vendor + ", version " + version;

  // Starts from "all present" because the loop below only clears bits. Bits 13 to 15 of wordB have
  // no table row and so stay set, which lets allEntryPointsPresent compare the whole word with
  // 0xFFFF.
  wordA = 0xFFFFFFFFu;
  wordB = 0xFFFFu;
  wordC = 0x7;
  // Every entry point is reached through libepoxy; one the context's GL version and extensions do not
  // offer is reported missing instead of failing later in the middle of a run.
  const int glVersion = epoxy_gl_version();
  for (const EntryPoint& e : kEntryPoints) {
    // Version 0 marks the row that no GL version can answer; its bit is left to the probe after
    // the loop.
    if (e.coreVersion == 0) continue;
    // Either condition is enough. On GL 2.1 the version is 21, so glBindVertexArray (30) depends
    // on its extension while glCreateShader (20) passes at once.
    const bool present = glVersion >= e.coreVersion || (e.extension != nullptr && epoxy_has_gl_extension(e.extension));
    if (!present) clearBit(*this, e);
  }
  if (!probeFloatTexture()) wordB = static_cast<uint16_t>(wordB & ~(1u << kFloatTextureBit));

  GLint vertexUnits = 0;
  glGetIntegerv(GL_MAX_VERTEX_TEXTURE_IMAGE_UNITS, &vertexUnits);
  // Keeps the three fence bits and packs the unit count above them, limited to 8 bits: 32 units
  // with all fences present give (32 << 3) | 7 = 0x107.
  wordC = static_cast<uint16_t>((wordC & 0x7) | ((static_cast<uint32_t>(vertexUnits) & 0xFFu) << 3));
  // Stays 0 when the context does not know this limit, because a failed query leaves the variable
  // untouched.
  GLint rectangle = 0;
  glGetIntegerv(GL_MAX_RECTANGLE_TEXTURE_SIZE, &rectangle);
  rectangleLimit = rectangle;
  // Removes any error the queries above raised, so later code does not take it for its own.
  while (glGetError() != GL_NO_ERROR) {
  }
}

void GLTKCapability::dump_summary(const char* prefix) const {
  Console::outNarrow("%s Driver: %s\n", prefix, driver.c_str());
  Console::outNarrow("%sVersion: %s\n", prefix, version.c_str());
}

void GLTKCapability::dump_capability(const char* prefix) const {
  for (const EntryPoint& e : kEntryPoints) {
    Console::outNarrow("%s%s: %s\n", prefix, e.name, isSet(*this, e) ? "OK" : "MISSING");
  }
  // Undoes the packing of load_capability: 0x107 >> 3 gives 32 again.
  Console::outNarrow("%sGL_MAX_VERTEX_TEXTURE_IMAGE_UNITS: %d\n", prefix, (wordC >> 3) & 0xFF);
  Console::outNarrow("%sGL_MAX_RECTANGLE_TEXTURE_SIZE: %d\n", prefix, rectangleLimit);
}

}  // namespace GLTK
