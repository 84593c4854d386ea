// What a frame shows: the Program view's layers under the signal-loss rules
// and the running fade, and the multiview's tile order, pictures and labels.
// Written into the instance's frame description, which the renderer draws.
// Render thread only.
#include "capture/CaptureHub.h"
#include "plugin/ParamRules.h"
#include "plugin/ViewRules.h"
#include "plugin/ZelvaneSDI.h"

bool ZelvaneSDI::CameraShown(int k, const ParamValues& snapshot, std::int64_t now) {
    if (k < 0 || k >= kMaxCameras) {
        return false;
    }
    const CameraSlot& slot = slots[static_cast<std::size_t>(k)];
    const render::SlotPicture& picture = renderer.Picture(k);
    plugin::PictureFacts facts;
    facts.hasPicture = picture.hasPicture;
    if (!facts.hasPicture) {
        return false;
    }
    facts.isCurrent = picture.isCurrent;
    facts.hasSource = slot.source != nullptr;
    facts.parkedOrGrace = slot.source.IsParked(now);
    facts.state = SlotInputState(k);
    facts.lastFrameTime = slot.lastFrameTime;
    return plugin::PictureShown(facts, plugin::IntegerPart(snapshot.signalLossValue), now);
}

render::LayerChoice ZelvaneSDI::CameraOrReplacement(int k, const ParamValues& snapshot,
                                                    std::int64_t now) {
    render::LayerChoice choice;
    if (CameraShown(k, snapshot, now)) {
        choice.source = render::LayerSource::Camera;
        choice.slot = k;
    } else {
        choice.source = plugin::SignalLossLayer(plugin::IntegerPart(snapshot.signalLossValue));
    }
    return choice;
}

void ZelvaneSDI::PlanProgramFrame(const ParamValues& snapshot,
                                  const plugin::TransitionProgress& progress, std::int64_t now) {
    render::FrameDescription& frame = frame_;
    frame.view = render::ViewKind::Program;
    frame.picture = plugin::PictureSettingsOf(snapshot);
    frame.current = CameraOrReplacement(programSlot, snapshot, now);
    frame.fading = progress.running;
    frame.mix = progress.running ? progress.mix : 0.0f;
    frame.from = render::LayerChoice{};
    if (progress.running) {
        if (progress.kind == plugin::TransitionKind::FromStill) {
            frame.from.source = render::LayerSource::Still;
        } else {
            frame.from = CameraOrReplacement(progress.from, snapshot, now);
        }
    }
    // The slate always tells the program camera's state.
    if (frame.current.source == render::LayerSource::Slate ||
        (frame.fading && frame.from.source == render::LayerSource::Slate)) {
        ComposeSlate(now, frame.slateTitle, frame.slateSubtitle);
    }
}

std::array<std::int32_t, kMaxCameras> ZelvaneSDI::TileOrder(const ParamValues& snapshot) const {
    // Cameras with an assigned device fill the first tiles.
    const int n = plugin::CameraCount(snapshot.camerasValue);
    std::array<std::int32_t, kMaxCameras> order{};
    order.fill(-1);
    std::size_t next = 0;
    for (int pass = 0; pass < 2; ++pass) {
        for (int k = 0; k < n; ++k) {
            const bool assigned = !slots[static_cast<std::size_t>(k)].deviceId.empty();
            if (assigned == (pass == 0)) {
                order[next++] = k;
            }
        }
    }
    return order;
}

void ZelvaneSDI::PlanMultiviewFrame(std::int32_t layout,
                                    const std::array<std::int32_t, kMaxCameras>& order,
                                    const ParamValues& snapshot, std::int64_t now) {
    render::FrameDescription& frame = frame_;
    frame.view = render::ViewKind::Multiview;
    frame.layout = layout;
    frame.picture = plugin::PictureSettingsOf(snapshot);
    frame.fading = false;
    const int tiles = render::TileCount(layout);
    for (std::size_t i = 0; i < frame.tiles.size(); ++i) {
        render::TileDescription& tile = frame.tiles[i];
        tile.slot = static_cast<int>(i) < tiles ? order[i] : -1;
        tile.showPicture = false;
        tile.isProgram = false;
        if (tile.slot < 0) {
            tile.label.clear();
            continue;
        }
        tile.showPicture = CameraShown(tile.slot, snapshot, now);
        tile.isProgram = tile.slot == programSlot;
        // Also for a black tile, so its label says why.
        ComposeTileLabel(tile.slot, tile.isProgram, now, tile.label);
    }
}
