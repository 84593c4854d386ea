// The program camera, its transition and what a frame shows: the Program
// view's layers under the signal-loss rules and the running fade, the
// multiview's tile order, pictures and labels, and the statistics figures.
#include "plugin/Director.h"

#include "plugin/ParamRules.h"
#include "plugin/ViewRules.h"
#include "render/Renderer.h" // TileCount, a pure function

#include <algorithm>

namespace plugin {

// Only records the choice: program_ keeps the old camera until FinishChange, so a change that
// BeginChange never picks up is reported again next frame. With cameraCount 4, a value of 4 or of
// -1 gives program 0 with outOfRange set, and 3 is the last valid camera.
Selection Director::Choose(const ParamValues& values, int cameraCount) {
    Selection selection;
    const int c = IntegerPart(values.cameraValue);
    selection.outOfRange = c < 0 || c >= cameraCount;
    selection.program = selection.outOfRange ? 0 : c;
    selection.changed = selection.program != program_;
    pendingProgram_ = selection.program;
    // A first frame that already wants another camera skips this, so its request still carries
    // settled_ false. After any unchanged frame or finished change the flag stays true.
    if (!selection.changed) {
        settled_ = true;
    }
    return selection;
}

// The request must be filled while program_ is still the old camera, since oldSlot and
// oldCameraShown are read from it. Without a still the change completes here. With one, program_
// stays on the old camera until StillTaken, so the caller has to answer before it plans the new
// picture.
bool Director::BeginChange(const FrameFacts& facts, bool oldStaysBound) {
    const ParamValues& values = facts.values;
    TransitionRequest request;
    request.transitionValue = values.transitionValue;
    request.fadeTime = values.fadeTime;
    request.programView = IntegerPart(values.viewValue) == kViewProgram;
    request.settled = settled_;
    request.oldSlot = program_;
    request.oldStaysBound = oldStaysBound;
    request.oldCameraShown = CameraShown(program_, facts);
    const TransitionStart start = transition_.Plan(request);
    if (start == TransitionStart::FromStill) {
        // The output as the audience saw it: the old program camera, with
        // the fade that may be running.
        pendingRequest_ = request;
        // Kept so that the fade counts from the frame that asked for it, as StillTaken receives no
        // time of its own.
        pendingTime_ = facts.now;
        PlanProgramFrame(facts, transition_.Advance(program_, facts.now));
        return true;
    }
    transition_.Start(start, request, facts.now, false);
    FinishChange();
    return false;
}

// The change completes whether or not the still was captured; `taken` only tells the transition
// which of the two happened.
void Director::StillTaken(bool taken) {
    transition_.Start(TransitionStart::FromStill, pendingRequest_, pendingTime_, taken);
    FinishChange();
}

void Director::FinishChange() {
    program_ = pendingProgram_;
    settled_ = true;
}

// A fade from a still gives -1 as well, because its old picture no longer needs a camera.
std::int32_t Director::FadingFrom(std::int64_t now) const {
    return transition_.Kind() == TransitionKind::FromCamera && transition_.RunsAt(program_, now)
               ? transition_.From()
               : -1;
}

bool Director::CameraShown(int k, const FrameFacts& facts) const {
    if (k < 0 || k >= kMaxCameras) {
        return false;
    }
    const SlotView& slot = facts.slots[static_cast<std::size_t>(k)];
    const PictureState& picture = facts.pictures[static_cast<std::size_t>(k)];
    PictureFacts shown;
    shown.hasPicture = picture.hasPicture;
    // Without a picture the signal-loss policy is not consulted, so the caller falls back to the
    // replacement layer.
    if (!shown.hasPicture) {
        return false;
    }
    shown.isCurrent = picture.isCurrent;
    shown.hasSource = slot.hasSource;
    shown.parkedOrGrace = slot.parked;
    shown.state = slot.state;
    shown.lastFrameTime = slot.lastFrameTime;
    return PictureShown(shown, IntegerPart(facts.values.signalLossValue), facts.now);
}

render::LayerChoice Director::CameraOrReplacement(int k, const FrameFacts& facts) const {
    render::LayerChoice choice;
    if (CameraShown(k, facts)) {
        choice.source = render::LayerSource::Camera;
        choice.slot = k;
    } else {
        choice.source = SignalLossLayer(IntegerPart(facts.values.signalLossValue));
    }
    return choice;
}

const render::FrameDescription& Director::PlanProgram(const FrameFacts& facts) {
    PlanProgramFrame(facts, transition_.Advance(program_, facts.now));
    return frame_;
}

// frame_ is reused, so the fade fields are written even when no fade runs; otherwise `from` and
// `mix` of an earlier fade would remain. Both layers pass through the signal-loss rules
// separately, so a fade can run between a camera and a replacement.
void Director::PlanProgramFrame(const FrameFacts& facts, const TransitionProgress& progress) {
    render::FrameDescription& frame = frame_;
    frame.view = render::ViewKind::Program;
    frame.picture = PictureSettingsOf(facts.values);
    frame.current = CameraOrReplacement(program_, facts);
    frame.fading = progress.running;
    frame.mix = progress.running ? progress.mix : 0.0f;
    frame.from = render::LayerChoice{};
    if (progress.running) {
        if (progress.kind == TransitionKind::FromStill) {
            frame.from.source = render::LayerSource::Still;
        } else {
            frame.from = CameraOrReplacement(progress.from, facts);
        }
    }
    // The slate always tells the program camera's state.
    if (frame.current.source == render::LayerSource::Slate ||
        (frame.fading && frame.from.source == render::LayerSource::Slate)) {
        ComposeSlate(facts, frame.slateTitle, frame.slateSubtitle);
    }
}

std::array<std::int32_t, kMaxCameras> Director::TileOrder(const ParamValues& values,
                                                          std::uint32_t assigned) {
    // Cameras with an assigned device fill the first tiles.
    const int n = CameraCount(values.camerasValue);
    // Each camera below n is placed in exactly one of the two passes, so cameras keep their
    // relative order within each group. With n = 4 and `assigned` = 0b1010, the first pass places
    // 1 and 3, the second 0 and 2, giving 1, 3, 0, 2 and then -1.
    std::array<std::int32_t, kMaxCameras> order{};
    order.fill(-1);
    std::size_t next = 0;
    for (int pass = 0; pass < 2; ++pass) {
        for (int k = 0; k < n; ++k) {
            const bool isAssigned = ((assigned >> k) & 1u) != 0;
            if (isAssigned == (pass == 0)) {
                order[next++] = k;
            }
        }
    }
    return order;
}

const render::FrameDescription&
Director::PlanMultiview(const FrameFacts& facts, std::int32_t layout,
                        const std::array<std::int32_t, kMaxCameras>& order) {
    // Multiviews never fade.
    transition_.Reset();
    PlanMultiviewFrame(facts, layout, order);
    return frame_;
}

void Director::PlanMultiviewFrame(const FrameFacts& facts, std::int32_t layout,
                                  const std::array<std::int32_t, kMaxCameras>& order) {
    render::FrameDescription& frame = frame_;
    frame.view = render::ViewKind::Multiview;
    frame.layout = layout;
    frame.picture = PictureSettingsOf(facts.values);
    frame.fading = false;
    const int tiles = render::TileCount(layout);
    // Visits every tile of the description, not just those of this layout, so that tiles left from
    // a larger layout are emptied. The test against `tiles` comes before `order` is read.
    for (std::size_t i = 0; i < frame.tiles.size(); ++i) {
        render::TileDescription& tile = frame.tiles[i];
        tile.slot = static_cast<int>(i) < tiles ? order[i] : -1;
        tile.showPicture = false;
        tile.isProgram = false;
        if (tile.slot < 0) {
            tile.label.clear();
            continue;
        }
        tile.showPicture = CameraShown(tile.slot, facts);
        tile.isProgram = tile.slot == program_;
        // Also for a black tile, so its label says why.
        ComposeTileLabel(tile.slot, tile.isProgram, facts, tile.label);
    }
}

// A negative latencyMs_ means no sample yet, so the first sample is taken whole instead of being
// averaged with the -1. After 20 ms, a 30 ms sample gives 0.1 * 30 + 0.9 * 20 = 21 ms. The times
// are subtracted as integers because a float could not hold large nanosecond values exactly.
void Director::FoldLatency(std::int64_t arrival, std::int64_t now) {
    const float ms = static_cast<float>(now - arrival) / 1.0e6f;
    latencyMs_ = latencyMs_ < 0.0f ? ms : 0.1f * ms + 0.9f * latencyMs_;
}

// Unlike the latency, this average starts from 0 and climbs: steady 10 ms frames read 1, then 1.9,
// then 2.71 ms.
void Director::FoldCpuTime(std::int64_t t0, std::int64_t now) {
    const double elapsedMs = static_cast<double>(now - t0) / 1.0e6;
    cpuMs_ = static_cast<float>(0.9 * static_cast<double>(cpuMs_) + 0.1 * elapsedMs);
}

const render::StatsDescription& Director::PlanStats(const FrameFacts& facts) {
    const int k = std::clamp(program_, 0, kMaxCameras - 1);
    stats_.cameraNumber = k + 1;
    // AppendFormatText only appends, so without this the text would grow with each frame.
    stats_.formatText.clear();
    AppendFormatText(facts.slots[static_cast<std::size_t>(k)], stats_.formatText);
    stats_.latencyMs = latencyMs_;
    stats_.cpuMs = cpuMs_;
    return stats_;
}

} // namespace plugin
