// The instance lifecycle (InitGL, DeInitGL, destruction) and the per-frame
// driver. Everything here runs on the host's render thread with the
// instance's GL context current (the destructor makes no GL call). The driver
// never waits for capture: sources are read through their non-blocking
// operations, and slow device work happens on the hub thread.
#include "capture/CaptureHub.h"
#include "common/Clock.h"
#include "plugin/ParamRules.h"
#include "plugin/ZelvaneSDI.h"
#include "render/Compositor.h"
#include "render/FrameUpload.h"
#include "render/Stats.h"
#include "render/Views.h"

#include <GL/glew.h>

#include <algorithm>

namespace {

// A fade is wanted only above this length (seconds); shorter ones cut.
constexpr float kShortestFade = 0.01f;
constexpr float kLongestFade = 2.0f;

void DeleteTexture(std::uint32_t& name) {
    if (name != 0) {
        glDeleteTextures(1, &name);
        name = 0;
    }
}

void DeleteFramebuffer(std::uint32_t& name) {
    if (name != 0) {
        glDeleteFramebuffers(1, &name);
        name = 0;
    }
}

bool NeedsRestart(std::int32_t state) {
    return state == static_cast<std::int32_t>(zelvane::InputState::NoSignal) ||
           state == static_cast<std::int32_t>(zelvane::InputState::AccessBlocked) ||
           state == static_cast<std::int32_t>(zelvane::InputState::Error) ||
           state == static_cast<std::int32_t>(zelvane::InputState::InUseElsewhere);
}

} // namespace

zelvane::CaptureHub& ZelvaneSDI::Hub() const {
    return hub_ != nullptr ? *hub_ : zelvane::CaptureHub::Instance();
}

ZelvaneSDI::~ZelvaneSDI() {
    bool holdsSource = false;
    for (const CameraSlot& slot : slots) {
        holdsSource = holdsSource || slot.source != nullptr;
    }
    // The private instance the SDK uses for parameter queries never
    // registered: it must not create the hub here.
    if (!hubRegistered && !holdsSource) {
        return;
    }
    zelvane::CaptureHub& hub = Hub();
    for (CameraSlot& slot : slots) {
        if (slot.source) {
            hub.ReleaseSource(slot.source);
            slot.source.reset();
        }
    }
    if (hubRegistered) {
        hubRegistered = false;
        hub.RemoveUser();
    }
}

FFResult ZelvaneSDI::InitGL(const FFGLViewportStruct* viewport) {
    if (!screenQuad.Initialise()) {
        return FF_FAIL;
    }
    if (!compositeShader.Compile(render::kScreenVertexShader, render::kCompositeFragmentShader) ||
        !unpackShader.Compile(render::kScreenVertexShader, render::kUnpackFragmentShader)) {
        DeInitGL();
        return FF_FAIL;
    }
    glReady = true;

    if (!hubRegistered) {
        Hub().AddUser();
        hubRegistered = true;
    }
    RefreshDeviceList();

    // Present devices appear in the input lists before the first frame.
    std::array<float, kMaxCameras> sourceValues{};
    {
        std::lock_guard<std::mutex> lock(paramMutex);
        sourceValues = params.sourceValues;
    }
    for (int k = 0; k < kMaxCameras; ++k) {
        RebuildSourceList(k, sourceValues[k]);
    }

    if (viewport != nullptr) {
        SetViewport(*viewport);
    }
    return FF_SUCCESS;
}

