// The Program view: the layer on air, cross-faded from the layer it replaces
// while the description says a fade runs; and the stills of that view that a
// fade from a still starts from.
#include "render/PictureStore.h"
#include "render/RenderUtil.h"
#include "render/Renderer.h"

#include <GL/glew.h>

namespace render {
namespace {

constexpr float kSlateWidth = 1280.0f;
constexpr float kSlateHeight = 720.0f;

// Draw and read framebuffer bindings and the viewport, put back on scope exit.
class ScopedTargetState {
public:
    ScopedTargetState() {
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_);
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_);
        glGetIntegerv(GL_VIEWPORT, viewport_);
    }
    ~ScopedTargetState() {
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw_));
        glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read_));
        glViewport(viewport_[0], viewport_[1], viewport_[2], viewport_[3]);
    }
    ScopedTargetState(const ScopedTargetState&) = delete;
    ScopedTargetState& operator=(const ScopedTargetState&) = delete;

private:
    GLint draw_ = 0;
    GLint read_ = 0;
    GLint viewport_[4] = {0, 0, 0, 0};
};

} // namespace

LayerDesc CameraLayer(const SlotPicture& picture, const PictureSettings& settings) {
    LayerDesc layer = EmptyLayer();
    layer.mode = 0;
    layer.isRect = 0;
    layer.texture = picture.texture;
    layer.width = static_cast<float>(picture.width);
    layer.height = static_cast<float>(picture.height);
    layer.flipX = settings.flipH ? 1.0f : 0.0f;
    // A bottom-up picture lies upside down in its texture: the flip that
    // "Flip V" asks for turns it upright, and "Flip V" turns it back.
    layer.flipY = settings.flipV != picture.bottomUp ? 1.0f : 0.0f;
    switch (settings.deinterlace) {
    case Deinterlace::Auto:
        layer.deinterlace = picture.interlaced != 0 ? 1 : 0;
        break;
    case Deinterlace::On:
        layer.deinterlace = 1;
        break;
    default:
        layer.deinterlace = 0;
        break;
    }
    layer.resize = settings.resize;
    layer.pixelAspect = picture.aspect;
    layer.ycbcr = picture.layout;
    layer.chroma = picture.chroma;
    layer.rec601 = picture.rec601;
    layer.fullRange = picture.fullRange;
    layer.stacked = picture.stacked;
    return layer;
}

LayerDesc Renderer::Layer(const FrameDescription& frame, const LayerChoice& choice) {
    LayerDesc layer = EmptyLayer();
    switch (choice.source) {
    case LayerSource::Camera: {
        const SlotPicture& picture = Picture(choice.slot);
        if (!picture.hasPicture) {
            layer.mode = 1;
            return layer;
        }
        return CameraLayer(picture, frame.picture);
    }
    case LayerSource::Still: {
        const std::size_t s = stills_.current == 1 ? 1 : 0;
        layer.mode = 0;
        layer.texture = stills_.texture[s];
        layer.width = static_cast<float>(stills_.width[s]);
        layer.height = static_cast<float>(stills_.height[s]);
        // Rendered by GL (bottom row first), covering the viewport pixel for
        // pixel, transparency included.
        layer.flipY = 1.0f;
        layer.resize = 3;
        layer.keepAlpha = 1;
        return layer;
    }
    case LayerSource::Slate:
        UpdateSlateTexture(slate_, frame.slateTitle, frame.slateSubtitle);
        layer.mode = slate_.texture != 0 ? 0 : 1;
        layer.texture = slate_.texture;
        layer.width = kSlateWidth;
        layer.height = kSlateHeight;
        layer.resize = 0;
        layer.pixelAspect = 1.0f;
        return layer;
    case LayerSource::Black:
        layer.mode = 1;
        return layer;
    default:
        return layer;
    }
}

void Renderer::DrawProgram(const FrameDescription& frame, int x, int y, int w, int h) {
    const LayerDesc current = Layer(frame, frame.current);
    if (frame.fading) {
        const LayerDesc from = Layer(frame, frame.from);
        DrawComposite(Programs(), from, current, frame.mix, CompositeOptions{}, x, y, w, h, false);
        return;
    }
    DrawComposite(Programs(), current, EmptyLayer(), 0.0f, CompositeOptions{}, x, y, w, h, true);
}

bool Renderer::CaptureStill(const FrameDescription& frame, int w, int h) {
    if (w < 1 || w > zelvane::kMaxFrameDimension || h < 1 || h > zelvane::kMaxFrameDimension) {
        return false;
    }
    ScopedTargetState saved;
    // The spare buffer: the current still may be on screen in a running fade.
    const std::size_t k = stills_.current == 0 ? 1 : 0;
    const bool allocate =
        stills_.texture[k] == 0 || stills_.width[k] != w || stills_.height[k] != h;
    if (allocate) {
        if (stills_.texture[k] == 0) {
            glGenTextures(1, &stills_.texture[k]);
        }
        glBindTexture(GL_TEXTURE_2D, stills_.texture[k]);
        {
            ScopedUnpackState unpack(4, 0);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        }
        SetTextureSampling(GL_TEXTURE_2D, GL_LINEAR);
        glBindTexture(GL_TEXTURE_2D, 0);
        stills_.width[k] = w;
        stills_.height[k] = h;
        if (stills_.fbo[k] == 0) {
            glGenFramebuffers(1, &stills_.fbo[k]);
        }
        glBindFramebuffer(GL_FRAMEBUFFER, stills_.fbo[k]);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                               stills_.texture[k], 0);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, stills_.fbo[k]);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        return false;
    }
    DrawProgram(frame, 0, 0, w, h);
    stills_.current = static_cast<std::int32_t>(k);
    return true;
}

} // namespace render
