// The six-vertex full-screen quad: two triangles covering clip space from
// (-1, -1) to (1, 1), attribute vPosition (vec4) at location 0 and vUV (vec2)
// at location 1, uv (0, 0) at the bottom-left and (1, 1) at the top-right.
//
// Context: the owning instance's GL context must be current. Initialise
// restores the array-buffer and vertex-array bindings it found; Draw binds the
// quad's vertex array and leaves vertex array 0 bound.
#pragma once

#include <GL/glew.h>

class FFGLScreenQuad {
public:
    FFGLScreenQuad() = default;
    ~FFGLScreenQuad() = default; // freed by Release only
    FFGLScreenQuad(const FFGLScreenQuad&) = delete;
    FFGLScreenQuad& operator=(const FFGLScreenQuad&) = delete;

    bool Initialise();
    bool IsReady() const { return vao_ != 0; }
    // Binds the vertex array, draws six vertices as triangles, unbinds it.
    void Draw() const;
    GLuint GetVertexArray() const { return vao_; }
    void Release();

private:
    GLuint vao_ = 0;
    GLuint vbo_ = 0;
};
