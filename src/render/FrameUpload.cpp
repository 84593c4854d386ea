#include "render/FrameUpload.h"

#include "ffgl/FFGLScreenQuad.h"
#include "ffgl/FFGLShader.h"
#include "render/PictureStore.h"
#include "render/RenderUtil.h"

#include <cstdint>

namespace render {
namespace {

using zelvane::CaptureFrame;
using zelvane::PixelLayout;

bool SizeAccepted(std::int32_t width, std::int32_t height) {
    return width >= 1 && width <= zelvane::kMaxFrameDimension && height >= 1 &&
           height <= zelvane::kMaxFrameDimension;
}

// Draw and read framebuffer bindings and the viewport, put back on scope exit.
class ScopedFramebufferState {
public:
    ScopedFramebufferState() {
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_);
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_);
    }
    ~ScopedFramebufferState() {
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw_));
        glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read_));
    }
    ScopedFramebufferState(const ScopedFramebufferState&) = delete;
    ScopedFramebufferState& operator=(const ScopedFramebufferState&) = delete;

private:
    GLint draw_ = 0;
    GLint read_ = 0;
};

} // namespace

void SetSwizzle(PictureBuffer& buffer, bool swapped) {
    if (buffer.swizzled == swapped) {
        return;
    }
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_R, swapped ? GL_BLUE : GL_RED);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_B, swapped ? GL_RED : GL_BLUE);
    buffer.swizzled = swapped;
}

void SetTextureSampling(GLenum target, GLint filter) {
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

void UploadRgbaTexture(GLuint& texture, const std::uint8_t* pixels, int width, int height) {
    if (texture == 0) {
        glGenTextures(1, &texture);
    }
    glBindTexture(GL_TEXTURE_2D, texture);
    {
        ScopedUnpackState unpack(4, 0);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     pixels);
    }
    SetTextureSampling(GL_TEXTURE_2D, GL_LINEAR);
    glBindTexture(GL_TEXTURE_2D, 0);
}

void UpdateTextTexture(GLuint& texture, std::int32_t& capacityWidth, std::int32_t& capacityHeight,
                       const std::uint8_t* pixels, int width, int height) {
    if (texture == 0 || width != capacityWidth || height != capacityHeight) {
        UploadRgbaTexture(texture, pixels, width, height);
        capacityWidth = width;
        capacityHeight = height;
        return;
    }
    glBindTexture(GL_TEXTURE_2D, texture);
    {
        ScopedUnpackState unpack(4, 0);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
}

bool UploadFrame(PictureStore& store, SlotPicture& slot,
                 const std::shared_ptr<zelvane::CaptureSource>& source, const CaptureFrame& frame,
                 FFGLShader& unpackShader, FFGLScreenQuad& screenQuad, const void* user,
                 bool shareHostFrame) {
    // The slot keeps showing the entry it holds (perhaps a previous source's)
    // until its own source's entry has a picture.
    SourcePicture* picture = slot.entry;
    if (!PictureStore::Holds(picture, source)) {
        picture = store.Acquire(source);
        if (picture == nullptr) {
            return false;
        }
    }
    // A refused frame leaves seq alone, so it is tried again while it is
    // still the newest; the previous picture stays on screen meanwhile.
    if (!store.Update(*picture, frame, unpackShader, screenQuad, user, shareHostFrame)) {
        if (picture != slot.entry) {
            store.Release(picture);
        }
        return false;
    }
    const bool changed =
        picture != slot.entry || !slot.hasPicture || !slot.isCurrent || slot.seq != picture->seq;
    if (picture != slot.entry) {
        store.Release(slot.entry);
        slot.entry = picture;
    }
    ShowPicture(slot);
    // The picture shown, which may be older than `frame`: the frame is then
    // taken again in the next host frame.
    slot.seq = picture->seq;
    slot.hasPicture = true;
    slot.isCurrent = true;
    return changed;
}

void ShowPicture(SlotPicture& slot) {
    const SourcePicture* picture = slot.entry;
    if (picture == nullptr || !picture->hasPicture) {
        return;
    }
    const PictureBuffer& buffer = picture->buffers[static_cast<std::size_t>(picture->current)];
    slot.texture = buffer.pictureTexture;
    slot.textureWidth = buffer.textureWidth;
    slot.textureHeight = buffer.textureHeight;
    slot.width = picture->width;
    slot.height = picture->height;
    slot.interlaced = picture->interlaced;
    slot.bottomUp = picture->bottomUp;
    slot.aspect = picture->aspect;
}

bool UploadBgraFrame(PictureBuffer& buffer, const CaptureFrame& frame, GLenum format) {
    if (frame.pixels == nullptr || !SizeAccepted(frame.width, frame.height) ||
        static_cast<std::int64_t>(frame.rowBytes) < 4 * static_cast<std::int64_t>(frame.width) ||
        frame.rowBytes % 4 != 0) {
        return false;
    }
    if (buffer.pictureTexture == 0) {
        glGenTextures(1, &buffer.pictureTexture);
    }
    glBindTexture(GL_TEXTURE_2D, buffer.pictureTexture);
    SetSwizzle(buffer, format == GL_RGBA);
    {
        // Row length in pixels lets padded rows go up in place.
        ScopedUnpackState unpack(4, frame.rowBytes / 4);
        if (frame.width == buffer.textureWidth && frame.height == buffer.textureHeight) {
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, frame.width, frame.height, format,
                            GL_UNSIGNED_BYTE, frame.pixels);
        } else {
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, frame.width, frame.height, 0, format,
                         GL_UNSIGNED_BYTE, frame.pixels);
            SetTextureSampling(GL_TEXTURE_2D, GL_LINEAR);
            buffer.textureWidth = frame.width;
            buffer.textureHeight = frame.height;
            buffer.fboAttached = 0;
        }
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    return true;
}

