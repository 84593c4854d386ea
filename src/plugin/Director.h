// What the output shows: which camera is on program, the transition between
// cameras, the signal-loss rules, the Program view's layers and the
// multiview's tiles, the texts (slate, tile labels, statistics line) and the
// statistics figures.
//
// Threads: render thread only.
//
// Ownership: the program camera, the transition, the frame and statistics
// descriptions it hands out, the latency and CPU figures.
//
// Calls: nothing of the instance. Every decision is a function of the
// parameter snapshot, the slots' views, the pictures' facts and the time
// (FrameFacts); no GL, no hub. A still it needs is a request it returns
// (BeginChange): the caller captures Frame() and answers with StillTaken.
#pragma once

#include "capture/CaptureModel.h"
#include "plugin/ParamValues.h"
#include "plugin/SlotView.h"
#include "plugin/Transition.h"
#include "render/FrameDescription.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

struct ZelvaneSDIAccess;

namespace plugin {

// What the renderer holds for one slot.
struct PictureState {
    bool hasPicture = false;
    // False while the picture is a previous device's.
    bool isCurrent = false;
};

// Everything a frame's decisions look at, as it stands at `now`.
struct FrameFacts {
    const ParamValues& values;
    const std::array<SlotView, kMaxCameras>& slots;
    const std::array<PictureState, kMaxCameras>& pictures;
    bool noDevices = true;         // the hub lists no device
    std::string_view platformHint; // what to install when capture is missing
    std::string_view hostName;     // as the host announced it
    std::int64_t now = 0;          // steady ns of the project clock
};

// The frame's program camera.
struct Selection {
    std::int32_t program = 0;
    // It differs from the last frame's: the caller calls BeginChange.
    bool changed = false;
    // "Camera" names no camera: it is to be reset to camera 1.
    bool outOfRange = false;
};

class Director {
public:
    // --- Once per frame, before the bind pass ---
    // Chooses the program camera from "Camera" (beyond the count: camera 1).
    Selection Choose(const ParamValues& values, int cameraCount);
    // The program camera changes to the one Choose chose; `facts` as they
    // stand before the bind pass, `oldStaysBound` when the old camera keeps
    // its source this frame (a fade may then run from its live picture).
    // True when the fade starts from a still of the output as it stands:
    // the caller captures Frame() and answers StillTaken.
    bool BeginChange(const FrameFacts& facts, bool oldStaysBound);
    void StillTaken(bool taken);

    std::int32_t Program() const { return program_; }
    // The other camera a fade still running at `now` shows, or -1: the one
    // camera besides the program camera that this frame's picture may need.
    std::int32_t FadingFrom(std::int64_t now) const;
    // No fade (DeInitGL).
    void StopFade() { transition_.Reset(); }

    // --- Planning ---
    // The Program view at facts.now, the fade advanced to it.
    const render::FrameDescription& PlanProgram(const FrameFacts& facts);
    // The multiview `layout` showing `order`; ends any fade.
    const render::FrameDescription&
    PlanMultiview(const FrameFacts& facts, std::int32_t layout,
                  const std::array<std::int32_t, kMaxCameras>& order);
    // Slot shown by each multiview tile in order (-1 = none): the first n
    // slots, those with an assigned device (bit k of `assigned`) first.
    static std::array<std::int32_t, kMaxCameras> TileOrder(const ParamValues& values,
                                                           std::uint32_t assigned);
    // The description last planned.
    const render::FrameDescription& Frame() const { return frame_; }

    // --- Statistics ---
    // A new frame of the program camera that arrived at `arrival`.
    void FoldLatency(std::int64_t arrival, std::int64_t now);
    // The frame call that started at `t0` ends at `now`.
    void FoldCpuTime(std::int64_t t0, std::int64_t now);
    // The statistics line's values for the program camera.
    const render::StatsDescription& PlanStats(const FrameFacts& facts);

private:
    friend struct ::ZelvaneSDIAccess;

    // True when slot k's picture is on air under the signal-loss rules.
    bool CameraShown(int k, const FrameFacts& facts) const;
    render::LayerChoice CameraOrReplacement(int k, const FrameFacts& facts) const;
    void PlanProgramFrame(const FrameFacts& facts, const TransitionProgress& progress);
    void PlanMultiviewFrame(const FrameFacts& facts, std::int32_t layout,
                            const std::array<std::int32_t, kMaxCameras>& order);
    void FinishChange();

    // --- Texts (DirectorTexts.cpp) ---
    // The state the texts describe for slot k: a bound camera whose source is
    // parked (idle until the host draws the clip again) is reconnecting.
    static zelvane::InputState ShownState(int k, const FrameFacts& facts);
    // Slot k's size and rate ("1920x1080 59.94 fps"), else its source's
    // status text; into `out`.
    static void AppendFormatText(const SlotView& slot, std::string& out);
    // Title and subtitle of the slate for the program slot's state.
    void ComposeSlate(const FrameFacts& facts, std::string& title, std::string& subtitle) const;
    // The label text of slot k's tile.
    static void ComposeTileLabel(int k, bool isProgram, const FrameFacts& facts, std::string& out);

    std::int32_t program_ = 0;
    // A change seen after the first frame (the first frame's restored camera
    // cuts).
    bool settled_ = false;
    Transition transition_;
    // A change waiting for its still: the camera, the request and its time.
    std::int32_t pendingProgram_ = 0;
    TransitionRequest pendingRequest_;
    std::int64_t pendingTime_ = 0;
    // Reused from frame to frame so building them does not allocate.
    render::FrameDescription frame_;
    render::StatsDescription stats_;
    // Statistics figures.
    float cpuMs_ = 0.0f;
    float latencyMs_ = -1.0f;
};

} // namespace plugin
