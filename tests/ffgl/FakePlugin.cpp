#include "FakePlugin.h"

#include "ffgl/FFGLPlugin.h"
#include "ffgl/FFGLPluginInfo.h"
#include "ffgl/FFGLScreenQuad.h"
#include "ffgl/FFGLShader.h"

#include <GL/glew.h>

#include <cstdio>
#include <stdexcept>

namespace {

fake::Control gControl;

// 4 x 2 thumbnail: distinct words so order and byte packing show.
const std::uint32_t kThumbnail[8] = {0x11223344u, 0x55667788u, 0x99AABBCCu, 0xDDEEFF00u,
                                     0x01020304u, 0xA0B0C0D0u, 0xFF000080u, 0x00FF00FFu};

const char* kVertexShader = R"(#version 410 core
in vec4 vPosition;
in vec2 vUV;
out vec2 uv;
void main() { gl_Position = vPosition; uv = vUV; }
)";

const char* kFragmentShader = R"(#version 410 core
uniform vec4 uColour;
in vec2 uv;
out vec4 fragColour;
void main() { fragColour = uColour; }
)";

std::string Shortest(double value) {
    char text[64];
    std::snprintf(text, sizeof(text), "%g", value);
    return text;
}

class FakePlugin : public CFFGLPlugin {
public:
    FakePlugin() {
        SetParamInfof(fake::kLevel, "Level", FF_TYPE_STANDARD, 0.25f);
        SetParamInfof(fake::kGain, "Gain", FF_TYPE_STANDARD, 3.0f);
        SetParamRange(fake::kGain, 0.0f, 4.0f);
        SetParamInfo(fake::kEnabled, "Enabled", FF_TYPE_BOOLEAN, true);
        SetParamInfo(fake::kTrigger, "Trigger", FF_TYPE_EVENT, false);
        SetOptionParamInfo(fake::kMode, "Mode", 3, 5.0f);
        SetParamElementInfo(fake::kMode, 0, "A", 0.0f);
        SetParamElementInfo(fake::kMode, 1, "B", 5.0f);
        SetParamElementInfo(fake::kMode, 2, "C", 7.0f);
        SetTextParamInfo(fake::kTitle, "Title", FF_TYPE_TEXT, "hello");
        SetParamInfof(fake::kCount, "Count", FF_TYPE_INTEGER, 42.0f);
        SetParamRange(fake::kCount, 0.0f, 100.0f);
        SetParamInfof(fake::kHidden, "Hidden", FF_TYPE_STANDARD, 0.5f);
        SetParamVisibility(fake::kHidden, false, false);
        ++gControl.constructed;
        gControl.calls.push_back("construct");
    }

    ~FakePlugin() override {
        ++gControl.destroyed;
        gControl.calls.push_back("destruct");
    }

    FFResult InitGL(const FFGLViewportStruct* viewport) override {
        gControl.calls.push_back(
            "initgl " + std::to_string(viewport->x) + " " + std::to_string(viewport->y) + " " +
            std::to_string(viewport->width) + " " + std::to_string(viewport->height));
        if (gControl.throwInInitGL) {
            throw std::runtime_error("InitGL");
        }
        if (gControl.failInitGL) {
            return FF_FAIL;
        }
        if (!quad_.Initialise() || !shader_.Compile(kVertexShader, kFragmentShader)) {
            return FF_FAIL;
        }
        return CFFGLPlugin::InitGL(viewport);
    }

    FFResult DeInitGL() override {
        gControl.calls.push_back("deinitgl");
        shader_.FreeGLResources();
        quad_.Release();
        return FF_SUCCESS;
    }

    FFResult SetFloatParameter(FFUInt32 index, float value) override {
        gControl.calls.push_back("set " + std::to_string(index) + " " + Shortest(value));
        if (gControl.throwInSetFloat) {
            throw std::runtime_error("SetFloatParameter");
        }
        if (static_cast<int>(index) == gControl.failSetIndex || index >= fake::kNumParams ||
            index == fake::kTitle) {
            return FF_FAIL;
        }
        values_[index] = value;
        return FF_SUCCESS;
    }

    FFResult SetTextParameter(FFUInt32 index, const char* value) override {
        gControl.calls.push_back("text " + std::to_string(index) + " " +
                                 (value != nullptr ? value : "(null)"));
        if (static_cast<int>(index) == gControl.failSetIndex || index != fake::kTitle) {
            return FF_FAIL;
        }
        title_ = value != nullptr ? value : "";
        return FF_SUCCESS;
    }

    float GetFloatParameter(FFUInt32 index) override {
        return index < fake::kNumParams ? values_[index] : 0.0f;
    }

    char* GetTextParameter(FFUInt32 index) override {
        return index == fake::kTitle ? title_.data() : CFFGLPlugin::GetTextParameter(index);
    }

    FFResult ProcessOpenGL(ProcessOpenGLStruct*) override {
        if (gControl.throwInProcess) {
            throw std::runtime_error("ProcessOpenGL");
        }
        // Fills the viewport with (Level, Count / 100, Enabled, 1).
        if (shader_.IsReady()) {
            ScopedShaderBinding binding(shader_);
            shader_.Set("uColour", values_[fake::kLevel], values_[fake::kCount] / 100.0f,
                        values_[fake::kEnabled] != 0.0f ? 1.0f : 0.0f, 1.0f);
            quad_.Draw();
        }
        Misbehave();
        return FF_SUCCESS;
    }