namespace {

// Raw upload of a packed 4:2:2 frame (UYVY or YUY2): one RGBA8 texel per
// pixel pair, the bytes as they lie.
void UploadPacked422(PictureBuffer& buffer, const CaptureFrame& frame) {
    const std::int32_t pw = frame.width / 2;
    const std::int32_t ph = frame.height;
    ScopedUnpackState unpack(4, frame.rowBytes / 4);
    if (pw == buffer.packedWidth && ph == buffer.packedHeight) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, pw, ph, GL_RGBA, GL_UNSIGNED_BYTE, frame.pixels);
    } else {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, pw, ph, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     frame.pixels);
        // Nearest: every texel is read exactly by texelFetch.
        SetTextureSampling(GL_TEXTURE_2D, GL_NEAREST);
        buffer.packedWidth = pw;
        buffer.packedHeight = ph;
    }
}

// Texels per row of the NV12 staging texture: four bytes each.
std::int32_t Nv12TexelsPerRow(std::int32_t width) {
    return (width + 3) / 4;
}

// Raw upload of an NV12 frame into one RGBA8 texture, four bytes a texel:
// the Y plane in rows 0 .. height - 1, the Cb Cr plane below it.
void UploadNv12(PictureBuffer& buffer, const CaptureFrame& frame) {
    const std::int32_t tw = Nv12TexelsPerRow(frame.width);
    const std::int32_t chromaRows = (frame.height + 1) / 2;
    const std::int32_t th = frame.height + chromaRows;
    if (tw != buffer.packedWidth || th != buffer.packedHeight) {
        ScopedUnpackState unpack(4, 0);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, tw, th, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        SetTextureSampling(GL_TEXTURE_2D, GL_NEAREST);
        buffer.packedWidth = tw;
        buffer.packedHeight = th;
    }
    {
        ScopedUnpackState unpack(4, frame.rowBytes / 4);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, tw, frame.height, GL_RGBA, GL_UNSIGNED_BYTE,
                        frame.pixels);
    }
    {
        ScopedUnpackState unpack(4, frame.chromaRowBytes / 4);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, frame.height, tw, chromaRows, GL_RGBA,
                        GL_UNSIGNED_BYTE, frame.chroma);
    }
}

