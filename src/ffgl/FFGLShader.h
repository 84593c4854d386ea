// A GLSL program compiled from a vertex and a fragment shader source, with
// uniforms set by name through a per-program cache of locations.
//
// Threads and context: every call needs the owning instance's GL context
// current (host render thread). Compile and link errors go to FFGLReport.
// GL state: Compile leaves no program in use; Use() makes the program current
// and the caller ends with glUseProgram(0) (or ScopedUse).
#pragma once

#include <GL/glew.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

class FFGLShader {
public:
    FFGLShader() = default;
    ~FFGLShader() = default; // GL objects are freed by FreeGLResources only
    FFGLShader(const FFGLShader&) = delete;
    FFGLShader& operator=(const FFGLShader&) = delete;

    // Compiles both stages and links them with vPosition bound to attribute
    // location 0 and vUV to 1. On failure reports the log, frees what was made
    // and returns false.
    bool Compile(const char* vertexSource, const char* fragmentSource);
    bool IsReady() const { return program_ != 0; }
    GLuint GetGLID() const { return program_; }
    void Use() const;
    void FreeGLResources();

    // Uniform setters; a name the program does not have is ignored. The
    // program must be in use.
    void Set(const char* name, int value);
    void Set(const char* name, float value);
    void Set(const char* name, float x, float y);
    void Set(const char* name, float x, float y, float z, float w);
    GLint FindUniform(const char* name);

private:
    // Lets the cache be searched with a plain name, so a lookup that hits
    // allocates nothing.
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const {
            return std::hash<std::string_view>{}(name);
        }
    };

    GLuint program_ = 0;
    // Locations by uniform name, -1 for names the program does not have.
    std::unordered_map<std::string, GLint, NameHash, std::equal_to<>> locations_;
};

// Makes a program current for one scope and restores program 0 afterwards.
class ScopedShaderBinding {
public:
    explicit ScopedShaderBinding(const FFGLShader& shader) { shader.Use(); }
    ~ScopedShaderBinding() { glUseProgram(0); }
    ScopedShaderBinding(const ScopedShaderBinding&) = delete;
    ScopedShaderBinding& operator=(const ScopedShaderBinding&) = delete;
};
