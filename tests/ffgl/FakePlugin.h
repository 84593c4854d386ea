// A small plugin built on our FFGL layer, loaded by the tests through the test
// host like any plugin library. Its parameters cover every declaration kind
// of the layer, its behaviour can be switched to each failure the layer must
// survive, and it records what the layer asked of it. The test reaches the
// switches and records through the exported FakePluginControl().
//
// Threads: the control block is plain data; tests write it between plugin
// calls on the calling thread. raiseEvent may be called from any thread
// (the manager's lock guards the queue).
#pragma once

#include "ffgl/FFGL.h"

#include <cstdint>
#include <string>
#include <vector>

namespace fake {

// Parameter indices of the fake plugin.
enum : FFUInt32 {
    kLevel = 0,   // standard, default 0.25
    kGain = 1,    // standard, declared 3.0 (clamped), range 0..4
    kEnabled = 2, // boolean, default on
    kTrigger = 3, // event, default off
    kMode = 4,    // option "A" = 0, "B" = 5, "C" = 7, default 5
    kTitle = 5,   // text, default "hello"
    kCount = 6,   // integer, default 42, range 0..100
    kHidden = 7,  // standard 0.5, declared hidden
    kNumParams = 8,
};

// What ProcessOpenGL leaves behind, for the host's state check.
enum class GLMisbehaviour {
    None,
    TextureLeftBound, // GL_TEXTURE_2D on unit 3, active unit left at 3
    ProgramLeftInUse,
    ViewportChanged,
    BlendLeftOn,
    FramebufferLeftBound,
    UnpackAlignmentReset, // sets 4, whatever the host had
    ErrorLeftPending,
};

struct Control {
    // --- Switches ---
    int failSetIndex = -1; // the setters answer FF_FAIL for this index
    bool failFactory = false;
    bool throwInFactory = false;
    bool failInitGL = false;
    bool throwInInitGL = false;
    bool throwInProcess = false;
    bool throwInSetFloat = false;
    GLMisbehaviour misbehaviour = GLMisbehaviour::None;

    // --- Records ---
    int constructed = 0;
    int destroyed = 0;
    int initialiseHookCalls = 0;
    int deinitialiseHookCalls = 0;
    // One line per call the layer made on an instance, in order:
    // "construct", "set 0 0.25", "text 5 hello", "initgl 0 0 64 32",
    // "deinitgl", "destruct" ...
    std::vector<std::string> calls;

    // --- Operations on an instance (the manager's protected calls) ---
    void (*raiseEvent)(FFInstanceID instance, FFUInt32 index, FFUInt64 flags) = nullptr;
    void (*setVisibility)(FFInstanceID instance, FFUInt32 index, bool visible,
                          bool notify) = nullptr;
    void (*setElements)(FFInstanceID instance, FFUInt32 index,
                        const std::vector<std::string>& names, const std::vector<float>& values,
                        bool notify) = nullptr;
    // Host time, beat, host info, sample rate and viewport as the base stored them.
    double (*hostTime)(FFInstanceID instance) = nullptr;
    void (*beat)(FFInstanceID instance, float& bpm, float& barPhase) = nullptr;
    std::string (*hostInfo)(FFInstanceID instance) = nullptr; // "name|version"
    FFUInt32 (*sampleRate)(FFInstanceID instance) = nullptr;
    FFGLViewportStruct (*viewport)(FFInstanceID instance) = nullptr;
    // Replaces the registered thumbnail (null pixels: none).
    void (*setThumbnail)(FFUInt32 width, FFUInt32 height, const std::uint32_t* pixels) = nullptr;

    // Switches off, records cleared, thumbnail restored.
    void (*reset)() = nullptr;
};

} // namespace fake

// Exported by the fake plugin library.
extern "C" fake::Control* FakePluginControl();
using FakePluginControlFn = fake::Control* (*)();
