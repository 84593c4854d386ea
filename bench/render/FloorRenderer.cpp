/*
 * Draws camera pictures with OpenGL straight from the bytes the cameras deliver, converting to RGB
 * in the fragment shader. The constructor builds one program per box and fade choice and a pair of
 * textures per camera; Upload switches a camera to its other texture and fills it, and Draw
 * samples whichever one is current. Within a frame, uploads therefore come before the draws that
 * should show them, and EndFrame comes last to undo the bindings that Draw leaves behind.
 */
#include "FloorRenderer.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace zelvane::bench {

namespace {

// One oversized triangle made from the vertex number alone, with no vertex buffer. Vertices 0, 1
// and 2 give p = (0,0), (2,0) and (0,2), so clip positions (-1,-1), (3,-1) and (-1,3), which cover
// the whole viewport without a diagonal seam.
const char* const kVertex = R"(#version 410 core
void main() {
    vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";
// LAYOUT 0 RGBA, 1 YUY2 (one RGBA8 texel per pixel pair: Y0 Cb Y1 Cr), 2
// NV12 (R8 luma, RG8 chroma). uRect: the picture's rectangle in window
// pixels (x, y, w, h); the viewport covers it, rounded outwards, and a pixel
// whose centre lies outside it is black. BOX 0: the exact pixel under uv
// (pictures at 1:1); BOX 1: a 4 x 4 box from 2 x 2 taps, each the 2 x 2
// texels around a corner (odd corners, so a 4:2:2 tap reads one pair and an
// NV12 tap one chroma block); BOX 2: one such tap, a 2 x 2 box (pictures
// shrunk about twice). FADE 1: a second picture mixed in by uMix.
const char* const kFragmentBody = R"(
uniform sampler2D uA;
uniform sampler2D uAc;
uniform sampler2D uB;
uniform sampler2D uBc;
uniform float uMix;
uniform vec2 uSize;
uniform vec4 uRect;
out vec4 fragColor;
vec3 conv(vec3 c) {
#if LAYOUT == 0
    return c;
#else
    float y = (c.x * 255.0 - 16.0) / 219.0;
    float u = (c.y * 255.0 - 128.0) / 224.0;
    float v = (c.z * 255.0 - 128.0) / 224.0;
    return clamp(vec3(y + 1.5748 * v, y - 0.187324 * u - 0.468124 * v, y + 1.8556 * u), 0.0, 1.0);
#endif
}
vec3 pixel(sampler2D s, sampler2D c, ivec2 p) {
#if LAYOUT == 0
    return texelFetch(s, p, 0).rgb;
#elif LAYOUT == 1
    vec4 t = texelFetch(s, ivec2(p.x / 2, p.y), 0);
    if ((p.x & 1) == 0) {
        return vec3(t.r, t.g, t.a);
    }
    vec4 n = texelFetch(s, ivec2(min(p.x / 2 + 1, int(uSize.x) / 2 - 1), p.y), 0);
    return vec3(t.b, 0.5 * (t.g + n.g), 0.5 * (t.a + n.a));
#else
    return vec3(texelFetch(s, p, 0).r, texelFetch(c, p / 2, 0).rg);
#endif
}
// The 2 x 2 texels around the odd corner (x, y) (between pixels x - 1 and x).
vec3 corner(sampler2D s, sampler2D c, ivec2 k) {
#if LAYOUT == 0
    return textureLod(s, vec2(k) / uSize, 0.0).rgb;
#elif LAYOUT == 1
    int pair = (k.x - 1) / 2;
    vec4 a = texelFetch(s, ivec2(pair, k.y - 1), 0);
    vec4 b = texelFetch(s, ivec2(pair, min(k.y, int(uSize.y) - 1)), 0);
    vec4 m = 0.5 * (a + b);
    return vec3(0.5 * (m.r + m.b), m.g, m.a);
#else
    return vec3(textureLod(s, vec2(k) / uSize, 0.0).r, texelFetch(c, (k - 1) / 2, 0).rg);
#endif
}
vec3 picture(sampler2D s, sampler2D c, vec2 uv) {
    vec2 st = vec2(uv.x, 1.0 - uv.y);
    vec2 p = st * uSize;
#if BOX == 0
    return conv(pixel(s, c, ivec2(min(p, uSize - 1.0))));
#elif BOX == 2
    ivec2 k = clamp(2 * ivec2(floor(p * 0.5)) + 1, ivec2(1), ivec2(uSize) - 1);
    return conv(corner(s, c, k));
#else
    vec3 sum = vec3(0.0);
    for (int i = -1; i <= 1; i += 2) {
        for (int j = -1; j <= 1; j += 2) {
            ivec2 k = 2 * ivec2(floor((p + vec2(float(i), float(j))) * 0.5)) + 1;
            k = clamp(k, ivec2(1), ivec2(uSize) - 1);
            sum += corner(s, c, k);
        }
    }
    return conv(0.25 * sum);
#endif
}
void main() {
    vec2 uv = (gl_FragCoord.xy - uRect.xy) / uRect.zw;
    if (uv.x < 0.0 || uv.x > 1.0 || uv.y < 0.0 || uv.y > 1.0) {
        fragColor = vec4(0.0, 0.0, 0.0, 1.0);
        return;
    }
    vec3 a = picture(uA, uAc, uv);
#if FADE == 1
    a = mix(a, picture(uB, uBc, uv), uMix);
#endif
    fragColor = vec4(a, 1.0);
}
)";

// The choices become #defines, placed after #version because that must come first, so no branch on
// them is left for run time. In one dimension, for a source position of 10.3, BOX 2 picks corner
// 11 and averages pixels 10 and 11; BOX 1 picks corners 9 and 11 and so averages pixels 8 to 11.
GLuint CompileProgram(int layout, int box, int fade) {
    const std::string fragment = "#version 410 core\n#define LAYOUT " + std::to_string(layout) +
                                 "\n#define BOX " + std::to_string(box) + "\n#define FADE " +
                                 std::to_string(fade) + "\n" + kFragmentBody;
    // Compiles one stage; a compile error prints the driver's log and ends the program, so the
    // caller only gets shaders that compiled.
    const auto stage = [](GLenum type, const char* source) {
        const GLuint shader = glCreateShader(type);
        glShaderSource(shader, 1, &source, nullptr);
        glCompileShader(shader);
        GLint ok = GL_FALSE;
        glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
        if (ok != GL_TRUE) {
            char log[2048] = {};
            glGetShaderInfoLog(shader, sizeof(log), nullptr, log);
            std::fprintf(stderr, "render bench: floor shader: %s\n", log);
            std::exit(1);
        }
        return shader;
    };
    const GLuint vs = stage(GL_VERTEX_SHADER, kVertex);
    const GLuint fs = stage(GL_FRAGMENT_SHADER, fragment.c_str());
    const GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    // Deleting an attached shader only marks it; it goes when the program is deleted.
    glDeleteShader(vs);
    glDeleteShader(fs);
    return program;
}

} // namespace

