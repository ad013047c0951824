// Shader compile, link and uniform upload.
#include "gltk/program.h"

#include <string>
#include <vector>

#include "gltk/console.h"
#include "gltk/texture.h"
#include "gltk/wchar.h"

namespace GLTK {
namespace {

// `read` is the GL call that fills the buffer. The extra zero byte keeps the text terminated
// whatever length the driver reports.
std::wstring infoLog(GLint length, const std::function<void(GLsizei, GLchar*)>& read) {
  if (length <= 0) return {};
  std::vector<GLchar> log(static_cast<size_t>(length) + 1, 0);
  read(length, log.data());
  return wchar::mbs2wcs(log.data());
}

}  // namespace

void Program::UniformBinder::bind(const std::string& name) {
  const GLint location = glGetUniformLocation(program_, name.c_str());
  uniforms_.emplace(name, location);  // keeps the first recording
}

Program::~Program() { tearDown(); }

// Returns 0 after printing the log, with the failed shader already deleted; on success the caller
// owns the shader.
GLuint Program::complieShader(GLenum type, const char* source) {
  GLuint shader = glCreateShader(type);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint compiled = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
  if (compiled == GL_TRUE) return shader;
  GLint length = 0;
  glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
  const std::wstring log =
      infoLog(length, [shader](GLsizei size, GLchar* text) { glGetShaderInfoLog(shader, size, nullptr, text); });
  Console::out(L"Program complie failed:\n%ls\n", log.c_str());
  glDeleteShader(shader);
  return 0;
}

bool Program::linkShader() {
  glLinkProgram(name_);
  GLint linked = GL_FALSE;
  glGetProgramiv(name_, GL_LINK_STATUS, &linked);
  if (linked == GL_TRUE) return true;
  GLint length = 0;
  glGetProgramiv(name_, GL_INFO_LOG_LENGTH, &length);
  const GLuint program = name_;
  const std::wstring log =
      infoLog(length, [program](GLsizei size, GLchar* text) { glGetProgramInfoLog(program, size, nullptr, text); });
  Console::out(L"Program link failed:\n%ls\n", log.c_str());
  return false;
}

// Any earlier program is dropped first, so the object can be loaded again, and a failed load
// leaves it empty rather than with the old program. A GL context has to be current.
bool Program::loadShaders(const char* vertexSource, const char* fragmentSource, const AttributeCallback& attributes,
                          const UniformCallback& uniforms) {
  tearDown();
  if (vertexSource == nullptr || fragmentSource == nullptr) return false;
  name_ = glCreateProgram();
  // Both stages are compiled before either result is checked, so one run prints the errors of
  // both.
  const GLuint vertex = complieShader(GL_VERTEX_SHADER, vertexSource);
  const GLuint fragment = complieShader(GL_FRAGMENT_SHADER, fragmentSource);
  // A compatibility context links a program that lacks one stage (the fixed function fills in), so a
  // shader that failed to compile must fail the program here rather than be left to the linker.
  const bool compiled = vertex != 0 && fragment != 0;
  if (compiled) {
    glAttachShader(name_, vertex);
    glAttachShader(name_, fragment);
  }
  AttributeBinder attributeBinder(name_);
  // Attribute numbers take effect only at the next link, so this callback has to run before
  // linkShader.
  if (compiled && attributes) attributes(attributeBinder);
  const bool linked = compiled && linkShader();
  if (linked) {
    // Uniform locations exist only once the program is linked; they are looked up here once and
    // served from uniforms_ afterwards.
    UniformBinder uniformBinder(name_, uniforms_);
    if (uniforms) uniforms(uniformBinder);
    // A shader deleted while attached lives on until it is detached, so detaching lets the deletes
    // below free it at once.
    if (vertex != 0) glDetachShader(name_, vertex);
    if (fragment != 0) glDetachShader(name_, fragment);
  }
  if (vertex != 0) glDeleteShader(vertex);
  if (fragment != 0) glDeleteShader(fragment);
  if (!linked) {
    // Deleting the program also detaches its shaders, which were already marked for deletion.
    glDeleteProgram(name_);
    name_ = 0;
  }
  return name_ != 0;
}

void Program::tearDown() {
  if (name_ != 0) glDeleteProgram(name_);
  name_ = 0;
  uniforms_.clear();
}

// With no program loaded this does nothing, and whichever program was current stays current.
void Program::use() const {
  if (name_ != 0) glUseProgram(name_);
}

// GL silently ignores uploads to location -1, so a name that was never recorded or that the linker
// dropped has no effect.
GLint Program::location(const std::string& name) const {
  const auto it = uniforms_.find(name);
  return it == uniforms_.end() ? -1 : it->second;
}

// The sampler receives the texture's unit index, not its GL name. Like the other uploads it goes
// to the current program, so use() has to come first.
void Program::uniform(const std::string& name, const Texture& texture) const {
  glUniform1i(location(name), texture.unitIndex());
  texture.bind();
}

void Program::uniform(const std::string& name, const Matrix3x3& matrix, bool transpose) const {
  glUniformMatrix3fv(location(name), 1, transpose ? GL_TRUE : GL_FALSE, matrix.data());
}

void Program::uniform(const std::string& name, float value) const { glUniform1f(location(name), value); }

// These numbers have to match the attribute indices set in Drawable::Base::bindBuffer.
void Program::bindStandardAttributes(AttributeBinder& binder) {
  binder.bind(0, "position");
  binder.bind(1, "texcoord");
}

Program::UniformCallback Program::uniforms(std::initializer_list<const char*> names) {
  // The names are copied because the returned callback can outlive the initializer list's array.
  std::vector<std::string> list(names.begin(), names.end());
  return [list](UniformBinder& binder) {
    for (const auto& name : list) binder.bind(name);
  };
}

}  // namespace GLTK