// The frame's bytes fit its layout's rules (see PixelLayout).
bool YCbCrFrameValid(const CaptureFrame& frame) {
    if (frame.width < 2 || frame.pixels == nullptr || frame.rowBytes % 4 != 0) {
        return false;
    }
    if (frame.layout == static_cast<std::int32_t>(PixelLayout::Nv12)) {
        const std::int64_t rowTexels = Nv12TexelsPerRow(frame.width);
        return frame.chroma != nullptr && frame.chromaRowBytes % 4 == 0 &&
               std::int64_t{frame.rowBytes} >= 4 * rowTexels &&
               std::int64_t{frame.chromaRowBytes} >= 4 * rowTexels;
    }
    return static_cast<std::int64_t>(frame.rowBytes) >= 2 * static_cast<std::int64_t>(frame.width);
}

int ShaderLayout(const CaptureFrame& frame) {
    if (frame.layout == static_cast<std::int32_t>(PixelLayout::Yuy2)) {
        return 1;
    }
    if (frame.layout == static_cast<std::int32_t>(PixelLayout::Nv12)) {
        return 2;
    }
    return 0;
}

} // namespace

bool UnpackPackedFrame(PictureBuffer& buffer, const CaptureFrame& frame, FFGLShader& unpackShader,
                       FFGLScreenQuad& screenQuad) {
    if (!zelvane::IsYCbCrLayout(frame.layout) || !SizeAccepted(frame.width, frame.height) ||
        !YCbCrFrameValid(frame)) {
        return false;
    }
    if (!unpackShader.IsReady() || !screenQuad.IsReady()) {
        return false;
    }

    if (buffer.packedTexture == 0) {
        glGenTextures(1, &buffer.packedTexture);
    }
    glBindTexture(GL_TEXTURE_2D, buffer.packedTexture);
    if (frame.layout == static_cast<std::int32_t>(PixelLayout::Nv12)) {
        UploadNv12(buffer, frame);
    } else {
        UploadPacked422(buffer, frame);
    }
    glBindTexture(GL_TEXTURE_2D, 0);

    // Target storage, reallocated only when the picture size changes.
    if (buffer.pictureTexture == 0) {
        glGenTextures(1, &buffer.pictureTexture);
    }
    if (frame.width != buffer.textureWidth || frame.height != buffer.textureHeight) {
        glBindTexture(GL_TEXTURE_2D, buffer.pictureTexture);
        // The pass writes RGB: sampling needs no swap.
        SetSwizzle(buffer, false);
        {
            ScopedUnpackState unpack(4, 0);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, frame.width, frame.height, 0, GL_RGBA,
                         GL_UNSIGNED_BYTE, nullptr);
        }
        SetTextureSampling(GL_TEXTURE_2D, GL_LINEAR);
        buffer.fboAttached = 0;
        buffer.textureWidth = frame.width;
        buffer.textureHeight = frame.height;
        glBindTexture(GL_TEXTURE_2D, 0);
    }

    if (buffer.unpackFbo == 0) {
        glGenFramebuffers(1, &buffer.unpackFbo);
    }
    if (buffer.fboAttached == 0) {
        ScopedFramebufferState saved;
        glBindFramebuffer(GL_FRAMEBUFFER, buffer.unpackFbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                               buffer.pictureTexture, 0);
        // An incomplete framebuffer is checked again with the next frame.
        if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
            return false;
        }
        buffer.fboAttached = 1;
    }

    // The conversion pass.
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    {
        ScopedFramebufferState saved;
        glBindFramebuffer(GL_FRAMEBUFFER, buffer.unpackFbo);
        glViewport(0, 0, frame.width, frame.height);
        unpackShader.Use();
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, buffer.packedTexture);
        unpackShader.Set("uPacked", 0);
        unpackShader.Set("uSize", static_cast<float>(frame.width),
                         static_cast<float>(frame.height));
        unpackShader.Set("uStacked", frame.stacked != 0 ? 1 : 0);
        unpackShader.Set("uRec601", frame.rec601 != 0 ? 1 : 0);
        unpackShader.Set("uLayout", ShaderLayout(frame));
        unpackShader.Set("uFullRange", frame.fullRange != 0 ? 1 : 0);
        screenQuad.Draw();
        glBindTexture(GL_TEXTURE_2D, 0);
        glUseProgram(0);
    }
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    return true;
}

} // namespace render
