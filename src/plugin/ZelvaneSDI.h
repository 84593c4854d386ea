// The plugin class: one instance per host clip, a small live switcher for up
// to eight cameras. A shell over three parts, each owning its own state:
//  - HostParameters: the parameter values and lists; the only part host
//    threads touch (its header names its locks);
//  - CameraBank: the devices, the slots and their sources;
//  - Director: the program camera, the transition and what a frame shows;
// and the renderer, which owns every GL object from InitGL (or first use)
// until DeInitGL.
//
// Threads: every operation runs on the host's calling thread (its render
// thread, with the instance's GL context current for InitGL, ProcessOpenGL
// and DeInitGL). The parameter operations may also be called while another
// thread of the host processes frames.
//
// The shell wires the parts: each frame it takes a parameter snapshot, lets
// the Director choose the program camera once, has the bank bind, poll and
// describe the slots, and hands the Director's frame description to the
// renderer. The record is private; tests reach it through an accessor of
// their own (tests/support/InstanceAccess.h).
#pragma once

#include "ffgl/FFGLPlugin.h"
#include "plugin/CameraBank.h"
#include "plugin/Director.h"
#include "plugin/HostParameters.h"
#include "plugin/ParamValues.h"
#include "render/Renderer.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace zelvane {
class CaptureHub;
}
struct ZelvaneSDIAccess;

static_assert(kMaxCameras == render::kMaxSlots, "every camera slot has a picture slot");

class ZelvaneSDI : public CFFGLPlugin, private plugin::ParameterHost {
public:
    // The instance of a host clip: uses the process-wide capture hub.
    ZelvaneSDI();
    // An instance served by another hub (tests drive it with fake backends);
    // `hub` must outlive the instance.
    explicit ZelvaneSDI(zelvane::CaptureHub& hub);
    ~ZelvaneSDI() override = default;
    ZelvaneSDI(const ZelvaneSDI&) = delete;
    ZelvaneSDI& operator=(const ZelvaneSDI&) = delete;

    FFResult InitGL(const FFGLViewportStruct* viewport) override;
    FFResult DeInitGL() override;
    FFResult SetFloatParameter(FFUInt32 index, float value) override;
    FFResult SetTextParameter(FFUInt32 index, const char* value) override;
    float GetFloatParameter(FFUInt32 index) override;
    char* GetTextParameter(FFUInt32 index) override;
    FFResult ProcessOpenGL(ProcessOpenGLStruct* gl) override;
    FFResult SetHostInfo(const char* name, const char* version) override;

private:
    friend struct ZelvaneSDIAccess;

    // The facts the Director decides from, as they stand at `now`; with
    // the status text of slot `statusSlot` for the statistics line (-1: none).
    plugin::FrameFacts Facts(const ParamValues& values, std::int64_t now, int statusSlot = -1);

    // --- ParameterHost: forwards to the SDK's parameter records ---
    void DeclareOption(FFUInt32 index, const char* name, FFUInt32 elementCount,
                       float defaultValue) override;
    void DeclareElement(FFUInt32 index, FFUInt32 element, const char* name, float value) override;
    void DeclareSwitch(FFUInt32 index, const char* name, FFUInt32 type, bool defaultValue) override;
    void DeclareRange(FFUInt32 index, const char* name, float defaultValue, float min,
                      float max) override;
    void ShowParameter(FFUInt32 index, bool visible, bool notifyHost) override;
    void PublishElements(FFUInt32 index, const std::vector<std::string>& names,
                         const std::vector<float>& values, bool notifyHost) override;
    void RaiseValueEvent(FFUInt32 index) override;

    // Declared in this order: the bank gives its sources back in its
    // destructor while the renderer still exists.
    plugin::HostParameters parameters_{*this};
    render::Renderer renderer;
    bool glReady = false;
    plugin::CameraBank bank_;
    plugin::Director director_;
    // The slot views and picture facts of the last Facts call.
    std::array<plugin::SlotView, kMaxCameras> views_{};
    std::array<plugin::PictureState, kMaxCameras> pictures_{};
};
