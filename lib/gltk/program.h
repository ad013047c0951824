// A linked GLSL program with the uniform locations its binder recorded. Every program of the
// system binds "position" to attribute 0 and "texcoord" to attribute 1 before linking.
#pragma once

#include <epoxy/gl.h>

#include <functional>
#include <initializer_list>
#include <map>
#include <string>

#include "gltk/gl_types.h"

namespace GLTK {

class Texture;

class Program {
public:
  // Handed to the attribute callback between attaching the shaders and linking.
  class AttributeBinder {
  public:
    explicit AttributeBinder(GLuint program) : program_(program) {}
    void bind(GLuint location, const char* name) const { glBindAttribLocation(program_, location, name); }
    GLuint program() const { return program_; }

  private:
    GLuint program_;
  };

  // Handed to the uniform callback after a successful link.
  class UniformBinder {
  public:
    UniformBinder(GLuint program, std::map<std::string, GLint>& uniforms) : program_(program), uniforms_(uniforms) {}
    // Records the location of `name`; the first recording of a name is kept.
    void bind(const std::string& name);
    GLuint program() const { return program_; }

  private:
    GLuint program_;
    std::map<std::string, GLint>& uniforms_;
  };

  using AttributeCallback = std::function<void(AttributeBinder&)>;
  using UniformCallback = std::function<void(UniformBinder&)>;

  Program() = default;
  virtual ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Compiles, links and binds. A failure prints the compiler's or linker's log and leaves the name 0;
  // returns whether a program was built.
  bool loadShaders(const char* vertexSource, const char* fragmentSource, const AttributeCallback& attributes,
                   const UniformCallback& uniforms);
  // Shader name, or 0 after printing the compile log.
  static GLuint complieShader(GLenum type, const char* source);
  bool linkShader();
  void tearDown();

  // glUseProgram when built.
  void use() const;
  GLuint name() const { return name_; }
  // -1 for a name no binder recorded (GL ignores uniform calls at -1).
  GLint location(const std::string& name) const;

  // The sampler takes the texture's unit; the texture is (re)bound on that unit.
  void uniform(const std::string& name, const Texture& texture) const;
  void uniform(const std::string& name, const Matrix3x3& matrix, bool transpose) const;
  void uniform(const std::string& name, float value) const;

  // The usual binders: attributes 0 "position" and 1 "texcoord"; uniform callback for a name list.
  static void bindStandardAttributes(AttributeBinder& binder);
  static UniformCallback uniforms(std::initializer_list<const char*> names);

private:
  GLuint name_ = 0;
  std::map<std::string, GLint> uniforms_;
};

}  // namespace GLTK
