// Frame upload: brings a slot's newest CaptureFrame into the picture of its
// source in the context's PictureStore. Bgra32 goes up directly; the YCbCr
// layouts (Packed422 = UYVY, Yuy2, Nv12) are uploaded raw, as their bytes
// lie, and converted to RGB by the compositor where it samples them (matrix,
// range and chroma siting travel with the picture). Rows keep their stored
// order; a bottom-up frame is recorded as such (SlotPicture::bottomUp) and
// turned upright when drawn.
//
// Render thread only, with the renderer's GL context current. GL state: every
// texture is bound for one operation and unbound after; the unpack alignment
// and row length, and the pixel-unpack buffer binding (set to the buffer a
// frame goes up from, or to none for client memory), are saved and restored.
#pragma once

#include "capture/CaptureModel.h"

#include <GL/glew.h>

#include <cstdint>
#include <memory>

namespace render {

struct PictureBuffer;
struct SourcePicture;
class PictureStore;

// Shader source compiled by Renderer::InitGL.
extern const char* const kScreenVertexShader;

enum class PictureLayout : std::int32_t;

// The picture one camera slot shows: the entry of the context's picture
// store it holds (its source's, or the previous source's until the new one
// delivers) and the fields of that entry's current buffer as last shown.
struct SlotPicture {
    SourcePicture* entry = nullptr;
    bool hasPicture = false;
    // False while the picture is a previous source's (or was dropped).
    bool isCurrent = false;
    // Frame last taken; 0 takes the next frame whatever its seq.
    std::uint64_t seq = 0;
    std::uint8_t interlaced = 0;
    bool bottomUp = false; // texture row 0 holds the bottom row: turned upright when drawn
    float aspect = 1.0f;
    std::int32_t width = 0;
    std::int32_t height = 0;
    // The samples: RGBA in `texture`, or YCbCr in `texture` (packed 4:2:2, or
    // the NV12 luma plane) and `chroma` (the NV12 chroma plane).
    std::int32_t layout = 0; // PictureLayout
    GLuint texture = 0;
    GLuint chroma = 0;
    std::uint8_t rec601 = 0;
    std::uint8_t fullRange = 0;
    std::uint8_t stacked = 0;
    std::int32_t textureWidth = 0; // storage of an RGBA texture
    std::int32_t textureHeight = 0;
};

// Brings `frame` of `source` into the source's entry of `store` for `user`
// and makes the entry's picture the slot's: the frame uploaded here, that
// frame found uploaded by another user of the context, or (with
// `shareHostFrame`) the picture another user uploaded in this host frame
// (see PictureStore::Update); `seq`
// becomes the shown picture's. True when the slot shows another picture than
// before. False when the frame is refused (bad size, layout or stride): the
// slot keeps showing what it showed, and `seq` stays, so the frame is tried
// again.
bool UploadFrame(PictureStore& store, SlotPicture& slot,
                 const std::shared_ptr<zelvane::CaptureSource>& source,
                 const zelvane::CaptureFrame& frame, const void* user = nullptr,
                 bool shareHostFrame = false);
// Copies the held entry's current texture, size and picture fields into the
// slot.
void ShowPicture(SlotPicture& slot);
// Uploads a Bgra32 frame into `buffer`'s picture texture in client format
// `format` (GL_BGRA, or GL_RGBA with red and blue swapped by the swizzle).
// With `fromUnpackBuffer` the frame's pointers are offsets into the buffer
// bound to GL_PIXEL_UNPACK_BUFFER (0 is a valid offset); otherwise client
// memory, and no unpack buffer may be bound.
bool UploadBgraFrame(PictureBuffer& buffer, const zelvane::CaptureFrame& frame, GLenum format,
                     bool fromUnpackBuffer = false);
// Uploads a frame of any YCbCr layout raw into `buffer`'s YCbCr textures:
// packed 4:2:2 as one RGBA8 texel per pixel pair, NV12 as an R8 luma plane
// and an RG8 chroma plane. The compositor converts where it samples.
// `fromUnpackBuffer` as for UploadBgraFrame.
bool UploadYCbCrFrame(PictureBuffer& buffer, const zelvane::CaptureFrame& frame,
                      bool fromUnpackBuffer = false);
// Sets the red/blue swap of `buffer`'s texture, bound to GL_TEXTURE_2D.
void SetSwizzle(PictureBuffer& buffer, bool swapped);
// On the texture bound to `target`: min and mag filter = filter, wrap S and T
// = GL_CLAMP_TO_EDGE.
void SetTextureSampling(GLenum target, GLint filter);

} // namespace render