FloorRenderer::FloorRenderer(CameraFormat format, int cameras) {
    layout_ = format == CameraFormat::Rgb32 ? 0 : (format == CameraFormat::Yuy2 ? 1 : 2);
    for (int box = 0; box < 3; ++box) {
        for (int fade = 0; fade < 2; ++fade) {
            Program& p = programs_[box][fade];
            p.name = CompileProgram(layout_, box, fade);
            glUseProgram(p.name);
            // These unit numbers must match the ones Draw binds. A program that does not use a
            // sampler reports location -1, and GL ignores a uniform set there.
            glUniform1i(glGetUniformLocation(p.name, "uA"), 0);
            glUniform1i(glGetUniformLocation(p.name, "uAc"), 1);
            glUniform1i(glGetUniformLocation(p.name, "uB"), 2);
            glUniform1i(glGetUniformLocation(p.name, "uBc"), 3);
            glUniform2f(glGetUniformLocation(p.name, "uSize"), static_cast<float>(kCameraWidth),
                        static_cast<float>(kCameraHeight));
            p.mix = glGetUniformLocation(p.name, "uMix");
            p.rect = glGetUniformLocation(p.name, "uRect");
        }
    }
    glUseProgram(0);
    glGenVertexArrays(1, &vao_);
    GLint preferred = GL_BGRA;
    // The preferred format can only be queried with this version or extension; otherwise the
    // GL_BGRA set above stays.
    if (GLEW_VERSION_4_3 || GLEW_ARB_internalformat_query2) {
        glGetInternalformativ(GL_TEXTURE_2D, GL_RGBA8, GL_TEXTURE_IMAGE_FORMAT, 1, &preferred);
    }
    // Any answer other than GL_RGBA falls back to GL_BGRA, so the rest of the code has two cases
    // to handle.
    bgraFormat_ = preferred == GL_RGBA ? GL_RGBA : GL_BGRA;
    // Camera k owns entries 2k and 2k + 1 in both texture lists.
    const auto count = static_cast<std::size_t>(2 * cameras);
    textures_.resize(count);
    chroma_.resize(count);
    glGenTextures(static_cast<GLsizei>(count), textures_.data());
    glGenTextures(static_cast<GLsizei>(count), chroma_.data());
    for (std::size_t t = 0; t < count; ++t) {
        glBindTexture(GL_TEXTURE_2D, textures_[t]);
        if (layout_ == 0) {
            glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, kCameraWidth, kCameraHeight);
            // The bytes come in B, G, R order. Uploaded under the name GL_RGBA, blue lands in the
            // red channel and red in the blue one; the swizzle swaps them back when the texture is
            // sampled, so the shader needs no special case.
            if (bgraFormat_ == GL_RGBA) {
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_R, GL_BLUE);
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_B, GL_RED);
            }
        } else if (layout_ == 1) {
            glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, kCameraWidth / 2, kCameraHeight);
        } else {
            glTexStorage2D(GL_TEXTURE_2D, 1, GL_R8, kCameraWidth, kCameraHeight);
        }
        // The shader's corner taps rely on linear filtering: a sample on the point where four
        // texels meet returns their average. The texelFetch reads ignore the filter.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glBindTexture(GL_TEXTURE_2D, chroma_[t]);
        glTexStorage2D(GL_TEXTURE_2D, 1, GL_RG8, kCameraWidth / 2, kCameraHeight / 2);
        // Chroma is read with texelFetch only, so it needs no filtering.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    current_.assign(static_cast<std::size_t>(cameras), 0);
}

