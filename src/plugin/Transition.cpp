#include "plugin/Transition.h"

#include "plugin/ParamRules.h"

#include <algorithm>
#include <cmath>

namespace plugin {

TransitionStart Transition::Plan(const TransitionRequest& request) const {
    const bool wanted =
        IntegerPart(request.transitionValue) == 1 && request.fadeTime > kShortestFade;
    // Multiviews never fade, and the first frame (a restored camera) cuts.
    if (!wanted || !request.programView || !request.settled) {
        return TransitionStart::Cut;
    }
    // A fade already running (or an old camera that gives up its source or
    // has nothing to show) continues from a still of the output as it
    // stands now.
    if (kind_ == TransitionKind::None && request.oldStaysBound && request.oldCameraShown) {
        return TransitionStart::FromCamera;
    }
    return TransitionStart::FromStill;
}

void Transition::Start(TransitionStart start, const TransitionRequest& request, std::int64_t now,
                       bool stillTaken) {
    if (start == TransitionStart::Cut) {
        Reset();
        return;
    }
    if (start == TransitionStart::FromCamera) {
        kind_ = TransitionKind::FromCamera;
        from_ = request.oldSlot;
    } else {
        kind_ = stillTaken ? TransitionKind::FromStill : TransitionKind::None;
    }
    start_ = now;
    duration_ = FadeSeconds(request.fadeTime);
}

float Transition::FadeSeconds(float fadeTime) {
    return std::min(fadeTime, kLongestFade);
}

bool Transition::RunsAt(std::int32_t programSlot, std::int64_t now) const {
    if (kind_ == TransitionKind::None) {
        return false;
    }
    // A non-finite duration ends the fade like a non-positive one instead of
    // producing a NaN mix.
    const double duration = duration_;
    if (!(duration > 0.0) || !std::isfinite(duration)) {
        return false;
    }
    const double elapsed = static_cast<double>(now - start_) / 1.0e9;
    return elapsed / duration < 1.0 &&
           !(kind_ == TransitionKind::FromCamera && from_ == programSlot);
}

TransitionProgress Transition::Advance(std::int32_t programSlot, std::int64_t now) {
    TransitionProgress progress;
    if (!RunsAt(programSlot, now)) {
        Reset();
        return progress;
    }
    const double elapsed = static_cast<double>(now - start_) / 1.0e9;
    const double t = std::max(elapsed / static_cast<double>(duration_), 0.0);
    progress.running = true;
    progress.kind = kind_;
    progress.from = from_;
    progress.mix = static_cast<float>(t * t * (3.0 - 2.0 * t));
    return progress;
}

} // namespace plugin