FFResult ZelvaneSDI::DeInitGL() {
    // Still buffers of the fades.
    for (int i = 0; i < 2; ++i) {
        DeleteFramebuffer(stillFbo[i]);
        DeleteTexture(stillTexture[i]);
        stillWidth[i] = 0;
        stillHeight[i] = 0;
    }
    transitionKind = 0;

    compositeShader.FreeGLResources();
    unpackShader.FreeGLResources();
    screenQuad.Release();

    // Pictures of the slots (freed with the store's last user in this
    // context); the next frame after a new InitGL uploads afresh. Bindings
    // and sources stay as they are.
    render::ReleasePictures(*this);
    for (CameraSlot& slot : slots) {
        slot.textureWidth = 0;
        slot.textureHeight = 0;
        slot.lastSeq = 0;
        slot.hasPicture = false;
    }

    // Text textures.
    DeleteTexture(slateTexture);
    for (LabelCacheEntry& label : labelCache) {
        DeleteTexture(label.texture);
        label.width = 0;
        label.height = 0;
        label.textureWidth = 0;
        label.textureHeight = 0;
        label.key.clear();
    }
    DeleteTexture(statsTexture);
    statsTextureWidth = 0;
    statsTextureHeight = 0;
    statsStorageWidth = 0;
    statsStorageHeight = 0;
    statsKey.clear();

    // Timer queries.
    if (queriesCreated) {
        glDeleteQueries(static_cast<GLsizei>(statsQueries.size()), statsQueries.data());
        statsQueries.fill(0);
    }
    queriesCreated = false;
    statsFrame = 0;
    gpuMs = -1.0f;
    slateKey.clear();
    slatePixels = std::vector<std::uint8_t>();

    glReady = false;
    return FF_SUCCESS;
}

FFResult ZelvaneSDI::ProcessOpenGL(ProcessOpenGLStruct*) {
    if (!glReady) {
        return FF_FAIL;
    }
    const std::int64_t t0 = zelvane::SteadyNowNs();
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    const int x = viewport[0];
    const int y = viewport[1];
    const int w = viewport[2];
    const int h = viewport[3];

    ParamValues snapshot;
    {
        std::lock_guard<std::mutex> lock(paramMutex);
        snapshot = params;
        params.refreshRequested = false;
        params.formatTouched = false;
        params.selectionTouched = false;
    }
    const int n = plugin::CameraCount(snapshot.camerasValue);

    zelvane::CaptureHub& hub = Hub();
    if (snapshot.refreshRequested) {
        hub.RequestRefresh();
        for (CameraSlot& slot : slots) {
            if (slot.source && NeedsRestart(slot.source->GetState())) {
                hub.RequestRestart(slot.source);
            }
        }
    }

    // A camera change decides its fade before the bind pass below can release
    // anything: a still is taken of the output as the audience saw it, and an
    // old camera that the bind pass is about to give up fades from that still
    // instead of from its source.
    const int selected = SelectedCamera(snapshot, n);
    if (selected != programSlot) {
        DecideTransition(snapshot, programSlot, programSlot < n, w, h);
    }

    RefreshDeviceList();

    // Bind pass: active slots follow their Source value; the others give
    // their sources back but keep their stored values and lists.
    std::uint32_t mask = 0;
    for (int k = 0; k < kMaxCameras; ++k) {
        const float value = snapshot.sourceValues[k];
        if (k < n) {
            BindSlot(k, value);
            if (!slots[k].deviceId.empty()) {
                mask |= 1u << k;
            }
        } else {
            BindSlot(k, kSourceOff);
        }
        RebuildSourceList(k, value);
    }
    boundMask.exchange(mask);

    TouchSources(n);
    RunSelectionStep(snapshot, n);
    RunFormatStep();
    MeasureInputRates();

    if (snapshot.showStats) {
        render::BeginGpuTimer(*this);
    }

    const int view = plugin::IntegerPart(snapshot.viewValue);
    if (view == kViewProgram) {
        if (render::PollSlotFrame(*this, programSlot) && slots[programSlot].lastFrameTime != 0) {
            FoldLatency(slots[programSlot]);
        }
        if (transitionKind == 1 && transitionFrom >= 0 && transitionFrom < kMaxCameras) {
            render::PollSlotFrame(*this, transitionFrom);
        }
        render::DrawProgramView(*this, snapshot, x, y, w, h);
    } else {
        // Multiviews never fade.
        transitionKind = 0;
        const int layout = view >= kViewRow4 && view <= kViewRow8 ? view : kViewQuad4;
        // Only the slots in a tile are uploaded; the others are polled for
        // state and rate only (above) and catch up when they are drawn.
        const std::uint32_t drawn = render::DrawnSlots(*this, layout, snapshot);
        for (int k = 0; k < kMaxCameras; ++k) {
            if ((drawn & (1u << k)) != 0) {
                render::PollSlotFrame(*this, k);
            }
        }
        render::DrawMultiview(*this, layout, snapshot);
    }
    glViewport(x, y, w, h);

    if (snapshot.showStats) {
        render::UpdateStats(*this, t0);
        render::DrawStatsOverlay(*this);
        glViewport(x, y, w, h);
    }
    return FF_SUCCESS;
}

