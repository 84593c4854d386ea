#include "render/Compositor.h"

#include "ffgl/FFGLShader.h"
#include "render/ShadedRegion.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

namespace render {
namespace {

// Uniform names of the two layers, indexed [layer][field].
struct LayerUniformNames {
    const char* mode;
    const char* rectOn;
    const char* size;
    const char* st;
    const char* deint;
    const char* aa;
    const char* alpha;
    const char* ycbcr;
    const char* rec601;
    const char* full;
    const char* stacked;
};
constexpr LayerUniformNames kLayerNames[2] = {
    {"uModeA", "uRectOnA", "uSizeA", "uStA", "uDeintA", "uAaA", "uAlphaA", "uYccA", "uRec601A",
     "uFullA", "uStackedA"},
    {"uModeB", "uRectOnB", "uSizeB", "uStB", "uDeintB", "uAaB", "uAlphaB", "uYccB", "uRec601B",
     "uFullB", "uStackedB"},
};

// Integer uniforms fixed when a program is built: the samplers' texture
// units, and the generic program's tap count (see the shader).
constexpr std::pair<const char*, GLint> kFixedUniforms[] = {
    {"uTaps", 4},  {"u2DA", 0},   {"uRectA", 1},   {"u2DB", 2},
    {"uRectB", 3}, {"uLabel", 4}, {"uChromaA", 5}, {"uChromaB", 6},
};

CompositeUniforms FindUniforms(GLuint program) {
    CompositeUniforms u;
    for (std::size_t i = 0; i < 2; ++i) {
        const LayerUniformNames& names = kLayerNames[i];
        CompositeUniforms::Layer& layer = u.layer[i];
        layer.mode = glGetUniformLocation(program, names.mode);
        layer.rectOn = glGetUniformLocation(program, names.rectOn);
        layer.size = glGetUniformLocation(program, names.size);
        layer.st = glGetUniformLocation(program, names.st);
        layer.deint = glGetUniformLocation(program, names.deint);
        layer.aa = glGetUniformLocation(program, names.aa);
        layer.alpha = glGetUniformLocation(program, names.alpha);
        layer.ycbcr = glGetUniformLocation(program, names.ycbcr);
        layer.rec601 = glGetUniformLocation(program, names.rec601);
        layer.full = glGetUniformLocation(program, names.full);
        layer.stacked = glGetUniformLocation(program, names.stacked);
    }
    u.mix = glGetUniformLocation(program, "uMix");
    u.outside = glGetUniformLocation(program, "uOutside");
    u.border = glGetUniformLocation(program, "uBorder");
    u.borderColor = glGetUniformLocation(program, "uBorderColor");
    u.labelOn = glGetUniformLocation(program, "uLabelOn");
    u.labelRect = glGetUniformLocation(program, "uLabelRect");
    u.labelU = glGetUniformLocation(program, "uLabelU");
    u.parts = glGetUniformLocation(program, "uParts");
    u.view = glGetUniformLocation(program, "uView");
    u.toUv = glGetUniformLocation(program, "uToUv");
    return u;
}

// One axis of st = p * scale + offset at the window position p of a pixel
// of the viewport [origin, origin + size): the fit (st = (uv - 0.5) / frac +
// 0.5, uv = (p - origin) / size), mirrored by a flip. A fraction that is not
// a positive finite number puts every pixel outside the picture; the scale
// is kept finite in float.
void FitAxis(float frac, bool flip, int origin, int size, float& scale, float& offset) {
    const double f = frac;
    if (!(f > 0.0) || !std::isfinite(f) || size <= 0) {
        scale = 0.0f;
        offset = -1.0f;
        return;
    }
    // In uv: st = uv * s + o.
    double s = std::min(1.0 / f, 1e30);
    double o = 0.5 - 0.5 * s;
    if (flip) {
        s = -s;
        o = 1.0 - o;
    }
    const double perPixel = s / static_cast<double>(size);
    scale = static_cast<float>(perPixel);
    offset = static_cast<float>(o - perPixel * static_cast<double>(origin));
}

// Uniform setters that skip a location of -1 (a uniform the program does
// not use) instead of making a call GL would ignore.
void Set1i(GLint location, GLint v) {
    if (location >= 0) {
        glUniform1i(location, v);
    }
}
void Set1f(GLint location, float v) {
    if (location >= 0) {
        glUniform1f(location, v);
    }
}
void Set2f(GLint location, float v0, float v1) {
    if (location >= 0) {
        glUniform2f(location, v0, v1);
    }
}
void Set4f(GLint location, float v0, float v1, float v2, float v3) {
    if (location >= 0) {
        glUniform4f(location, v0, v1, v2, v3);
    }
}

// The sample layout a draw of `layer` uses: its YCbCr layout as the shader
// samples it (0 = RGBA).
int SampledYcbcr(const LayerDesc& layer) {
    return layer.mode == 0 && layer.ycbcr >= 1 && layer.ycbcr <= 3 && layer.isRect == 0
               ? static_cast<int>(layer.ycbcr)
               : 0;
}

// The shader reads only the mode of a layer that shows no image.
void SetLayerUniforms(const CompositeUniforms::Layer& u, const LayerDesc& layer, int aa, int x,
                      int y, int w, int h) {
    Set1i(u.mode, static_cast<GLint>(layer.mode));
    if (layer.mode != 0) {
        return;
    }
    Set1i(u.rectOn, layer.isRect != 0 ? 1 : 0);
    Set2f(u.size, layer.width, layer.height);
    if (u.st >= 0) {
        float st[4] = {1.0f, 1.0f, 0.0f, 0.0f};
        FitAxis(layer.fracX, layer.flipX > 0.5f, x, w, st[0], st[2]);
        // uv runs bottom-up and texture rows top-down: unflipped is mirrored.
        FitAxis(layer.fracY, layer.flipY < 0.5f, y, h, st[1], st[3]);
        glUniform4fv(u.st, 1, st);
    }
    Set1i(u.deint, layer.deinterlace != 0 ? 1 : 0);
    Set1i(u.aa, aa);
    Set1i(u.alpha, layer.keepAlpha != 0 ? 1 : 0);
    Set1i(u.ycbcr, SampledYcbcr(layer));
    Set1i(u.rec601, layer.rec601 != 0 ? 1 : 0);
    Set1i(u.full, layer.fullRange != 0 ? 1 : 0);
    Set1i(u.stacked, layer.stacked != 0 ? 1 : 0);
}

// One texture a draw samples: its unit, target and name.
struct UnitBinding {
    GLenum unit;
    GLenum target;
    GLuint texture;
};

// The textures a draw samples, highest unit first (so that binding them in
// order ends on the lowest): a layer's picture (2D or rectangle) and NV12
// chroma plane only when it shows an image, B only in a fade, the label only
// when it is drawn.
int SampledUnits(const LayerDesc& a, const LayerDesc& b, bool fade, GLuint label,
                 std::array<UnitBinding, 7>& out) {
    int n = 0;
    const auto add = [&out, &n](GLenum unit, GLenum target, GLuint texture) {
        out[static_cast<std::size_t>(n++)] = UnitBinding{unit, target, texture};
    };
    const bool imageA = a.mode == 0;
    const bool imageB = fade && b.mode == 0;
    if (imageB && SampledYcbcr(b) == 3) {
        add(GL_TEXTURE6, GL_TEXTURE_2D, b.chroma);
    }
    if (imageA && SampledYcbcr(a) == 3) {
        add(GL_TEXTURE5, GL_TEXTURE_2D, a.chroma);
    }
    if (label != 0) {
        add(GL_TEXTURE4, GL_TEXTURE_2D, label);
    }
    if (imageB) {
        if (b.isRect != 0) {
            add(GL_TEXTURE3, GL_TEXTURE_RECTANGLE, b.texture);
        } else {
            add(GL_TEXTURE2, GL_TEXTURE_2D, b.texture);
        }
    }
    if (imageA) {
        if (a.isRect != 0) {
            add(GL_TEXTURE1, GL_TEXTURE_RECTANGLE, a.texture);
        } else {
            add(GL_TEXTURE0, GL_TEXTURE_2D, a.texture);
        }
    }
    return n;
}

// The scissor shortcut's kept rectangle, viewport-relative: the picture's
// pixel bounds grown by one pixel on each side and clamped to the viewport.
struct KeptRect {
    int x0, y0, x1, y1;
};

// Computed in double and clamped before any conversion, so huge or
// non-finite fractions cannot reach a float-to-int conversion; a non-finite
// fraction gives no rectangle (the caller then draws the full viewport).
bool ComputeKeptRect(float fracX, float fracY, int w, int h, KeptRect& out) {
    const double fx = fracX;
    const double fy = fracY;
    if (!std::isfinite(fx) || !std::isfinite(fy)) {
        return false;
    }
    const double dw = w;
    const double dh = h;
    const double left = std::floor(dw / 2.0 - fx * dw / 2.0);
    const double right = std::ceil(dw / 2.0 + fx * dw / 2.0);
    const double bottom = std::floor(dh / 2.0 - fy * dh / 2.0);
    const double top = std::ceil(dh / 2.0 + fy * dh / 2.0);
    out.x0 = static_cast<int>(std::clamp(left - 1.0, 0.0, dw));
    out.x1 = static_cast<int>(std::clamp(right + 1.0, 0.0, dw));
    out.y0 = static_cast<int>(std::clamp(bottom - 1.0, 0.0, dh));
    out.y1 = static_cast<int>(std::clamp(top + 1.0, 0.0, dh));
    return true;
}

// Pixel bounds of [lo, lo + size) grown by one pixel on each side, clamped to
// [0, limit]; false for bounds that are not finite.
bool GrownSpan(double lo, double size, int limit, int& from, int& to) {
    if (!std::isfinite(lo) || !std::isfinite(size)) {
        return false;
    }
    const double l = static_cast<double>(limit);
    from = static_cast<int>(std::clamp(std::floor(lo) - 1.0, 0.0, l));
    to = static_cast<int>(std::clamp(std::ceil(lo + size) + 1.0, 0.0, l));
    return true;
}

// The parts of a w x h viewport a draw must shade when the viewport already
// holds the outside colour (CompositeOptions::outsideFilled): the picture's
// kept rectangle (none for a black layer, whose black is the outside colour),
// the label's rectangle and the border's four bands, each grown by a pixel.
// False when the whole viewport must be shaded: in a fade, for a layer that is
// neither an image nor black on black, and for bounds that are not finite.
bool PartsToShade(const LayerDesc& a, float mix, const CompositeOptions& options, bool labelOn,
                  int w, int h, std::array<PixelRect, kMaxShadedParts>& parts, int& count) {
    count = 0;
    if (options.outsideFilled == 0 || mix > 0.0f || w <= 0 || h <= 0) {
        return false;
    }
    if (a.mode == 0) {
        KeptRect kept{0, 0, w, h};
        if (!ComputeKeptRect(a.fracX, a.fracY, w, h, kept)) {
            return false;
        }
        parts[static_cast<std::size_t>(count++)] = PixelRect{kept.x0, kept.y0, kept.x1, kept.y1};
    } else if (a.mode != 1 || options.outsideBlack == 0) {
        return false;
    }
    if (labelOn) {
        PixelRect label;
        if (!GrownSpan(options.labelX, options.labelW, w, label.x0, label.x1) ||
            !GrownSpan(options.labelY, options.labelH, h, label.y0, label.y1)) {
            return false;
        }
        parts[static_cast<std::size_t>(count++)] = label;
    }
    if (options.borderColor[3] > 0.0f && options.borderPx > 0.0f) {
        const double border = static_cast<double>(options.borderPx);
        if (!std::isfinite(border)) {
            return false;
        }
        const int b =
            static_cast<int>(std::clamp(std::ceil(border) + 1.0, 0.0, static_cast<double>(w)));
        parts[static_cast<std::size_t>(count++)] = PixelRect{0, 0, w, b};
        parts[static_cast<std::size_t>(count++)] = PixelRect{0, h - b, w, h};
        parts[static_cast<std::size_t>(count++)] = PixelRect{0, 0, b, h};
        parts[static_cast<std::size_t>(count++)] = PixelRect{w - b, 0, w, h};
    }
    return true;
}

// The parts a tile shades, split by what each pixel shows.
struct TileParts {
    ShadedRegion plain;   // the picture alone (away from the label and the border)
    ShadedRegion label;   // the label over the picture
    ShadedRegion onBlack; // the label over the outside colour, black (no picture there)
    ShadedRegion bands;   // the border's own pixels: nothing but its colour
};

// The parts PartsToShade gives, as disjoint regions, each shaded by the
// program that needs least for it (TileParts). The label and the picture are
// taken inside the border. False where PartsToShade is, and for a draw
// without label or border (one region is then all there is).
bool SplitParts(const LayerDesc& a, float mix, const CompositeOptions& options, bool labelOn, int w,
                int h, TileParts& out) {
    ShadedRegion& plain = out.plain;
    ShadedRegion& label = out.label;
    ShadedRegion& bands = out.bands;
    std::array<PixelRect, kMaxShadedParts> parts{};
    int count = 0;
    const bool border = options.borderColor[3] > 0.0f && options.borderPx > 0.0f;
    if ((!labelOn && !border) || !PartsToShade(a, mix, options, labelOn, w, h, parts, count)) {
        return false;
    }
    // PartsToShade's order: the picture's kept rectangle (an image only), the
    // label, the border's four bands.
    int next = 0;
    PixelRect picture{0, 0, 0, 0};
    if (a.mode == 0) {
        picture = parts[static_cast<std::size_t>(next++)];
    }
    PixelRect labelRect{0, 0, 0, 0};
    if (labelOn) {
        labelRect = parts[static_cast<std::size_t>(next++)];
    }
    PixelRect inner{0, 0, w, h};
    bands.count = 0;
    if (border) {
        // The border's own pixels: those whose centre lies within borderPx of
        // an edge. Where a centre lies on that line the shader's test could go
        // either way, and the parts are not split.
        const double px = static_cast<double>(options.borderPx);
        if (std::abs(px - std::floor(px) - 0.5) < 0.01) {
            return false;
        }
        const int n = static_cast<int>(
            std::clamp(std::floor(px + 0.5), 0.0, static_cast<double>(std::max(w, h))));
        inner = PixelRect{n, n, w - n, h - n};
        const PixelRect exact[4] = {PixelRect{0, 0, w, n}, PixelRect{0, h - n, w, h},
                                    PixelRect{0, 0, n, h}, PixelRect{w - n, 0, w, h}};
        bands = DisjointUnion(exact, 4, w, h);
    }
    picture = Intersection(picture, inner);
    labelRect = Intersection(labelRect, inner);
    plain.count =
        Difference(picture, labelOn ? labelRect : PixelRect{0, 0, 0, 0}, plain.rects.data());
    // The picture's rectangle has a pixel's margin beyond the picture: the
    // label's pixels outside it show the outside colour under the label.
    const PixelRect overPicture = Intersection(labelRect, picture);
    label.count = 0;
    if (overPicture.x1 > overPicture.x0 && overPicture.y1 > overPicture.y0) {
        label.rects[0] = overPicture;
        label.count = 1;
    }
    out.onBlack.count =
        labelOn ? Difference(labelRect, label.count > 0 ? overPicture : PixelRect{0, 0, 0, 0},
                             out.onBlack.rects.data())
                : 0;
    return true;
}

// Clears (x, y, w, h) to (0, 0, 0, 0) with the scissor test on, leaving the
// clear colour as it is.
void ClearBand(int x, int y, int w, int h) {
    if (w <= 0 || h <= 0) {
        return;
    }
    static constexpr GLfloat kTransparent[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    glScissor(x, y, w, h);
    glClearBufferfv(GL_COLOR, 0, kTransparent);
}

} // namespace

namespace {

// Texels of the fitted layer per output pixel across (0 for an empty
// picture), as the shader's derivatives would give them.
double TexelsAcross(const LayerDesc& fitted, int w) {
    const double px = static_cast<double>(fitted.fracX) * static_cast<double>(w);
    return px > 0.0 ? static_cast<double>(fitted.width) / px : 0.0;
}

// The most texels per pixel across for which a 4 x 4 box of packed 4:2:2 is
// one column of boxes (LeanLayer::narrow): below the shader's 4.5, so that a
// derivative a little off still finds the columns together.
constexpr double kNarrowBoxTexels = 4.4;

// True when each texel of the fitted layer falls on one output pixel: one
// texel per pixel on both axes (to well under a pixel across the picture) and
// the picture's edges on pixel boundaries, so every pixel centre lands on a
// texel centre and one exact read gives what the one-tap filter would.
bool OnPixelGrid(const LayerDesc& fitted, int w, int h) {
    const auto fits = [](double frac, int viewport, double texels) {
        const double pixels = frac * static_cast<double>(viewport);
        const double offset = (static_cast<double>(viewport) - pixels) / 2.0;
        return std::abs(pixels - texels) < 1e-2 && std::abs(offset - std::round(offset)) < 1e-2;
    };
    return fits(fitted.fracX, w, fitted.width) && fits(fitted.fracY, h, fitted.height);
}

// True when every pixel centre of a w x h viewport lies inside the fitted
// picture: it reaches to within half a pixel of the viewport's edges.
bool CoversViewport(const LayerDesc& fitted, int w, int h) {
    const auto covers = [](float frac, int size) {
        return static_cast<double>(frac) >= 1.0 - 0.5 / std::max(size, 1);
    };
    return covers(fitted.fracX, w) && covers(fitted.fracY, h);
}

// What a lean program fixes of a fitted layer: its sample layout, its
// deinterlace and its anti-aliasing level (all 0 for a layer showing no
// image, which the shader does not sample).
LeanLayer JobOf(const LayerDesc& fitted, int w, int h) {
    LeanLayer job;
    if (fitted.mode != 0) {
        job.mode = fitted.mode == 1 ? 1 : 2;
        return job;
    }
    job.layout = SampledYcbcr(fitted);
    if (job.layout == 0) {
        job.variant = fitted.isRect != 0 ? 1 : 0;
    } else if (job.layout != 3) {
        job.variant = fitted.stacked != 0 ? 1 : 0;
    }
    if (job.layout != 0) {
        job.matrix = (fitted.rec601 != 0 ? 1 : 0) | (fitted.fullRange != 0 ? 2 : 0);
    }
    job.covers = CoversViewport(fitted, w, h) ? 1 : 0;
    job.deinterlace = fitted.deinterlace != 0 ? 1 : 0;
    job.aa = AntiAliasLevel(fitted, w, h);
    job.narrow = job.aa == 2 && (job.layout == 1 || job.layout == 2) && job.variant == 0 &&
                         TexelsAcross(fitted, w) <= kNarrowBoxTexels
                     ? 1
                     : 0;
    return job;
}

// True when the fitted layer (its job `job`) gives alpha 1 at every pixel of
// the viewport: opaque black, or an image without alpha (YCbCr, or RGBA whose
// alpha is not kept) that covers the viewport or whose outside is opaque
// black. A fade of two such layers needs no premultiplied mix.
bool OpaqueEverywhere(const LayerDesc& fitted, const LeanLayer& job,
                      const CompositeOptions& options) {
    if (job.mode == 1) {
        return true;
    }
    if (job.mode != 0 || (job.layout == 0 && fitted.keepAlpha != 0)) {
        return false;
    }
    return options.outsideBlack != 0 || job.covers != 0;
}

} // namespace

std::string CompositeFragmentSource(bool lean, const LeanLayer& a, const LeanLayer& b, bool fade,
                                    bool overlay, bool opaqueMix) {
    std::string source = "#version 410 core\n";
    if (lean) {
        const auto define = [&source](const char* name, int value) {
            source += "#define ";
            source += name;
            source += ' ';
            source += std::to_string(value);
            source += '\n';
        };
        define("LEAN", 1);
        const auto flag = [&source](const char* name, bool value) {
            source += "#define ";
            source += name;
            source += value ? " true\n" : " false\n";
        };
        const auto layer = [&define, &flag](const char* const(&names)[10], const LeanLayer& job) {
            const bool packed = job.layout == 1 || job.layout == 2;
            define(names[0], job.mode);
            define(names[1], job.layout == 0 ? job.variant : 0);
            define(names[2], job.layout);
            flag(names[3], packed && job.variant != 0);
            flag(names[4], (job.matrix & 1) != 0);
            flag(names[5], (job.matrix & 2) != 0);
            define(names[6], job.deinterlace);
            define(names[7], job.aa);
            flag(names[8], job.covers != 0);
            flag(names[9], job.narrow != 0);
        };
        layer({"MODE_A", "RECT_A", "YCC_A", "STACKED_A", "REC601_A", "FULL_A", "DEINT_A", "AA_A",
               "COVERS_A", "NARROW_A"},
              a);
        layer({"MODE_B", "RECT_B", "YCC_B", "STACKED_B", "REC601_B", "FULL_B", "DEINT_B", "AA_B",
               "COVERS_B", "NARROW_B"},
              b);
        define("FADE", fade ? 1 : 0);
        define("OPAQUE_MIX", fade && opaqueMix ? 1 : 0);
        define("OVERLAY", overlay ? 1 : 0);
    }
    source += kCompositeFragmentBody;
    return source;
}

int AntiAliasLevel(const LayerDesc& fitted, int w, int h) {
    if (fitted.mode != 0) {
        return 0;
    }
    // Texels per output pixel along each axis, as the shader's derivatives
    // would give them; a NaN fails every comparison below and gives 0.
    const double py = static_cast<double>(fitted.fracY) * static_cast<double>(h);
    const double ty = py > 0.0 ? static_cast<double>(fitted.height) / py : 0.0;
    const double texels = std::max(TexelsAcross(fitted, w), ty);
    if (!(texels > 1.25)) {
        return OnPixelGrid(fitted, w, h) ? kExactTexels : 0;
    }
    return texels <= 2.5 ? 1 : 2;
}

bool CompositeProgram::Build(const char* vertexSource, const std::string& fragmentSource,
                             GLuint vertexArray) {
    FreeGLResources();
    if (vertexArray == 0 || !shader_.Compile(vertexSource, fragmentSource.c_str())) {
        return false;
    }
    vertexArray_ = vertexArray;
    const GLuint program = shader_.GetGLID();
    uniforms_ = FindUniforms(program);
    // Set without binding the program where the driver can (no program
    // change to undo), else bound for the moment and the previous one put back.
    GLint previous = 0;
    const bool direct = glProgramUniform1i != nullptr;
    if (!direct) {
        glGetIntegerv(GL_CURRENT_PROGRAM, &previous);
        glUseProgram(program);
    }
    for (const auto& [name, unit] : kFixedUniforms) {
        const GLint location = glGetUniformLocation(program, name);
        if (location < 0) {
            continue;
        }
        if (direct) {
            glProgramUniform1i(program, location, unit);
        } else {
            glUniform1i(location, unit);
        }
    }
    if (!direct) {
        glUseProgram(static_cast<GLuint>(previous));
    }
    return true;
}

void CompositeProgram::FreeGLResources() {
    shader_.FreeGLResources();
    uniforms_ = CompositeUniforms{};
    vertexArray_ = 0;
}

bool CompositePrograms::Compile(const char* vertexSource) {
    FreeGLResources();
    vertex_ = vertexSource;
    ++builds_;
    glGenVertexArrays(1, &vertexArray_);
    if (vertexArray_ == 0) {
        return false;
    }
    if (!generic_.Build(
            vertexSource,
            CompositeFragmentSource(false, LeanLayer{}, LeanLayer{}, false, false, false),
            vertexArray_)) {
        FreeGLResources();
        return false;
    }
    return true;
}

void CompositePrograms::FreeGLResources() {
    generic_.FreeGLResources();
    for (LeanProgram& lean : lean_) {
        lean.program.FreeGLResources();
    }
    lean_.clear();
    failed_.clear();
    if (vertexArray_ != 0) {
        glDeleteVertexArrays(1, &vertexArray_);
        vertexArray_ = 0;
    }
    compileAllowed_ = true;
}

int CompositePrograms::LeanCount() const {
    return static_cast<int>(lean_.size());
}

CompositeProgram& CompositePrograms::For(const LayerDesc& a, const LayerDesc& b, float mix,
                                         const CompositeOptions& options, int w, int h) {
    if (!generic_.IsReady()) {
        return generic_;
    }
    const bool fade = mix > 0.0f;
    const LeanLayer jobA = JobOf(a, w, h);
    const LeanLayer jobB = fade ? JobOf(b, w, h) : LeanLayer{};
    const auto code = [](const LeanLayer& job) {
        // Each field in turn, in mixed radix (at most 3072 codes: 12 bits).
        int fields = job.mode;
        fields = fields * 4 + job.layout;
        fields = fields * 2 + job.variant;
        fields = fields * 4 + job.matrix;
        fields = fields * 2 + job.deinterlace;
        fields = fields * kAntiAliasLevels + job.aa;
        fields = fields * 2 + job.covers;
        fields = fields * 2 + job.narrow;
        return static_cast<std::uint64_t>(fields);
    };
    const bool overlay = options.borderPx > 0.0f || options.labelTexture != 0;
    const bool opaqueMix =
        fade && OpaqueEverywhere(a, jobA, options) && OpaqueEverywhere(b, jobB, options);
    const std::uint64_t key = (((code(jobA) << 12) | (fade ? code(jobB) + 1 : 0)) << 2) |
                              (overlay ? 2u : 0u) | (opaqueMix ? 1u : 0u);
    for (LeanProgram& lean : lean_) {
        if (lean.key == key) {
            return lean.program;
        }
    }
    const bool failed = std::find(failed_.begin(), failed_.end(), key) != failed_.end();
    if (failed || vertex_ == nullptr || !compileAllowed_) {
        return generic_;
    }
    compileAllowed_ = false;
    ++builds_;
    LeanProgram& lean = lean_.emplace_back();
    lean.key = key;
    if (!lean.program.Build(vertex_,
                            CompositeFragmentSource(true, jobA, jobB, fade, overlay, opaqueMix),
                            vertexArray_)) {
        lean_.pop_back();
        failed_.push_back(key);
        return generic_;
    }
    return lean.program;
}

void FitLayer(LayerDesc& layer, float viewportWidth, float viewportHeight) {
    const float W = viewportWidth > 0.0f ? viewportWidth : 1.0f;
    const float H = viewportHeight > 0.0f ? viewportHeight : 1.0f;
    if (layer.width <= 0.0f) {
        layer.width = W;
    }
    if (layer.height <= 0.0f) {
        layer.height = H;
    }
    layer.fracX = 1.0f;
    layer.fracY = 1.0f;
    const float dw = layer.pixelAspect > 0.0f ? layer.width * layer.pixelAspect : layer.width;
    const float dh = layer.height;
    switch (layer.resize) {
    case 0:
    case 2: {
        const float s = std::min(W / dw, H / dh);
        layer.fracX = s * dw / W;
        layer.fracY = s * dh / H;
        break;
    }
    case 1: {
        const float s = std::max(W / dw, H / dh);
        layer.fracX = s * dw / W;
        layer.fracY = s * dh / H;
        break;
    }
    case 3:
        layer.fracX = dw / W;
        layer.fracY = dh / H;
        break;
    default:
        break;
    }
}

namespace {

// Draws the rectangles of `region` of the viewport (x, y, w, h) with
// `program`: the layers fitted, in one draw call.
void DrawRegion(const CompositeProgram& program, const LayerDesc& a, const LayerDesc& b, float mix,
                const CompositeOptions& options, int x, int y, int w, int h,
                const ShadedRegion& region) {
    const bool fade = mix > 0.0f;
    const bool labelOn =
        options.labelTexture != 0 && options.labelW > 0.0f && options.labelH > 0.0f;
    program.Use();
    const CompositeUniforms& u = program.Uniforms();
    SetLayerUniforms(u.layer[0], a, AntiAliasLevel(a, w, h), x, y, w, h);
    if (fade) {
        SetLayerUniforms(u.layer[1], b, AntiAliasLevel(b, w, h), x, y, w, h);
    }
    Set1f(u.mix, mix);
    Set4f(u.outside, 0.0f, 0.0f, 0.0f, options.outsideBlack != 0 ? 1.0f : 0.0f);
    const float fw = static_cast<float>(w);
    const float fh = static_cast<float>(h);
    Set4f(u.borderColor, options.borderColor[0], options.borderColor[1], options.borderColor[2],
          options.borderColor[3]);
    if (options.borderColor[3] > 0.0f) {
        Set2f(u.border, options.borderPx / fw, options.borderPx / fh);
    }
    Set1i(u.labelOn, labelOn ? 1 : 0);
    if (labelOn) {
        const float x0 = options.labelX / fw;
        const float y0 = options.labelY / fh;
        Set4f(u.labelRect, x0, y0, x0 + options.labelW / fw, y0 + options.labelH / fh);
        Set1f(u.labelU, options.labelU);
    }
    Set4f(u.view, static_cast<float>(x), static_cast<float>(y), fw, fh);
    Set4f(u.toUv, 1.0f / fw, 1.0f / fh, static_cast<float>(-static_cast<double>(x) / w),
          static_cast<float>(-static_cast<double>(y) / h));
    std::array<GLint, 4 * kMaxCompositeRects> rects{};
    for (int i = 0; i < region.count; ++i) {
        const PixelRect& r = region.rects[static_cast<std::size_t>(i)];
        const std::size_t k = 4 * static_cast<std::size_t>(i);
        rects[k] = r.x0;
        rects[k + 1] = r.y0;
        rects[k + 2] = r.x1;
        rects[k + 3] = r.y1;
    }
    if (u.parts >= 0) {
        glUniform4iv(u.parts, region.count, rects.data());
    }

    std::array<UnitBinding, 7> units{};
    const int unitCount = SampledUnits(a, b, fade, labelOn ? options.labelTexture : 0, units);
    for (int i = 0; i < unitCount; ++i) {
        const UnitBinding& binding = units[static_cast<std::size_t>(i)];
        glActiveTexture(binding.unit);
        glBindTexture(binding.target, binding.texture);
    }

    glBindVertexArray(program.VertexArray());
    glDrawArrays(GL_TRIANGLES, 0, 6 * region.count);
    glBindVertexArray(0);

    for (int i = 0; i < unitCount; ++i) {
        const UnitBinding& binding = units[static_cast<std::size_t>(i)];
        glActiveTexture(binding.unit);
        glBindTexture(binding.target, 0);
    }
    if (unitCount > 0 && units[static_cast<std::size_t>(unitCount - 1)].unit != GL_TEXTURE0) {
        glActiveTexture(GL_TEXTURE0);
    }
    glUseProgram(0);
}

} // namespace

static_assert(kMaxCompositeRects >= static_cast<int>(ShadedRegion{}.rects.size()),
              "a composite draw takes every rectangle of a shaded region");

void DrawComposite(const CompositeProgram& program, LayerDesc a, LayerDesc b, float mix,
                   const CompositeOptions& options, int x, int y, int w, int h, bool clearOutside) {
    FitLayer(a, static_cast<float>(w), static_cast<float>(h));
    FitLayer(b, static_cast<float>(w), static_cast<float>(h));
    glViewport(x, y, w, h);

    if (!program.IsReady() || w <= 0 || h <= 0) {
        return;
    }
    const bool fade = mix > 0.0f;
    const bool labelOn =
        options.labelTexture != 0 && options.labelW > 0.0f && options.labelH > 0.0f;

    // The rectangles the draw shades: the whole viewport unless a shortcut
    // below leaves some of it out.
    ShadedRegion region;
    region.rects[0] = PixelRect{0, 0, w, h};
    region.count = 1;

    // Scissor shortcut: the letterbox of an undecorated full-screen picture is
    // cleared instead of shaded. The kept rectangle includes a one-pixel margin
    // so the shader still writes the picture's anti-aliased edge.
    KeptRect kept{0, 0, w, h};
    std::array<PixelRect, kMaxShadedParts> parts{};
    int partCount = 0;
    if (clearOutside && a.mode == 0 && !fade && options.outsideBlack == 0 &&
        options.borderPx <= 0.0f && options.labelTexture == 0 &&
        ComputeKeptRect(a.fracX, a.fracY, w, h, kept)) {
        const bool empty = kept.x1 <= kept.x0 || kept.y1 <= kept.y0;
        if (empty || !(kept.x0 == 0 && kept.y0 == 0 && kept.x1 == w && kept.y1 == h)) {
            GLint savedBox[4] = {0, 0, 0, 0};
            glGetIntegerv(GL_SCISSOR_BOX, savedBox);
            glEnable(GL_SCISSOR_TEST);
            if (empty) {
                ClearBand(x, y, w, h);
            } else {
                ClearBand(x, y, kept.x0, h);
                ClearBand(x + kept.x1, y, w - kept.x1, h);
                ClearBand(x + kept.x0, y, kept.x1 - kept.x0, kept.y0);
                ClearBand(x + kept.x0, y + kept.y1, kept.x1 - kept.x0, h - kept.y1);
            }
            glDisable(GL_SCISSOR_TEST);
            glScissor(savedBox[0], savedBox[1], savedBox[2], savedBox[3]);
            if (empty) {
                return;
            }
            region.rects[0] = PixelRect{kept.x0, kept.y0, kept.x1, kept.y1};
        }
    } else if (PartsToShade(a, mix, options, labelOn, w, h, parts, partCount)) {
        // Only the pixels that can differ from what the viewport holds.
        region = DisjointUnion(parts.data(), partCount, w, h);
        if (region.count == 0) {
            return;
        }
    }

    DrawRegion(program, a, b, mix, options, x, y, w, h, region);
}

void DrawComposite(CompositePrograms& programs, const LayerDesc& a, const LayerDesc& b, float mix,
                   const CompositeOptions& options, int x, int y, int w, int h, bool clearOutside) {
    // The program is chosen for the layers as the draw fits them.
    LayerDesc fittedA = a;
    LayerDesc fittedB = b;
    FitLayer(fittedA, static_cast<float>(w), static_cast<float>(h));
    FitLayer(fittedB, static_cast<float>(w), static_cast<float>(h));
    const bool labelOn =
        options.labelTexture != 0 && options.labelW > 0.0f && options.labelH > 0.0f;
    TileParts parts;
    if (!SplitParts(fittedA, mix, options, labelOn, w, h, parts)) {
        DrawComposite(programs.For(fittedA, fittedB, mix, options, w, h), a, b, mix, options, x, y,
                      w, h, clearOutside);
        return;
    }
    // Each region with the program of what it shows: the picture alone, the
    // picture under its label, black under the label, the border's colour
    // (drawn as a black layer under the border, which covers every pixel of
    // its bands). PartsToShade shades only an image or black on black, so the
    // outside colour is black.
    glViewport(x, y, w, h);
    CompositeOptions pictureOnly = options;
    pictureOnly.borderPx = 0.0f;
    pictureOnly.borderColor[3] = 0.0f;
    pictureOnly.labelTexture = 0;
    CompositeOptions borderOnly = options;
    borderOnly.labelTexture = 0;
    CompositeOptions labelOnly = options;
    labelOnly.borderPx = 0.0f;
    labelOnly.borderColor[3] = 0.0f;
    const LayerDesc black = BlackLayer();
    // Only the programs of the regions there are (each may be a build).
    if (parts.plain.count > 0) {
        const CompositeProgram& picture = programs.For(fittedA, fittedB, mix, pictureOnly, w, h);
        if (picture.IsReady()) {
            DrawRegion(picture, fittedA, fittedB, mix, pictureOnly, x, y, w, h, parts.plain);
        }
    }
    if (parts.label.count > 0) {
        const CompositeProgram& overlay = programs.For(fittedA, fittedB, mix, options, w, h);
        if (overlay.IsReady()) {
            DrawRegion(overlay, fittedA, fittedB, mix, options, x, y, w, h, parts.label);
        }
    }
    if (parts.onBlack.count > 0) {
        const CompositeProgram& caption = programs.For(black, black, 0.0f, labelOnly, w, h);
        if (caption.IsReady()) {
            DrawRegion(caption, black, black, 0.0f, labelOnly, x, y, w, h, parts.onBlack);
        }
    }
    if (parts.bands.count > 0) {
        const CompositeProgram& frame = programs.For(black, black, 0.0f, borderOnly, w, h);
        if (frame.IsReady()) {
            DrawRegion(frame, black, black, 0.0f, borderOnly, x, y, w, h, parts.bands);
        }
    }
}

} // namespace render
