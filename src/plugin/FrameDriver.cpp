// The instance lifecycle (InitGL, DeInitGL, destruction) and the per-frame
// driver. Everything here runs on the host's render thread with the
// instance's GL context current (the destructor makes no GL call). The driver
// never waits for capture: sources are read through their non-blocking
// operations, and slow device work happens on the hub thread.
#include "capture/CaptureHub.h"
#include "common/Clock.h"
#include "plugin/AutoFormat.h"
#include "plugin/ParamRules.h"
#include "plugin/ZelvaneSDI.h"

#include <GL/glew.h>

#include <algorithm>

namespace {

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
    if (!renderer.InitGL()) {
        return FF_FAIL;
    }
    glReady = true;

    if (!hubRegistered) {
        Hub().AddUser();
        hubRegistered = true;
    }
    RefreshDeviceList();

    // Present devices appear in the input lists before the first frame.
    const std::array<float, kMaxCameras> sourceValues = parameters_.SourceValues();
    for (int k = 0; k < kMaxCameras; ++k) {
        RebuildSourceList(k, sourceValues[k]);
    }

    if (viewport != nullptr) {
        SetViewport(*viewport);
    }
    return FF_SUCCESS;
}

FFResult ZelvaneSDI::DeInitGL() {
    // Every GL object goes with the renderer's DeInitGL; the slots' pictures
    // too, so the next frame after a new InitGL uploads afresh. Bindings and
    // sources stay as they are.
    transition.Reset();
    renderer.DeInitGL();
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

    ParamValues snapshot = parameters_.TakeSnapshot(hostName_);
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
    FollowDevices(snapshot, n);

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
    parameters_.SetBoundMask(mask);

    TouchSources(n);
    RunSelectionStep(snapshot, n);
    RunFormatStep();
    MeasureInputRates();

    if (snapshot.showStats) {
        renderer.BeginGpuTimer();
    }

    // Instances of one context drawing in the same host frame share each
    // camera's upload.
    renderer.BeginFrame();
    const int view = plugin::IntegerPart(snapshot.viewValue);
    if (view == kViewProgram) {
        if (PollSlot(programSlot) && slots[programSlot].lastFrameTime != 0) {
            FoldLatency(slots[programSlot]);
        }
        if (transition.Kind() == plugin::TransitionKind::FromCamera) {
            PollSlot(transition.From());
        }
        const std::int64_t now = zelvane::SteadyNowNs();
        PlanProgramFrame(snapshot, transition.Advance(programSlot, now), now);
    } else {
        // Multiviews never fade.
        transition.Reset();
        const int layout = view >= kViewRow4 && view <= kViewRow8 ? view : kViewQuad4;
        // Only the slots in a tile are uploaded; the others are polled for
        // state and rate only (above) and catch up when they are drawn.
        const std::array<std::int32_t, kMaxCameras> order = TileOrder(snapshot);
        const int tiles = render::TileCount(layout);
        for (int i = 0; i < tiles && i < kMaxCameras; ++i) {
            PollSlot(order[static_cast<std::size_t>(i)]);
        }
        PlanMultiviewFrame(layout, order, snapshot, zelvane::SteadyNowNs());
    }
    renderer.Draw(frame_, x, y, w, h);
    glViewport(x, y, w, h);

    if (snapshot.showStats) {
        renderer.EndGpuTimer();
        FoldCpuTime(t0);
        renderer.DrawStats(PlanStats());
        glViewport(x, y, w, h);
    }
    return FF_SUCCESS;
}

bool ZelvaneSDI::PollSlot(int k) {
    if (k < 0 || k >= kMaxCameras) {
        return false;
    }
    CameraSlot& slot = slots[static_cast<std::size_t>(k)];
    if (!slot.source) {
        return false;
    }
    // The copy holds a reference to the capture buffer for the upload only; it
    // is dropped on return so the source's pool can reuse the buffer.
    zelvane::CaptureFrame frame;
    if (!slot.source->GetFrame(frame)) {
        return false;
    }
    if (frame.seq != renderer.Picture(k).seq) {
        // Kept even when the renderer refuses the frame: the latency fold and
        // the signal-loss age look at the newest arrival.
        slot.lastFrameTime = frame.arrivalTime;
    }
    // A frame already shown is handed over too: the renderer then marks its
    // picture as this host frame's, which the context's other instances show.
    return renderer.TakeFrame(k, slot.source, frame);
}

int ZelvaneSDI::SelectedCamera(const ParamValues& snapshot, int cameraCount) {
    const int c = plugin::IntegerPart(snapshot.cameraValue);
    return c < 0 || c >= cameraCount ? 0 : c;
}

