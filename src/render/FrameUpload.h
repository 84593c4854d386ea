// Frame upload: brings a slot's newest CaptureFrame into the picture of its
// source in the context's PictureStore. Bgra32 goes up directly; the YCbCr
// layouts (Packed422 = UYVY, Yuy2, Nv12) are uploaded raw and converted to
// RGB by one pass of the unpack program through the buffer's framebuffer.
// Rows keep their stored order; a bottom-up frame is recorded as such
// (pictureBottomUp) and turned upright when drawn.
//
// Render thread only, with the instance's GL context current. GL state: every
// texture and framebuffer is bound for one operation and unbound after; the
// unpack alignment and row length, the draw and read framebuffer bindings and
// the viewport are saved and restored; unit 0 is left active.
#pragma once

#include "capture/CaptureModel.h"

#include <GL/glew.h>

class FFGLShader;
class FFGLScreenQuad;
class ZelvaneSDI;
struct CameraSlot;

namespace render {

struct PictureBuffer;
class PictureStore;

// Shader sources compiled by InitGL.
extern const char* const kScreenVertexShader;
extern const char* const kUnpackFragmentShader;

// The picture store of the instance's context (joined on first use).
PictureStore& StoreOf(ZelvaneSDI& instance);
// Gives back every slot's picture and leaves the store (DeInitGL).
void ReleasePictures(ZelvaneSDI& instance);

// Takes the newest frame of slot k's source; true when a new frame is now
// the slot's picture (uploaded here, or already by another instance of the
// context). A frame whose seq was already shown does nothing.
bool PollSlotFrame(ZelvaneSDI& instance, int k);
// Brings the frame into the slot's source's entry and shows it.
bool UploadFrame(ZelvaneSDI& instance, CameraSlot& slot, const zelvane::CaptureFrame& frame);
// Copies the held entry's current texture, size and picture fields into the
// slot.
void ShowPicture(CameraSlot& slot);
// Uploads a Bgra32 frame into `buffer`'s picture texture in client format
// `format` (GL_BGRA, or GL_RGBA with red and blue swapped by the swizzle).
bool UploadBgraFrame(PictureBuffer& buffer, const zelvane::CaptureFrame& frame, GLenum format);
// Uploads a frame of any YCbCr layout raw into `buffer`'s packed texture and
// converts it into `buffer`'s picture texture with one pass of
// `unpackShader`.
bool UnpackPackedFrame(PictureBuffer& buffer, const zelvane::CaptureFrame& frame,
                       FFGLShader& unpackShader, FFGLScreenQuad& screenQuad);
// Sets the red/blue swap of `buffer`'s texture, bound to GL_TEXTURE_2D.
void SetSwizzle(PictureBuffer& buffer, bool swapped);
// On the texture bound to `target`: min and mag filter = filter, wrap S and T
// = GL_CLAMP_TO_EDGE.
void SetTextureSampling(GLenum target, GLint filter);

} // namespace render
