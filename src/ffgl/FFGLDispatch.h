// The host-facing side of this layer: what plugMain does with each FFGL 2.1
// function code. The exported plugMain only forwards here, so tests can link
// the layer statically and drive it exactly as a host does.
//
// Threads: hosts call from their render thread; scans may come from another
// thread. The private prototype that answers global queries and the one-time
// GLEW start-up are guarded by locks of this file; instance calls go straight
// to the instance, whose own locks cover what it shares.
//
// Every result is written with the upper 32 bits zeroed; no exception leaves
// FFGLDispatch (a throwing call answers FF_FAIL).
#pragma once

#include "ffgl/FFGL.h"

FFMixed FFGLDispatch(FFUInt32 functionCode, FFMixed inputValue, FFInstanceID instanceID) noexcept;
