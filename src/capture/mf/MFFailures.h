// What a Media Foundation failure code means to the user: the state a
// source reports and its status text. One table, used by the capture
// connection for failed opens and failed reads.
#pragma once

#include "capture/CaptureModel.h"
#include "capture/mf/MFPlatform.h"

namespace zelvane {

inline constexpr const char* kTextBusy = "Device busy or unsupported";
inline constexpr const char* kTextDisconnected = "Device disconnected";
inline constexpr const char* kTextReconnecting = "Capture stopped, reconnecting";
inline constexpr const char* kTextInUse = "Device in use by another application";
inline constexpr const char* kTextAccessBlocked = "Camera access blocked";

// The state a failure code says the device is in; `otherwise` for codes
// that say nothing particular. A camera held by another application
// typically opens and then fails its first read with one of the busy codes
// (so does a camera that finds no USB bandwidth left: Windows reports both
// alike); one taken over mid-stream fails a read with the pre-emption code;
// camera privacy settings refuse access.
InputState ClassifyFailure(HRESULT hr, InputState otherwise);

// The status text of a failure state; `otherwise` for states without one of
// their own.
const char* FailureText(InputState failure, const char* otherwise);

} // namespace zelvane