FloorRenderer::~FloorRenderer() {
    glDeleteTextures(static_cast<GLsizei>(textures_.size()), textures_.data());
    glDeleteTextures(static_cast<GLsizei>(chroma_.size()), chroma_.data());
    glDeleteVertexArrays(1, &vao_);
    for (auto& row : programs_) {
        for (Program& p : row) {
            glDeleteProgram(p.name);
        }
    }
}

// Expects tightly packed rows of the fixed camera size, as no row length is set. Changing to the
// other texture first means the one used by earlier draws is not overwritten while the GPU may
// still be reading it.
void FloorRenderer::Upload(int k, const std::uint8_t* bytes) {
    int& current = current_[static_cast<std::size_t>(k)];
    current = 1 - current;
    glBindTexture(GL_TEXTURE_2D, Texture(k));
    if (layout_ == 0) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kCameraWidth, kCameraHeight, bgraFormat_,
                        GL_UNSIGNED_BYTE, bytes);
    } else if (layout_ == 1) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kCameraWidth / 2, kCameraHeight, GL_RGBA,
                        GL_UNSIGNED_BYTE, bytes);
    } else {
        // The rows of a one-byte plane need not be a multiple of 4 bytes long, which the default
        // alignment of 4 would assume; it is put back below for the other uploads.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kCameraWidth, kCameraHeight, GL_RED,
                        GL_UNSIGNED_BYTE, bytes);
        glBindTexture(GL_TEXTURE_2D, Chroma(k));
        // The chroma plane follows the luma plane directly, so it starts width * height bytes in:
        // at byte 230400 for a 640 x 360 picture.
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kCameraWidth / 2, kCameraHeight / 2, GL_RG,
                        GL_UNSIGNED_BYTE,
                        bytes + static_cast<std::size_t>(kCameraWidth) * kCameraHeight);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
}

