/*
 * Default behaviour of a plugin instance: host notifications are kept in members for the subclass
 * to read, and drawing reports success without touching GL. InitGL and Resize both replace the one
 * stored viewport, so the latest call wins.
 */
#include "ffgl/FFGLPlugin.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

CFFGLPlugin::CFFGLPlugin() = default;
CFFGLPlugin::~CFFGLPlugin() = default;

FFResult CFFGLPlugin::InitGL(const FFGLViewportStruct* viewport) {
    if (viewport == nullptr) {
        return FF_FAIL;
    }
    SetViewport(*viewport);
    return FF_SUCCESS;
}

FFResult CFFGLPlugin::DeInitGL() {
    return FF_SUCCESS;
}

char* CFFGLPlugin::GetParameterDisplay(FFUInt32 index) {
    const FFUInt32 type = GetParamType(index);
    // Text bypasses displayBuffer_, so neither the 16-character cut nor that buffer's lifetime
    // applies to it.
    if (type == FF_TYPE_TEXT || type == FF_TYPE_FILE) {
        return GetTextParameter(index);
    }
    // "%f" of the largest float needs 47 characters; hosts show 16.
    char formatted[64];
    std::snprintf(formatted, sizeof(formatted), "%f",
                  static_cast<double>(GetFloatParameter(index)));
    std::memset(displayBuffer_, 0, sizeof(displayBuffer_));
    // The last of the 17 zeroed bytes stays as terminator: 1073741824 formats to 17 characters,
    // "1073741824.000000", and loses its final zero.
    const std::size_t length = std::min(std::strlen(formatted), sizeof(displayBuffer_) - 1);
    std::memcpy(displayBuffer_, formatted, length);
    return displayBuffer_;
}

FFResult CFFGLPlugin::SetFloatParameter(FFUInt32, float) {
    return FF_FAIL;
}
FFResult CFFGLPlugin::SetTextParameter(FFUInt32, const char*) {
    return FF_FAIL;
}
float CFFGLPlugin::GetFloatParameter(FFUInt32) {
    return 0.0f;
}

char* CFFGLPlugin::GetTextParameter(FFUInt32) {
    // One array shared by all instances; callers must only read it, despite the char* type.
    static char empty[1] = {'\0'};
    return empty;
}

FFResult CFFGLPlugin::ProcessOpenGL(ProcessOpenGLStruct*) {
    return FF_SUCCESS;
}

FFResult CFFGLPlugin::SetTime(double seconds) {
    hostTime = seconds;
    return FF_SUCCESS;
}

FFResult CFFGLPlugin::SetBeatInfo(float newBpm, float newBarPhase) {
    bpm = newBpm;
    barPhase = newBarPhase;
    return FF_SUCCESS;
}

FFResult CFFGLPlugin::SetHostInfo(const char* name, const char* version) {
    // Assigning a null pointer to std::string is undefined, hence the empty fallback.
    hostName = name != nullptr ? name : "";
    hostVersion = version != nullptr ? version : "";
    return FF_SUCCESS;
}

FFResult CFFGLPlugin::SetSampleRate(FFUInt32 rate) {
    sampleRate = rate;
    return FF_SUCCESS;
}

FFUInt32 CFFGLPlugin::GetInputStatus(FFUInt32 index) {
    // With a maximum of 2, indices 0 and 1 answer 1 and index 2 fails.
    return index < GetMaxInputs() ? 1u : FF_FAIL;
}

FFResult CFFGLPlugin::Resize(const FFGLViewportStruct* viewport) {
    if (viewport == nullptr) {
        return FF_FAIL;
    }
    SetViewport(*viewport);
    return FF_SUCCESS;
}
