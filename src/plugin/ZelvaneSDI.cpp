// The shell: the instance's lifecycle, the per-frame wiring of its parts and
// the host's parameter calls. Everything but the parameter calls runs on the
// host's render thread with the instance's GL context current (construction
// and destruction make no GL call). The frame never waits for capture:
// sources are read through their non-blocking operations, and slow device
// work happens on the hub thread.
#include "plugin/ZelvaneSDI.h"

#include "common/Clock.h"
#include "plugin/ParamRules.h"

#include <GL/glew.h>

ZelvaneSDI::ZelvaneSDI() : bank_(nullptr, renderer) {
    // A source plugin: no video inputs.
    SetMinInputs(0);
    SetMaxInputs(0);
}

ZelvaneSDI::ZelvaneSDI(zelvane::CaptureHub& hub) : bank_(&hub, renderer) {
    SetMinInputs(0);
    SetMaxInputs(0);
}

FFResult ZelvaneSDI::InitGL(const FFGLViewportStruct* viewport) {
    if (!renderer.InitGL()) {
        return FF_FAIL;
    }
    glReady = true;
    bank_.Register();
    // Present devices appear in the input lists before the first frame.
    const std::array<float, kMaxCameras> sourceValues = parameters_.SourceValues();
    bank_.RefreshDeviceList(sourceValues);
    for (int k = 0; k < kMaxCameras; ++k) {
        bank_.PublishInputList(k, sourceValues[static_cast<std::size_t>(k)], parameters_);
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
    director_.StopFade();
    renderer.DeInitGL();
    glReady = false;
    return FF_SUCCESS;
}

plugin::FrameFacts ZelvaneSDI::Facts(const ParamValues& values, std::int64_t now, int statusSlot) {
    bank_.Describe(views_, now, statusSlot);
    for (int k = 0; k < kMaxCameras; ++k) {
        const render::SlotPicture& picture = renderer.Picture(k);
        pictures_[static_cast<std::size_t>(k)] = {picture.hasPicture, picture.isCurrent};
    }
    return {.values = values,
            .slots = views_,
            .pictures = pictures_,
            .noDevices = bank_.NoDevices(),
            .platformHint = bank_.PlatformHint(),
            .hostName = parameters_.HostName(),
            .now = now};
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

    ParamValues snapshot = parameters_.TakeSnapshot();
    const int n = plugin::CameraCount(snapshot.camerasValue);
    if (snapshot.refreshRequested) {
        bank_.RequestRefresh();
    }

    // The camera is chosen once per frame. A change decides its fade before
    // the bind pass below can release anything: a still is taken of the
    // output as the audience saw it, and an old camera that the bind pass is
    // about to give up fades from that still instead of from its source.
    const plugin::Selection selection = director_.Choose(snapshot, n);
    if (selection.changed) {
        const std::int32_t old = director_.Program();
        if (director_.BeginChange(Facts(snapshot, zelvane::SteadyNowNs()), old < n)) {
            director_.StillTaken(renderer.CaptureStill(director_.Frame(), w, h));
        }
    }

    bank_.RefreshDeviceList(snapshot.sourceValues);
    bank_.FollowDevices(snapshot, n, parameters_);
    // Bind pass: active slots follow their Source value; the others give
    // their sources back but keep their stored values and lists.
    for (int k = 0; k < kMaxCameras; ++k) {
        const float value = snapshot.sourceValues[static_cast<std::size_t>(k)];
        bank_.BindSlot(k, k < n ? value : kSourceOff, selection.program, selection.changed,
                       parameters_);
        bank_.PublishInputList(k, value, parameters_);
    }
    const std::uint32_t assigned = bank_.AssignedMask(n);
    parameters_.SetBoundMask(assigned);
    bank_.TouchSources(n);

    // Lets the host re-read the buttons as one radio group.
    if (selection.outOfRange) {
        parameters_.ResetCamera();
    } else if (selection.changed || snapshot.selectionTouched) {
        parameters_.RaiseSelectionEvents();
    }
    bank_.FollowProgramFormat(selection.program, selection.changed, snapshot, parameters_);
    bank_.ApplyFormats(selection.program, parameters_);
    bank_.MeasureInputRates();

    if (snapshot.showStats) {
        renderer.BeginGpuTimer();
    }
    // Instances of one context drawing in the same host frame share each
    // camera's upload.
    renderer.BeginFrame();
    const int view = plugin::IntegerPart(snapshot.viewValue);
    const int program = director_.Program();
    const int layout = view >= kViewRow4 && view <= kViewRow8 ? view : kViewQuad4;
    const std::array<std::int32_t, kMaxCameras> order =
        plugin::Director::TileOrder(snapshot, assigned);
    if (view == kViewProgram) {
        if (bank_.Poll(program) && bank_.LastFrameTime(program) != 0) {
            director_.FoldLatency(bank_.LastFrameTime(program), zelvane::SteadyNowNs());
        }
        // The old camera of a fade that ends by this frame is not drawn:
        // not uploaded either.
        bank_.Poll(director_.FadingFrom(zelvane::SteadyNowNs()));
    } else {
        // Only the slots in a tile are uploaded; the others are polled for
        // state and rate only (above) and catch up when they are drawn.
        const int tiles = render::TileCount(layout);
        for (int i = 0; i < tiles && i < kMaxCameras; ++i) {
            bank_.Poll(order[static_cast<std::size_t>(i)]);
        }
    }
    const plugin::FrameFacts facts =
        Facts(snapshot, zelvane::SteadyNowNs(), snapshot.showStats ? program : -1);
    renderer.Draw(view == kViewProgram ? director_.PlanProgram(facts)
                                       : director_.PlanMultiview(facts, layout, order),
                  x, y, w, h);
    glViewport(x, y, w, h);

    if (snapshot.showStats) {
        renderer.EndGpuTimer();
        director_.FoldCpuTime(t0, zelvane::SteadyNowNs());
        renderer.DrawStats(director_.PlanStats(facts));
        glViewport(x, y, w, h);
    }
    return FF_SUCCESS;
}
