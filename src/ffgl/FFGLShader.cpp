#include "ffgl/FFGLShader.h"

#include "ffgl/FFGLPluginInfo.h"

#include <string>

namespace {

std::string ShaderLog(GLuint shader) {
    GLint length = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    std::string log(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    GLsizei written = 0;
    if (length > 0) {
        glGetShaderInfoLog(shader, length, &written, log.data());
    }
    log.resize(static_cast<std::size_t>(written));
    return log;
}

std::string ProgramLog(GLuint program) {
    GLint length = 0;
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    std::string log(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    GLsizei written = 0;
    if (length > 0) {
        glGetProgramInfoLog(program, length, &written, log.data());
    }
    log.resize(static_cast<std::size_t>(written));
    return log;
}

// A compiled shader of `stage`, or 0 after reporting why not.
GLuint CompileStage(GLenum stage, const char* source, const char* stageName) {
    GLuint shader = glCreateShader(stage);
    if (shader == 0) {
        FFGLReport((std::string("FFGLShader: cannot create the ") + stageName + " shader").c_str());
        return 0;
    }
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint compiled = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (compiled != GL_TRUE) {
        FFGLReport((std::string("FFGLShader: ") + stageName +
                    " shader failed to compile: " + ShaderLog(shader))
                       .c_str());
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

} // namespace

bool FFGLShader::Compile(const char* vertexSource, const char* fragmentSource) {
    FreeGLResources();
    if (vertexSource == nullptr || fragmentSource == nullptr) {
        FFGLReport("FFGLShader: missing shader source");
        return false;
    }
    const GLuint vertex = CompileStage(GL_VERTEX_SHADER, vertexSource, "vertex");
    if (vertex == 0) {
        return false;
    }
    const GLuint fragment = CompileStage(GL_FRAGMENT_SHADER, fragmentSource, "fragment");
    if (fragment == 0) {
        glDeleteShader(vertex);
        return false;
    }
    GLuint program = glCreateProgram();
    if (program == 0) {
        FFGLReport("FFGLShader: cannot create a program");
        glDeleteShader(vertex);
        glDeleteShader(fragment);
        return false;
    }
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    // The full-screen quad feeds these two attributes.
    glBindAttribLocation(program, 0, "vPosition");
    glBindAttribLocation(program, 1, "vUV");
    glLinkProgram(program);
    // The program keeps what it linked; the stages are no longer needed.
    glDetachShader(program, vertex);
    glDetachShader(program, fragment);
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE) {
        FFGLReport(
            (std::string("FFGLShader: program failed to link: ") + ProgramLog(program)).c_str());
        glDeleteProgram(program);
        return false;
    }
    program_ = program;
    return true;
}

void FFGLShader::Use() const {
    glUseProgram(program_);
}

void FFGLShader::FreeGLResources() {
    if (program_ != 0) {
        glDeleteProgram(program_);
        program_ = 0;
    }
    locations_.clear();
}

GLint FFGLShader::FindUniform(const char* name) {
    if (program_ == 0 || name == nullptr) {
        return -1;
    }
    const std::string_view key(name);
    if (auto it = locations_.find(key); it != locations_.end()) {
        return it->second;
    }
    const GLint location = glGetUniformLocation(program_, name);
    locations_.emplace(std::string(key), location);
    return location;
}

void FFGLShader::Set(const char* name, int value) {
    if (const GLint location = FindUniform(name); location >= 0) {
        glUniform1i(location, value);
    }
}

void FFGLShader::Set(const char* name, float value) {
    if (const GLint location = FindUniform(name); location >= 0) {
        glUniform1f(location, value);
    }
}

void FFGLShader::Set(const char* name, float x, float y) {
    if (const GLint location = FindUniform(name); location >= 0) {
        glUniform2f(location, x, y);
    }
}

void FFGLShader::Set(const char* name, float x, float y, float z, float w) {
    if (const GLint location = FindUniform(name); location >= 0) {
        glUniform4f(location, x, y, z, w);
    }
}
