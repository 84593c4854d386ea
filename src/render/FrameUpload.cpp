#include "render/FrameUpload.h"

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
                 const void* user, bool shareHostFrame) {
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
    if (!store.Update(*picture, frame, user, shareHostFrame)) {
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
    const bool rgba = buffer.layout == PictureLayout::Rgba;
    slot.layout = static_cast<std::int32_t>(buffer.layout);
    slot.texture = rgba ? buffer.pictureTexture : buffer.packedTexture;
    slot.chroma = buffer.layout == PictureLayout::Nv12 ? buffer.chromaTexture : 0;
    slot.rec601 = buffer.rec601;
    slot.fullRange = buffer.fullRange;
    slot.stacked = buffer.stacked;
    slot.textureWidth = rgba ? buffer.textureWidth : 0;
    slot.textureHeight = rgba ? buffer.textureHeight : 0;
    slot.width = picture->width;
    slot.height = picture->height;
    slot.interlaced = picture->interlaced;
    slot.bottomUp = picture->bottomUp;
    slot.aspect = picture->aspect;
}

bool UploadBgraFrame(PictureBuffer& buffer, const CaptureFrame& frame, GLenum format,
                     bool fromUnpackBuffer) {
    if ((frame.pixels == nullptr && !fromUnpackBuffer) ||
        !SizeAccepted(frame.width, frame.height) ||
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
        }
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    buffer.layout = PictureLayout::Rgba;
    return true;
}

namespace {

// Puts `pixels` (rows `rowLength` texels apart) into the texture bound to
// GL_TEXTURE_2D: in place when its storage already has this format and
// size, else into new storage with `filter` sampling.
void UploadPlane(GLenum internalFormat, GLenum format, std::int32_t width, std::int32_t height,
                 GLint alignment, GLint rowLength, const std::uint8_t* pixels, GLint filter,
                 GLenum& storedFormat, std::int32_t& storedWidth, std::int32_t& storedHeight) {
    ScopedUnpackState unpack(alignment, rowLength);
    if (storedFormat == internalFormat && storedWidth == width && storedHeight == height) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, format, GL_UNSIGNED_BYTE, pixels);
        return;
    }
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internalFormat), width, height, 0, format,
                 GL_UNSIGNED_BYTE, pixels);
    SetTextureSampling(GL_TEXTURE_2D, filter);
    storedFormat = internalFormat;
    storedWidth = width;
    storedHeight = height;
}

// The frame's bytes fit its layout's rules (see PixelLayout).
bool YCbCrFrameValid(const CaptureFrame& frame, bool fromUnpackBuffer) {
    if (frame.width < 2 || (frame.pixels == nullptr && !fromUnpackBuffer) ||
        frame.rowBytes % 4 != 0) {
        return false;
    }
    if (frame.layout == static_cast<std::int32_t>(PixelLayout::Nv12)) {
        const std::int64_t rowBytes = ((std::int64_t{frame.width} + 3) / 4) * 4;
        return (frame.chroma != nullptr || fromUnpackBuffer) && frame.chromaRowBytes % 4 == 0 &&
               std::int64_t{frame.rowBytes} >= rowBytes &&
               std::int64_t{frame.chromaRowBytes} >= rowBytes;
    }
    return static_cast<std::int64_t>(frame.rowBytes) >= 2 * static_cast<std::int64_t>(frame.width);
}

} // namespace

bool UploadYCbCrFrame(PictureBuffer& buffer, const CaptureFrame& frame, bool fromUnpackBuffer) {
    if (!zelvane::IsYCbCrLayout(frame.layout) || !SizeAccepted(frame.width, frame.height) ||
        !YCbCrFrameValid(frame, fromUnpackBuffer)) {
        return false;
    }
    if (buffer.packedTexture == 0) {
        glGenTextures(1, &buffer.packedTexture);
    }
    glBindTexture(GL_TEXTURE_2D, buffer.packedTexture);
    if (frame.layout == static_cast<std::int32_t>(PixelLayout::Nv12)) {
        // Luma: one byte a texel, filtered by the sampler.
        UploadPlane(GL_R8, GL_RED, frame.width, frame.height, 1, frame.rowBytes, frame.pixels,
                    GL_LINEAR, buffer.packedFormat, buffer.packedWidth, buffer.packedHeight);
        if (buffer.chromaTexture == 0) {
            glGenTextures(1, &buffer.chromaTexture);
        }
        glBindTexture(GL_TEXTURE_2D, buffer.chromaTexture);
        // Chroma: one Cb Cr pair a texel per 2 x 2 block, filtered by the
        // sampler where the shader asks for a blend of blocks.
        GLenum chromaFormat = buffer.chromaWidth > 0 ? GL_RG8 : 0;
        UploadPlane(GL_RG8, GL_RG, (frame.width + 1) / 2, (frame.height + 1) / 2, 2,
                    frame.chromaRowBytes / 2, frame.chroma, GL_LINEAR, chromaFormat,
                    buffer.chromaWidth, buffer.chromaHeight);
        buffer.layout = PictureLayout::Nv12;
    } else {
        // One RGBA8 texel per pixel pair, the bytes as they lie; the sampler
        // filters between rows and pairs where the shader asks for a blend.
        UploadPlane(GL_RGBA8, GL_RGBA, frame.width / 2, frame.height, 4, frame.rowBytes / 4,
                    frame.pixels, GL_LINEAR, buffer.packedFormat, buffer.packedWidth,
                    buffer.packedHeight);
        buffer.layout = frame.layout == static_cast<std::int32_t>(PixelLayout::Yuy2)
                            ? PictureLayout::Yuy2
                            : PictureLayout::Uyvy;
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    buffer.rec601 = frame.rec601 != 0 ? 1 : 0;
    buffer.fullRange = frame.fullRange != 0 ? 1 : 0;
    buffer.stacked =
        frame.layout != static_cast<std::int32_t>(PixelLayout::Nv12) && frame.stacked != 0 ? 1 : 0;
    return true;
}

} // namespace render
