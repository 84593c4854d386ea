// The least a renderer of the same pictures has to do: each camera uploaded
// once per new frame as the same bytes in the same layout (YUY2 as one RGBA8
// texel per pixel pair, NV12 as an R8 and an RG8 plane, RGB32 in the
// driver's preferred client format; two textures per camera, used in turn),
// converted to RGB where it is sampled, the same pictures drawn with the same
// anti-aliasing (a 4 x 4 box for a picture shrunk about four times, from
// 2 x 2 taps between texels; a 2 x 2 box for about twice; the exact pixel at
// 1:1) by one small program per job whose uniforms were looked up once, into
// the fitted picture's rectangle only (the letterbox is the background).
//
// Render thread, GL context current. Draw leaves program, vertex array,
// textures and viewport bound until EndFrame resets them.
#pragma once

#include "Geometry.h"

#include <GL/glew.h>

#include <cstdint>
#include <vector>

namespace zelvane::bench {

enum class CameraFormat { Yuy2, Nv12, Rgb32 };

class FloorRenderer {
public:
    FloorRenderer(CameraFormat format, int cameras);
    ~FloorRenderer();
    FloorRenderer(const FloorRenderer&) = delete;
    FloorRenderer& operator=(const FloorRenderer&) = delete;

    GLenum BgraFormat() const { return bgraFormat_; }

    // Camera k's frame (its bytes as the device delivered them, top row
    // first) into its next texture.
    void Upload(int k, const std::uint8_t* bytes);
    // Picture a (faded into b by mix when fade) fitted into `tile`; box: 0
    // at 1:1, 1 shrunk about four times, 2 about twice.
    void Draw(int a, int b, float mix, bool fade, int box, const TileRect& tile);
    // The background of a multiview: a clear, no draw.
    void Clear();
    void EndFrame();

private:
    struct Program {
        GLuint name = 0;
        GLint mix = -1;
        GLint rect = -1;
    };
    GLuint Texture(int k) const;
    GLuint Chroma(int k) const;

    int layout_ = 0;
    Program programs_[3][2];
    GLuint vao_ = 0;
    GLenum bgraFormat_ = GL_BGRA;
    std::vector<GLuint> textures_;
    std::vector<GLuint> chroma_;
    std::vector<int> current_;
};

} // namespace zelvane::bench
