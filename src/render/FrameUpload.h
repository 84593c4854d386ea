// Frame upload: brings a slot's newest CaptureFrame into its picture texture.
// Bgra32 goes up directly; the YCbCr layouts (Packed422 = UYVY, Yuy2, Nv12)
// are uploaded raw and converted to RGB by one pass of the unpack program
// through the slot's framebuffer. Rows keep their stored order; a bottom-up
// frame is recorded as such (pictureBottomUp) and turned upright when drawn.
//
// Render thread only, with the instance's GL context current. GL state: every
// texture and framebuffer is bound for one operation and unbound after; the
// unpack alignment and row length, the draw and read framebuffer bindings and
// the viewport are saved and restored; unit 0 is left active.
#pragma once

#include "capture/CaptureModel.h"

#include <GL/glew.h>

class ZelvaneSDI;
struct CameraSlot;

namespace render {

// Shader sources compiled by InitGL.
extern const char* const kScreenVertexShader;
extern const char* const kUnpackFragmentShader;

// Takes the newest frame of slot k's source; true when a new frame reached
// the picture texture. A frame whose seq was already shown does nothing.
bool PollSlotFrame(ZelvaneSDI& instance, int k);
// Checks the size, dispatches on the layout and records the picture fields.
bool UploadFrame(ZelvaneSDI& instance, CameraSlot& slot, const zelvane::CaptureFrame& frame);
bool UploadBgraFrame(CameraSlot& slot, const zelvane::CaptureFrame& frame);
// Every YCbCr layout: raw upload, then the conversion pass.
bool UnpackPackedFrame(ZelvaneSDI& instance, CameraSlot& slot, const zelvane::CaptureFrame& frame);
// On the texture bound to `target`: min and mag filter = filter, wrap S and T
// = GL_CLAMP_TO_EDGE.
void SetTextureSampling(GLenum target, GLint filter);

} // namespace render