void ZelvaneSDI::RunSelectionStep(const ParamValues& snapshot, int cameraCount) {
    int c = plugin::IntegerPart(snapshot.cameraValue);
    if (c < 0 || c >= cameraCount) {
        c = 0;
        parameters_.ResetCamera();
    } else if (c != programSlot || snapshot.selectionTouched) {
        // Lets the host re-read the buttons as one radio group.
        parameters_.RaiseSelectionEvents();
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
            parameters_.PublishFormatValue(slots[c].formatIndex);
        }
    } else if (snapshot.formatTouched) {
        slots[c].formatIndex = plugin::FormatIndexFromValue(snapshot.formatValue);
        formatsVersionSeen = -1; // a value beyond the list gets its "Saved format" entry
    }
    selectionSettled = true;
}

void ZelvaneSDI::DecideTransition(const ParamValues& snapshot, int oldSlot, bool oldStaysBound,
                                  int width, int height) {
    const std::int64_t now = zelvane::SteadyNowNs();
    plugin::TransitionRequest request;
    request.transitionValue = snapshot.transitionValue;
    request.fadeTime = snapshot.fadeTime;
    request.programView = plugin::IntegerPart(snapshot.viewValue) == kViewProgram;
    request.settled = selectionSettled;
    request.oldSlot = oldSlot;
    request.oldStaysBound = oldStaysBound;
    request.oldCameraShown = CameraShown(oldSlot, snapshot, now);
    transition.Begin(request, now, [&] {
        // The output as the audience saw it: the old program camera, with
        // the fade that may be running.
        PlanProgramFrame(snapshot, transition.Advance(programSlot, now), now);
        return renderer.CaptureStill(frame_, width, height);
    });
}

void ZelvaneSDI::RunFormatStep() {
    for (CameraSlot& slot : slots) {
        if (!slot.source) {
            continue;
        }
        if (slot.formatIndex == 0) {
            DecideAutoFormat(slot);
        }
        const std::int32_t wanted = slot.formatIndex != 0 ? slot.formatIndex : slot.autoFormatIndex;
        if (wanted != slot.appliedFormatIndex) {
            slot.appliedFormatIndex = wanted;
            slot.source->SetFormat(wanted);
        }
    }
    const CameraSlot& program = slots[programSlot];
    const std::int32_t version = program.source ? program.source->GetFormatsVersion() : -2;
    if (version != formatsVersionSeen) {
        formatsVersionSeen = version;
        RebuildFormatList();
    }
}

void ZelvaneSDI::DecideAutoFormat(CameraSlot& slot) {
    // Automatic choice opens a USB camera in its best mode, decided again
    // whenever its list changes; other kinds keep the mode the device is in
    // (a capture card follows its input signal).
    const std::int32_t version = slot.source->GetFormatsVersion();
    if (version == slot.autoFormatVersion) {
        return;
    }
    bool usb = false;
    for (const zelvane::DeviceInfo& device : devices) {
        usb = usb || (device.id == slot.deviceId && device.kind == plugin::kUsbKind);
    }
    if (!usb) {
        slot.autoFormatVersion = version;
        slot.autoFormatIndex = 0;
        return;
    }
    // A camera already in its best mode is not reopened for it: that is
    // known once it delivers (its mode, and whether its pictures come
    // uncompressed). Until then the list is not even read.
    if (slot.source->GetState() != static_cast<std::int32_t>(zelvane::InputState::Live)) {
        return;
    }
    const std::vector<std::string> names = slot.source->GetFormats();
    const std::int32_t best = plugin::ChooseAutoFormat(names);
    zelvane::CaptureFrame frame;
    const bool delivering = slot.source->GetFrame(frame);
    const std::optional<plugin::ModeFacts> wanted =
        best > 0 ? plugin::ParseFormatLabel(names[static_cast<std::size_t>(best)]) : std::nullopt;
    const std::optional<plugin::ModeFacts> current =
        plugin::ParseCurrentMode(slot.source->GetStatusText());
    // A camera that lists one mode can only be in it.
    const bool alreadyThere =
        best == 0 || names.size() == 2 ||
        (delivering && wanted && current && plugin::SameSizeAndRate(*wanted, *current) &&
         (wanted->compressed || zelvane::IsYCbCrLayout(frame.layout)));
    slot.autoFormatVersion = version;
    slot.autoFormatIndex = alreadyThere ? 0 : best;
}

void ZelvaneSDI::FoldCpuTime(std::int64_t t0) {
    const double elapsedMs = static_cast<double>(zelvane::SteadyNowNs() - t0) / 1.0e6;
    cpuMs = static_cast<float>(0.9 * static_cast<double>(cpuMs) + 0.1 * elapsedMs);
}

const render::StatsDescription& ZelvaneSDI::PlanStats() {
    const int k = std::clamp(programSlot, 0, kMaxCameras - 1);
    stats_.cameraNumber = k + 1;
    stats_.formatText.clear();
    AppendFormatText(k, stats_.formatText);
    stats_.latencyMs = latencyMs;
    stats_.cpuMs = cpuMs;
    return stats_;
}

void ZelvaneSDI::FoldLatency(const CameraSlot& slot) {
    const float ms = static_cast<float>(zelvane::SteadyNowNs() - slot.lastFrameTime) / 1.0e6f;
    latencyMs = latencyMs < 0.0f ? ms : 0.1f * ms + 0.9f * latencyMs;
}
