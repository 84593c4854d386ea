#include "ffgl/FFGLScreenQuad.h"

#include <cstddef>

namespace {

struct QuadVertex {
    float position[4];
    float uv[2];
};

// Two counter-clockwise triangles over clip space, uv (0, 0) at the
// bottom-left.
constexpr QuadVertex kQuad[6] = {
    {{-1.0f, -1.0f, 0.0f, 1.0f}, {0.0f, 0.0f}}, {{1.0f, -1.0f, 0.0f, 1.0f}, {1.0f, 0.0f}},
    {{1.0f, 1.0f, 0.0f, 1.0f}, {1.0f, 1.0f}},   {{-1.0f, -1.0f, 0.0f, 1.0f}, {0.0f, 0.0f}},
    {{1.0f, 1.0f, 0.0f, 1.0f}, {1.0f, 1.0f}},   {{-1.0f, 1.0f, 0.0f, 1.0f}, {0.0f, 1.0f}},
};

} // namespace

bool FFGLScreenQuad::Initialise() {
    if (IsReady()) {
        return true;
    }
    // Set-up runs once per instance, so the host's bindings are read back
    // and restored exactly rather than assumed to be 0.
    GLint previousArray = 0;
    GLint previousBuffer = 0;
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &previousArray);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &previousBuffer);

    glGenVertexArrays(1, &vao_);
    glGenBuffers(1, &vbo_);
    if (vao_ == 0 || vbo_ == 0) {
        Release();
        return false;
    }
    glBindVertexArray(vao_);
    glBindBuffer(GL_ARRAY_BUFFER, vbo_);
    glBufferData(GL_ARRAY_BUFFER, sizeof(kQuad), kQuad, GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, sizeof(QuadVertex), nullptr);
    glEnableVertexAttribArray(1);
    // The offset travels as a pointer by GL convention.
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(QuadVertex),
                          reinterpret_cast<const void*>(offsetof(QuadVertex, uv)));

    glBindVertexArray(static_cast<GLuint>(previousArray));
    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(previousBuffer));
    return true;
}

void FFGLScreenQuad::Draw() const {
    if (!IsReady()) {
        return;
    }
    glBindVertexArray(vao_);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    glBindVertexArray(0);
}

void FFGLScreenQuad::Release() {
    if (vbo_ != 0) {
        glDeleteBuffers(1, &vbo_);
        vbo_ = 0;
    }
    if (vao_ != 0) {
        glDeleteVertexArrays(1, &vao_);
        vao_ = 0;
    }
}
