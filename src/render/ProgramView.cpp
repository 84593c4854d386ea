// The Program view: the program camera (or its signal-loss replacement),
// cross-faded from the old camera or from a still of the output while a fade
// runs.
#include "common/Clock.h"
#include "plugin/ParamRules.h"
#include "plugin/ZelvaneSDI.h"
#include "render/FrameUpload.h"
#include "render/RenderUtil.h"
#include "render/TextOverlay.h"
#include "render/Views.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>

namespace render {
namespace {

using zelvane::InputState;

// A stale picture is never held longer than this after its last frame, even
// while its source is parked or in its resume grace.
constexpr std::int64_t kHeldPictureLimitNs = 29'999'999'999;
constexpr float kSlateWidth = 1280.0f;
constexpr float kSlateHeight = 720.0f;

bool StalePictureShown(const CameraSlot& slot, std::int32_t state, std::int64_t now) {
    if (!slot.source) {
        return false;
    }
    const bool parkedOrGrace =
        slot.source->idle.load() || now < slot.source->resumeGraceUntil.load();
    const bool waiting = state == static_cast<std::int32_t>(InputState::Idle) ||
                         state == static_cast<std::int32_t>(InputState::Connecting);
    return parkedOrGrace && waiting && now - slot.lastFrameTime <= kHeldPictureLimitNs;
}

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

bool BuildCameraLayer(ZelvaneSDI& instance, int k, const ParamValues& snapshot, LayerDesc& layer) {
    if (k < 0 || k >= kMaxCameras) {
        return false;
    }
    const CameraSlot& slot = instance.slots[static_cast<std::size_t>(k)];
    if (!slot.hasPicture) {
        return false;
    }
    const std::int32_t state = instance.SlotInputState(k);
    const std::int32_t policy = plugin::IntegerPart(snapshot.signalLossValue);
    const std::int64_t now = zelvane::SteadyNowNs();
    const bool live = state == static_cast<std::int32_t>(InputState::Live);
    if (slot.pictureIsCurrent) {
        if (!live && policy != 0 && !StalePictureShown(slot, state, now)) {
            return false;
        }
    } else if (!live && state != static_cast<std::int32_t>(InputState::Connecting)) {
        // The picture is the previous device's: it bridges only the new
        // device's start.
        return false;
    }

    layer.mode = 0;
    layer.isRect = 0;
    layer.texture = slot.pictureTexture;
    layer.width = static_cast<float>(slot.pictureWidth);
    layer.height = static_cast<float>(slot.pictureHeight);
    layer.flipX = snapshot.flipH ? 1.0f : 0.0f;
    // A bottom-up picture lies upside down in its texture: the flip that
    // "Flip V" asks for turns it upright, and "Flip V" turns it back.
    layer.flipY = snapshot.flipV != slot.pictureBottomUp ? 1.0f : 0.0f;
    switch (plugin::IntegerPart(snapshot.deinterlaceValue)) {
    case 0:
        layer.deinterlace = slot.pictureInterlaced != 0 ? 1 : 0;
        break;
    case 1:
        layer.deinterlace = 1;
        break;
    default:
        layer.deinterlace = 0;
        break;
    }
    layer.resize = plugin::IntegerPart(snapshot.resizeValue);
    layer.pixelAspect = slot.pictureAspect;
    return true;
}

void BuildSignalLossLayer(ZelvaneSDI& instance, const ParamValues& snapshot, LayerDesc& layer) {
    layer = EmptyLayer();
    switch (plugin::IntegerPart(snapshot.signalLossValue)) {
    case 0: // "Hold Last Frame" without a picture of the current device
    case 2: // "Black"
        layer.mode = 1;
        return;
    case 3: // "Transparent"
        layer.mode = 2;
        return;
    default: // "Show Slate"
        break;
    }
    UpdateProgramSlate(instance);
    layer.mode = instance.slateTexture != 0 ? 0 : 1;
    layer.texture = instance.slateTexture;
    layer.width = kSlateWidth;
    layer.height = kSlateHeight;
    layer.resize = 0;
    layer.pixelAspect = 1.0f;
    layer.flipX = 0.0f;
    layer.flipY = 0.0f;
}

void DrawProgramView(ZelvaneSDI& instance, const ParamValues& snapshot, int x, int y, int w,
                     int h) {
    LayerDesc current = EmptyLayer();
    if (!BuildCameraLayer(instance, instance.programSlot, snapshot, current)) {
        BuildSignalLossLayer(instance, snapshot, current);
    }

    if (instance.transitionKind != 0) {
        // A non-finite duration ends the fade like a non-positive one instead
        // of producing a NaN mix.
        const double duration = instance.transitionDuration;
        if (!(duration > 0.0) || !std::isfinite(duration)) {
            instance.transitionKind = 0;
        } else {
            const double elapsed =
                static_cast<double>(zelvane::SteadyNowNs() - instance.transitionStart) / 1.0e9;
            const double t = std::max(elapsed / duration, 0.0);
            if (t >= 1.0) {
                instance.transitionKind = 0;
            } else {
                LayerDesc from = EmptyLayer();
                bool running = true;
                if (instance.transitionKind == 2) {
                    const std::size_t s = instance.stillIndex == 1 ? 1 : 0;
                    from.mode = 0;
                    from.texture = instance.stillTexture[s];
                    from.width = static_cast<float>(instance.stillWidth[s]);
                    from.height = static_cast<float>(instance.stillHeight[s]);
                    // Rendered by GL (bottom row first), covering the
                    // viewport pixel for pixel, transparency included.
                    from.flipY = 1.0f;
                    from.resize = 3;
                    from.keepAlpha = 1;
                } else if (instance.transitionFrom == instance.programSlot) {
                    instance.transitionKind = 0;
                    running = false;
                } else if (!BuildCameraLayer(instance, instance.transitionFrom, snapshot, from)) {
                    BuildSignalLossLayer(instance, snapshot, from);
                }
                if (running) {
                    const float mix = static_cast<float>(t * t * (3.0 - 2.0 * t));
                    DrawComposite(instance, from, current, mix, CompositeOptions{}, x, y, w, h,
                                  false);
                    return;
                }
            }
        }
    }
    DrawComposite(instance, current, EmptyLayer(), 0.0f, CompositeOptions{}, x, y, w, h, true);
}

bool CaptureStill(ZelvaneSDI& instance, const ParamValues& snapshot, int w, int h) {
    if (w < 1 || w > zelvane::kMaxFrameDimension || h < 1 || h > zelvane::kMaxFrameDimension) {
        return false;
    }
    ScopedTargetState saved;
    // The spare buffer: the current still may be on screen in a running fade.
    const std::size_t k = instance.stillIndex == 0 ? 1 : 0;
    const bool allocate = instance.stillTexture[k] == 0 || instance.stillWidth[k] != w ||
                          instance.stillHeight[k] != h;
    if (allocate) {
        if (instance.stillTexture[k] == 0) {
            glGenTextures(1, &instance.stillTexture[k]);
        }
        glBindTexture(GL_TEXTURE_2D, instance.stillTexture[k]);
        {
            ScopedUnpackState unpack(4, 0);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        }
        SetTextureSampling(GL_TEXTURE_2D, GL_LINEAR);
        glBindTexture(GL_TEXTURE_2D, 0);
        instance.stillWidth[k] = w;
        instance.stillHeight[k] = h;
        if (instance.stillFbo[k] == 0) {
            glGenFramebuffers(1, &instance.stillFbo[k]);
        }
        glBindFramebuffer(GL_FRAMEBUFFER, instance.stillFbo[k]);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                               instance.stillTexture[k], 0);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, instance.stillFbo[k]);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        return false;
    }
    DrawProgramView(instance, snapshot, 0, 0, w, h);
    instance.stillIndex = static_cast<std::int32_t>(k);
    return true;
}

} // namespace render