    // Public doors to the manager's protected calls, for the control block.
    using CFFGLPluginManager::RaiseParamEvent;
    using CFFGLPluginManager::SetParamElements;
    using CFFGLPluginManager::SetParamVisibility;

    double HostTimeValue() const { return hostTime; }
    float Bpm() const { return bpm; }
    float BarPhase() const { return barPhase; }
    std::string HostInfoValue() const { return hostName + "|" + hostVersion; }
    FFUInt32 SampleRateValue() const { return sampleRate; }

private:
    void Misbehave() {
        switch (gControl.misbehaviour) {
        case fake::GLMisbehaviour::None:
            break;
        case fake::GLMisbehaviour::TextureLeftBound: {
            if (texture_ == 0) {
                glGenTextures(1, &texture_);
            }
            glActiveTexture(GL_TEXTURE3);
            glBindTexture(GL_TEXTURE_2D, texture_);
            break;
        }
        case fake::GLMisbehaviour::ProgramLeftInUse:
            shader_.Use();
            break;
        case fake::GLMisbehaviour::ViewportChanged:
            glViewport(1, 2, 3, 4);
            break;
        case fake::GLMisbehaviour::BlendLeftOn:
            glEnable(GL_BLEND);
            break;
        case fake::GLMisbehaviour::FramebufferLeftBound:
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            break;
        case fake::GLMisbehaviour::UnpackAlignmentReset:
            glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
            break;
        case fake::GLMisbehaviour::ErrorLeftPending:
            glBindTexture(GL_TEXTURE_2D, 0xFFFFFFu); // not a texture name: GL_INVALID_OPERATION
            break;
        }
    }

    float values_[fake::kNumParams] = {};
    std::string title_;
    FFGLShader shader_;
    FFGLScreenQuad quad_;
    GLuint texture_ = 0; // leaked on purpose by TextureLeftBound (never freed)
};

FakePlugin& Instance(FFInstanceID id) {
    return *static_cast<FakePlugin*>(static_cast<CFFGLPlugin*>(id));
}

FFResult CreateFake(CFFGLPlugin** instance) {
    if (gControl.throwInFactory) {
        throw std::bad_alloc();
    }
    if (gControl.failFactory) {
        return FF_FAIL;
    }
    *instance = new FakePlugin();
    return FF_SUCCESS;
}

void OnInitialise() {
    ++gControl.initialiseHookCalls;
}
void OnDeinitialise() {
    ++gControl.deinitialiseHookCalls;
}

// The name is longer than the record's 16 characters and the id longer than
// 4, to show the cut.
CFFGLPluginInfo gInfo(&CreateFake, "FAKE-ID", "Fake Plugin With A Long Name", 2, 1, 7, 3, FF_SOURCE,
                      "A plugin for tests", "Nobody");

void Reset() {
    gControl.failSetIndex = -1;
    gControl.failFactory = false;
    gControl.throwInFactory = false;
    gControl.failInitGL = false;
    gControl.throwInInitGL = false;
    gControl.throwInProcess = false;
    gControl.throwInSetFloat = false;
    gControl.misbehaviour = fake::GLMisbehaviour::None;
    gControl.constructed = 0;
    gControl.destroyed = 0;
    gControl.initialiseHookCalls = 0;
    gControl.deinitialiseHookCalls = 0;
    gControl.calls.clear();
    gInfo.SetThumbnail(4, 2, kThumbnail);
}

struct ControlSetUp {
    ControlSetUp() {
        gInfo.SetLibraryHooks(&OnInitialise, &OnDeinitialise);
        gControl.raiseEvent = [](FFInstanceID id, FFUInt32 index, FFUInt64 flags) {
            Instance(id).RaiseParamEvent(index, flags);
        };
        gControl.setVisibility = [](FFInstanceID id, FFUInt32 index, bool visible, bool notify) {
            Instance(id).SetParamVisibility(index, visible, notify);
        };
        gControl.setElements = [](FFInstanceID id, FFUInt32 index,
                                  const std::vector<std::string>& names,
                                  const std::vector<float>& values, bool notify) {
            Instance(id).SetParamElements(index, names, values, notify);
        };
        gControl.hostTime = [](FFInstanceID id) { return Instance(id).HostTimeValue(); };
        gControl.beat = [](FFInstanceID id, float& bpm, float& barPhase) {
            bpm = Instance(id).Bpm();
            barPhase = Instance(id).BarPhase();
        };
        gControl.hostInfo = [](FFInstanceID id) { return Instance(id).HostInfoValue(); };
        gControl.sampleRate = [](FFInstanceID id) { return Instance(id).SampleRateValue(); };
        gControl.viewport = [](FFInstanceID id) { return Instance(id).GetViewport(); };
        gControl.setThumbnail = [](FFUInt32 width, FFUInt32 height, const std::uint32_t* pixels) {
            gInfo.SetThumbnail(width, height, pixels);
        };
        gControl.reset = &Reset;
        Reset();
    }
};

const ControlSetUp gControlSetUp;

} // namespace

extern "C" __attribute__((visibility("default"))) fake::Control* FakePluginControl() {
    return &gControl;
}
