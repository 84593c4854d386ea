// The single draw primitive of the renderer: one picture layer (optionally
// cross-faded into a second), fitted into a viewport, with flips, line-average
// deinterlace, anti-aliased minification, a label and a border.
//
// A draw is one glDrawArrays per program of the quads of a list of disjoint
// rectangles (the whole viewport, or only the parts that need shading), made
// by the vertex shader from the vertex number; each pixel takes its texture
// position from its own window position, so the picture does not depend on
// which quad covers it.
//
// Render thread only. GL state on return from DrawComposite: viewport (x, y,
// w, h) (callers restore their own), program 0, vertex array 0, texture 0 on
// the units the draw bound (only those its layers and label sample), unit 0
// active. The scissor is touched only by the scissor shortcut, which clears
// the letterbox with it, then restores the scissor box and disables the
// scissor test; the clear colour is never changed (the shortcut clears with
// glClearBufferfv). Blending is never touched, and no pixel is shaded twice
// in a draw. Output alpha is straight.
#pragma once

#include "ffgl/FFGLShader.h"

#include <GL/glew.h>

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace render {

// The composite fragment shader without its #version line.
extern const char* const kCompositeFragmentBody;
// What a lean composite program fixes of one layer: whether it shows an
// image (mode 0, else 1 opaque black or 2 transparent, with nothing else to
// fix), its sample layout (0 RGBA, 1 UYVY, 2 YUY2, 3 NV12), its variant (1 for
// an RGBA rectangle texture or 4:2:2 stored field after field, else 0),
// deinterlace (0, 1) and anti-aliasing level (AntiAliasLevel).
struct LeanLayer {
    int mode = 0;
    int layout = 0;
    int variant = 0;
    int matrix = 0; // YCbCr: 1 BT.601 (else BT.709) | 2 full range (else video)
    int covers = 0; // 1: the picture covers every pixel centre of the viewport
    int deinterlace = 0;
    int aa = 0;
    // 1: a 4 x 4 box (aa 2) of packed 4:2:2 in row order, shrunk so little
    // across that its boxes lie in one column of pairs.
    int narrow = 0;
};
// The source of the generic composite program (every job, chosen per draw by
// uniforms), or of a lean one for one job (see CompositePrograms).
std::string CompositeFragmentSource(bool lean, const LeanLayer& a, const LeanLayer& b, bool fade,
                                    bool overlay, bool opaqueMix);

struct LayerDesc {
    std::int32_t mode = 2; // 0 image, 1 opaque black, 2 transparent
    std::uint8_t isRect = 0;
    std::uint32_t texture = 0;
    float width = 1.0f;
    float height = 1.0f;
    float fracX = 1.0f;
    float fracY = 1.0f;
    float flipX = 0.0f;
    float flipY = 0.0f;
    std::uint8_t deinterlace = 0;
    std::int32_t resize = 0; // 0 Fit, 1 Fill, 3 Native 1:1, 2 = Fit, other = stretch
    float pixelAspect = 1.0f;
    std::uint8_t keepAlpha = 0;
    // YCbCr samples, converted where they are sampled: 0 = `texture` holds
    // RGBA; 1 UYVY and 2 YUY2 = `texture` holds one RGBA8 texel per pixel
    // pair (width x height are the picture's pixels); 3 NV12 = `texture` the
    // R8 luma plane and `chroma` the RG8 Cb Cr plane.
    std::int32_t ycbcr = 0;
    std::uint32_t chroma = 0;
    std::uint8_t rec601 = 0;    // BT.601, else BT.709
    std::uint8_t fullRange = 0; // 0-255, else video range
    std::uint8_t stacked = 0;   // packed 4:2:2 stored field after field
};

// The empty layer every builder starts from (transparent).
inline LayerDesc EmptyLayer() {
    return LayerDesc{};
}
// The empty layer with mode 1 (opaque black).
inline LayerDesc BlackLayer() {
    LayerDesc layer;
    layer.mode = 1;
    return layer;
}

// Anti-aliasing levels of a layer's taps: 0 one tap (up to 1.25 texels per
// output pixel), 1 one tap between texels (a 2 x 2 box, up to 2.5), 2 2 x 2
// taps between texels (a 4 x 4 box), kExactTexels the texel under each pixel
// read exactly (one texel per pixel, on the pixel grid).
inline constexpr int kExactTexels = 3;
inline constexpr int kAntiAliasLevels = 4;

struct CompositeOptions {
    float borderPx = 0.0f;
    float borderColor[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    std::uint32_t labelTexture = 0;
    float labelX = 0.0f;
    float labelY = 0.0f;
    float labelW = 0.0f;
    float labelH = 0.0f;
    float labelU = 1.0f; // share of the label texture's width the label fills
    std::uint8_t outsideBlack = 0;
    // The viewport already holds the outside colour (0, 0, 0, outsideBlack):
    // only the picture, the label and the border are shaded, the rest is left
    // as it is. Ignored in a fade.
    std::uint8_t outsideFilled = 0;
};

// Uniform locations of one composite program, looked up once when it is
// built (-1 for a uniform the program does not use: GL ignores a value set
// there). The samplers' units are fixed and set at build time too.
struct CompositeUniforms {
    struct Layer {
        GLint mode = -1, rectOn = -1, size = -1, st = -1, deint = -1, aa = -1, alpha = -1,
              ycbcr = -1, rec601 = -1, full = -1, stacked = -1;
    };
    std::array<Layer, 2> layer{};
    GLint mix = -1, outside = -1, border = -1, borderColor = -1, labelOn = -1, labelRect = -1,
          labelU = -1;
    // The vertex shader's rectangles and the viewport (both stages).
    GLint parts = -1, view = -1, toUv = -1;
};

// Rectangles one composite draw can take (the size of the vertex shader's
// uParts): enough for every ShadedRegion.
inline constexpr int kMaxCompositeRects = 66;

// One built composite program and its uniform locations.
class CompositeProgram {
public:
    // Builds the program, drawn with the (empty) vertex array `vertexArray`
    // of its context; false (and nothing held) when it does not build.
    bool Build(const char* vertexSource, const std::string& fragmentSource, GLuint vertexArray);
    void FreeGLResources();
    bool IsReady() const { return shader_.IsReady() && vertexArray_ != 0; }
    GLuint VertexArray() const { return vertexArray_; }
    GLuint GetGLID() const { return shader_.GetGLID(); }
    void Use() const { shader_.Use(); }
    const CompositeUniforms& Uniforms() const { return uniforms_; }

private:
    FFGLShader shader_;
    CompositeUniforms uniforms_;
    GLuint vertexArray_ = 0;
};

// The composite programs of one GL context, shared by every renderer drawing
// in it (the context's PictureStore owns them): the generic one, built by the
// first renderer's InitGL, and lean ones, each for one job (each drawn
// layer's sample layout, deinterlace and anti-aliasing level, whether there
// is a fade, a label and border or none), built on
// the first draw of that job, at most one per host frame of the context
// (NewFrame), so that a view that needs several new jobs at once does not
// stall one frame for all their builds. Until its lean program exists, and
// when it does not build (it is not tried again), a job is drawn by the
// generic program; both give the same picture.
//
// They are drawn with one empty vertex array of the context (the vertex
// shader needs no attributes), made by Compile.
//
// Render thread only, with the context current; FreeGLResources deletes the
// programs and the vertex array in that context.
class CompositePrograms {
public:
    bool Compile(const char* vertexSource);
    void FreeGLResources();
    bool IsReady() const { return generic_.IsReady(); }
    CompositeProgram& Generic() { return generic_; }
    // A new host frame: one lean program may be built again.
    void NewFrame() { compileAllowed_ = true; }
    // The same, once per value of `hostFrame` (the context's host frame):
    // renderers drawing in one host frame share its one build.
    void NewFrame(std::uint64_t hostFrame) {
        if (hostFrame != lastHostFrame_) {
            lastHostFrame_ = hostFrame;
            compileAllowed_ = true;
        }
    }
    // The program for a draw of these layers, fitted (FitLayer) into a
    // viewport of w x h pixels, and options.
    CompositeProgram& For(const LayerDesc& a, const LayerDesc& b, float mix,
                          const CompositeOptions& options, int w, int h);
    // Lean programs built so far.
    int LeanCount() const;
    // Program builds tried in this context (generic and lean, failed ones
    // included) since its first renderer came.
    std::uint64_t Builds() const { return builds_; }

private:
    const char* vertex_ = nullptr;
    GLuint vertexArray_ = 0;
    CompositeProgram generic_;
    // The lean programs built, each with its job's key, in the order they
    // were built (a deque: each stays where it is; a view needs a handful, so
    // a draw finds its own by a short search), and the keys that did not
    // build. Both grow only when a program is built.
    struct LeanProgram {
        std::uint64_t key = 0;
        CompositeProgram program;
    };
    std::deque<LeanProgram> lean_;
    std::vector<std::uint64_t> failed_;
    bool compileAllowed_ = true;
    std::uint64_t lastHostFrame_ = 0;
    std::uint64_t builds_ = 0;
};

// Fills fracX / fracY (and a missing size) for a viewport of W x H pixels.
void FitLayer(LayerDesc& layer, float viewportWidth, float viewportHeight);

// The level a layer fitted into a viewport of w x h pixels needs: its scale
// is the same over the whole draw, so the level is decided once per draw.
// 0 for a layer that shows no image, and for sizes that are not finite.
// A picture drawn 1:1 with its edges on pixel boundaries gets kExactTexels.
int AntiAliasLevel(const LayerDesc& fitted, int w, int h);

// One draw into the viewport (x, y, w, h) of the bound framebuffer. B is
// sampled only when mix > 0. clearOutside allows the scissor shortcut (Program
// view without a fade). Draws nothing (the viewport is still set) while the
// program is not ready, and into an empty viewport.
void DrawComposite(const CompositeProgram& program, LayerDesc a, LayerDesc b, float mix,
                   const CompositeOptions& options, int x, int y, int w, int h, bool clearOutside);
// The same draw with the lean program of its job. A tile shaded in parts
// (CompositeOptions::outsideFilled, with a label or a border) is up to four
// draws, each of its own region with the lean program of what it shows: the
// picture alone, the picture under its label, black under its label (beside
// the picture), the border.
void DrawComposite(CompositePrograms& programs, const LayerDesc& a, const LayerDesc& b, float mix,
                   const CompositeOptions& options, int x, int y, int w, int h, bool clearOutside);

} // namespace render
