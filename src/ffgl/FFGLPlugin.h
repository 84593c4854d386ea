// Base class of a plugin instance. plugMain creates instances through the
// registered factory, pushes every declared default through the setters,
// initialises GLEW once per process and calls InitGL; after that the host's
// calls are forwarded to the virtual operations below, always on the host's
// calling thread. Every GL object belongs to one instance: hosts do not
// promise one shared context for all instances.
#pragma once

#include "ffgl/FFGL.h"
#include "ffgl/FFGLPluginManager.h"

#include <string>

class CFFGLPlugin : public CFFGLPluginManager {
public:
    // Virtual operations, in this order.
    ~CFFGLPlugin() override;
    // Stores the viewport; plugins override and call back or store it
    // themselves through SetViewport.
    virtual FFResult InitGL(const FFGLViewportStruct* viewport);
    virtual FFResult DeInitGL();
    // "%f" formatting of GetFloatParameter, cut to 16 characters, in a buffer
    // of this instance (valid until the next call on this instance).
    virtual char* GetParameterDisplay(FFUInt32 index);
    // The base setters refuse every index (FF_FAIL); a plugin that declares
    // parameters must accept each declared default here, or instantiation
    // fails. Text arrives in the host's buffer: copy what you keep.
    virtual FFResult SetFloatParameter(FFUInt32 index, float value);
    virtual FFResult SetTextParameter(FFUInt32 index, const char* value);
    virtual float GetFloatParameter(FFUInt32 index);
    // The base answers an empty text for every index.
    virtual char* GetTextParameter(FFUInt32 index);
    virtual FFResult ProcessOpenGL(ProcessOpenGLStruct* gl);
    // Further host notifications; the defaults store what they get.
    virtual FFResult SetTime(double seconds);
    virtual FFResult SetBeatInfo(float bpm, float barPhase);
    virtual FFResult SetHostInfo(const char* name, const char* version);
    virtual FFResult SetSampleRate(FFUInt32 rate);
    virtual FFUInt32 GetInputStatus(FFUInt32 index);
    virtual FFResult Resize(const FFGLViewportStruct* viewport);

    const FFGLViewportStruct& GetViewport() const { return currentViewport; }
    double GetHostTime() const { return hostTime; }

protected:
    CFFGLPlugin();
    void SetViewport(const FFGLViewportStruct& viewport) { currentViewport = viewport; }

    FFGLViewportStruct currentViewport{0, 0, 0, 0};
    double hostTime = 0.0;
    float bpm = 0.0f;
    float barPhase = 0.0f;
    std::string hostName;
    std::string hostVersion;
    FFUInt32 sampleRate = 0;

private:
    char displayBuffer_[17] = {};
};