// box indexes the program table unchecked and must be 0, 1 or 2. Without fade, b and mix are
// ignored.
void FloorRenderer::Draw(int a, int b, float mix, bool fade, int box, const TileRect& tile) {
    const Program& p = programs_[box][fade ? 1 : 0];
    const PictureRect picture = Fit(tile);
    // The viewport takes whole pixels, so the edges are rounded outwards. With x = 10.6 and w =
    // 100 it spans 10 to 111; pixel 10 has its centre at 10.5, left of the picture, and the shader
    // paints it black, while pixel 110 is still inside.
    const int x0 = static_cast<int>(std::floor(picture.x));
    const int y0 = static_cast<int>(std::floor(picture.y));
    const int x1 = static_cast<int>(std::ceil(picture.x + picture.w));
    const int y1 = static_cast<int>(std::ceil(picture.y + picture.h));
    glViewport(x0, y0, x1 - x0, y1 - y0);
    glUseProgram(p.name);
    // The shader gets the unrounded rectangle, so the rounding above neither shifts nor stretches
    // the picture.
    glUniform4f(p.rect, static_cast<float>(picture.x), static_cast<float>(picture.y),
                static_cast<float>(picture.w), static_cast<float>(picture.h));
    if (fade) {
        glUniform1f(p.mix, mix);
        glActiveTexture(GL_TEXTURE3);
        glBindTexture(GL_TEXTURE_2D, Chroma(b));
        glActiveTexture(GL_TEXTURE2);
        glBindTexture(GL_TEXTURE_2D, Texture(b));
    }
    // Unit 0 is bound last and so stays active, which is where the next Upload binds its texture.
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, Chroma(a));
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, Texture(a));
    // The draw reads no attributes, but a core profile still requires a bound vertex array.
    glBindVertexArray(vao_);
    glDrawArrays(GL_TRIANGLES, 0, 3);
}

void FloorRenderer::Clear() {
    glViewport(0, 0, kOutputWidth, kOutputHeight);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    // The clear colour is context state, so it goes back to GL's default of transparent black for
    // whoever clears next.
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
}

void FloorRenderer::EndFrame() {
    glBindVertexArray(0);
    // Counting down leaves unit 0 active, the GL default.
    for (GLenum unit : {GL_TEXTURE3, GL_TEXTURE2, GL_TEXTURE1, GL_TEXTURE0}) {
        glActiveTexture(unit);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    glUseProgram(0);
    glViewport(0, 0, kOutputWidth, kOutputHeight);
}

// Picks the texture filled by the camera's latest Upload: for camera 3 with current_ at 1, entry
// 7.
GLuint FloorRenderer::Texture(int k) const {
    const auto i = static_cast<std::size_t>(k);
    return textures_[2 * i + static_cast<std::size_t>(current_[i])];
}

GLuint FloorRenderer::Chroma(int k) const {
    const auto i = static_cast<std::size_t>(k);
    // Only NV12 has a separate chroma plane; for the other layouts, name 0 leaves the unit without
    // a texture.
    return layout_ == 2 ? chroma_[2 * i + static_cast<std::size_t>(current_[i])] : 0;
}

} // namespace zelvane::bench
