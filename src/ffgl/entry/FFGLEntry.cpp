// The library's two exports. Everything else in the library has hidden
// visibility (and the version script or .def file lists only these), so a
// host sees exactly plugMain and SetLogCallback.
#include "ffgl/FFGL.h"
#include "ffgl/FFGLDispatch.h"
#include "ffgl/FFGLPluginInfo.h"

#if defined(_WIN32)
#define FFGL_EXPORT __declspec(dllexport)
#else
#define FFGL_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {

FFGL_EXPORT FFMixed FFGL_CALL plugMain(FFUInt32 functionCode, FFMixed inputValue,
                                       FFInstanceID instanceID);
FFGL_EXPORT void FFGL_CALL SetLogCallback(PFNLog callback);

FFMixed FFGL_CALL plugMain(FFUInt32 functionCode, FFMixed inputValue, FFInstanceID instanceID) {
    return FFGLDispatch(functionCode, inputValue, instanceID);
}

void FFGL_CALL SetLogCallback(PFNLog callback) {
    FFGLSetLogCallback(callback);
}

} // extern "C"
