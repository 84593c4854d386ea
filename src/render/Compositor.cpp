#include "render/Compositor.h"

#include "ffgl/FFGLScreenQuad.h"
#include "ffgl/FFGLShader.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace render {
namespace {

// Uniform names of the two layers, indexed [layer][field]; built once so a
// draw does not assemble strings.
struct LayerUniformNames {
    const char* mode;
    const char* rectOn;
    const char* size;
    const char* frac;
    const char* flip;
    const char* deint;
    const char* alpha;
    const char* ycbcr;
    const char* matrix;
};
constexpr LayerUniformNames kLayerNames[2] = {
    {"uModeA", "uRectOnA", "uSizeA", "uFracA", "uFlipA", "uDeintA", "uAlphaA", "uYccA", "uMatA"},
    {"uModeB", "uRectOnB", "uSizeB", "uFracB", "uFlipB", "uDeintB", "uAlphaB", "uYccB", "uMatB"},
};

void SetLayerUniforms(FFGLShader& shader, const LayerDesc& layer, const LayerUniformNames& names) {
    shader.Set(names.mode, static_cast<int>(layer.mode));
    shader.Set(names.rectOn, layer.isRect != 0 ? 1 : 0);
    shader.Set(names.size, layer.width, layer.height);
    shader.Set(names.frac, layer.fracX, layer.fracY);
    shader.Set(names.flip, layer.flipX, layer.flipY);
    shader.Set(names.deint, layer.deinterlace != 0 ? 1 : 0);
    shader.Set(names.alpha, layer.keepAlpha != 0 ? 1 : 0);
    const bool ycbcr = layer.mode == 0 && layer.ycbcr >= 1 && layer.ycbcr <= 3 && layer.isRect == 0;
    shader.Set(names.ycbcr, ycbcr ? static_cast<int>(layer.ycbcr) : 0);
    // (BT.601, full range, stacked fields) in one vector.
    shader.Set(names.matrix, layer.rec601 != 0 ? 1.0f : 0.0f, layer.fullRange != 0 ? 1.0f : 0.0f,
               layer.stacked != 0 ? 1.0f : 0.0f, 0.0f);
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

void ClearBand(int x, int y, int w, int h) {
    if (w <= 0 || h <= 0) {
        return;
    }
    glScissor(x, y, w, h);
    glClear(GL_COLOR_BUFFER_BIT);
}

} // namespace

namespace {

// The sample layout a draw of `layer` uses (0 = RGBA).
int SampleLayout(const LayerDesc& layer) {
    return layer.mode == 0 && layer.isRect == 0 && layer.ycbcr >= 1 && layer.ycbcr <= 3
               ? static_cast<int>(layer.ycbcr)
               : 0;
}

} // namespace

std::string CompositeFragmentSource(bool lean, int yccA, int yccB, bool fade, bool overlay) {
    std::string source = "#version 410 core\n";
    if (lean) {
        source += "#define LEAN 1\n#define YCC_A " + std::to_string(yccA) + "\n#define YCC_B " +
                  std::to_string(yccB) + "\n#define FADE " + (fade ? "1" : "0") +
                  "\n#define OVERLAY " + (overlay ? "1" : "0") + "\n";
    }
    source += kCompositeFragmentBody;
    return source;
}

bool CompositePrograms::Compile(const char* vertexSource) {
    FreeGLResources();
    vertex_ = vertexSource;
    return generic_.Compile(vertexSource,
                            CompositeFragmentSource(false, 0, 0, false, false).c_str());
}

void CompositePrograms::FreeGLResources() {
    generic_.FreeGLResources();
    for (FFGLShader& shader : lean_) {
        shader.FreeGLResources();
    }
    failed_.fill(false);
}

int CompositePrograms::LeanCount() const {
    int count = 0;
    for (const FFGLShader& shader : lean_) {
        count += shader.IsReady() ? 1 : 0;
    }
    return count;
}

FFGLShader& CompositePrograms::For(const LayerDesc& a, const LayerDesc& b, float mix,
                                   const CompositeOptions& options) {
    if (!generic_.IsReady()) {
        return generic_;
    }
    const int yccA = SampleLayout(a);
    const bool fade = mix > 0.0f;
    const int yccB = fade ? SampleLayout(b) : 0;
    const bool overlay = options.borderPx > 0.0f || options.labelTexture != 0;
    const std::size_t key = static_cast<std::size_t>(
        (yccA * (kLayouts + 1) + (fade ? yccB + 1 : 0)) * 2 + (overlay ? 1 : 0));
    FFGLShader& lean = lean_[key];
    if (lean.IsReady()) {
        return lean;
    }
    if (failed_[key] || vertex_ == nullptr || !compileAllowed_) {
        return generic_;
    }
    compileAllowed_ = false;
    if (!lean.Compile(vertex_, CompositeFragmentSource(true, yccA, yccB, fade, overlay).c_str())) {
        failed_[key] = true;
        return generic_;
    }
    return lean;
}

void DrawComposite(CompositePrograms& programs, FFGLScreenQuad& screenQuad, const LayerDesc& a,
                   const LayerDesc& b, float mix, const CompositeOptions& options, int x, int y,
                   int w, int h, bool clearOutside) {
    DrawComposite(programs.For(a, b, mix, options), screenQuad, a, b, mix, options, x, y, w, h,
                  clearOutside);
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

void DrawComposite(FFGLShader& shader, FFGLScreenQuad& screenQuad, LayerDesc a, LayerDesc b,
                   float mix, const CompositeOptions& options, int x, int y, int w, int h,
                   bool clearOutside) {
    FitLayer(a, static_cast<float>(w), static_cast<float>(h));
    FitLayer(b, static_cast<float>(w), static_cast<float>(h));
    glViewport(x, y, w, h);

    if (!shader.IsReady() || !screenQuad.IsReady()) {
        return;
    }

    // Scissor shortcut: the letterbox of an undecorated full-screen picture is
    // cleared instead of shaded. The kept rectangle includes a one-pixel margin
    // so the shader still writes the picture's anti-aliased edge.
    bool scissored = false;
    GLint savedBox[4] = {0, 0, 0, 0};
    KeptRect kept{0, 0, w, h};
    if (clearOutside && a.mode == 0 && mix <= 0.0f && options.outsideBlack == 0 &&
        options.borderPx <= 0.0f && options.labelTexture == 0 && w > 0 && h > 0 &&
        ComputeKeptRect(a.fracX, a.fracY, w, h, kept)) {
        if (kept.x1 <= kept.x0 || kept.y1 <= kept.y0) {
            glGetIntegerv(GL_SCISSOR_BOX, savedBox);
            glEnable(GL_SCISSOR_TEST);
            glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
            ClearBand(x, y, w, h);
            glDisable(GL_SCISSOR_TEST);
            glScissor(savedBox[0], savedBox[1], savedBox[2], savedBox[3]);
            return;
        }
        if (!(kept.x0 == 0 && kept.y0 == 0 && kept.x1 == w && kept.y1 == h)) {
            glGetIntegerv(GL_SCISSOR_BOX, savedBox);
            glEnable(GL_SCISSOR_TEST);
            glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
            ClearBand(x, y, kept.x0, h);
            ClearBand(x + kept.x1, y, w - kept.x1, h);
            ClearBand(x + kept.x0, y, kept.x1 - kept.x0, kept.y0);
            ClearBand(x + kept.x0, y + kept.y1, kept.x1 - kept.x0, h - kept.y1);
            glScissor(x + kept.x0, y + kept.y0, kept.x1 - kept.x0, kept.y1 - kept.y0);
            scissored = true;
        }
    }

    shader.Use();
    shader.Set("u2DA", 0);
    shader.Set("uRectA", 1);
    shader.Set("u2DB", 2);
    shader.Set("uRectB", 3);
    shader.Set("uLabel", 4);
    shader.Set("uChromaA", 5);
    shader.Set("uChromaB", 6);
    SetLayerUniforms(shader, a, kLayerNames[0]);
    SetLayerUniforms(shader, b, kLayerNames[1]);
    shader.Set("uMix", mix);
    shader.Set("uOutside", 0.0f, 0.0f, 0.0f, options.outsideBlack != 0 ? 1.0f : 0.0f);
    const float fw = static_cast<float>(std::max(w, 1));
    const float fh = static_cast<float>(std::max(h, 1));
    shader.Set("uBorder", options.borderPx / fw, options.borderPx / fh);
    shader.Set("uBorderColor", options.borderColor[0], options.borderColor[1],
               options.borderColor[2], options.borderColor[3]);
    const bool labelOn =
        options.labelTexture != 0 && options.labelW > 0.0f && options.labelH > 0.0f;
    shader.Set("uLabelOn", labelOn ? 1 : 0);
    if (labelOn) {
        // max(w, 1) as for the border: a zero-sized viewport draws nothing, and
        // the rectangle stays finite.
        const float x0 = options.labelX / fw;
        const float y0 = options.labelY / fh;
        shader.Set("uLabelRect", x0, y0, x0 + options.labelW / fw, y0 + options.labelH / fh);
        shader.Set("uLabelU", options.labelU);
    }

    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, a.isRect ? 0 : a.texture);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_RECTANGLE, a.isRect ? a.texture : 0);
    glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_2D, b.isRect ? 0 : b.texture);
    glActiveTexture(GL_TEXTURE3);
    glBindTexture(GL_TEXTURE_RECTANGLE, b.isRect ? b.texture : 0);
    glActiveTexture(GL_TEXTURE4);
    glBindTexture(GL_TEXTURE_2D, labelOn ? options.labelTexture : 0);
    glActiveTexture(GL_TEXTURE5);
    glBindTexture(GL_TEXTURE_2D, a.ycbcr == 3 ? a.chroma : 0);
    glActiveTexture(GL_TEXTURE6);
    glBindTexture(GL_TEXTURE_2D, b.ycbcr == 3 ? b.chroma : 0);

    screenQuad.Draw();

    if (scissored) {
        glDisable(GL_SCISSOR_TEST);
        glScissor(savedBox[0], savedBox[1], savedBox[2], savedBox[3]);
    }

    glActiveTexture(GL_TEXTURE6);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE5);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE4);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE3);
    glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glUseProgram(0);
}

} // namespace render