int ZelvaneSDI::SelectedCamera(const ParamValues& snapshot, int cameraCount) {
    const int c = plugin::IntegerPart(snapshot.cameraValue);
    return c < 0 || c >= cameraCount ? 0 : c;
}

void ZelvaneSDI::RunSelectionStep(const ParamValues& snapshot, int cameraCount) {
    int c = plugin::IntegerPart(snapshot.cameraValue);
    if (c < 0 || c >= cameraCount) {
        {
            std::lock_guard<std::mutex> lock(paramMutex);
            params.cameraValue = 0.0f;
        }
        c = 0;
        RaiseSelectionEvents();
    } else if (c != programSlot || snapshot.selectionTouched) {
        // Lets the host re-read the buttons as one radio group.
        RaiseSelectionEvents();
    }

    if (c != programSlot) {
        programSlot = c;
        formatsVersionSeen = -1;
        if (snapshot.formatTouched) {
            // A Format change that arrived with the camera change belongs to
            // the new camera.
            slots[c].formatIndex = plugin::FormatIndexFromValue(snapshot.formatValue);
        } else {
            // Each camera keeps its own choice; "Format" shows the new one's.
            PublishFormatValue(slots[c].formatIndex);
        }
    } else if (snapshot.formatTouched) {
        slots[c].formatIndex = plugin::FormatIndexFromValue(snapshot.formatValue);
        formatsVersionSeen = -1; // a value beyond the list gets its "Saved format" entry
    }
    selectionSettled = true;
}

void ZelvaneSDI::DecideTransition(const ParamValues& snapshot, int oldSlot, bool oldStaysBound,
                                  int width, int height) {
    const float fade = std::min(snapshot.fadeTime, kLongestFade);
    const bool wanted =
        plugin::IntegerPart(snapshot.transitionValue) == 1 && snapshot.fadeTime > kShortestFade;
    // Multiviews never fade, and the first frame (a restored camera) cuts.
    const bool possible =
        plugin::IntegerPart(snapshot.viewValue) == kViewProgram && selectionSettled;
    if (!wanted || !possible) {
        transitionKind = 0;
        return;
    }

    render::LayerDesc probe = render::EmptyLayer();
    if (transitionKind == 0 && oldStaysBound &&
        render::BuildCameraLayer(*this, oldSlot, snapshot, probe)) {
        transitionKind = 1;
        transitionFrom = oldSlot;
    } else {
        // A fade already running (or an old camera with nothing to show)
        // continues from a still of the output as it stands now.
        transitionKind = render::CaptureStill(*this, snapshot, width, height) ? 2 : 0;
    }
    transitionStart = zelvane::SteadyNowNs();
    transitionDuration = fade;
}

void ZelvaneSDI::RunFormatStep() {
    for (CameraSlot& slot : slots) {
        if (slot.source && slot.formatIndex != slot.appliedFormatIndex) {
            slot.appliedFormatIndex = slot.formatIndex;
            slot.source->SetFormat(slot.formatIndex);
        }
    }
    const CameraSlot& program = slots[programSlot];
    const std::int32_t version = program.source ? program.source->GetFormatsVersion() : -2;
    if (version != formatsVersionSeen) {
        formatsVersionSeen = version;
        RebuildFormatList();
    }
}

void ZelvaneSDI::FoldLatency(const CameraSlot& slot) {
    const float ms = static_cast<float>(zelvane::SteadyNowNs() - slot.lastFrameTime) / 1.0e6f;
    latencyMs = latencyMs < 0.0f ? ms : 0.1f * ms + 0.9f * latencyMs;
}
