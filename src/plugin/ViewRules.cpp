#include "plugin/ViewRules.h"

#include "capture/CaptureModel.h"
#include "plugin/ParamRules.h"

namespace plugin {
namespace {

using zelvane::InputState;

bool StalePictureShown(const PictureFacts& facts, std::int64_t now) {
    if (!facts.hasSource) {
        return false;
    }
    const bool waiting = facts.state == static_cast<std::int32_t>(InputState::Idle) ||
                         facts.state == static_cast<std::int32_t>(InputState::Connecting);
    return facts.parkedOrGrace && waiting && now - facts.lastFrameTime <= kHeldPictureLimitNs;
}

} // namespace

bool PictureShown(const PictureFacts& facts, std::int32_t policy, std::int64_t now) {
    if (!facts.hasPicture) {
        return false;
    }
    const bool live = facts.state == static_cast<std::int32_t>(InputState::Live);
    if (facts.isCurrent) {
        return live || policy == 0 || StalePictureShown(facts, now);
    }
    // The picture is the previous device's: it bridges only the new device's
    // start.
    return live || facts.state == static_cast<std::int32_t>(InputState::Connecting);
}

render::LayerSource SignalLossLayer(std::int32_t policy) {
    switch (policy) {
    case 0: // "Hold Last Frame" without a picture of the current device
    case 2: // "Black"
        return render::LayerSource::Black;
    case 3: // "Transparent"
        return render::LayerSource::Transparent;
    default: // "Show Slate"
        return render::LayerSource::Slate;
    }
}

render::PictureSettings PictureSettingsOf(const ParamValues& values) {
    render::PictureSettings settings;
    settings.flipH = values.flipH;
    settings.flipV = values.flipV;
    switch (IntegerPart(values.deinterlaceValue)) {
    case 0:
        settings.deinterlace = render::Deinterlace::Auto;
        break;
    case 1:
        settings.deinterlace = render::Deinterlace::On;
        break;
    default:
        settings.deinterlace = render::Deinterlace::Off;
        break;
    }
    settings.resize = IntegerPart(values.resizeValue);
    return settings;
}

} // namespace plugin
